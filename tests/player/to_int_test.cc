#include "player/to_int.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ToIntCase {
  std::string text;
  int16_t value;
};

TEST(ToInt, ReadsTheWindowOrGivesZero) {
  const ToIntCase cases[] = {
      // The same 440 written three ways, and the trailing space that spoils it.
      {"0440", 440},
      {" 440", 440},
      {"$1B8", 440},
      {"$1b8", 440},
      {"440 ", 0},
      // Signs.
      {"+440", 440},
      {"-1", -1},
      {"-100", -100},
      {" -12", -12},
      {"-$10", -16},
      {"+$ff", 255},
      {"+-1", 0},
      {"--1", 0},
      {"- 1", 0},
      {"+", 0},
      {"-", 0},
      // "$" must have a hexadecimal digit after it, and only those.
      {"$", 0},
      {"-$", 0},
      {"$G", 0},
      {"$1G", 0},
      {"1B8", 0},
      // Only the space is skipped, and only in front.
      {"\t440", 0},
      {"44 0", 0},
      {"44\t", 0},
      {"", 0},
      {" ", 0},
      {"    ", 0},
      // The low 16 bits as a signed value.
      {"$FFFF", -1},
      {"$8000", -32768},
      {"$7FFF", 32767},
      {"32767", 32767},
      {"32768", -32768},
      {"65535", -1},
      {"65536", 0},
      {"70000", 4464},
      {"-32769", 32767},
      {"$10000", 0},
      {"123456789012345678901234567890", 0x0AD2},
  };
  for (const ToIntCase& c : cases) {
    EXPECT_EQ(ToInt(c.text), c.value) << "text \"" << c.text << "\"";
  }
}

}  // namespace
