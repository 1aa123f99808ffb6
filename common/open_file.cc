#include "common/open_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/io_error.h"

namespace {

// A created file is always a new one: an existing file of that name is
// removed first rather than emptied, so that no other name of it (a hard
// link) and no file a symbolic link points to ever sees a byte; a symbolic
// link is removed, never followed. A read-only file is not replaced.
int CreateFresh(const std::string& path, bool read_too) {
  FileInfo info;
  if (host().LinkStat(path, &info) == 0) {
    if (!info.symlink && (!info.regular || !info.writable)) return -kDosAccessDenied;
    if (int error = host().Unlink(path); error && error != -ENOENT) {
      return -DosErrorFromErrno(-error, HostStep::kOpen);
    }
  }
  int flags = (read_too ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = host().Open(path, flags, 0666);
  if (fd < 0) return -DosErrorFromErrno(-fd, HostStep::kOpen);
  return fd;
}

}  // namespace

int OpenDosFile(std::string_view name, OpenIntent intent) {
  HostPath target = ResolveDosName(name);
  if (target.error) return -target.error;
  bool creates = intent == OpenIntent::kCreateWrite || intent == OpenIntent::kCreateReadWrite;
  if (creates) return CreateFresh(target.path, intent == OpenIntent::kCreateReadWrite);
  FileInfo info;
  if (host().Stat(target.path, &info) != 0) return -kDosFileNotFound;
  if (!info.regular) return -kDosAccessDenied;
  if (intent == OpenIntent::kReadWrite && !info.writable) return -kDosAccessDenied;
  int fd = host().Open(target.path, intent == OpenIntent::kReadWrite ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return -DosErrorFromErrno(-fd, HostStep::kOpen);
  return fd;
}

void SetHostError(int host_errno, HostStep step) {
  SetIoError(DosErrorFromErrno(host_errno, step));
}

void WriteOut(int fd, const char* bytes, int count) {
  if (count == 0) return;
  long n = host().Write(fd, bytes, static_cast<size_t>(count));
  if (n < 0) {
    SetHostError(static_cast<int>(-n), HostStep::kWrite);
  } else if (n < count) {
    SetIoError(kDosDiskWriteShort);
  }
}
