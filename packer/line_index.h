#pragma once
// Random access to the lines of MSG.TXT without rereading it from the start
// for every message: the byte offset where each line starts, learnt in one
// forward pass as far as the messages reach. The line rules are those of
// common/text_file.h, so line n read here is byte for byte what n skipped
// lines and one read from the start would give: past the end of the data or
// past a Ctrl-Z every line is empty.
//
// Memory: one offset (8 bytes) per line reached, and, once a message jumps
// back before the text's buffer (HoldTextOnJumpBack), the text up to the last
// line reached. A line itself is handed over in pieces, never copied whole. A StartLine is at most 65535 and a LineCount at most 32767,
// so no message reaches past line 98301.

#include <functional>
#include <string_view>
#include <vector>

#include "common/text_file.h"

constexpr long kMaxReachableLines = 65535L + 32767L;

struct LineIndex {
  std::vector<long long> starts;  // starts[n]: offset of line n (from 0)
  long long frontier = 0;         // where line starts.size() begins
  bool ended = false;             // no line begins at the frontier: the rest are empty
};

// Line `n` (0 to kMaxReachableLines - 1) of `file`, open for reading: the
// whole line, however long, handed to `take` in pieces as ReadLinePieces
// does (an empty line is no piece at all). The reads are unchecked; a
// failure stays pending for the caller's checked step.
void ReadLineAt(LineIndex& index, TextFile& file, long n,
                const std::function<void(std::string_view)>& take);
