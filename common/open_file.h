#pragma once
// Opening a DOS name on the host, shared by text and record files: name
// mapping, the read-only attribute and the error codes, in one place.

#include <string_view>

enum class OpenIntent {
  kRead,        // existing file, read only
  kReadWrite,   // existing file, read and write: a read-only file gives code 5
  kCreateWrite, // created or emptied, write only: a read-only file gives code 5
  kCreateReadWrite,
};

// A host descriptor, or minus the DOS error code.
int OpenDosFile(std::string_view name, OpenIntent intent);
