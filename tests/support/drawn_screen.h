#pragma once
// A screen as a terminal draws the console's bytes, for tests that compare
// what two streams leave on it: a backspace never past column 1, CR, LF, the
// clear (ESC [ H ESC [ 2 J), every other byte a character of its own.

#include <string>
#include <string_view>
#include <vector>

struct DrawnScreen {
  std::vector<std::string> rows{""};
  size_t row = 0, column = 0;
  void Draw(std::string_view bytes);
  bool operator==(const DrawnScreen& other) const {
    return rows == other.rows && row == other.row && column == other.column;
  }
};

// The rows in brackets and the cursor, for a test's message.
std::string Rows(const DrawnScreen& screen);
