#include "common/open_file.h"

#include <fcntl.h>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/io_error.h"

int OpenDosFile(std::string_view name, OpenIntent intent) {
  HostPath target = ResolveDosName(name);
  if (target.error) return -target.error;
  FileInfo info;
  bool exists = host().Stat(target.path, &info) == 0;
  bool creates = intent == OpenIntent::kCreateWrite || intent == OpenIntent::kCreateReadWrite;
  if (!exists && !creates) return -kDosFileNotFound;
  if (exists && !info.regular) return -kDosAccessDenied;
  if (exists && intent != OpenIntent::kRead && !info.writable) return -kDosAccessDenied;

  int flags = O_RDONLY;
  switch (intent) {
    case OpenIntent::kRead: flags = O_RDONLY; break;
    case OpenIntent::kReadWrite: flags = O_RDWR; break;
    case OpenIntent::kCreateWrite: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenIntent::kCreateReadWrite: flags = O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd = host().Open(target.path, flags, 0666);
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
