#pragma once
// What text and record files share on the host: opening a DOS name (name
// mapping, the read-only attribute, the error codes) and writing bytes out.

#include <string_view>

#include "common/dos_error.h"

enum class OpenIntent {
  kRead,        // existing file, read only
  kReadWrite,   // existing file, read and write: a read-only file gives code 5
  kCreateWrite, // a new file, write only; an existing one is removed first, a read-only one gives code 5
  kCreateReadWrite,
};

// A host descriptor, or minus the DOS error code.
int OpenDosFile(std::string_view name, OpenIntent intent);

// Leaves the DOS code of a failing host call pending.
void SetHostError(int host_errno, HostStep step);

// Writes `count` bytes with one host call: a failure leaves its code
// pending, a short write code 101.
void WriteOut(int fd, const char* bytes, int count);
