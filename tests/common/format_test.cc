/*
 * Checks how numbers, times and dates become text, comparing tables of values with the exact
 * strings. The number cases need no host, while the clock cases put a fixed time into a fault host
 * that has to be installed first.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include "common/host.h"
#include "tests/support/test_support.h"

namespace {

TEST(FormatTest, NumbersAsText) {
  struct Case {
    BoundedString text;
    const char* expected;
  };
  // Padding comes before the cut to ten characters: 42 at width 11 is nine zeros and 42, and
  // losing the last character leaves 0000000004. A width below the length of the number changes
  // nothing.
  const Case cases[] = {
      {IntText(7, 0), "7"},
      {IntText(7, 2), "07"},
      {IntText(123, 2), "123"},
      {IntText(0, 0), "0"},
      {IntText(7, -3), "7"},
      {IntText(-32768, 0), "-32768"},
      {IntText(32767, 0), "32767"},
      // The zeros go in front of the minus sign.
      {IntText(-5, 3), "0-5"},
      {IntText(-5, 2), "-5"},
      // Capacity 10: zeros first, so the digits are what gets cut.
      {IntText(42, 10), "0000000042"},
      {IntText(42, 11), "0000000004"},
      {IntText(42, 30), "0000000000"},
      {WordText(65535, 0), "65535"},
      {WordText(5, 2), "05"},
      {WordText(40000, 6), "040000"},
      {LongText(0), "0"},
      {LongText(-1), "-1"},
      {LongText(2147483647), "2147483647"},
      // Eleven characters: the last digit does not fit.
      {LongText(-2147483647 - 1), "-214748364"},
      {TwoDigits(0), "00"},
      {TwoDigits(9), "09"},
      {TwoDigits(10), "10"},
      {TwoDigits(2024), "2024"},
      {TwoDigits(65535), "65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text.view(), c.expected);
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHost(&host_); }
  // The real host goes back in before host_ is destroyed with the fixture.
  void TearDown() override { SetHost(Host::Real()); }
  FaultHost host_;
};

TEST_F(ClockTest, TimeAndDateFromTheHostClock) {
  struct Case {
    LocalTime now;
    const char* time;
    const char* date;
  };
  // The date puts the month first, and the year is not padded, so 987 keeps three digits.
  const Case cases[] = {
      {{2024, 1, 1, 0, 0, 7}, "00:00:07", "01/01/2024"},
      {{1999, 12, 31, 23, 59, 59}, "23:59:59", "12/31/1999"},
      {{2005, 9, 5, 9, 5, 0}, "09:05:00", "09/05/2005"},
      {{987, 2, 28, 12, 30, 45}, "12:30:45", "02/28/987"},
  };
  for (const Case& c : cases) {
    host_.FixTime(c.now);
    EXPECT_EQ(TimeText().view(), c.time);
    EXPECT_EQ(DateText().view(), c.date);
  }
}

}  // namespace
