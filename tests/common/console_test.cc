// The console: code page 437 glyphs as UTF-8, and the break signals.

#include "common/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cp437.h"
#include "common/gathered_text.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "tests/support/drawn_screen.h"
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

TEST_F(ConsoleTest, TextLikeGlyphTurnsShowsEachByteAsItsGlyph) {
  // Text is text, backspace-and-character pairs too: only ConsoleWriteTurns
  // writes turns; whatever else is in the pairs is a glyph.
  const std::vector<std::string> texts = {
      "\b|\b/\b-\b\\",           std::string("\b|\b/\b-\b\0", 8), "\b|\b/\b-\b\x1F",
      "\b|\b/\b-\b\x7F",          "\b|\b/\b\x80\b-",  "\b|\b/\b-\b\\\b\xFF",
      "\b \b~\b!\b}\b|\b/",     "|\b/\b-\b\\\b",    "\b\b\b|\b/\b-",
      "\r|\b/\b-\b\\",
  };
  for (const std::string& text : texts) {
    CapturedStream console(2);
    ConsoleWrite(text);
    ConsoleWrite("\r\n");
    EXPECT_EQ(console.Take(), Cp437ToConsole(text) + "\r\n") << testing::PrintToString(text);
  }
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

// The fast writes of a run: a glyph each, as the packer turns its indicator.
std::string Glyphs(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string("\b") + "|/-\\"[i % 4];
  return text;
}

void WriteGlyphs(int count) {
  for (int i = 0; i < count; ++i) ConsoleWrite(Glyphs(i + 1).substr(2 * i));
}

// A clock that stands still until a test moves it.
class StillClockHost : public FaultHost {
 public:
  long long MonotonicMs() override { return now; }
  long long now = 1000;
};

// A write to `fd` as the programs write their files: FileStat through the
// host first, as every open of a DOS file does, which finds it regular.
long WriteToRegular(int fd) {
  FileInfo info;
  if (host().FileStat(fd, &info) != 0 || !info.regular) return -EBADF;
  return host().Write(fd, "x", 1);
}

class GatheringTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    SetHost(&clock_);
  }
  StillClockHost clock_;
};

TEST_F(GatheringTest, FastWritesWaitForTheNextRefreshInOneCall) {
  CapturedStream console(2);
  WriteGlyphs(100);
  std::string shown = console.Take();
  EXPECT_LT(shown.size(), Glyphs(100).size()) << "some writes wait";
  EXPECT_EQ(shown, Glyphs(100).substr(0, shown.size()));
  int calls = clock_.Count(FaultHost::Call::kWrite);
  // A refresh later, the clock is read again within a few writes; then all
  // that waits goes out in one call.
  clock_.now += 30;
  int more = 0;
  while (clock_.Count(FaultHost::Call::kWrite) == calls && more < 16) {
    ConsoleWrite("x");
    ++more;
  }
  EXPECT_EQ(shown + console.Take(), Glyphs(100) + std::string(more, 'x'));
  EXPECT_EQ(clock_.Count(FaultHost::Call::kWrite), calls + 1) << "the rest in one call";
}

// Whatever writes out the gathered text, the stream is every byte in order.
TEST_F(GatheringTest, WhatWritesOutTheGatheredText) {
  struct Case {
    const char* what;
    std::function<void(StillClockHost&, int fd)> step;
    std::string text;  // console text the step writes
    bool written_out;
  };
  const std::vector<Case> cases = {
      {"a write that ends a line", [](StillClockHost&, int) { ConsoleWriteLine("end"); }, "end\r\n",
       true},
      {"FlushConsole", [](StillClockHost&, int) { FlushConsole(); }, "", true},
      {"a write to a file", [](StillClockHost&, int fd) { (void)host().Write(fd, "x", 1); }, "", true},
      {"an fsync", [](StillClockHost&, int fd) { (void)host().Sync(fd); }, "", true},
      {"an fsync of a directory", [](StillClockHost&, int) { (void)host().SyncDirectory("."); }, "",
       true},
      {"an open",
       [](StillClockHost&, int) { (void)host().Close(host().Open("other", O_RDONLY | O_CREAT, 0644)); },
       "", true},
      {"a read within the refresh",
       [](StillClockHost&, int fd) {
         char byte;
         (void)host().ReadAt(fd, &byte, 1, 0);
       },
       "", false},
      {"a write to a file found regular, within the refresh",
       [](StillClockHost&, int fd) { (void)WriteToRegular(fd); }, "", false},
      {"a write to a file found regular, after the refresh",
       [](StillClockHost& h, int fd) {
         h.now += 30;
         (void)WriteToRegular(fd);
       },
       "", true},
      {"a write to a file found regular, closed and opened again",
       [](StillClockHost&, int fd) {
         FileInfo info;
         (void)host().FileStat(fd, &info);
         (void)host().Close(fd);
         int again = host().Open("file", O_RDWR, 0);  // the same descriptor, not yet looked at
         (void)host().Write(again, "x", 1);
       },
       "", true},
      {"a read after the refresh",
       [](StillClockHost& h, int fd) {
         h.now += 30;
         char byte;
         (void)host().Read(fd, &byte, 1);
       },
       "", true},
      {"the end of the console", [](StillClockHost&, int) { CloseConsole(); }, "", true},
  };
  for (const Case& c : cases) {
    CloseConsole();
    int fd = clock_.Open("file", O_RDWR | O_CREAT, 0644);
    CapturedStream console(2);
    WriteGlyphs(40);
    c.step(clock_, fd);
    std::string shown = console.Take();
    if (c.written_out) {
      EXPECT_EQ(shown, Glyphs(40) + c.text) << c.what;
    } else {
      EXPECT_LT(shown.size(), Glyphs(40).size()) << c.what;
      CloseConsole();
      EXPECT_EQ(shown + console.Take(), Glyphs(40)) << c.what;
    }
    clock_.Close(fd);
  }
}

// However the program ends, gathered text shows first, in order.
TEST_F(GatheringTest, GatheredTextShowsOnEveryEnd) {
  struct Case {
    const char* what;
    std::function<void()> end;
    int status;
    std::string console_end;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"normal end", [] { ExitProgram(0); }, 0, "", ""},
      {"break key",
       [] {
         raise(SIGINT);
         ConsoleWrite("x");
       },
       255, "x^C\r\n", ""},
      {"break signal",
       [] {
         raise(SIGTERM);
         ConsoleWrite("x");
       },
       255, "x", ""},
      {"fatal report",
       [] {
         SetIoError(101);
         CheckIo(0x00020010);
       },
       101, "", "Runtime error 101 at 0002:0010.\r\n"},
      {"a signal that ends the process", [] { raise(SIGUSR1); }, 128 + SIGUSR1, "", ""},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunInChild([&] {
      OpenConsole();
      InstallBreakHandlers();
      WriteGlyphs(40);
      c.end();
    });
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.console, Glyphs(40) + c.console_end) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
  }
}

// The console stands in front of whichever host is installed, before or
// after it opened: a double installed later sees the gathered text go out
// first, through itself, and the call after it.
TEST_F(GatheringTest, AHostInstalledLaterStillHasTheGatheredTextFirst) {
  int fd = clock_.Open("file", O_RDWR | O_CREAT, 0644);
  CapturedStream console(2);
  WriteGlyphs(40);
  StillClockHost later;
  SetHost(&later);
  EXPECT_EQ(later.Write(fd, "x", 1), 1) << "called directly, a double is all there is";
  std::string shown = console.Take();
  EXPECT_LT(shown.size(), Glyphs(40).size());
  EXPECT_EQ(host().Write(fd, "y", 1), 1);
  EXPECT_EQ(shown + console.Take(), Glyphs(40));
  EXPECT_EQ(later.Count(FaultHost::Call::kWrite), 3) << "its own, the console's, the file's";
  CloseConsole();
  SetHost(&clock_);
  EXPECT_EQ(ReadFile("file"), "xy");
  EXPECT_EQ(&host(), &clock_) << "a closed console stands in front of nothing";
  clock_.Close(fd);
}

// A console that fails once told to: standard error's writes give EIO.
class FailingConsoleHost : public StillClockHost {
 public:
  long Write(int fd, const void* buffer, size_t count) override {
    if (fd == 2 && failing) return -EIO;
    return StillClockHost::Write(fd, buffer, count);
  }
  bool failing = false;
};

// Text that waits to be written out fails where it was shown: the report
// names the checked step that showed it, and the call it waited for is not
// made. Text of no checked step leaves its code pending, as a failing
// console write does, for the next checked step.
TEST_F(GatheringTest, AGatheredTextThatFailsIsReportedAtItsOwnStep) {
  constexpr IoLocation kGlyphStep = 0x00020030;
  constexpr IoLocation kFileStep = 0x00020040;
  struct Case {
    const char* what;
    enum { kShowStep, kShowTurns, kConsoleWrite } shown_by;  // how the glyphs were shown
    std::function<void(FailingConsoleHost&, int fd)> call;
    std::string report;
    std::string file;  // what the file holds afterwards
  };
  const std::string at_glyph = "Runtime error 160 at 0002:0030.\r\n";
  const std::string at_file = "Runtime error 160 at 0002:0040.\r\n";
  auto write = [](FailingConsoleHost&, int fd) { (void)host().Write(fd, "x", 1); };
  const std::vector<Case> cases = {
      {"an open", Case::kShowStep, [](FailingConsoleHost&, int) { (void)host().Open("made", O_WRONLY | O_CREAT, 0644); },
       at_glyph, ""},
      {"a write", Case::kShowStep, write, at_glyph, ""},
      {"an fsync", Case::kShowStep, [](FailingConsoleHost&, int fd) { (void)host().Sync(fd); }, at_glyph, ""},
      {"a read after the refresh", Case::kShowStep,
       [](FailingConsoleHost& h, int fd) {
         h.now += 30;
         char byte;
         (void)host().Read(fd, &byte, 1);
       },
       at_glyph, ""},
      {"FlushConsole", Case::kShowStep, [](FailingConsoleHost&, int) { FlushConsole(); }, at_glyph, ""},
      {"a write, after checked turns", Case::kShowTurns, write, at_glyph, ""},
      // Within the refresh a write to a regular file goes ahead: the next
      // call that writes the text out (here an fsync) reports it.
      {"a write to a file found regular, then an fsync", Case::kShowTurns,
       [](FailingConsoleHost&, int fd) {
         (void)WriteToRegular(fd);
         (void)host().Sync(fd);
       },
       at_glyph, "x"},
      {"a write, after text of no checked step", Case::kConsoleWrite, write, at_file, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("file", "");
    unlink("made");
    ProgramRun run = RunInChild([&] {
      FailingConsoleHost failing;
      SetHost(&failing);
      int fd = host().Open("file", O_RDWR, 0);
      TurningGlyph turning{"|/-\\", 3};  // its turns are the bytes of Glyphs()
      for (int i = 0; i < 40; ++i) {
        std::string glyph = Glyphs(i + 1).substr(2 * i);
        if (c.shown_by == Case::kShowStep) {
          ShowStep(glyph, kGlyphStep);
        } else if (c.shown_by == Case::kShowTurns) {
          ShowTurns(turning, 1, kGlyphStep);
        } else {
          ConsoleWrite(glyph);
        }
      }
      failing.failing = true;
      c.call(failing, fd);
      CheckIo(kFileStep);
      std::printf("the run went on");
    });
    EXPECT_EQ(run.status, 160);
    EXPECT_EQ(run.out, c.report);
    EXPECT_LT(run.console.size(), Glyphs(40).size()) << "some glyphs were waiting";
    EXPECT_EQ(ReadFile("file"), c.file);
    EXPECT_FALSE(PathExists("made"));
  }
}

// A terminal as far as the console can tell: standard error (captured) is
// its terminal, whose modes cannot be read, as a terminal in the background.
class StillClockTerminalHost : public StillClockHost {
 public:
  int OpenTerminal() override { return fcntl(2, F_DUPFD_CLOEXEC, 3); }
  bool TerminalInForeground(int) override { return false; }
  void FlushTerminalInput(int) override {}
};

// The bytes of `turns` turns of the indicator after glyph `shown`.
std::string TurnBytes(int shown, long turns) {
  std::string bytes;
  for (long i = 1; i <= turns; ++i) bytes += std::string("\b") + "|/-\\"[(shown + i) % 4];
  return bytes;
}

// A console write: text, or a run of turns of the indicator.
struct TurnsStep {
  std::string text;
  long turns = 0;
};

struct TurnsCase {
  const char* what;
  std::vector<TurnsStep> steps;
};

std::vector<TurnsCase> TurnsCases() {
  std::vector<TurnsStep> after_text = {{"Compactando...\\"}};
  for (int i = 0; i < 700; ++i) after_text.push_back({"", 1});
  after_text.push_back({"\r\n\r\n3 mensajes borrados.\r\n"});
  const std::vector<TurnsStep> mixed = {{"\r"},    {"", 9},     {"x"},   {"", 5},   {"\r\nab"}, {"\b|"}, {"\b\b"},
                                        {"", 3},   {"\b/"},    {"cd\b"}, {"", 2},   {"\r\n"},   {"", 6}};
  return {
      {"one turn a write, after text", after_text},
      {"from column 1, text like a turn between runs", {{"\r"}, {"", 401}, {"\b-"}, {"", 7}}},
      {"turns in runs longer than the gathered text", {{"ab"}, {"", 70000}, {"", 3}, {"", 1}}},
      {"text and backspaces between turns", mixed},
  };
}

// The bytes of `c`'s writes, every one: text as it is, turns after '\\'.
std::string EveryByteOf(const TurnsCase& c) {
  std::string bytes;
  int shown = 3;
  for (const TurnsStep& step : c.steps) {
    bytes += step.turns ? TurnBytes(shown, step.turns) : step.text;
    shown = static_cast<int>((shown + step.turns) % 4);
  }
  return bytes;
}

// What had reached standard error by the end of a write, and whether all of
// it had: nothing left waiting.
struct Sent {
  std::string bytes;
  bool all_out;
};

// Writes `c`'s steps one by one, the clock standing still, and returns what
// had been sent by each write's end.
std::vector<Sent> StreamOf(const TurnsCase& c) {
  CapturedStream console(2);
  std::vector<Sent> sent;
  std::string so_far;
  TurningGlyph glyph{"|/-\\", 3};
  for (const TurnsStep& step : c.steps) {
    if (step.turns) {
      ConsoleWriteTurns(glyph, step.turns);
    } else {
      ConsoleWrite(step.text);
    }
    so_far += console.Take();
    sent.push_back({so_far, GatheredText().empty()});
  }
  CloseConsole();
  so_far += console.Take();
  sent.push_back({so_far, true});
  return sent;
}

class TurnsOnATerminalTest : public ProcessStateTest {};

// On a terminal, turns waiting together go out as the last one: the screen
// is the same whenever all that waits has reached the terminal, and far
// fewer bytes do. Without one, every byte goes out; text goes out whole on
// both. (A pipe's full buffer goes out between, which a terminal's turns,
// kept as the last, never fill.)
TEST_F(TurnsOnATerminalTest, TheSameScreenFromFewerBytes) {
  for (const TurnsCase& c : TurnsCases()) {
    StillClockHost pipe_host;
    SetHost(&pipe_host);
    CloseConsole();
    std::vector<Sent> every_byte = StreamOf(c);
    EXPECT_EQ(every_byte.back().bytes, Cp437ToConsole(EveryByteOf(c))) << c.what << ": without a terminal, every byte";

    StillClockTerminalHost terminal_host;
    SetHost(&terminal_host);
    CloseConsole();
    ASSERT_TRUE(ConsoleIsTerminal());
    std::vector<Sent> collapsed = StreamOf(c);
    ASSERT_EQ(collapsed.size(), every_byte.size());
    for (size_t i = 0; i < collapsed.size(); ++i) {
      if (!every_byte[i].all_out || !collapsed[i].all_out) continue;
      DrawnScreen full, sent;
      full.Draw(every_byte[i].bytes);
      // At the end, a terminal's line left in the middle is ended.
      if (i + 1 == collapsed.size() && full.column != 0) full.Draw("\r\n");
      sent.Draw(collapsed[i].bytes);
      EXPECT_EQ(Rows(sent), Rows(full)) << c.what << ", after write " << i;
    }
    EXPECT_LT(collapsed.back().bytes.size(), every_byte.back().bytes.size()) << c.what;
    for (const TurnsStep& step : c.steps) {
      if (!step.turns) {
        EXPECT_NE(collapsed.back().bytes.find(Cp437ToConsole(step.text)), std::string::npos) << c.what << ": text is whole";
      }
    }
  }
  SetHost(&host_);
}

// A break in the middle of the turns: "^C" right after the glyph of the
// turn it came in, on a terminal and through a pipe alike; the pipe has
// every turn before it.
TEST_F(TurnsOnATerminalTest, ABreakShowsCaretCAfterItsTurnsGlyph) {
  for (bool terminal : {true, false}) {
    ProgramRun run = RunInChild([&] {
      static StillClockHost pipe_host;
      static StillClockTerminalHost terminal_host;
      SetHost(terminal ? &terminal_host : &pipe_host);
      CloseConsole();
      OpenConsole();
      InstallBreakHandlers();
      ConsoleWrite("Compactando...\\");
      TurningGlyph glyph{"|/-\\", 3};
      for (int i = 0; i < 500; ++i) {
        if (i == 299) raise(SIGINT);
        ConsoleWriteTurns(glyph, i < 100 ? 1 : 2);
      }
    });
    EXPECT_EQ(run.status, 255);
    // 100 single turns, then two a write: the break comes in write 300.
    const std::string every_byte = "Compactando...\\" + TurnBytes(3, 100 + 2 * 200) + "^C\r\n";
    if (!terminal) {
      EXPECT_EQ(run.console, every_byte);
      continue;
    }
    DrawnScreen full, sent;
    full.Draw(every_byte);
    sent.Draw(run.console);
    EXPECT_EQ(Rows(sent), Rows(full));
    EXPECT_EQ(sent.rows[0], "Compactando...\\^C");
    EXPECT_EQ(run.console.substr(run.console.size() - 6), "\b\\^C\r\n") << "the glyph, then ^C";
    EXPECT_LT(run.console.size(), every_byte.size() / 4);
  }
}

void Say(const char* text) { write(1, text, strlen(text)); }
void SaySecond() { Say("second "); }

TEST(ExitHookTest, HooksRunOnceLastFirstOnEveryEnd) {
  struct Case {
    const char* what;
    std::function<void()> end;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"normal end", [] { ExitProgram(0); }, 0, "safe second first "},
      {"break",
       [] {
         raise(SIGTERM);
         ConsoleWrite("x");
       },
       255, "safe second first "},
      {"fatal report",
       [] {
         SetIoError(5);
         CheckIo(0x00010001);
       },
       // The hooks put the screen and the devices right first: the report comes last.
       5, "safe second first Runtime error 005 at 0001:0001.\r\n"},
      // Only the hook that is safe in a signal handler runs, then the signal
      // ends the program as it would have.
      {"SIGUSR1", [] { raise(SIGUSR1); }, 128 + SIGUSR1, "safe "},
      {"SIGPROF", [] { raise(SIGPROF); }, 128 + SIGPROF, "safe "},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunInChild([&] {
      ClearExitHooksForTest();
      AddExitHook([] { Say("first "); });
      AddExitHook(SaySecond);
      AddExitHook(SaySecond);  // once is enough
      AddSignalSafeExitHook([] { Say("safe "); });
      InstallBreakHandlers();
      c.end();
    });
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
  }
}

TEST(ExitHookTest, AHookThatEndsTheProgramItselfLetsTheRestRunOnce) {
  ProgramRun run = RunInChild([] {
    ClearExitHooksForTest();
    AddExitHook([] { Say("first "); });
    AddExitHook([] {
      Say("second ");
      ExitProgram(7);
    });
    ExitProgram(0);
  });
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "second first ");
}

// A pseudo-terminal as a sysop's terminal: its slave is the child's
// controlling terminal and standard error, standard output is a pipe.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_name_ = ptsname(master_);
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    // Output as written, so that the bytes can be compared; the rest as a
    // terminal starts: echo, control characters echoed as ^X, Ctrl-C a signal.
    termios modes;
    tcgetattr(slave_, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_lflag |= ECHO | ECHOCTL | ISIG | ICANON;
    tcsetattr(slave_, TCSANOW, &modes);
    tcgetattr(slave_, &start_modes_);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }

  // In the child: a new session with the slave as its terminal and
  // standard error.
  void BecomeTerminalOfChild() const {
    setsid();
    int fd = open(slave_name_.c_str(), O_RDWR);  // becomes the controlling terminal
    dup2(fd, 0);
    dup2(fd, 2);
  }

  // What the terminal shows, until `until` appears or nothing more comes.
  std::string Read(const std::string& until = {}) {
    std::string shown;
    char buffer[256];
    for (;;) {
      if (!until.empty() && shown.find(until) != std::string::npos) break;
      struct pollfd ready = {master_, POLLIN, 0};
      if (poll(&ready, 1, until.empty() ? 200 : 10000) <= 0) break;
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    return shown;
  }

  bool Echoes() const {
    termios modes;
    tcgetattr(slave_, &modes);
    return (modes.c_lflag & ECHO) != 0;
  }
  // Whether Ctrl-C drops what the terminal has not shown yet.
  bool FlushesOnBreak() const {
    termios modes;
    tcgetattr(slave_, &modes);
    return (modes.c_lflag & NOFLSH) == 0;
  }
  bool ModesAsAtStart() const {
    termios modes;
    tcgetattr(slave_, &modes);
    return modes.c_iflag == start_modes_.c_iflag && modes.c_oflag == start_modes_.c_oflag &&
           modes.c_cflag == start_modes_.c_cflag && modes.c_lflag == start_modes_.c_lflag &&
           memcmp(modes.c_cc, start_modes_.c_cc, sizeof modes.c_cc) == 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  termios start_modes_{};
};

// On a terminal the console is standard error: the terminal's echo is off
// while the program runs, so that Ctrl-C shows the program's "^C" only; the
// line is ended when the program ends in mid-line; and the modes are as they
// were however it ends.
TEST(TerminalTest, OnATerminalOnlyTheProgramsTextShowsAndTheModesComeBack) {
  struct Case {
    const char* what;
    bool break_key;                 // Ctrl-C typed; otherwise the child is told to go on
    std::function<void()> end;
    std::string shown;              // after the first "A\x1b"
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      {"break key", true, [] { ConsoleWrite("B"); }, "B^C\r\n", "", 255},
      {"normal end in mid-line", false, [] { ConsoleWrite("B"); ExitProgram(0); }, "B\r\n", "", 0},
      {"normal end at column 1", false, [] { ConsoleWriteLine("B"); ExitProgram(0); }, "B\r\n", "",
       0},
      {"backspaces to column 1", false, [] { ConsoleWrite("\rB\b\b"); ExitProgram(0); }, "\rB\b\b",
       "", 0},
      // Turns written out together are sent as the last one.
      {"glyph turns from column 0", false,
       [] {
         ConsoleWrite("\r");
         TurningGlyph glyph{"|/-\\", 3};
         ConsoleWriteTurns(glyph, 2);
         ExitProgram(0);
       },
       "\r\b/\r\n", "", 0},
      {"fatal report", false,
       [] {
         SetIoError(2);
         CheckIo(0x00030050);
       },
       "\r\n", "Runtime error 002 at 0003:0050.\r\n", 2},
      {"a signal that ends a process", false, [] { raise(SIGUSR1); }, "\r\n", "", 128 + SIGUSR1},
  };
  for (const Case& c : cases) {
    PseudoTerminal terminal;
    if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
    int go[2], out[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
      terminal.BecomeTerminalOfChild();
      dup2(out[1], 1);
      close(go[1]);
      SetHost(Host::Real());  // the real host: standard error is a terminal here
      ResetIoErrorForTest();
      ClearBreakForTest();
      ClearExitHooksForTest();
      CloseConsole();
      OpenConsole();
      InstallBreakHandlers();
      ConsoleWrite("A\x1b");
      char byte;
      read(go[0], &byte, 1);  // returns early when Ctrl-C comes
      c.end();
      _exit(0);
    }
    close(go[0]);
    close(out[1]);
    std::string shown = terminal.Read("A\u2190");
    EXPECT_FALSE(terminal.Echoes()) << c.what << ": echo off while the program runs";
    EXPECT_FALSE(terminal.FlushesOnBreak()) << c.what << ": the text written stays on a break";
    if (c.break_key) {
      ASSERT_EQ(write(terminal.master(), "\x03", 1), 1);
    } else {
      ASSERT_EQ(write(go[1], "g", 1), 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    shown += terminal.Read();
    char report[64] = {};
    ssize_t n = read(out[0], report, sizeof report - 1);
    close(go[1]);
    close(out[0]);
    EXPECT_EQ(shown, "A\u2190" + c.shown) << c.what;
    EXPECT_EQ(std::string(report, n > 0 ? static_cast<size_t>(n) : 0), c.out) << c.what;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), c.status) << c.what;
    EXPECT_TRUE(terminal.ModesAsAtStart()) << c.what;
    EXPECT_TRUE(terminal.Echoes()) << c.what;
  }
}

}  // namespace

namespace {

// --quiet: the console held until the end shows or drops it.
TEST(HeldConsoleTest, SuccessShowsNothingAndEveryOtherEndShowsTheScreen) {
  struct Case {
    const char* what;
    int status;
    int signal_number;  // a break raised before the last write, or 0
    std::string console;
  };
  // The screen held: the clear, text, a run of glyph turns (shown as its last).
  const std::string screen = "\x1b[H\x1b[2JT\u2580\r\nC\\\b|";
  const Case cases[] = {
      {"success", 0, 0, ""},
      {"a failure", 2, 0, screen + "end"},
      {"the break key", 255, SIGINT, screen + "end^C\r\n"},
      {"a break signal", 255, SIGTERM, screen + "end"},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunInChild([&] {
      ResetProcessStateForTest();
      InstallBreakHandlers();
      KeepConsoleQuiet();
      OpenConsole();
      ClearScreen();
      ConsoleWriteLine("T\xDF");
      ConsoleWrite("C\\");
      TurningGlyph glyph{"|/-\\", 3};
      ConsoleWriteTurns(glyph, 4001);
      if (c.signal_number) raise(c.signal_number);
      ConsoleWrite("end");
      ExitProgram(c.status);
    });
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.console, c.console) << c.what;
  }
}

TEST(HeldConsoleTest, SpeakingUpShowsWhatWasHeldAndAllThatFollows) {
  ProgramRun run = RunInChild([] {
    ResetProcessStateForTest();
    KeepConsoleQuiet();
    OpenConsole();
    ClearScreen();
    ConsoleWrite("title\r\n");
    SpeakUpConsole();
    ConsoleWrite("recovered\r\n");
    ExitProgram(0);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "\x1b[H\x1b[2Jtitle\r\nrecovered\r\n");
}

}  // namespace
