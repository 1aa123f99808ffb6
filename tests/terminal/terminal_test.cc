// Both programs run as a sysop runs them, in a real terminal: a tmux pane of
// 80 x 25 with an interactive shell. The tests read the screen, type Ctrl-C
// and Ctrl-Z, and compare the terminal's modes (stty -g, inside the pane)
// before and after each run.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"
#include "tests/terminal/tmux_pane.h"

namespace {

using Screen = std::vector<std::string>;

const std::string kUnderline = [] {
  std::string row;
  for (int i = 0; i < 15; ++i) row += "\u2580";
  return row;
}();

// The last glyph of the indicator after `records` records.
std::string LastGlyph(int records) { return std::string(1, "|/-\\"[records % 4]); }

bool Ended(const Screen& screen) {
  for (const std::string& row : screen) {
    if (row.rfind("status=", 0) == 0) return true;
  }
  return false;
}

// The rows from the one that is exactly `first` on, as many as `expected`
// has, or fewer when the screen ends first.
Screen RowsFrom(const Screen& screen, const std::string& first, size_t count) {
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] != first) continue;
    size_t end = std::min(screen.size(), i + count);
    return Screen(screen.begin() + static_cast<long>(i), screen.begin() + static_cast<long>(end));
  }
  return {};
}

// Whether the pane's terminal is as a program of ours leaves it while it
// runs: reading lines (the shell's line editor reads keys one by one, with
// its own echo) and not echoing them. Read from outside the pane.
bool EchoHidden(const std::string& tty) {
  int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY);
  termios modes{};
  bool got = fd >= 0 && tcgetattr(fd, &modes) == 0;
  if (fd >= 0) close(fd);
  return got && (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) == 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = FindTmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
  }

  // A board of `messages` one-line messages, every third deleted, in `dir`.
  // Returns how many are deleted.
  static int LayBoard(const TempDir& dir, int messages) {
    GeneratedBoard board = SequentialBoard(messages, 1);
    ::LayBoard(dir.path(), board.base, board.text);
    return ModelPack(board.base, board.text).deleted;
  }

  // Types `command` as the one line of a script that notes the terminal's
  // modes before and after it and its status; `during`, once the program's
  // first screen row `first` shows, acts on the running program. Returns the
  // screen once the status shows.
  Screen Run(const TempDir& dir, const std::string& command, const std::string& first = {},
             const std::function<void(TmuxPane&)>& during = {}) {
    WriteFile(dir / "run.sh",
              "stty -g > modes.before\n" + command +
                  "\nstatus=$?\nstty -g > modes.after\necho \"status=$status\"\n");
    TmuxPane pane(tmux_, dir.path());
    EXPECT_TRUE(pane.ok()) << "the shell did not start in tmux";
    if (!pane.ok()) return {};
    pane.TypeLine(". ./run.sh");
    Screen screen;
    if (during) {
      EXPECT_TRUE(pane.WaitFor([&](const Screen& s) { return HasRow(s, first) || Ended(s); }, &screen))
          << Rows(screen);
      EXPECT_FALSE(Ended(screen)) << "the program ended before it could be acted on\n" << Rows(screen);
      during(pane);
    }
    EXPECT_TRUE(pane.WaitFor(Ended, &screen)) << Rows(screen);
    EXPECT_EQ(ReadFile(dir / "modes.before"), ReadFile(dir / "modes.after"))
        << "the terminal's modes changed";
    EXPECT_NE(ReadFile(dir / "modes.before"), "");
    return screen;
  }

  std::string Packer() const { return BuiltProgram("qvlmsgpack"); }
  std::string Player() const { return "QVL_SOUND=none " + BuiltProgram("qvlplay"); }

  std::string tmux_;
};

TEST_F(TerminalTest, ThePackersScreens) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> lay;
    Screen rows;
    std::string reason;  // how the failure's reason in words starts, on the row after them
  };
  const int kMessages = 2000;
  const GeneratedBoard board = SequentialBoard(kMessages, 1);
  const int deleted = ModelPack(board.base, board.text).deleted;
  const std::vector<Case> cases = {
      {"a pack",
       [&](const TempDir& dir) { EXPECT_EQ(LayBoard(dir, kMessages), deleted); },
       {"QVLMSGPACK V0.5", kUnderline, "", "Compactando..." + LastGlyph(kMessages), "",
        std::to_string(deleted) + " mensajes borrados.", "Listo.", "status=0"}, ""},
      {"no CONFIG.QVL", [](const TempDir&) {},
       {"Quarvel v0.99", "", "Exiting errorlevel: 2 Config file not found."}, "qvlmsgpack: /"},
      // Not the DOS program's text: the reason, on a line of its own.
      {"a drive with no directory",
       [](const TempDir& dir) { WriteFile(dir / "CONFIG.QVL", ConfigBytes("C:\\BBS")); },
       {"QVLMSGPACK V0.5", kUnderline, "", "NO SE ENCUENTRA C:\\BBS\\MSGBASE.QVL!",
        "qvlmsgpack: C:\\BBS\\MSGBASE.QVL: no such drive (QVL_DRIVE_C is unset)", "status=1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.lay(dir);
    Screen screen = Run(dir, Packer());
    // The packer clears the screen: its text starts on the first row.
    Screen all = screen;
    screen.resize(std::min(screen.size(), c.rows.size()));
    EXPECT_EQ(screen, c.rows) << Rows(all);
    if (!c.reason.empty()) {
      ASSERT_GT(all.size(), c.rows.size()) << Rows(all);
      EXPECT_EQ(all[c.rows.size()].substr(0, c.reason.size()), c.reason) << Rows(all);
      EXPECT_TRUE(HasRow(all, "status=2")) << Rows(all);
    }
  }
}

// Root on a board its user owns runs as that user, and a terminal is told
// so after the program's text; --quiet still shows nothing.
TEST_F(TerminalTest, RootOnAUsersBoardSaysWhoItRunsAs) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "a pack");
    TempDir dir;
    const int deleted = LayBoard(dir, 20);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const std::string& path : {dir.path(), dir / "CONFIG.QVL", dir / "MSGS", dir / "MSGS/MSGBASE.QVL",
                                    dir / "MSGS/MSG.TXT"}) {
      ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    }
    Screen screen = Run(dir, Packer() + (quiet ? " -q" : ""));
    const std::string hint = "qvlmsgpack: running as nobody, the owner of the board's working directory";
    EXPECT_EQ(HasRow(screen, hint), !quiet) << Rows(screen);
    if (quiet) continue;
    const Screen rows = {"QVLMSGPACK V0.5", kUnderline, "", "Compactando..." + LastGlyph(20), "",
                         std::to_string(deleted) + " mensajes borrados.", "Listo.", hint, "status=0"};
    EXPECT_EQ(RowsFrom(screen, rows.front(), rows.size()), rows) << Rows(screen);
  }
}

// Redirected, standard error takes the console's text alone, then the
// failure's reason on a line of its own: no hint, no line end of the
// terminal's.
TEST_F(TerminalTest, RedirectedTheConsoleIsTheProgramsTextAlone) {
  TempDir dir;
  WriteFile(dir / "CONFIG.QVL", ConfigBytes("C:\\BBS"));
  Screen screen = Run(dir, Packer() + " > console.log 2>&1");
  EXPECT_EQ(Occurrences(screen, "NO SE ENCUENTRA"), 0) << Rows(screen);
  EXPECT_EQ(ReadFile(dir / "console.log"), "\x1b[H\x1b[2JQVLMSGPACK V0.5\r\n" + kUnderline +
                                               "\r\n\r\nNO SE ENCUENTRA C:\\BBS\\MSGBASE.QVL!\n"
                                               "qvlmsgpack: C:\\BBS\\MSGBASE.QVL: no such drive (QVL_DRIVE_C is unset)\n");
}

TEST_F(TerminalTest, ThePlayersLines) {
  struct Case {
    const char* what;
    std::string tune;  // TUNE.MUS
    std::string name;  // as given
    Screen rows;
  };
  const std::vector<Case> cases = {
      {"a tune", "0440 0050\r\n0880 0050\r\n", "TUNE",
       {"QVL Music Player v0.05", "", "Playing...", "Done.", "status=0"}},
      // Not the DOS program's text: a hint, on a terminal only, then the
      // failure's reason (checked below).
      {"a name given with .MUS", "0440 0050\r\n", "TUNE.MUS",
       {"QVL Music Player v0.05", "", "TUNE.MUS.MUS not found.",
        "Give the tune's name without .MUS: qvlplay TUNE"}},
      {"a tune with LF-only line ends", "0440 0050\n0880 0050\n", "TUNE",
       {"QVL Music Player v0.05", "", "Playing...", "Done.",
        "TUNE.MUS has LF-only line ends: it reads as one line (convert with unix2dos).",
        "status=0"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", c.tune);
    Screen screen = Run(dir, Player() + " " + c.name);
    EXPECT_EQ(RowsFrom(screen, "QVL Music Player v0.05", c.rows.size()), c.rows)
        << c.what << "\n" << Rows(screen);
    if (c.rows.back() != "status=0") {
      Screen next = RowsFrom(screen, c.rows.back(), 2);
      ASSERT_EQ(next.size(), 2u) << Rows(screen);
      EXPECT_EQ(next[1].rfind("qvlplay: " + RealPath(dir.path()) + "/TUNE.MUS.MUS: No such", 0), 0u)
          << Rows(screen);
      EXPECT_TRUE(HasRow(screen, "status=2")) << Rows(screen);
    }
  }
}

// Ctrl-C while each program runs: the terminal does not echo it, so the
// program's own "^C" is the only one; the modes come back (Run checks them).
TEST_F(TerminalTest, ABreakShowsOneCaretC) {
  // The packer is held inside its copy loop, at its first write of TMP1.TMP,
  // by the fault library; the key is pressed there, then the packer goes on.
  TempDir dir;
  LayBoard(dir, 20000);
  const std::string root = RealPath(dir.path());
  const std::string held = root + "/held", resume = root + "/resume";
  std::string packer = std::string("LD_PRELOAD=") + QVL_FAULT_SHIM + " QVL_FAULT_ROOT=" + root +
                       " QVL_FAULT=write:1:pause QVL_FAULT_PAUSED=" + held +
                       " QVL_FAULT_RESUME=" + resume + " " + Packer();
  Screen screen = Run(dir, packer, "QVLMSGPACK V0.5", [&](TmuxPane& pane) {
    ASSERT_TRUE(WaitForFile(held)) << "the packer was not held";
    EXPECT_TRUE(EchoHidden(pane.tty())) << "the terminal echoes while the packer runs";
    pane.Press("C-c");
    // The key's signal reaches the packer while it is held, nearly always;
    // later, the break would act at the count line, still with one "^C".
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteFile(resume, "");
  });
  EXPECT_EQ(Occurrences(screen, "^C"), 1) << Rows(screen);
  EXPECT_FALSE(HasRow(screen, "Listo.")) << Rows(screen);
  ASSERT_GE(screen.size(), 4u);
  EXPECT_EQ(screen[3].substr(0, 14), "Compactando...") << Rows(screen);
  // "^C" ends the program's text, and the status follows it.
  auto status = std::find(screen.begin(), screen.end(), "status=255");
  ASSERT_NE(status, screen.end()) << Rows(screen);
  ASSERT_NE(status, screen.begin());
  const std::string& last = *(status - 1);
  EXPECT_EQ(last.substr(last.size() < 2 ? 0 : last.size() - 2), "^C") << Rows(screen);
  // Come while the packer is held (nearly always), the break shows "^C"
  // right after the glyph of the record it came in, the turns before it
  // drawn over one another as they always were.
  if (screen[3].find("^C") != std::string::npos) {
    EXPECT_EQ(screen[3].size(), 17u) << Rows(screen);
    EXPECT_EQ(screen[3].substr(0, 14) + screen[3].substr(15), "Compactando...^C") << Rows(screen);
    EXPECT_NE(std::string("|/-\\").find(screen[3][14]), std::string::npos) << Rows(screen);
  }

  // The player stops in the middle of a note of 65535 ms.
  WriteFile(dir / "LONG.MUS", "0440 -001\r\n");
  screen = Run(dir, Player() + " LONG", "Playing...", [](TmuxPane& pane) {
    EXPECT_TRUE(EchoHidden(pane.tty())) << "the terminal echoes while the player runs";
    pane.Press("C-c");
  });
  EXPECT_EQ(RowsFrom(screen, "Playing...", 3), (Screen{"Playing...", "^C", "status=255"}))
      << Rows(screen);
  EXPECT_EQ(Occurrences(screen, "^C"), 1) << Rows(screen);
}

// Ctrl-Z gives the shell its terminal back; after fg the echo is off again,
// so that a break still shows one "^C".
TEST_F(TerminalTest, StoppedAndContinuedTheEchoStaysOff) {
  TempDir dir;
  WriteFile(dir / "LONG.MUS", "0440 -001\r\n");
  TmuxPane pane(tmux_, dir.path());
  ASSERT_TRUE(pane.ok());
  pane.TypeLine("stty -g > modes.before; " + Player() + " LONG");
  Screen screen;
  ASSERT_TRUE(pane.WaitFor([](const Screen& s) { return HasRow(s, "Playing..."); }, &screen))
      << Rows(screen);
  pane.Press("C-z");
  ASSERT_TRUE(pane.WaitFor([](const Screen& s) { return Occurrences(s, "Stopped") == 1; }, &screen))
      << Rows(screen);
  pane.TypeLine("fg");
  ASSERT_TRUE(pane.WaitFor([&](const Screen&) { return EchoHidden(pane.tty()); }, &screen))
      << "the echo stays on after fg";
  pane.Press("C-c");
  // Typed only once the shell is back: the break discards what waits typed.
  ASSERT_TRUE(pane.WaitFor(
      [](const Screen& s) {
        auto caret = std::find(s.begin(), s.end(), "^C");
        return caret != s.end() && std::find(caret, s.end(), "$") != s.end();
      },
      &screen))
      << Rows(screen);
  pane.TypeLine("status=$?; stty -g > modes.after; echo \"status=$status\"");
  ASSERT_TRUE(pane.WaitFor(Ended, &screen)) << Rows(screen);
  EXPECT_EQ(Occurrences(screen, "^C"), 1) << Rows(screen);
  EXPECT_TRUE(HasRow(screen, "status=255")) << Rows(screen);
  EXPECT_EQ(ReadFile(dir / "modes.before"), ReadFile(dir / "modes.after"));
}

}  // namespace
