#include "packer/line_index.h"

#include "common/io_error.h"

namespace {

using Take = std::function<void(std::string_view)>;

// Learns where line starts.size() begins and moves past that line, handing
// its text to `take` when there is one.
void LearnNextLine(LineIndex& index, TextFile& file, const Take* take) {
  SeekText(file, index.frontier);
  if (PendingIoError() != 0) return;
  bool at_end = EndOfText(file);
  if (PendingIoError() != 0) return;  // a failing read is not the end of the text
  if (at_end) {
    index.ended = true;
    return;
  }
  index.starts.push_back(index.frontier);
  if (take) {
    ReadLinePieces(file, *take);
  } else {
    SkipLine(file);
  }
  // A line cut short by a failing taker leaves no frontier: the run ends.
  if (PendingIoError() == 0) index.frontier = TextPosition(file);
}

}  // namespace

void ReadLineAt(LineIndex& index, TextFile& file, long n, const Take& take) {
  // Room for every line a message can reach, taken from memory only as it
  // is filled, so that growing never holds an old and a new copy at once.
  if (index.starts.capacity() == 0) index.starts.reserve(kMaxReachableLines);
  while (static_cast<long>(index.starts.size()) < n && !index.ended && PendingIoError() == 0) {
    LearnNextLine(index, file, nullptr);
  }
  if (PendingIoError() != 0) return;
  if (n < static_cast<long>(index.starts.size())) {
    SeekText(file, index.starts[static_cast<size_t>(n)]);
    ReadLinePieces(file, take);
    return;
  }
  if (index.ended) return;
  LearnNextLine(index, file, &take);
}
