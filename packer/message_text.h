#pragma once
// MSG.TXT as the pack reads it: line n of the text for any n, in any order,
// each byte for byte what n lines skipped from the start and one read would
// give by the line rules of common/text_file.h (StepLine): past the end of
// the data or past a Ctrl-Z every line is empty. The line starts are learnt
// in one forward pass, as far as the messages reach.
//
// Reading: while the messages follow each other the text is read in blocks
// of kMessageTextBlock, one after another into room for kMessageTextBlocks,
// with at least the kMessageTextKeptBehind bytes before the next block kept,
// so that a message that starts a few lines back still lies in the buffer;
// a jump forward of less than a block reads on.
// From the first line asked for before what the buffer holds on, the text is
// held in memory, read again from its start and on in blocks of
// kMessageTextHeldBlock as far as the lines asked for reach, so that a
// message anywhere in it costs no read of its own. When there is no room to
// hold it, the text is read in blocks again, a jump reading a small one.
// The lines the damage look learnt of the same file, unchanged
// (AdoptLookedLines), are not learnt again: a message's run of plain lines
// among them goes over as the bytes it lies in, read as above.
//
// Memory: the buffer, one offset (8 bytes) per line reached (or the look
// learnt, at most kMaxReachableLines, and a bit each), and, once held,
// the text up to the furthest line reached (room for the whole file is taken
// at once, but pages never read into take no memory). A line itself is
// handed over in pieces, never copied whole. The text is read, never mapped:
// data that ends before the size the file had when opened (another program
// cut it) gives code 100 at the read that finds the end.
//
// A StartLine is at most 65535 and a LineCount at most 32767, so no message
// reaches past line 98301.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.h"
#include "packer/line_scan.h"

constexpr long kMaxReachableLines = 65535L + 32767L;

constexpr int kMessageTextBlock = 65536;
constexpr int kMessageTextBlocks = 4;
constexpr int kMessageTextKeptBehind = 4096;
constexpr int kMessageTextJumpBlock = 2048;
constexpr int kMessageTextHeldBlock = 262144;
constexpr long kMessageTextRoom = kMessageTextKeptBehind + kMessageTextBlocks * kMessageTextBlock;

// Memory taken with std::aligned_alloc: room the pack can do without, so
// that running out of it is no end of the program.
struct FreeHeldText {
  void operator()(char* bytes) const { std::free(bytes); }
};

// The text is read into room whose address agrees with the file offset
// read (mod kReadAlignment): the system copies into such room several
// times faster than into room 16 bytes off.
constexpr size_t kReadAlignment = 64;
struct FreeReadRoom {
  void operator()(char* bytes) const { ::operator delete(bytes, std::align_val_t{kReadAlignment}); }
};
using ReadRoom = std::unique_ptr<char, FreeReadRoom>;
// Taken as new takes memory: without it the program ends (code 203).
inline ReadRoom TakeReadRoom(size_t bytes) {
  return ReadRoom(static_cast<char*>(::operator new(bytes, std::align_val_t{kReadAlignment})));
}

// The lines of the text as the damage look learnt them, for the pass that
// opens the same file unchanged (AdoptLookedLines) instead of learning them
// again: `read_as` the file's identity, size and modification time, the same
// when that read ended; no index when they were not.
struct LookedText {
  std::unique_ptr<TextIndex> index;
  FileInfo read_as;
  ReadRoom room;  // kMessageTextRoom bytes, for the pass's buffer
};

struct MessageText {
  MessageText() = default;
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  ~MessageText();

  int fd = -1;
  bool open = false;
  std::string path;        // on the host, for a failure's reason
  long long sized_at = 0;  // the file's size when opened: the data must not end before
  bool data_ended = false;
  // The lines learnt: starts[n] is where line n begins; the line after the
  // last begins at `frontier`; `ended` once no line begins there. Of lines 0
  // to indexed - 1, the look's, bit n of `plain` tells a plain one
  // (line_scan.h).
  std::vector<long long> starts;
  long indexed = 0;
  std::vector<uint64_t> plain;
  long long frontier = 0;
  bool ended = false;
  // Read in blocks: bytes[0, length) are the text's from `base` on; `jumped`
  // makes the next block small.
  ReadRoom bytes;
  long long base = 0;  // a multiple of kReadAlignment
  long long length = 0;
  bool jumped = false;
  // Held: held[0, length) are the text's from its start (base stays 0), in
  // room for held_capacity bytes.
  std::unique_ptr<char, FreeHeldText> held;
  long long held_capacity = 0;
  bool no_room = false;  // holding found no room: the text stays in blocks
};

// Opens the text of DOS name `name` for reading (read-only access); a failure
// leaves its code pending. `room`, when given, is the buffer
// (kMessageTextRoom bytes).
void OpenMessageText(MessageText& text, std::string_view name, ReadRoom room = {});
void CloseMessageText(MessageText& text);

// Takes the lines of `index` as the text's just opened, before any line is
// read: the caller has seen that the file open is the one the look read,
// unchanged. `index` is left empty.
void AdoptLookedLines(MessageText& text, TextIndex& index);

// Line `n` (0 to kMaxReachableLines - 1), however long, handed to `take` in
// pieces, in order, each lasting until the next (an empty line is no piece
// at all); a piece whose taking leaves an error pending is the last. The
// reads are unchecked: a failure stays pending for the caller's checked step.
void ReadMessageLine(MessageText& text, long n, const std::function<void(std::string_view)>& take);

// Lines `start` to `start + count - 1` (none for a count below 1) as the new
// text has them: each one's characters, as ReadMessageLine gives them, and
// CR LF, handed to `take` as ReadMessageLine does. Plain lines the look
// learnt go over as the bytes they lie in, a piece per read at most; other
// lines that lie so in memory already (CR LF ends, no Ctrl-Z) as one piece,
// not line by line.
void ReadMessageLines(MessageText& text, long start, long count, const std::function<void(std::string_view)>& take);
