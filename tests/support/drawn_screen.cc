/*
 * Replays console bytes onto rows of text and a cursor, so that two streams can be compared by
 * what they leave visible.
 */
#include "tests/support/drawn_screen.h"

namespace {

constexpr std::string_view kClear = "\x1b[H\x1b[2J";

}  // namespace

void DrawnScreen::Draw(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (bytes.substr(i, kClear.size()) == kClear) {
      *this = DrawnScreen();
      // The loop's own ++i steps over the sequence's last byte.
      i += kClear.size() - 1;
    } else if (c == '\b') {
      column -= column > 0 ? 1 : 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else {
      std::string& line = rows[row];
      // LF keeps the column, so "ab", LF, "c" leaves a second row of two spaces and "c".
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
}

std::string Rows(const DrawnScreen& screen) {
  std::string text;
  for (const std::string& row : screen.rows) text += "[" + row + "]";
  return text + " at " + std::to_string(screen.row) + "," + std::to_string(screen.column);
}
