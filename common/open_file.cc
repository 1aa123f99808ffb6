#include "common/open_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/dos_error.h"
#include "common/cp437.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"

namespace {


// The file an opening host call gave: its descriptor, or -errno.
OpenedFile Opened(int host_result, const std::string& path) {
  if (host_result < 0) {
    return {.error = DosCodeOf(host_result, HostStep::kOpen), .path = path,
            .reason = HostFailure(path, host_result)};
  }
  return {.fd = host_result, .path = path, .reason = {}};
}

OpenedFile Failed(int code, const std::string& path, FailureReason reason) {
  return {.error = code, .path = path, .reason = std::move(reason)};
}

// A refusal in the packer's own words, no host call having failed.
OpenedFile Refused(int code, const std::string& path, const char* what) {
  return Failed(code, path, {.path = PathFromRoot(path), .what = what, .doing = {}});
}

// Opens without waiting and keeps only a regular file: a FIFO, a device or
// a directory put under a live name after it was looked at would make the
// open, or the reads and writes, wait for ever. The descriptor is then
// blocking again, as files are read and written.
OpenedFile OpenRegular(const std::string& path, int flags, mode_t mode) {
  int fd = host().Open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    // A FIFO opened for writing with no reader: no file to write either.
    if (fd == -ENXIO) return Refused(kDosAccessDenied, path, "not a regular file");
    if (fd == -EINTR && BreakEnds()) EndOnBreak();
    return Opened(fd, path);
  }
  FileInfo info;
  int error = host().FileStat(fd, &info);
  if (error == 0 && !info.regular) {
    (void)host().Close(fd);  // nothing was read or written through it
    return Refused(kDosAccessDenied, path, "not a regular file");
  }
  if (error == 0) error = host().SetBlocking(fd);
  if (error == 0) return {.fd = fd, .path = path, .reason = {}, .size = info.size};
  (void)host().Close(fd);  // nothing was read or written through it
  return Opened(error, path);
}

// A created file is always a new one: an existing file of that name is
// removed first rather than emptied, so that no other name of it (a hard
// link) and no file a symbolic link points to ever sees a byte; a symbolic
// link is removed, never followed. A read-only file is not replaced.

OpenedFile CreateFresh(const std::string& path, bool read_too) {
  FileInfo info;
  if (host().LinkStat(path, &info) == 0) {
    if (CreateRefuses(info)) {
      const char* what = info.regular ? "a read-only file is in the way" : "not a regular file";
      return Refused(kDosAccessDenied, path, what);
    }
    if (int error = host().Unlink(path); error < 0 && error != -ENOENT) {
      if ((error == -EACCES || error == -EPERM) && info.owner != host().CurrentUser().uid) {
        const std::string whose =
            "a file of uid " + std::to_string(info.owner) + " left over, which this user may not remove";
        return Refused(kDosAccessDenied, path, whose.c_str());
      }
      return Opened(error, path);
    }
  }
  int flags = (read_too ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW;
  return OpenRegular(path, flags, 0666);
}

// A name that does not reach the host: no such drive, or a directory missing.
OpenedFile Unreached(std::string_view name, const HostPath& target) {
  if (target.error == kDosInvalidDrive) {
    std::string dos_name = Cp437NameToUtf8(name.substr(0, kMaxDosNameLength));
    return Failed(target.error, {}, {.path = dos_name, .what = "no such drive", .doing = {}});
  }
  FileInfo info;
  int missing = host().Stat(target.path, &info);
  return Failed(target.error, target.path, HostFailure(target.path, missing < 0 ? missing : -ENOENT));
}

// The file opened under the name kept only when it is the running user's to
// add to; `opened` is closed otherwise.
OpenedFile KeptWhenOwn(OpenedFile opened) {
  FileInfo info;
  const char* refused = nullptr;
  if (int error = host().FileStat(opened.fd, &info); error != 0) {
    (void)host().Close(opened.fd);  // nothing was read or written through it
    return Opened(error, opened.path);
  }
  if (info.owner != host().CurrentUser().uid) {
    refused = "another user's file: only a file of the running user's is added to";
  } else if (!info.writable) {
    refused = "read-only: no write permission bit";
  }
  if (!refused) return opened;
  (void)host().Close(opened.fd);  // nothing was read or written through it
  return Refused(kDosAccessDenied, opened.path, refused);
}

}  // namespace

OpenedFile OpenOwnFile(std::string_view name, bool create) {
  HostPath target = ResolveDosName(name);
  if (target.error) return Unreached(name, target);
  // A file made by another process between the two opens is taken as found.
  for (int attempt = 0; attempt < 2; ++attempt) {
    OpenedFile opened = OpenRegular(target.path, O_RDWR | O_NOFOLLOW, 0);
    if (opened.fd >= 0) return KeptWhenOwn(std::move(opened));
    FileInfo info;
    if (host().LinkStat(target.path, &info) == 0 && info.symlink) {
      return Refused(kDosAccessDenied, target.path, "a symbolic link: never followed to add to a file");
    }
    if (!create || opened.error != kDosFileNotFound) return opened;
    opened = OpenRegular(target.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (opened.fd >= 0) {
      opened.created = true;
      return opened;
    }
    if (host().LinkStat(target.path, &info) != 0) return opened;  // nothing there: the create's own failure
  }
  return Refused(kDosAccessDenied, target.path, "made and removed again while it was opened");
}

bool CreateRefuses(const FileInfo& existing) {
  return !existing.symlink && (!existing.regular || (existing.mode & 0222) == 0);
}

OpenedFile OpenDosFile(std::string_view name, OpenIntent intent) {
  HostPath target = ResolveDosName(name);
  if (target.error) return Unreached(name, target);
  bool creates = intent == OpenIntent::kCreateWrite || intent == OpenIntent::kCreateReadWrite;
  if (creates) return CreateFresh(target.path, intent == OpenIntent::kCreateReadWrite);
  FileInfo info;
  if (int missing = host().Stat(target.path, &info); missing != 0) {
    return Failed(kDosFileNotFound, target.path, HostFailure(target.path, missing));
  }
  if (!info.regular) return Refused(kDosAccessDenied, target.path, "not a regular file");
  if (intent == OpenIntent::kReadWrite) {
    // The system's words when it refuses the write; for root, the bits alone.
    int access = host().Access(target.path, W_OK);
    if (access < 0) return Failed(kDosAccessDenied, target.path, HostFailure(target.path, access));
    if (!info.writable) return Refused(kDosAccessDenied, target.path, "read-only: no write permission bit");
  }
  return OpenRegular(target.path, intent == OpenIntent::kReadWrite ? O_RDWR : O_RDONLY, 0);
}

void WrittenOut(Writeback& writeback, int fd, long long end) {
  if (writeback.every > 0 && end - writeback.from >= writeback.every) StartWriteback(writeback, fd, end);
}

void StartWriteback(Writeback& writeback, int fd, long long end) {
  if (end <= writeback.from || PendingIoError() != 0) return;
  (void)host().StartWriteback(fd, writeback.from, end - writeback.from);
  writeback.from = end;
}

void WriteOut(int fd, const char* bytes, int count, const std::string& path) {
  if (count == 0) return;
  long n = host().Write(fd, bytes, static_cast<size_t>(count));
  if (!FailedHostCall(n, HostStep::kWrite, path) && n < count) {
    SetIoError(kDosDiskWriteShort, HostFailure(path, n));
  }
}
