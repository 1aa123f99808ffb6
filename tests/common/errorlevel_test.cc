#include "common/errorlevel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// ESC [H moves the cursor home and ESC [2J erases the screen.
constexpr char kClear[] = "\x1b[H\x1b[2J";
constexpr char kBanner[] = "Quarvel v0.99\r\n\r\n";


class ErrorlevelTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    // The fixed clock makes the log line in MissingConfiguration predictable: it starts with
    // 12:34:56.
    host_.FixTime({2024, 3, 4, 12, 34, 56});
  }

};

TEST_F(ErrorlevelTest, Screens) {
  struct Case {
    uint8_t code;
    bool language_file;
    std::string last_line;
  };
  // Codes without a text of their own, here 9, 200 and 255, share one wording, but the number
  // shown and the exit status stay the real ones.
  const Case cases[] = {
      {2, false, "Exiting errorlevel: 2 Config file not found.\r\n"},
      // Line 200 is never read for code 2.
      {2, true, "Exiting errorlevel: 2 Config file not found.\r\n"},
      {0, true, "Salida: 0 Normal exit. No error.\r\n"},
      {5, true, "Salida: 5 User log-off.\r\n"},
      {8, true, "Salida: 8 Modem Command not OK.\r\n"},
      {9, true, "Salida: 9 Not defined exit errorlevel.\r\n"},
      {200, true, "Salida: 200 Not defined exit errorlevel.\r\n"},
      {255, true, "Salida: 255 Not defined exit errorlevel.\r\n"},
  };
  for (const Case& c : cases) {
    // Removes the file of the row before; on the first row there is none, so the result is
    // ignored.
    std::remove((dir_ / "LANG.QVL").c_str());
    if (c.language_file) WriteFile(dir_ / "LANG.QVL", LanguageFile({{200, "Salida: "}}));
    ProgramRun run = RunInChild([&] { ErrorlevelExit(c.code); });
    EXPECT_EQ(run.status, c.code);
    EXPECT_EQ(run.console, kClear + std::string(kBanner) + c.last_line) << int(c.code);
    EXPECT_EQ(run.out, "") << int(c.code);
  }
}

TEST_F(ErrorlevelTest, PrefixLineIsExpanded) {
  // |BB is replaced by the configured text and ^ becomes a line break, so the prefix comes out as
  // "Quarvel BBS", CR LF, "Code ".
  WriteFile(dir_ / "LANG.QVL", LanguageFile({{200, "|BB^Code "}}));
  ConfigFixture config;
  config.SetText(config_field::kTextBB, config_field::kTextBBSize, "Quarvel BBS");
  config.WriteTo(dir_ / "CONFIG.QVL");
  LoadConfiguration();
  ProgramRun run = RunInChild([] { ErrorlevelExit(3); });
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.console, kClear + std::string(kBanner) + "Quarvel BBS\r\nCode 3 Lost carrier.\r\n");
}

TEST_F(ErrorlevelTest, MissingLanguageFileEndsAs2) {
  ProgramRun run = RunInChild([] { ErrorlevelExit(3); });
  EXPECT_EQ(run.status, 2);
  // The first screen is cleared away by the second.
  EXPECT_EQ(run.console, kClear + std::string(kBanner) + kClear + kBanner +
                             "Exiting errorlevel: 2 Config file not found.\r\n");
}

TEST_F(ErrorlevelTest, PendingErrorLeavesOnlyTheClear) {
  WriteFile(dir_ / "LANG.QVL", LanguageFile({{200, "Salida: "}}));
  // With a code pending, console text is dropped but the screen clear is still written; the exit
  // status stays 9.
  SetIoError(5);
  ProgramRun run = RunInChild([] { ErrorlevelExit(9); });
  EXPECT_EQ(run.status, 9);
  EXPECT_EQ(run.console, kClear);
  EXPECT_EQ(run.out, "");
}

// The whole path of a board without CONFIG.QVL.
TEST_F(ErrorlevelTest, MissingConfiguration) {
  WriteFile(dir_ / "LANG.QVL",
            LanguageFile({{200, "Salida: "}, {310, "Quarvel log"}, {315, "Falta CONFIG.QVL"}}));
  ProgramRun run = RunInChild([] { LoadConfiguration(); });
  EXPECT_EQ(run.status, 2);
  // Line 315 shows, then the errorlevel screen wipes it.
  EXPECT_EQ(run.console, "Falta CONFIG.QVL" + std::string(kClear) + kBanner +
                             "Exiting errorlevel: 2 Config file not found.\r\n");
  // The log has no path yet, so it goes to standard output.
  EXPECT_EQ(run.out, "Quarvel log\r\n12:34:56 Falta CONFIG.QVL\r\n");
  // Neither a log file nor a new CONFIG.QVL may be left in the directory.
  EXPECT_EQ(ListNames(dir_.dir().path()), std::vector<std::string>{"LANG.QVL"});
}

TEST_F(ErrorlevelTest, MissingConfigurationAndLanguageFile) {
  // The missing language file ends the run before the message or the log is written. The code is 2
  // at once, so the screen is cleared just once.
  ProgramRun run = RunInChild([] { LoadConfiguration(); });
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.console, kClear + std::string(kBanner) + "Exiting errorlevel: 2 Config file not found.\r\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
