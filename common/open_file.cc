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
  if (error == 0) return {.fd = fd, .path = path, .reason = {}};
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
    if (int error = host().Unlink(path); error < 0 && error != -ENOENT) return Opened(error, path);
  }
  int flags = (read_too ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW;
  return OpenRegular(path, flags, 0666);
}

}  // namespace

bool CreateRefuses(const FileInfo& existing) {
  return !existing.symlink && (!existing.regular || !existing.writable);
}

OpenedFile OpenDosFile(std::string_view name, OpenIntent intent) {
  HostPath target = ResolveDosName(name);
  if (target.error) {
    if (target.error == kDosInvalidDrive) {
      std::string dos_name = Cp437NameToUtf8(name.substr(0, kMaxDosNameLength));
      return Failed(target.error, {}, {.path = dos_name, .what = "no such drive", .doing = {}});
    }
    FileInfo info;
    int missing = host().Stat(target.path, &info);
    return Failed(target.error, target.path, HostFailure(target.path, missing < 0 ? missing : -ENOENT));
  }
  bool creates = intent == OpenIntent::kCreateWrite || intent == OpenIntent::kCreateReadWrite;
  if (creates) return CreateFresh(target.path, intent == OpenIntent::kCreateReadWrite);
  FileInfo info;
  if (int missing = host().Stat(target.path, &info); missing != 0) {
    return Failed(kDosFileNotFound, target.path, HostFailure(target.path, missing));
  }
  if (!info.regular) return Refused(kDosAccessDenied, target.path, "not a regular file");
  if (intent == OpenIntent::kReadWrite && !info.writable) {
    // The system's words when it would refuse the write too; for root, the bits alone.
    int access = host().Access(target.path, W_OK);
    if (access < 0) return Failed(kDosAccessDenied, target.path, HostFailure(target.path, access));
    return Refused(kDosAccessDenied, target.path, "read-only: no write permission bit");
  }
  return OpenRegular(target.path, intent == OpenIntent::kReadWrite ? O_RDWR : O_RDONLY, 0);
}

void WriteOut(int fd, const char* bytes, int count, const std::string& path) {
  if (count == 0) return;
  long n = host().Write(fd, bytes, static_cast<size_t>(count));
  if (!FailedHostCall(n, HostStep::kWrite, path) && n < count) {
    SetIoError(kDosDiskWriteShort, HostFailure(path, n));
  }
}
