// --quiet: a run that fails shows, at its end, the screen the same run shows
// without it, whatever the number of records it turned the glyph for; and a
// console that fails while the glyph turns ends the run at the glyph's step.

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

// How a board's records lie: which are deleted, and which kept ones have a
// line of their own (record i's line is line i).
struct Layout {
  const char* what;
  bool (*deleted)(int record);
  bool (*has_line)(int record);
};
const Layout kEveryKeptWithALine{"each kept one with a line", [](int i) { return i % 3 == 1; },
                                 [](int) { return true; }};
const Layout kNoLines{"none with a line", [](int i) { return i % 3 == 1; }, [](int) { return false; }};
const Layout kFewLines{"one in 50 with a line", [](int i) { return i % 3 == 1; }, [](int i) { return i % 50 == 0; }};
const Layout kLongDeletedRun{"3000 deleted in a run, none with a line",
                             [](int i) { return i >= 1000 && i < 4000; }, [](int) { return false; }};

// `records` records as `layout` lays them out.
TestBoard BoardOf(int records, const std::string& tail = "", const Layout& layout = kEveryKeptWithALine) {
  std::vector<BoardMessage> messages;
  std::vector<std::string> lines;
  for (int i = 0; i < records; ++i) {
    messages.push_back({.start_line = static_cast<uint16_t>(i),
                        .line_count = static_cast<int16_t>(layout.has_line(i) ? 1 : 0),
                        .deleted = layout.deleted(i) ? uint8_t{1} : uint8_t{0},
                        .seed = static_cast<uint8_t>(i)});
    lines.push_back("line " + std::to_string(i));
  }
  return TestBoard(BaseBytes(messages) + tail, TextBytes(lines));
}

// The record (from 0) whose write fills TMP1.TMP's first buffer of 1736.
int FillingRecord(int records, const Layout& layout) {
  for (int i = 0, kept = 0; i < records; ++i) {
    if (!layout.deleted(i) && ++kept == 1736) return i;
  }
  return -1;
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

// The glyph's turns after "Compactando...", one a record.
std::string Turns(int records) {
  std::string turns;
  for (int i = 0; i < records; ++i) turns += std::string("\b") + "/-\\|"[i % 4];
  return turns;
}

TEST(QuietScreenTest, AFailureShowsTheScreenOfTheSameRunWithoutQuiet) {
  struct Case {
    std::string what;
    int records;
    std::string tail;  // after the base's records
    std::function<FaultHost*()> host;
    int status;
    int glyphs;  // turned before the end
    const Layout* layout = &kEveryKeptWithALine;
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
  // Records that need no host call of their own are passed over a block at
  // a time: what stops the pass in the middle of a block shows the turns of
  // the records before it, and of the one it came at only when that one was
  // done.
  for (const Layout* layout : {&kNoLines, &kFewLines, &kLongDeletedRun}) {
    const std::string n = std::string("5000 records, ") + layout->what + ", ";
    const int filling = FillingRecord(5000, *layout);
    cases.push_back({n + "at the copy", 5000, "xx", [] { return new FaultHost; }, 100, 5000, layout});
    cases.push_back({n + "a full disk where TMP1.TMP's first block goes out", 5000, "",
                     [] { return new AtCopyCall("TMP1.TMP", HostCall::kWrite, 1, ENOSPC); }, 101, filling, layout});
    cases.push_back({n + "the break key where TMP1.TMP's first block goes out", 5000, "",
                     [] { return new AtCopyCall("TMP1.TMP", HostCall::kWrite, 1, 0, SIGINT); }, 255, filling + 1, layout});
    cases.push_back({n + "SIGTERM at the base's second read", 5000, "",
                     [] { return new BreakAtCopyRead("MSGBASE.QVL", 2, SIGTERM); }, 255, 1737, layout});
    cases.push_back({n + "the base's second read failing", 5000, "", [] { return new AtCopyCall("MSGBASE.QVL", HostCall::kRead, 2, EIO); },
                     161, 1736, layout});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board = BoardOf(c.records, c.tail, *c.layout);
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
    // Without a terminal every turn is sent: exactly those of the records done.
    const std::string progress = "Compactando...\\" + Turns(c.glyphs);
    const size_t at = plain.console.find(progress);
    ASSERT_NE(at, std::string::npos) << plain.console.substr(0, 200);
    EXPECT_NE(plain.console[at + progress.size()], '\b') << "more turns than " << c.glyphs;
  }
}

// The console fails (a full disk under its log) once the copy loop has
// begun, and a refresh passes at every read of the base: the turns gathered
// before a read go out, and fail, there.
class ConsoleFailsInTheCopy : public CopyLoopHost {
 public:
  ConsoleFailsInTheCopy() : CopyLoopHost("MSGBASE.QVL") { FakeClock(1'000'000'000); }
  long Write(int fd, const void* buffer, size_t count) override {
    if (fd == 2 && copy_fd() >= 0) return -ENOSPC;
    return CopyLoopHost::Write(fd, buffer, count);
  }
  long Read(int fd, void* buffer, size_t count) override {
    if (fd == copy_fd()) SetClockNs(ClockNs() + 31'000'000);
    return CopyLoopHost::Read(fd, buffer, count);
  }
};

TEST(QuietScreenTest, AConsoleThatFailsWhileTheGlyphTurnsEndsTheRunAtTheGlyphsStep) {
  for (const Layout* layout : {&kEveryKeptWithALine, &kNoLines, &kLongDeletedRun}) {
    SCOPED_TRACE(layout->what);
    TestBoard board = BoardOf(5000, "", *layout);
    ConsoleFailsInTheCopy host;
    const ProgramRun run = PackAsTheProgram(board, host, false);
    EXPECT_EQ(run.status, 101) << run.out;
    EXPECT_EQ(run.out, "Runtime error 101 at 0002:000F.\r\n") << "the glyph's step";
    EXPECT_TRUE(board.HoldsOldPair());
  }
}

}  // namespace
