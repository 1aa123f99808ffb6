#include "packer/line_index.h"

#include "common/io_error.h"

namespace {

// Learns where line starts.size() begins and moves past that line; returns
// its text when `want_line`.
std::string_view LearnNextLine(LineIndex& index, TextFile& file, bool want_line) {
  SeekText(file, index.frontier);
  if (PendingIoError() != 0) return {};
  bool at_end = EndOfText(file);
  if (PendingIoError() != 0) return {};  // a failing read is not the end of the text
  if (at_end) {
    index.ended = true;
    return {};
  }
  index.starts.push_back(index.frontier);
  std::string_view line;
  if (want_line) {
    line = ReadLineView(file);
  } else {
    SkipLine(file);
  }
  index.frontier = TextPosition(file);
  return line;
}

}  // namespace

std::string_view ReadLineAt(LineIndex& index, TextFile& file, long n) {
  // Room for every line a message can reach, taken from memory only as it
  // is filled, so that growing never holds an old and a new copy at once.
  if (index.starts.capacity() == 0) index.starts.reserve(kMaxReachableLines);
  while (static_cast<long>(index.starts.size()) < n && !index.ended && PendingIoError() == 0) {
    LearnNextLine(index, file, false);
  }
  if (PendingIoError() != 0) return {};
  if (n < static_cast<long>(index.starts.size())) {
    SeekText(file, index.starts[static_cast<size_t>(n)]);
    return ReadLineView(file);
  }
  if (index.ended) return {};
  return LearnNextLine(index, file, true);
}
