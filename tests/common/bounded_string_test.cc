// Bounded strings keep what fits in their capacity.

#include "common/bounded_string.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// "xy" leaves room for three of the five bytes, so "1234" loses its last one; a full string
// ignores further appends.
TEST(BoundedStringTest, AssignAndAppendCutAtTheCapacity) {
  BoundedString s(5, "abcdefgh");
  EXPECT_EQ(s.view(), "abcde");
  s.Assign("xy");
  s.Append("1234");
  EXPECT_EQ(s.view(), "xy123");
  s.Append('!');
  EXPECT_EQ(s.view(), "xy123");
  s.Clear();
  s.Append('!');
  EXPECT_EQ(s.view(), "!");
}

// A capacity of 0 is raised to 1, and 300 is lowered to 255.
TEST(BoundedStringTest, CapacityIsOneTo255AndBytesAreKeptAsTheyAre) {
  EXPECT_EQ(BoundedString(0, "ab").view(), "a");
  EXPECT_EQ(BoundedString(300, std::string(400, 'z')).length(), 255);
  BoundedString binary(255, std::string("\0\x1A\xFF", 3));
  EXPECT_EQ(binary.length(), 3);
  EXPECT_EQ(binary[1], '\x1A');
}

}  // namespace
