#pragma once
// What text and record files share on the host: opening a DOS name (name
// mapping, the read-only attribute, the error codes) and writing bytes out.

#include <string>
#include <string_view>

#include "common/dos_error.h"
#include "common/failure_reason.h"

enum class OpenIntent {
  kRead,        // existing file, read only
  kReadWrite,   // existing file, read and write: a read-only file gives code 5
  kCreateWrite, // a new file, write only; an existing one is removed first, a read-only one gives code 5
  kCreateReadWrite,
};

// An opened file: the host descriptor and the host path, or -1, the DOS
// code and why (to be kept beside the code: SetIoError(error, reason)).
struct OpenedFile {
  int fd = -1;
  int error = 0;
  std::string path;
  FailureReason reason;
  bool created = false;  // OpenOwnFile made it
  long long size = 0;    // its size as the open found it; the descriptor is at its start
};

[[nodiscard]] OpenedFile OpenDosFile(std::string_view name, OpenIntent intent);

// A file to add to, for reading and writing: the file under the name when it
// is a regular file of the running user's with a write permission bit (a
// read-only one gives code 5, as kReadWrite), never reached through a
// symbolic link; any other file there is refused (code 5) and left as it is.
// With `create`, a name that holds nothing gets a new file, made with
// O_EXCL: no file is ever removed or emptied to make one. Which names hold a
// file is the host's answer, not the DOS search's: a hidden name is taken too.
[[nodiscard]] OpenedFile OpenOwnFile(std::string_view name, bool create);

struct FileInfo;
// Whether creating a file fails on what stands under its name now (`existing`
// from LinkStat): a read-only file (no write permission bit: the DOS
// attribute) or one that is no file is not replaced; anything else (a
// symbolic link too, or another user's file that a killed run left) is
// removed and the file made anew.
bool CreateRefuses(const FileInfo& existing);

// Writes `count` bytes with one host call: a failure leaves its code
// pending, a short write code 101, with `path` in the reason.
void WriteOut(int fd, const char* bytes, int count, const std::string& path);

// A new file written from its start on and made durable at the end: what is
// written out goes on to the disk at once, without waiting for it, so that
// its fsync waits for less. Only a head start: what fails, the fsync reports.
struct Writeback {
  long long from = 0;   // what was written out before this has gone on
  long long every = 0;  // on after each this many bytes; 0: never
};
// After a write-out that ends at `end`: on to the disk once `every` bytes
// have come since the last.
void WrittenOut(Writeback& writeback, int fd, long long end);
// All that was written out up to `end`, whatever its size.
void StartWriteback(Writeback& writeback, int fd, long long end);
