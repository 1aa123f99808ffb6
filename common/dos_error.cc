/*
 * One switch picks the DOS code from the errno alone, except for the disk-full group and EIO,
 * where the kind of host call decides too.
 */
#include "common/dos_error.h"

#include <cerrno>

// The one table from failing host results (-errno) to DOS codes. README.md
// lists it for sysops; keep the two in step.
int DosCodeOf(long long host_result, HostStep step) {
  // Byte counts and other successes are not negative, so a caller can pass a host result
  // unfiltered and test the answer against 0.
  if (host_result >= 0) return 0;
  switch (host_result) {
    case -ENOENT:
      return kDosFileNotFound;
    case -ENOTDIR:
    case -ENAMETOOLONG:
    case -ELOOP:
      return kDosPathNotFound;
    case -EMFILE:
    case -ENFILE:
      return kDosTooManyOpenFiles;
    case -EACCES:
    case -EPERM:
    case -EEXIST:
    case -EISDIR:
    case -ETXTBSY:
    case -EBUSY:
    case -ENOTEMPTY:
      return kDosAccessDenied;
    case -EBADF:
      return kDosInvalidHandle;
    case -EXDEV:
      return kDosNotSameDevice;
    case -ENOSPC:
    case -EDQUOT:
    case -EFBIG:
      // ENOSPC from a write gives 101, from an open 5.
      return step == HostStep::kWrite || step == HostStep::kSync ? kDosDiskWriteShort
                                                                  : kDosAccessDenied;
    case -EROFS:
      return kDosWriteProtected;
    case -ENXIO:
    case -ENODEV:
    case -ENOMEDIUM:
    case -ESTALE:
    case -ENOTCONN:
      return kDosDriveNotReady;
    case -ESPIPE:
    case -EOVERFLOW:
      return kDosSeekError;
    case -EIO:
      // EIO from a seek or a close also counts as a write fault, 160.
      return step == HostStep::kRead ? kDosReadFault : kDosWriteFault;
    case -EPIPE:
      return kDosWriteFault;
    default:
      return kDosGeneralFailure;
  }
}
