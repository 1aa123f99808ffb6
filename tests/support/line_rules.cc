/*
 * Splits the text in one forward pass; a CR at the very end opens no further line, so "a\r" gives
 * one line and "a\r\r" two.
 */
#include "tests/support/line_rules.h"

std::vector<std::string> ReferenceLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size() && text[pos] != '\x1a') {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\x1a') ++end;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size() && text[pos] == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    }
  }
  return lines;
}
