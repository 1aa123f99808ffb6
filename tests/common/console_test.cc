// The console: code page 437 glyphs as UTF-8, and the break signals.

#include "common/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cp437.h"
#include "common/io_error.h"
#include "common/process.h"
#include "tests/support/test_support.h"

namespace {

TEST(Cp437Test, KnownGlyphs) {
  struct GlyphCase {
    uint8_t byte;
    const char* utf8;
  };
  const std::vector<GlyphCase> cases = {
      {0x00, " "},           {0x01, "\u263A"}, {0x1B, "\u2190"}, {0x1A, "\u2192"},
      {0x41, "A"},           {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9B, "\u00A2"},
      {0xB3, "\u2502"},      {0xDB, "\u2588"}, {0xDF, "\u2580"}, {0xE1, "\u00DF"},
      {0xFE, "\u25A0"},      {0xFF, "\u00A0"},
  };
  for (const GlyphCase& c : cases) EXPECT_EQ(Cp437Glyph(c.byte), c.utf8) << int(c.byte);
}

TEST(Cp437Test, EveryByteHasOneDistinctPrintableGlyph) {
  std::vector<std::string> seen;
  for (int b = 0; b < 256; ++b) {
    std::string_view glyph = Cp437Glyph(static_cast<uint8_t>(b));
    ASSERT_FALSE(glyph.empty()) << b;
    for (char c : glyph) EXPECT_FALSE(static_cast<uint8_t>(c) < 0x20 || c == 0x7F) << b;
    seen.emplace_back(glyph);
  }
  std::sort(seen.begin(), seen.end());
  // 0x00 and 0x20 both show as a space; every other glyph is its own.
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 255);
}

TEST(Cp437Test, OnlyFourControlBytesReachTheTerminal) {
  EXPECT_EQ(Cp437ToConsole("\x07\x08\x0A\x0D"), "\x07\x08\x0A\x0D");
  EXPECT_EQ(Cp437ToConsole("\x1B[2J"), "\u2190[2J");
  EXPECT_EQ(Cp437ToConsole(std::string("a\0\x09\x0C\x9B", 5)), "a \u25CB\u2640\u00A2");
}

class ConsoleTest : public ProcessStateTest {};

TEST_F(ConsoleTest, WithoutATerminalTheConsoleIsStandardError) {
  CapturedStream console(2);
  CapturedStream out(1);
  ClearScreen();
  ConsoleWrite("QVL \xDF\xDF");
  ConsoleWriteLine("\x08|");
  EXPECT_EQ(console.Take(), "\x1b[H\x1b[2JQVL \u2580\u2580\x08|\r\n");
  EXPECT_EQ(out.Take(), "");
}

TEST_F(ConsoleTest, AFailingConsoleWriteLeavesACode) {
  host_.FailCall(FaultHost::Call::kWrite, 1, EIO);
  CapturedStream console(2);
  ConsoleWrite("lost");
  EXPECT_EQ(PendingIoError(), 160);
  ConsoleWrite("suppressed");
  EXPECT_EQ(console.Take(), "");
}

struct BreakCase {
  const char* what;
  int signal_number;
  std::string console;
};

TEST(BreakTest, ABreakActsAtTheNextConsoleWrite) {
  const std::vector<BreakCase> cases = {
      {"break key", SIGINT, "before\r\nafter^C\r\n"},
      {"terminate", SIGTERM, "before\r\nafter"},
      {"hang-up", SIGHUP, "before\r\nafter"},
  };
  for (const BreakCase& c : cases) {
    ProgramRun run = RunInChild([&] {
      InstallBreakHandlers();
      ConsoleWriteLine("before");
      raise(c.signal_number);
      ConsoleWrite("after");
      ConsoleWrite("never");
    });
    EXPECT_EQ(run.status, 255) << c.what;
    EXPECT_EQ(run.console, c.console) << c.what;
    EXPECT_EQ(run.out, "") << c.what << ": no fatal report";
  }
}

TEST(BreakTest, HeldSignalsWaitUntilReleased) {
  ProgramRun run = RunInChild([] {
    InstallBreakHandlers();
    HoldBreakSignals();
    raise(SIGINT);
    ConsoleWrite("held ");
    ReleaseBreakSignals();
    ConsoleWrite("released");
    ConsoleWrite("never");
  });
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.console, "held released^C\r\n");
}

TEST(BreakTest, TheExitHookRunsOnEveryEnd) {
  ProgramRun run = RunInChild([] {
    SetExitHook([] { write(1, "hook\n", 5); });
    InstallBreakHandlers();
    raise(SIGTERM);
    ConsoleWrite("x");
  });
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "hook\n");
  run = RunInChild([] {
    SetExitHook([] { write(1, "hook\n", 5); });
    SetIoError(5);
    CheckIo(0x00010001);
  });
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Runtime error 005 at 0001:0001.\r\nhook\n");
}

// With a controlling terminal the console is that terminal, not standard
// error, and a break discards what was typed ahead.
TEST(TerminalTest, TheControllingTerminalIsTheConsole) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals on this machine";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave_name = ptsname(master);
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    InstallBreakHandlers();
    ConsoleWrite("A\x1b");
    raise(SIGINT);
    ConsoleWrite("B");
    _exit(0);
  }
  close(err_pipe[1]);
  std::string shown;
  char buffer[256];
  for (;;) {
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    shown.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  char err_byte;
  EXPECT_EQ(read(err_pipe[0], &err_byte, 1), 0) << "nothing on standard error";
  close(err_pipe[0]);
  close(master);
  EXPECT_EQ(shown, "A\u2190B^C\r\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

}  // namespace
