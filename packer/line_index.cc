#include "packer/line_index.h"

#include "common/io_error.h"

namespace {

// Learns where line starts.size() begins and moves past that line, keeping
// its text in `line` when given.
void LearnNextLine(LineIndex& index, TextFile& file, std::string* line) {
  SeekText(file, index.frontier);
  if (PendingIoError() != 0) return;
  bool at_end = EndOfText(file);
  if (PendingIoError() != 0) return;  // a failing read is not the end of the text
  if (at_end) {
    index.ended = true;
    return;
  }
  index.starts.push_back(index.frontier);
  if (line) {
    ReadWholeLine(file, *line);
  } else {
    SkipLine(file);
  }
  index.frontier = TextPosition(file);
}

}  // namespace

void ReadLineAt(LineIndex& index, TextFile& file, long n, std::string& line) {
  line.clear();
  while (static_cast<long>(index.starts.size()) < n && !index.ended && PendingIoError() == 0) {
    LearnNextLine(index, file, nullptr);
  }
  if (PendingIoError() != 0) return;
  if (n < static_cast<long>(index.starts.size())) {
    SeekText(file, index.starts[static_cast<size_t>(n)]);
    ReadWholeLine(file, line);
  } else if (!index.ended) {
    LearnNextLine(index, file, &line);
  }
}
