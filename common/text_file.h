#pragma once
// Text files: lines end with CR LF on output; Ctrl-Z (0x1A) ends the readable
// text. The line-reading rules live here, once (StepLine), for this file and
// for any reader of text it holds itself:
//   - a line is everything up to, not including, the first CR or Ctrl-Z;
//   - after it, the rest up to and including the next CR is skipped, and one
//     LF directly after that CR;
//   - an LF not after a CR is an ordinary character;
//   - a Ctrl-Z is never consumed: from there, and past the end of the data,
//     every read yields an empty line and no error.
// A TextFile is read or written from its start on, in order, as DOS did.
// Output to a disk file goes through a 128-byte buffer written out when full
// or at close. The empty name is standard input (read) or output (write).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_string.h"
#include "common/open_file.h"

constexpr char kTextEndMark = 0x1A;  // Ctrl-Z

// One step of the line rules over `bytes`, the unread bytes a reader has at
// hand (at least one): the line's characters at their front, how many of the
// bytes the line uses up (its characters, its CR and an LF right after it; a
// Ctrl-Z never), and whether the line ends there or goes on in the bytes that
// follow. `after_cr`, false at a line's start, carries a CR that was the last
// byte at hand into the next step. At the end of the data the line ends.
struct LineStep {
  size_t taken = 0;
  size_t used = 0;
  bool ended = false;
};
LineStep StepLine(std::string_view bytes, bool& after_cr);

enum class TextMode { kClosed, kRead, kWrite };

constexpr int kTextOutputBufferSize = 128;
constexpr int kTextInputBufferSize = 16384;

struct TextFile {
  TextMode mode = TextMode::kClosed;
  int fd = -1;
  bool standard_stream = false;   // fd 0 or 1: never closed by us
  std::string path;               // on the host, for a failure's reason
  // Input: in[in_pos, in_len) are the unread buffered bytes; in_base is the
  // file offset of in[0]; data_ended once a read returned nothing.
  char in[kTextInputBufferSize];
  long long in_pos = 0;
  long long in_len = 0;
  long long in_base = 0;
  bool data_ended = false;
  // Output: out_len bytes waiting in a buffer of out_capacity.
  std::vector<char> out;
  int out_capacity = kTextOutputBufferSize;
  int out_len = 0;
  // Written out so far, and what of it went on to the disk.
  long long out_written = 0;
  Writeback writeback;
};

// Opening a file that is open closes it first (writing out its buffer).
void OpenTextRead(TextFile& file, std::string_view name);    // must exist; read-only access
// Writing: a new file; one of that name is removed first (a read-only one,
// or one that is no regular file, gives code 5), so no link is written
// through.
void OpenTextWrite(TextFile& file, std::string_view name);
// Appending: a regular file of the running user's with a write permission
// bit, never reached through a symbolic link (common/open_file.h,
// OpenOwnFile). Ctrl-Zs at the very end of it are cut off, where DOS cut the
// file at the first Ctrl-Z in its last 128 bytes; whatever else follows a
// Ctrl-Z is kept, and the text goes after it.
void OpenTextAppend(TextFile& file, std::string_view name);  // must exist
// As OpenTextAppend, a name that holds nothing getting a new file (never one
// made by removing a file); true when it did. The empty name is standard
// output, as for OpenTextWrite, and counts as new.
bool OpenTextAppendOrCreate(TextFile& file, std::string_view name);
void CloseText(TextFile& file);

void ReadLine(TextFile& file, BoundedString& line);
// As ReadLine, without a capacity: the whole line is kept.
void ReadWholeLine(TextFile& file, std::string& line);
// As ReadWholeLine, handing the line to `take` in the pieces the buffer
// holds, in order, each lasting until the next: a line of any length costs
// no memory of its own. A piece whose taking leaves an error pending is the
// last.
void ReadLinePieces(TextFile& file, const std::function<void(std::string_view)>& take);
// As ReadLine, keeping nothing: moves past one line.
void SkipLine(TextFile& file);
// True when the data has ended or the next character is Ctrl-Z; false while
// an error is pending.
bool EndOfText(TextFile& file);

// Byte offset of the next character a read would take.
long long TextPosition(const TextFile& file);

void WriteText(TextFile& file, std::string_view text);
void WriteLine(TextFile& file, std::string_view text = {});
// Gives a file open for writing an output buffer of `bytes` (at least 128)
// instead of 128: fewer writes for a large file, written out as before when
// full or at close. What is waiting is written out first.
void SetTextBuffer(TextFile& file, int bytes);
// For a new file that is to be made durable: each `bytes` written out from
// its start on go on to the disk at once, without waiting for them, so that
// SyncText waits for less.
void StartWritebackEvery(TextFile& file, long long bytes);
// With StartWritebackEvery: all that is written out so far goes on now.
void StartWritebackOfWritten(TextFile& file);
// Writes out the buffer and makes the file durable (fsync).
void SyncText(TextFile& file);
