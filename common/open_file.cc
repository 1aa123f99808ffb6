#include "common/open_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"

namespace {

// Opens without waiting and keeps only a regular file: a FIFO, a device or
// a directory put under a live name after it was looked at would make the
// open, or the reads and writes, wait for ever. The descriptor is then
// blocking again, as files are read and written.
OpenedFile OpenRegular(const std::string& path, int flags, mode_t mode) {
  int fd = host().Open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    // A FIFO opened for writing with no reader: no file to write either.
    if (fd == -ENXIO) return {.error = kDosAccessDenied};
    if (fd == -EINTR && BreakWaits()) EndOnBreak();
    return {.error = DosCodeOf(fd, HostStep::kOpen)};
  }
  FileInfo info;
  int error = host().FileStat(fd, &info);
  if (error == 0 && !info.regular) error = -EACCES;
  if (error == 0) error = host().SetBlocking(fd);
  if (error == 0) return {.fd = fd};
  (void)host().Close(fd);  // nothing was read or written through it
  return {.error = DosCodeOf(error, HostStep::kOpen)};
}

// The file an opening host call gave: its descriptor, or -errno.
OpenedFile Opened(int host_result) {
  if (host_result < 0) return {.error = DosCodeOf(host_result, HostStep::kOpen)};
  return {.fd = host_result};
}

// A created file is always a new one: an existing file of that name is
// removed first rather than emptied, so that no other name of it (a hard
// link) and no file a symbolic link points to ever sees a byte; a symbolic
// link is removed, never followed. A read-only file is not replaced.

OpenedFile CreateFresh(const std::string& path, bool read_too) {
  FileInfo info;
  if (host().LinkStat(path, &info) == 0) {
    if (CreateRefuses(info)) return {.error = kDosAccessDenied};
    if (int error = host().Unlink(path); error < 0 && error != -ENOENT) return Opened(error);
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
  if (target.error) return {.error = target.error};
  bool creates = intent == OpenIntent::kCreateWrite || intent == OpenIntent::kCreateReadWrite;
  if (creates) return CreateFresh(target.path, intent == OpenIntent::kCreateReadWrite);
  FileInfo info;
  if (host().Stat(target.path, &info) != 0) return {.error = kDosFileNotFound};
  if (!info.regular) return {.error = kDosAccessDenied};
  if (intent == OpenIntent::kReadWrite && !info.writable) return {.error = kDosAccessDenied};
  return OpenRegular(target.path, intent == OpenIntent::kReadWrite ? O_RDWR : O_RDONLY, 0);
}

void WriteOut(int fd, const char* bytes, int count) {
  if (count == 0) return;
  long n = host().Write(fd, bytes, static_cast<size_t>(count));
  if (!FailedHostCall(n, HostStep::kWrite) && n < count) SetIoError(kDosDiskWriteShort);
}
