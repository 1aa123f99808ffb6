#pragma once
// DOS error codes and the one table that maps failing host results onto them.

enum DosError {
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInvalidData = 13,       // readable, but not what the format allows
  kDosInvalidDrive = 15,
  kDosNotSameDevice = 17,
  kDosReadPastEnd = 100,      // a record read came back short
  kDosDiskWriteShort = 101,   // a write wrote fewer bytes than asked
  kDosFileNotOpen = 103,
  kDosNotOpenForInput = 104,
  kDosNotOpenForOutput = 105,
  kDosWriteProtected = 150,
  kDosDriveNotReady = 152,
  kDosSeekError = 156,
  kDosWriteFault = 160,
  kDosReadFault = 161,
  kDosGeneralFailure = 162,
  kDosRangeError = 201,        // a value does not fit the field that must hold it
};

// The kind of host call that failed: some errno values mean different DOS
// codes for a read and for a write.
enum class HostStep { kOpen, kRead, kWrite, kSeek, kSync, kClose, kErase, kRename, kSearch };

// The DOS code of a host result as the host returned it (common/host.h: 0
// or a byte count on success, -errno on failure); 0 when it is no failure.
[[nodiscard]] int DosCodeOf(long long host_result, HostStep step);
