#pragma once
// The one scan of MSG.TXT's bytes, made by the damage look: the CRs, LFs and
// the first Ctrl-Z are found 64 bytes at a time (with SSE2 where the machine
// has it), and the lines follow from the CRs by the line rules of
// common/text_file.h (StepLine): a line ends at a CR, which takes one LF
// right after it; the readable text ends at the first Ctrl-Z. From the same
// scan come the counts the look judges damage by, each line for whoever is
// told of them (TextLines), and the line starts the pass would otherwise
// learn again (TextIndex), as far as a message can reach.

#include <cstddef>
#include <cstdint>
#include <vector>

// Told of each line of the readable text, in order: its number from 0, its
// bytes without its line end, and the LFs among them.
class TextLines {
 public:
  virtual void Line(long long n, long long bytes, long long line_feeds) = 0;

 protected:
  ~TextLines() = default;
};

// Where lines 0 to starts.size() - 1 begin, and which of them are plain: the
// line's characters, then CR LF (no Ctrl-Z, no lone CR). The line after the
// last begins at `frontier`; `ended` when none does (a Ctrl-Z is there).
// Only lines whose end is certain are in it: not a last line that the data
// ends in, which a text that grows could go on.
struct TextIndex {
  std::vector<long long> starts;
  std::vector<uint64_t> plain;  // bit n % 64 of word n / 64
  long long frontier = 0;
  bool ended = false;
};

// Of lines told plain or not by the bits of `plain` (as TextIndex has them),
// the first from `from` on, before `end` (at most the lines told), that is
// not plain; `end` when all are.
long FirstLineNotPlain(const std::vector<uint64_t>& plain, long from, long end);

struct LineScan {
  // Of the readable text: its bytes so far, their CRs and LFs, the LFs with
  // no CR right before them, and the last two bytes.
  long long readable = 0;
  long long crs = 0, line_feeds = 0, bare_line_feeds = 0;
  char last = 0, before_last = 0;
  long long ctrl_z = -1;  // offset of the first Ctrl-Z; -1: none seen
  // Told of each line, when given; indexed as far as `index_lines` (the
  // index is let go of once it has them).
  TextLines* told = nullptr;
  TextIndex* index = nullptr;
  long index_lines = 0;
  // The line under way: lines ended so far, where it starts and the LFs
  // before it; while its start waits for the byte after a CR, `cr_pending`
  // and the start of the line that CR ended.
  long long lines = 0;
  long long line_start = 0, feeds_before_line = 0;
  bool cr_pending = false;
  long long ended_start = 0;
};

// Scans the next `n` bytes of the text (those after the ones scanned), up to
// the first Ctrl-Z; nothing after it.
void ScanBytes(LineScan& scan, const char* bytes, size_t n);
// At the end of the data, or after the Ctrl-Z: the last line.
void EndScan(LineScan& scan);
