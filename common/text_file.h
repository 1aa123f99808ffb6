#pragma once
// Text files: lines end with CR LF on output; Ctrl-Z (0x1A) ends the readable
// text. The line-reading rules live in text_file.cc, once:
//   - a line is everything up to, not including, the first CR or Ctrl-Z;
//   - after it, the rest up to and including the next CR is skipped, and one
//     LF directly after that CR;
//   - an LF not after a CR is an ordinary character;
//   - a Ctrl-Z is never consumed: from there, and past the end of the data,
//     every read yields an empty line and no error.
// Output to a disk file goes through a 128-byte buffer written out when full
// or at close. The empty name is standard input (read) or output (write).

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_string.h"

enum class TextMode { kClosed, kRead, kWrite };

constexpr int kTextOutputBufferSize = 128;
constexpr int kTextInputBufferSize = 16384;
constexpr int kTextJumpBlockSize = 2048;
constexpr int kTextKeptBehind = 4096;
// Blocks are read one after another into room for this many, so that the
// bytes kept behind move to the front once every few blocks, not each one.
constexpr int kTextInputBlocks = 4;
constexpr int kTextHeldBlock = 262144;

// Memory taken with std::malloc: room the program can do without, so that
// running out of it is no end of the program (common/out_of_memory.h).
struct FreeBytes {
  void operator()(char* bytes) const { std::free(bytes); }
};

struct TextFile {
  TextMode mode = TextMode::kClosed;
  int fd = -1;
  bool standard_stream = false;   // fd 0 or 1: never closed by us
  std::string path;               // on the host, for a failure's reason
  // Input: bytes[in_pos, in_len) are the unread buffered bytes; in_base is the
  // file offset of bytes[0]; data_ended once a read returned nothing. The
  // bytes are `in` (blocks read in turn, after at least kTextKeptBehind bytes
  // of the text before them, as far as the text goes), or `held` (see
  // HoldTextOnJumpBack).
  char in[kTextKeptBehind + kTextInputBlocks * kTextInputBufferSize];
  long long in_pos = 0;
  long long in_len = 0;
  long long in_base = 0;
  bool data_ended = false;
  bool jumped = false;  // SeekText moved the position: the next read is small
  // With HoldTextOnJumpBack: the data must not end before sized_at, the
  // file's size then; from the first jump back before the buffer on, `held`
  // has every byte read from the start, in room for held_capacity (pages
  // never written take no memory), and in_base stays 0.
  bool hold_on_jump = false;
  long long sized_at = 0;
  std::unique_ptr<char, FreeBytes> held;
  long long held_capacity = 0;
  std::string line;  // ReadLineView's copy when the text is not held
  // Output: out_len bytes waiting in a buffer of out_capacity.
  std::vector<char> out;
  int out_capacity = kTextOutputBufferSize;
  int out_len = 0;
};

// Opening a file that is open closes it first (writing out its buffer).
void OpenTextRead(TextFile& file, std::string_view name);    // must exist; read-only access
void OpenTextWrite(TextFile& file, std::string_view name);   // created, or emptied
void OpenTextAppend(TextFile& file, std::string_view name);  // must exist and be writable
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

// Byte offset of the next character a read would take, and a jump back to
// such an offset (reading goes on from there as if it had read up to it).
long long TextPosition(const TextFile& file);
void SeekText(TextFile& file, long long offset);

// For a disk file just opened for reading and read with jumps back: from the
// first jump back before what its buffer holds on, every byte read from the
// start is held in memory, read on in blocks of kTextHeldBlock as far as the
// reads go, so that later jumps cost no host call. Read straight on, the file
// costs only its buffer; held, memory grows with what was read. Data that
// ends before the size the file has now (another program cut it) gives code
// 100 at the read that finds the end. Standard input stays as it is, and a
// file too big to find room for stays in blocks.
void HoldTextOnJumpBack(TextFile& file);
// As ReadWholeLine, without a copy when the text is held. The view lasts
// until the next read.
std::string_view ReadLineView(TextFile& file);

void WriteText(TextFile& file, std::string_view text);
void WriteLine(TextFile& file, std::string_view text = {});
// Gives a file open for writing an output buffer of `bytes` (at least 128)
// instead of 128: fewer writes for a large file, written out as before when
// full or at close. What is waiting is written out first.
void SetTextBuffer(TextFile& file, int bytes);
// Writes out the buffer and makes the file durable (fsync).
void SyncText(TextFile& file);
