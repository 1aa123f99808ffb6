/*
 * Checks how pipe codes and carets in a text turn into board values, and how numbered lines are
 * taken from LANG.QVL. A typical test writes CONFIG.QVL and LANG.QVL into its directory, loads the
 * configuration into process-wide state, then compares ExpandMacros or LangLine with the exact
 * text expected. The values come from BoardConfig and from a host clock that stands still. Tests
 * that change CurrentUserRecord or RunState do so after LoadBoard, so that loading cannot undo the
 * change.
 */
#include "common/language.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/console.h"
#include "common/host.h"
#include "common/io_error.h"
#include "tests/support/config_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace config_field;
using namespace user_field;

// LANG.QVL with the given lines by number; the lines between are empty.

// Every field the macro table reads, with values that tell the field types
// apart: bytes above 127, 16-bit words above 32767, negative numbers.
ConfigFixture BoardConfig() {
  ConfigFixture config;
  config.SetText(kTextBB, kTextBBSize, "Quarvel BBS")
      .SetText(kTextSY, kTextSYSize, "Ana Sysop")
      .SetText(kTextSI, kTextSISize, "Valencia")
      .SetU8(kNumberNO, 200)
      .SetS16(kNumberCA, -12)
      .SetU16(kNumberBM, 65000)
      .SetS32(kNumberBP, -123456)
      .SetU8(kNumberPO, 250)
      .SetU8(kNumberML, 128)
      .SetU8(kNumberMS, 255)
      .SetU8(kCharMP, '*')
      .SetAreaName(5, "General")
      .SetAreaName(7, "Files")
      .SetText(InUserTemplate(kTextUN), kTextUNSize, "John Doe")
      .SetText(InUserTemplate(kTextUA), kTextUASize, "Madrid")
      .SetText(InUserTemplate(kTextUP), kTextUPSize, "555-1234")
      .SetText(InUserTemplate(kTextUG), kTextUGSize, "Guest")
      .SetU8(InUserTemplate(kNumberUO), 3)
      .SetU8(InUserTemplate(kNumberUS), 180)
      .SetU16(InUserTemplate(kNumberUC), 40000)
      .SetU8(InUserTemplate(kCurrentArea), 5)
      .SetS32(InUserTemplate(kNumberDL), 2147483647)
      .SetS16(InUserTemplate(kNumberTO), -5)
      // DateUB as year, month, day.
      .SetU16(InUserTemplate(kDateUB), 70)
      .SetU16(InUserTemplate(kDateUB + 2), 5)
      .SetU16(InUserTemplate(kDateUB + 4), 9)
      .SetS16(InUserTemplate(kDateLD), 95)
      .SetS16(InUserTemplate(kDateLD + 2), 3)
      .SetS16(InUserTemplate(kDateLD + 4), 7)
      .SetS16(InUserTemplate(kTimeLT), 13)
      .SetS16(InUserTemplate(kTimeLT + 2), 45);
  // Areas 5 and 7 are named; area 9 is not, and its counters must not count.
  const struct { int area, uu, ud, ku, kd; } counters[] = {
      {5, 200, 1, 5000, -3000}, {7, 100, 2, 3000, 0}, {9, 50, 40, 1000000, -1000000}};
  // The byte counters lie 1 apart per area and the 32-bit sums 4 apart, hence the factor. Areas 5
  // and 7 give 200 + 100 = 300 for |UU, more than one byte holds, and 5000 + 3000 = 8000 for |KU.
  // Counting area 9 as well would give 350 and 1008000.
  for (const auto& c : counters) {
    config.SetU8(InUserTemplate(kAreaCountUU + c.area), static_cast<uint8_t>(c.uu))
        .SetU8(InUserTemplate(kAreaCountUD + c.area), static_cast<uint8_t>(c.ud))
        .SetS32(InUserTemplate(kAreaSumKU + 4 * c.area), c.ku)
        .SetS32(InUserTemplate(kAreaSumKD + 4 * c.area), c.kd);
  }
  return config;
}

class LanguageTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    // Month, day, hour, minute and second all differ, so two swapped parts change the text of |CD
    // or |CT.
    host_.FixTime({2024, 1, 2, 3, 4, 5});
  }
  // May be called again after LoadBoard: several tests replace the file between two calls of
  // LangLine and expect the new contents at once.
  void WriteLanguage(const std::string& bytes) { WriteFile(dir_ / "LANG.QVL", bytes); }
  void LoadBoard(const ConfigFixture& config) {
    config.WriteTo(dir_ / "CONFIG.QVL");
    LoadConfiguration();
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would go
    // on with whatever was loaded.
    ASSERT_EQ(PendingIoError(), 0);
  }

};

TEST_F(LanguageTest, EveryMacroCode) {
  WriteLanguage(LanguageFile({{53, "Option |UN"}}));
  LoadBoard(BoardConfig());
  // These two are run-time values, not configuration fields. 65535 must print as an unsigned word,
  // and -1 must keep its sign.
  RunState.number_sp = 65535;
  RunState.number_tl = -1;
  struct Case {
    const char* text;
    const char* expected;
  };
  // The two dates differ in form: |UB pads month and day to two digits (5 and 9 give 05/09/70),
  // while |LD prints them bare (3/7/95). |CD has a four-digit year.
  const Case cases[] = {
      {"|BB", "Quarvel BBS"},
      {"|SY", "Ana Sysop"},
      {"|SI", "Valencia"},
      {"|CA", "-12"},
      {"|NO", "200"},
      {"|CN", "General"},
      {"|C#", "5"},
      {"|CD", "01/02/2024"},
      {"|CT", "03:04:05"},
      {"|BP", "-123456"},
      {"|SP", "65535"},
      {"|PO", "250"},
      {"|MP", "*"},
      {"|MS", "255"},
      {"|ML", "128"},
      {"|BM", "65000"},
      {"|UN", "John Doe"},
      {"|UA", "Madrid"},
      {"|UG", "Guest"},
      {"|US", "180"},
      {"|UC", "40000"},
      {"|UP", "555-1234"},
      {"|UO", "Option John Doe"},
      {"|UB", "05/09/70"},
      {"|UU", "300"},
      {"|UD", "3"},
      {"|KU", "7"},   // 8000 / 1024
      {"|KD", "-2"},  // -3000 / 1024, toward zero
      {"|DL", "2147483647"},
      {"|LD", "3/7/95"},
      {"|LT", "13:45"},
      {"|TO", "-5"},
      {"|TL", "-1"},
      {"On |BB at |CT, |UN.", "On Quarvel BBS at 03:04:05, John Doe."},
      {"|BB|SY", "Quarvel BBSAna Sysop"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandMacros(c.text).view(), c.expected) << c.text;
  EXPECT_EQ(PendingIoError(), 0);
}

// A pipe followed by no known code is copied as it is, and the scan goes on right after it. In
// "||BB" the first pipe stays and the second one starts |BB. Codes match in upper case only.
TEST_F(LanguageTest, TextThatIsNotACode) {
  WriteLanguage("");
  LoadBoard(BoardConfig());
  struct Case {
    std::string text;
    std::string expected;
  };
  // A caret becomes CR LF even straight after a pipe, which then stands alone. The last row gives
  // its length, 4, because the string starts with a zero byte that would otherwise end it.
  const Case cases[] = {
      {"||BB", "|Quarvel BBS"},
      {"|bb", "|bb"},
      {"|Bb", "|Bb"},
      {"|ZZ|BB", "|ZZQuarvel BBS"},
      {"|DK", "|DK"},
      {"|Dj", "|Dj"},
      {"|", "|"},
      {"ab|", "ab|"},
      {"ab|B", "ab|B"},
      {"|B", "|B"},
      {"x^", "x\r\n"},
      {"^^", "\r\n\r\n"},
      {"a^b", "a\r\nb"},
      {"|^BB", "|\r\nBB"},
      {"", ""},
      {std::string("\x00\x1b\xff|", 4), std::string("\x00\x1b\xff|", 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandMacros(c.text).view(), c.expected) << c.text;
  // The twenty codes that stay as they are.
  for (char c : std::string("0123456789ABCDEFGHIJ")) {
    // The |BB behind the code proves that the scan picks up again at the right character after
    // three copied ones.
    std::string code = std::string("|D") + c;
    EXPECT_EQ(ExpandMacros(code + "|BB").view(), code + "Quarvel BBS");
  }
}

TEST_F(LanguageTest, CutsAtTheCapacities) {
  WriteLanguage("");
  LoadBoard(BoardConfig());
  struct Case {
    std::string text;
    std::string expected;
  };
  // "Quarvel BBS" has 11 characters, so after 190 others only 10 fit and the S is lost. A caret at
  // position 200 leaves its CR without the LF; 100 carets fill the output exactly.
  const Case cases[] = {
      // The output holds 200 characters.
      {std::string(190, 'a') + "|BB", std::string(190, 'a') + "Quarvel BB"},
      {std::string(199, 'a') + "^", std::string(199, 'a') + "\r"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {std::string(100, '^'), [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\r\n";
         return s;
       }()},
      // The input holds 255: characters after it are gone before expansion, so
      // a code cut there is only a pipe and a letter.
      {[] {
         std::string s;
         // 85 codes of 3 characters make 255, so the X is character 256 and never reaches the
         // expansion.
         for (int i = 0; i < 85; ++i) s += "|MP";
         return s + "X";
       }(),
       std::string(85, '*')},
      {[] {
         std::string s = "a";
         // 1 + 84 × 3 = 253 characters, which leaves room for two of the three in |BB.
         for (int i = 0; i < 84; ++i) s += "|MP";
         return s + "|BB";
       }(),
       "a" + std::string(84, '*') + "|B"},
  };
  // The length names the failing row, since the texts themselves are too long to be of help.
  for (const Case& c : cases) EXPECT_EQ(ExpandMacros(c.text).view(), c.expected) << c.text.size();
}

TEST_F(LanguageTest, AreaSums) {
  WriteLanguage("");
  struct Case {
    int32_t first, second;  // sums of areas 5 and 7 (both named)
    const char* kilobytes;
  };
  // Division truncates toward zero, so -1023 gives 0 and -1025 gives -1. The areas are added
  // before dividing: 2048 - 1 = 2047 gives 1, where dividing each area first would give 2.
  const Case cases[] = {
      {1023, 0, "0"},
      {1024, 0, "1"},
      {-1023, 0, "0"},
      {-1025, 0, "-1"},
      {2048, -1, "1"},
      // The sum wraps in 32 bits before the division.
      {2147483647, 1, "-2097152"},
  };
  for (const Case& c : cases) {
    // Area 9 keeps its 1000000 and -1000000 in each row, so a sum that took in unnamed areas would
    // fail here as well.
    ConfigFixture config = BoardConfig();
    config.SetS32(InUserTemplate(kAreaSumKU + 4 * 5), c.first)
        .SetS32(InUserTemplate(kAreaSumKU + 4 * 7), c.second)
        .SetS32(InUserTemplate(kAreaSumKD + 4 * 5), c.first)
        .SetS32(InUserTemplate(kAreaSumKD + 4 * 7), c.second);
    LoadBoard(config);
    EXPECT_EQ(ExpandMacros("|KU").view(), c.kilobytes) << c.first << " + " << c.second;
    EXPECT_EQ(ExpandMacros("|KD").view(), c.kilobytes) << c.first << " + " << c.second;
  }

  // Counters of every area, all named: 100 × 255 stays a positive 16-bit sum.
  ConfigFixture config;
  for (int area = 1; area <= 100; ++area) {
    config.SetAreaName(area, "A").SetU8(InUserTemplate(kAreaCountUU + area), 255);
  }
  LoadBoard(config);
  EXPECT_EQ(ExpandMacros("|UU").view(), "25500");
  // The UD counters were left alone, so a hundred named areas still add up to 0.
  EXPECT_EQ(ExpandMacros("|UD").view(), "0");
}

TEST_F(LanguageTest, ValuesAreReadWhenExpanded) {
  WriteLanguage("");
  LoadBoard(BoardConfig());
  EXPECT_EQ(ExpandMacros("|C# |CN |CT").view(), "5 General 03:04:05");
  // Changed in place without loading again: a value cached by the first expansion would show up as
  // area 5.
  CurrentUserRecord[kCurrentArea] = 7;
  host_.FixTime({2024, 1, 2, 23, 0, 59});
  EXPECT_EQ(ExpandMacros("|C# |CN |CT").view(), "7 Files 23:00:59");
  // An area out of range has no name.
  CurrentUserRecord[kCurrentArea] = 0;
  EXPECT_EQ(ExpandMacros("[|CN]").view(), "[]");
  CurrentUserRecord[kCurrentArea] = 101;
  // 0 and 101 lie just outside the areas 1 to 100. The brackets show that the code vanishes
  // instead of staying in the text.
  EXPECT_EQ(ExpandMacros("[|CN]").view(), "[]");
}

TEST_F(LanguageTest, UserOptionLineThatRefersToItself) {
  LoadBoard(BoardConfig());  // NumberUO 3: line 53
  struct Case {
    const char* line53;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"a|UOb", "|UO", "ab"},
      {"a|UOb", "x|UOy|UO", "xabyab"},
      {"|UO|UO|UO", "[|UO]", "[]"},
      {"<|BB>", "|UO|UO", "<Quarvel BBS><Quarvel BBS>"},
  };
  for (const Case& c : cases) {
    WriteLanguage(LanguageFile({{53, c.line53}}));
    EXPECT_EQ(ExpandMacros(c.text).view(), c.expected) << c.line53;
    // Expansion is back to normal afterwards.
    EXPECT_EQ(LangLine(53).view(), ExpandMacros(c.line53).view()) << c.line53;
  }
  // NumberUO 255 reaches line 305.
  CurrentUserRecord[kNumberUO] = 255;
  // 50 + 255 = 305; a sum kept in one byte would wrap to 49.
  WriteLanguage(LanguageFile({{305, "last"}}));
  EXPECT_EQ(ExpandMacros("|UO").view(), "last");
}

TEST_F(LanguageTest, LinesByNumber) {
  WriteLanguage(LanguageFile({{1, "one"}, {3, "three |BB^"}, {4, std::string(130, 'x')}, {5, "five"}}));
  LoadBoard(BoardConfig());
  struct Case {
    int16_t n;
    std::string expected;
  };
  const Case cases[] = {
      {3, "three Quarvel BBS\r\n"},
      {1, "one"},  // read from the start again
      {2, ""},
      {4, std::string(120, 'x')},
      {5, "five"},
      {6, ""},
      {315, ""},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LangLine(c.n).view(), c.expected) << c.n;
  EXPECT_EQ(PendingIoError(), 0);
}

TEST_F(LanguageTest, BadLanguageFiles) {
  LoadBoard(BoardConfig());
  // Control bytes and bytes above 0x7E: 159 of them, none a line end or a
  // character that expansion changes.
  std::string binary;
  for (int b = 0; b < 256; ++b) {
    // CR and Ctrl-Z are left out because they would cut the line short. The line feed stays in:
    // without a CR before it, it ends no line. Of the 159 bytes the first 120 come back.
    if ((b < 0x20 || b > 0x7E) && b != '\r' && b != 0x1A) binary += static_cast<char>(b);
  }
  struct Case {
    const char* what;
    std::string file;
    std::string line1, line2;
  };
  // "\x1A" and "cd" are separate literals because a hex escape would swallow the c and d as
  // further digits. In the row cut at 120, the line is shortened before expansion: 118 letters
  // leave room for "|B", which is no code.
  const Case cases[] = {
      {"binary bytes", binary + "\r\nnext", binary.substr(0, 120), "next"},
      {"no line ends", "abc", "abc", ""},
      {"only line feeds", "ab\ncd\n", "ab\ncd\n", ""},
      {"Ctrl-Z in a line", "ab\x1A" "cd\r\nef\r\n", "ab", ""},
      {"Ctrl-Z after a line", "ab\r\n\x1A" "cd\r\n", "ab", ""},
      {"one long line", std::string(100000, 'y') + "\r\nsecond", std::string(120, 'y'), "second"},
      {"a code cut at 120", std::string(118, 'a') + "|BB\r\n", std::string(118, 'a') + "|B", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    WriteLanguage(c.file);
    EXPECT_EQ(LangLine(1).view(), c.line1) << c.what;
    EXPECT_EQ(LangLine(2).view(), c.line2) << c.what;
    EXPECT_EQ(PendingIoError(), 0) << c.what;
  }
}

TEST_F(LanguageTest, UnreadableLanguageFileLeavesTheErrorPending) {
  WriteLanguage(LanguageFile({{1, "one"}}));
  // The first read fails with EIO, which the program reports as code 161.
  host_.FailCall(FaultHost::Call::kRead, 1, EIO);
  EXPECT_EQ(LangLine(1).view(), "");
  EXPECT_EQ(PendingIoError(), 161);
  // Later reads yield nothing while the error is pending.
  EXPECT_EQ(LangLine(1).view(), "");
}

TEST_F(LanguageTest, MissingLanguageFileEndsWithErrorlevel2) {
  // The call runs in a child process, so its exit does not end the test program. The pattern is
  // matched against the child's error output, and the $ requires the message to come last.
  EXPECT_EXIT(LangLine(1), ::testing::ExitedWithCode(2),
              "Exiting errorlevel: 2 Config file not found\\.\r\n$");
}

}  // namespace
