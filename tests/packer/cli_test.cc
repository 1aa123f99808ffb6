// qvlmsgpack's command line: --help and --version answer on standard output
// and leave the board alone; any other argument is ignored and the base is
// packed as without one.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/program_info.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_support.h"

namespace {

TEST(PackerCommandLine, AnswersHelpAndVersionOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string out_start;  // empty: the pack's run
  };
  const Case cases[] = {
      {{"--help"}, "Usage: qvlmsgpack\n"},
      {{"--help", "x"}, "Usage: qvlmsgpack\n"},
      {{"--version"}, std::string("qvlmsgpack ") + PackageVersion() + " (QVLMSGPACK V0.5)\n"},
      {{"x", "--help"}, ""},
      {{"-h"}, ""},
      {{"--Help"}, ""},
      {{"--versions"}, ""},
  };
  const std::string base = BaseBytes({{.start_line = 0, .line_count = 1, .deleted = 1, .number = 7}});
  const std::string text = "borrado\r\n";
  for (const Case& c : cases) {
    TempDir root;
    WriteFile(root / "CONFIG.QVL", ConfigBytes("MSGS"));
    mkdir((root / "MSGS").c_str(), 0755);
    WriteFile(root / "MSGS/MSGBASE.QVL", base);
    WriteFile(root / "MSGS/MSG.TXT", text);
    ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), c.args, root.path());
    const std::string what = c.args[0];
    EXPECT_EQ(run.status, 0) << what;
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "") << what;
      EXPECT_NE(run.console.find("1 mensajes borrados.\r\nListo.\r\n"), std::string::npos) << what;
      EXPECT_EQ(ReadFile(root / "MSGS/MSGBASE.QVL"), "") << what;
      continue;
    }
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start) << what;
    EXPECT_EQ(run.out.back(), '\n') << what;
    EXPECT_EQ(run.console, "") << what << ": not even the screen clear";
    EXPECT_EQ(ReadFile(root / "MSGS/MSGBASE.QVL"), base) << what;
    EXPECT_EQ(ListNames(root.path()), (std::vector<std::string>{"CONFIG.QVL", "MSGS"})) << what;
  }
}

}  // namespace
