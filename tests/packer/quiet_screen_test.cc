// --quiet: a run that fails shows, at its end, the screen the same run shows
// without it, whatever the number of records it turned the glyph for.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/console.h"
#include "common/failure_reason.h"
#include "common/process.h"
#include "packer/options.h"
#include "packer/pack_message_base.h"
#include "packer/packer_steps.h"
#include "tests/support/board_fixture.h"
#include "tests/support/copy_loop_host.h"
#include "tests/support/drawn_screen.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

// `records` records, every third one deleted, each kept one with a line of its own.
TestBoard BoardOf(int records, const std::string& tail = "") {
  std::vector<BoardMessage> messages;
  std::vector<std::string> lines;
  for (int i = 0; i < records; ++i) {
    messages.push_back({.start_line = static_cast<uint16_t>(i), .line_count = 1, .deleted = i % 3 == 1 ? uint8_t{1} : uint8_t{0}});
    lines.push_back("line " + std::to_string(i));
  }
  return TestBoard(BaseBytes(messages) + tail, TextBytes(lines));
}

// The pack as the program runs it, quiet or not, through `host` in a child.
ProgramRun PackAsTheProgram(const TestBoard& board, FaultHost& host, bool quiet) {
  return RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    InstallFailureReasons("qvlmsgpack", PackerStepDoing);
    SetHost(&host);
    PackerOptions options;
    options.quiet = quiet;
    if (quiet) KeepConsoleQuiet();
    OpenConsole();
    InstallBreakHandlers();
    PackMessageBase(options);
  });
}

TEST(QuietScreenTest, AFailureShowsTheScreenOfTheSameRunWithoutQuiet) {
  struct Case {
    std::string what;
    int records;
    std::string tail;  // after the base's records
    std::function<FaultHost*()> host;
    int status;
    int glyphs;  // turned before the end
  };
  std::vector<Case> cases;
  for (int records : {1, 7, 8, 9, 100, 5000}) {
    const std::string n = std::to_string(records) + " records, ";
    cases.push_back({n + "at the copy", records, "xx", [] { return new FaultHost; }, 100, records});
    cases.push_back({n + "at the replacement", records, "", [] {
                       auto* host = new FaultHost;
                       host->FailCall(HostCall::kRename, 1, EIO);
                       return host;
                     },
                     160, records});
    // The base is read 1736 records at a time.
    const int nth = records > 1736 ? 2 : 1;
    const int at = records > 1736 ? 1737 : 1;
    cases.push_back({n + "at SIGTERM", records, "", [nth] { return new BreakAtCopyRead("MSGBASE.QVL", nth, SIGTERM); }, 255, at});
    cases.push_back({n + "at the break key", records, "", [nth] { return new BreakAtCopyRead("MSGBASE.QVL", nth, SIGINT); }, 255, at});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board = BoardOf(c.records, c.tail);
    std::unique_ptr<FaultHost> host(c.host());
    // The clock stands still: past the first few writes every glyph waits
    // to be written out with the rest.
    host->FakeClock(1'000'000'000);
    const ProgramRun plain = PackAsTheProgram(board, *host, false);
    ASSERT_TRUE(board.HoldsOldPair());
    const ProgramRun quiet = PackAsTheProgram(board, *host, true);
    ASSERT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(plain.status, c.status) << plain.console;
    EXPECT_EQ(quiet.status, plain.status);
    EXPECT_EQ(quiet.out, plain.out);
    EXPECT_EQ(quiet.console.rfind("\x1b[H\x1b[2J", 0), 0u) << "nothing before the screen";
    DrawnScreen plain_screen, quiet_screen;
    plain_screen.Draw(plain.console);
    quiet_screen.Draw(quiet.console);
    EXPECT_EQ(Rows(quiet_screen), Rows(plain_screen));
    // The row of the glyph shows the last record's.
    ASSERT_GT(plain_screen.rows.size(), 3u);
    EXPECT_EQ(plain_screen.rows[3].substr(0, 15), std::string("Compactando...") + "/-\\|"[(c.glyphs - 1) % 4]);
  }
}

}  // namespace
