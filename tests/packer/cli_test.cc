// qvlmsgpack's command line: exactly its options, anything else refused with
// status 64 before anything is touched; --quiet, -C, --wait; and the reason
// in words that follows every failure.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/console.h"
#include "common/cp437.h"
#include "common/failure_reason.h"
#include "common/process.h"
#include "common/program_info.h"
#include "packer/options.h"
#include "packer/replace_journal.h"
#include "packer/pack_message_base.h"
#include "packer/packer_steps.h"
#include "tests/support/as_nobody.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

// Cursor home and erase display, the first bytes of a pack's screen. It is kept apart from
// Header() because the terminal-bytes test has to skip exactly this many bytes before it scans for
// control characters.
const std::string kClear = "\x1b[H\x1b[2J";
// Compared byte for byte after each refusal below, so a change to the program's options or their
// order in its usage line must be made here as well.
const std::string kUsageLine =
    "Usage: qvlmsgpack [-q] [-C DIR] [--user NAME] [--wait SECONDS] [--backup] [--if-frees SIZE] [--log] [--undo] "
    "[--repair] [--check [--all]] [--recover] | --help | --version\n";

// A board whose one message is deleted: a pack leaves an empty pair.
struct Board : TestBoard {
  Board() : TestBoard(BaseBytes({{.start_line = 0, .line_count = 1, .deleted = 1, .number = 7}}), "borrado\r\n") {}
  // Both directory listings are compared whole, so a leftover work file, journal or backup fails
  // the check just as a changed base or text does.
  bool Untouched() const {
    return HoldsOldPair() && ListNames(root.path()) == kWorkingDir && ListNames(msgs()) == kPair;
  }
  // An empty base alone would not do: the text must be empty too, and the exact listings prove
  // that the staged and set-aside files are gone.
  bool Packed() const {
    return Base().empty() && Text().empty() && ListNames(root.path()) == kWorkingDir && ListNames(msgs()) == kPair;
  }
};

// Fifteen half blocks, one under each character of "QVLMSGPACK V0.5". The block takes three bytes
// in UTF-8, so it is appended as a string in a loop; a longer title or version needs another
// count.
std::string Underline() {
  std::string line;
  for (int i = 0; i < 15; ++i) line += "\u2580";
  return line;
}
std::string Header() { return kClear + "QVLMSGPACK V0.5\r\n" + Underline() + "\r\n\r\n"; }
// The backslash, backspace and slash are two frames of the progress spinner, the second drawn over
// the first. The count of 1 comes from Board's single deleted record.
const std::string kPackedScreen = "Compactando...\\\b/\r\n\r\n1 mensajes borrados.\r\nListo.\r\n";

TEST(PackerCommandLine, AnswersHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    // Only the start of the output is compared, so the help text can grow without changing this
    // table.
    std::string out_start;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: qvlmsgpack"},
      {{"-h"}, "Usage: qvlmsgpack"},
      {{"--help", "x"}, "Usage: qvlmsgpack"},  // what follows --help is not looked at
      {{"-q", "--help"}, "Usage: qvlmsgpack"},
      {{"--version"}, std::string("qvlmsgpack ") + PackageVersion() + " (QVLMSGPACK V0.5)\n"},
      {{"--check", "--version"}, std::string("qvlmsgpack ") + PackageVersion() + " (QVLMSGPACK V0.5)\n"},
  };
  // A fresh board for each case keeps one command line's effects from hiding or causing another's
  // failure.
  for (const Case& c : cases) {
    Board board;
    ProgramRun run = board.Run(c.args);
    const std::string what = c.args[0] + " " + c.args.back();
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start) << what;
    EXPECT_EQ(run.out.back(), '\n') << what;
    EXPECT_EQ(run.console, "") << what << ": not even the screen clear";
    EXPECT_TRUE(board.Untouched()) << what;
  }
}

// The table also fixes the order of judgement. Arguments are taken from left to right, so "x
// --help" is refused at x, while "--help x" in the test above succeeds. Letters in a cluster are
// taken one by one, so "-qx" is reported as '-x'. An option that needs a value takes the next
// argument whatever it looks like, so "--wait -q" complains about '-q' as a number.
TEST(PackerCommandLine, RefusesEveryOtherCommandLineTouchingNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the line before the usage line
  };
  const Case cases[] = {
      {{"--chek"}, "unknown option '--chek'"},
      {{"-n"}, "unknown option '-n'"},
      {{"--dry-run"}, "unknown option '--dry-run'"},
      {{"-c"}, "unknown option '-c'"},
      {{"-qh"}, "unknown option '-h'"},  // -h stands alone
      {{"--Help"}, "unknown option '--Help'"},
      {{"--versions"}, "unknown option '--versions'"},
      {{"-qx"}, "unknown option '-x'"},
      {{"/other/board"}, "unexpected argument '/other/board'"},
      {{"x", "--help"}, "unexpected argument 'x'"},
      {{"--check", "MSGS"}, "unexpected argument 'MSGS'"},
      {{"--", "x"}, "unexpected argument 'x'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--all"}, "--all goes with --check"},
      {{"--recover", "--backup"}, "--recover only puts an interrupted replacement right: it takes no --check, "
                                  "--backup, --undo, --repair, --if-frees or --log"},
      {{"--check", "--recover"}, "--recover only puts an interrupted replacement right: it takes no --check, "
                                 "--backup, --undo, --repair, --if-frees or --log"},
      {{"--repair", "--recover"}, "--recover only puts an interrupted replacement right: it takes no --check, "
                                  "--backup, --undo, --repair, --if-frees or --log"},
      {{"--repair", "--check"}, "--repair goes without --check, --undo, --backup and --if-frees"},
      {{"--undo", "--repair"}, "--repair goes without --check, --undo, --backup and --if-frees"},
      {{"--repair", "--backup"}, "--repair goes without --check, --undo, --backup and --if-frees"},
      {{"--if-frees=5%", "--repair"}, "--repair goes without --check, --undo, --backup and --if-frees"},
      {{"--wait"}, "--wait needs a number of seconds"},
      {{"--wait", "-q"}, "--wait: not a number of seconds: '-q'"},
      {{"--wait", "5s"}, "--wait: not a number of seconds: '5s'"},
      {{"--wait", "-1"}, "--wait: not a number of seconds: '-1'"},
      {{"--wait="}, "--wait: not a number of seconds: ''"},
      {{"--wait", "1234567890"}, "--wait: not a number of seconds: '1234567890'"},
      {{"-C"}, "-C needs a directory"},
      {{"-C", ""}, "-C needs a directory"},
      {{"--user"}, "--user needs a user"},
      {{"--user="}, "--user needs a user"},
      {{"--user", "no-such-user-here"}, "--user: no such user: 'no-such-user-here'"},
      {{"--user=\x1b[2J"}, "--user: no such user: '\\x1B[2J'"},
      {{"--\x1b[2J"}, "unknown option '--\\x1B[2J'"},  // no control sequence reaches a terminal
  };
  for (const Case& c : cases) {
    Board board;
    ProgramRun run = board.Run(c.args);
    std::string what = c.args[0];
    EXPECT_EQ(run.status, 64) << what;
    // The whole console is compared: the one error line, then the usage line, and no screen clear
    // or header before them. The refusal therefore has to come before the DOS screen is started.
    EXPECT_EQ(run.console, "qvlmsgpack: " + c.error + "\n" + kUsageLine) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_TRUE(board.Untouched()) << what;
  }
}

// Calls ParseOptions in this process, so the parsed fields can be compared directly instead of
// being inferred from what a run does. Repeated options differ: the last --wait wins (7 then 9
// gives 9), while each -C is added in order, whether written "-C a", "-Cb" or at the end of a
// cluster as "-qC c".
TEST(PackerCommandLine, ParsesEachOptionsForm) {
  struct Case {
    std::vector<const char*> args;
    bool quiet, check, list_all;
    long long wait_seconds;
    std::vector<std::string> directories;
  };
  const Case cases[] = {
      {{}, false, false, false, 0, {}},
      {{"-q"}, true, false, false, 0, {}},
      {{"--quiet", "--wait", "30"}, true, false, false, 30, {}},
      {{"--wait=0"}, false, false, false, 0, {}},
      {{"--wait=7", "--wait", "9"}, false, false, false, 9, {}},
      {{"--check", "--all"}, false, true, true, 0, {}},
      {{"--all", "--check"}, false, true, true, 0, {}},
      {{"-C", "a", "-Cb", "-qC", "c"}, true, false, false, 0, {"a", "b", "c"}},
      {{"--check", "--"}, false, true, false, 0, {}},
  };
  for (const Case& c : cases) {
    // ParseOptions gets the program's name at index 0, as from main. Unlike main's argv, this
    // vector has no null after the last argument, so the count is the only sign of its end.
    std::vector<const char*> argv = {"qvlmsgpack"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ParsedOptions parsed = ParseOptions(static_cast<int>(argv.size()), argv.data());
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(parsed.error, "") << what;
    const PackerOptions& got = parsed.options;
    EXPECT_EQ(got.quiet, c.quiet) << what;
    EXPECT_EQ(got.check, c.check) << what;
    EXPECT_EQ(got.list_all, c.list_all) << what;
    EXPECT_EQ(got.wait_seconds, c.wait_seconds) << what;
    EXPECT_EQ(got.directories, c.directories) << what;
  }
}

// Success under either spelling must leave both streams empty, yet the pack itself must have been
// done; Packed() rules out a run that is quiet because it did nothing.
TEST(PackerCommandLine, QuietShowsNothingOnSuccess) {
  for (const char* quiet : {"-q", "--quiet"}) {
    Board board;
    ProgramRun run = board.Run({quiet});
    EXPECT_EQ(run.status, 0) << quiet;
    EXPECT_EQ(run.console, "") << quiet << ": not even the screen clear";
    EXPECT_EQ(run.out, "") << quiet;
    EXPECT_TRUE(board.Packed()) << quiet;
  }
}

TEST(PackerCommandLine, QuietShowsTheScreenAndTheReasonOfAFailure) {
  struct Case {
    const char* what;
    // Damages the board after it is built and before the run, so each case starts from the same
    // good pair.
    std::function<void(const Board&)> spoil;
    int status;
    std::string screen_end;  // after the header
    std::string out;
  };
  // In the second case the two added bytes are too few for another record, so the reading gets
  // past the good record and stops in the next one. That is why its screen already shows the
  // spinner, while the missing text stops the run before "Compactando".
  const Case cases[] = {
      {"no MSG.TXT", [](const Board& b) { unlink((b.msgs() + "/MSG.TXT").c_str()); }, 2,
       "NO SE ENCUENTRA MSGS\\MSG.TXT!\n"
       "qvlmsgpack: @/MSGS/MSG.TXT: No such file or directory (looking for the text)\n",
       ""},
      {"an incomplete record",
       [](const Board& b) { WriteFile(b.msgs() + "/MSGBASE.QVL", b.old_base + "xx"); }, 100,
       "Compactando...\\\b/\n"
       "qvlmsgpack: @/MSGS/MSGBASE.QVL: the file ends inside a record (reading a record of the base)\n",
       "Runtime error 100 at 0002:000B.\r\n"},
  };
  for (const Case& c : cases) {
    Board board;
    c.spoil(board);
    ProgramRun run = board.Run({"--quiet"});
    std::string expected = Header() + c.screen_end;
    // Puts the board's path in place of the "@". Each screen_end needs one: without it find
    // returns npos and replace throws.
    expected.replace(expected.find('@'), 1, board.real());
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.console, expected) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
  }
}

TEST(PackerCommandLine, QuietStillShowsTheRecoveryOfAnInterruptedReplacement) {
  Board board;
  // A replacement stopped before anything was renamed over a live name:
  // its record, and the new base staged.
  WriteFile(board.msgs() + "/.MSGBASE.QVL.new", "");
  // The journal knows files by device and inode as well as by name, so the staged file must exist
  // before these calls, and no file may be recreated between here and the run.
  struct stat base_info, text_info, staged_info;
  ASSERT_EQ(stat((board.msgs() + "/MSGBASE.QVL").c_str(), &base_info), 0);
  ASSERT_EQ(stat((board.msgs() + "/MSG.TXT").c_str(), &text_info), 0);
  ASSERT_EQ(stat((board.msgs() + "/.MSGBASE.QVL.new").c_str(), &staged_info), 0);
  const std::string msgs = "MSGS/";
  // The names in the journal are relative to the working directory, MSGS/ included, although this
  // test itself reaches the same files by absolute path.
  JournalMember base{msgs + "MSGBASE.QVL", msgs + ".MSGBASE.QVL.new", msgs + ".MSGBASE.QVL.old", {}, {}};
  base.old_device = base_info.st_dev;
  base.old_inode = base_info.st_ino;
  base.new_device = staged_info.st_dev;
  base.new_inode = staged_info.st_ino;
  // Only the old identity is filled in. No new text has been staged at this point of the
  // replacement, so the new device and inode keep their initial values.
  JournalMember text{msgs + "MSG.TXT", msgs + ".MSG.TXT.new", msgs + ".MSG.TXT.old", {}, {}};
  text.old_device = text_info.st_dev;
  text.old_inode = text_info.st_ino;
  Journal journal{base, text};
  ASSERT_EQ(WriteJournal(board.msgs() + "/.MSGBASE.QVL.jnl", journal), 0);
  ProgramRun run = board.Run({"-q"});
  EXPECT_EQ(run.status, 0);
  // Despite -q the whole screen appears, the recovery line first and then the ordinary pack. The
  // run does not stop after putting the old base back, and Packed() also shows that the journal
  // and the staged file are gone.
  EXPECT_EQ(run.console, Header() + "Reemplazo interrumpido: se repuso la base anterior.\r\n" + kPackedScreen);
  EXPECT_TRUE(board.Packed());
}

TEST(PackerCommandLine, ChangesToTheDirectoryOfEachC) {
  Board board;
  TempDir elsewhere;
  ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), {"-C", board.root.path()}, elsewhere.path());
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, Header() + kPackedScreen);
  EXPECT_TRUE(board.Packed());
  // The directory the program was started in must stay empty, which shows that work files go to
  // the directory given with -C.
  EXPECT_EQ(ListNames(elsewhere.path()), Names{});

  // Each -C from the one before, as make and git take them.
  Board nested;
  // Dropping the leading slash makes the second path relative: "/tmp/x" becomes "tmp/x", which
  // leads to the board only from "/". If each -C were taken from the starting directory instead,
  // this run would fail.
  run = RunProgram(BuiltProgram("qvlmsgpack"), {"-C", "/", "-C", nested.root.path().substr(1), "-q"},
                   elsewhere.path());
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_TRUE(nested.Packed());
}

TEST(PackerCommandLine, ADirectoryThatCannotBeEnteredIsAUsageError) {
  Board board;
  TempDir other;
  WriteFile(other / "plain", "");
  struct Case {
    std::string dir;
    std::string error;
  };
  // "none" is not created, so entering it gives ENOENT; "plain" is a regular file, so entering it
  // gives ENOTDIR. The system's own words must reach the error line, followed by the usage line.
  const Case cases[] = {
      {other / "none", "No such file or directory"},
      {other / "plain", "Not a directory"},
  };
  for (const Case& c : cases) {
    ProgramRun run = board.Run({"-C", c.dir});
    EXPECT_EQ(run.status, 64) << c.dir;
    EXPECT_EQ(run.console, "qvlmsgpack: -C " + c.dir + ": " + c.error + "\n" + kUsageLine);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(board.Untouched());
  }
}

// A process that holds a flock on `dir` (shared or exclusive) until it is
// killed, or for `hold_ms` when that is positive; it has the lock when the
// constructor returns.
class LockHolder {
 public:
  // The pipe is the handshake: the child writes its byte only once flock has succeeded, and the
  // parent blocks in read until then. The child opens the directory itself, after the fork, so the
  // parent has no share in the lock and the child's end releases it.
  LockHolder(const std::string& dir, int operation, int hold_ms = 0) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      // _exit leaves without running the exit handlers or flushing the stdio buffers inherited
      // from the test process. The parent sees the failure as end of file on the pipe.
      if (fd < 0 || flock(fd, operation) != 0) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      if (hold_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        _exit(0);
      }
      // pause returns after a handled signal, so the loop keeps the process, and with it the lock,
      // in place until it is killed.
      for (;;) pause();
    }
    // The parent must close its own write end before reading. Otherwise a child that exits without
    // the lock would leave the read waiting for ever, instead of returning 0 and leaving holding_
    // false.
    close(ready[1]);
    char byte;
    holding_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    // Covers a failed pipe or fork, where pid_ is -1. kill(-1, SIGKILL) would go to every process
    // this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the child. One that already left after hold_ms stays a zombie until this call, so its
    // PID cannot have passed to another process when the kill above is sent.
    waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// The lock goes after 300 ms, far inside the 20 seconds allowed, so the run has to notice the
// release and go on. The console must equal that of an undisturbed pack, with no trace of the
// wait.
TEST(PackerCommandLine, WaitsForABbsNodesSharedLockToGo) {
  Board board;
  LockHolder node(board.msgs(), LOCK_SH, 300);
  ASSERT_TRUE(node.holding());
  ProgramRun run = board.Run({"--wait", "20"});
  EXPECT_EQ(run.status, 0) << run.console << run.out;
  EXPECT_EQ(run.console, Header() + kPackedScreen);
  EXPECT_TRUE(board.Packed());
}

TEST(PackerCommandLine, AHeldLockEndsWithCode5AndSaysWhoHoldsIt) {
  struct Case {
    const char* what;
    int operation;
    std::vector<std::string> args;
    std::string holder;  // "@" stands for the holder's PID
  };
  // The holder is a fork of this test binary that runs no other program, so it keeps the name
  // packer_tests. Renaming the test binary changes these expected lines.
  const Case cases[] = {
      {"a shared lock, no wait", LOCK_SH, {}, "locked by a shared lock (PID @, packer_tests)"},
      {"a shared lock past the deadline", LOCK_SH, {"--wait", "1"},
       "locked by a shared lock (PID @, packer_tests) after 1 s"},
      {"an exclusive lock", LOCK_EX, {"--wait=0"}, "locked by an exclusive lock (PID @, packer_tests)"},
  };
  for (const Case& c : cases) {
    Board board;
    LockHolder holder(board.msgs(), c.operation);
    ASSERT_TRUE(holder.holding()) << c.what;
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = board.Run(c.args);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string reason = c.holder;
    reason.replace(reason.find('@'), 1, std::to_string(holder.pid()));
    EXPECT_EQ(run.status, 5) << c.what;
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0018.\r\n") << c.what;
    EXPECT_EQ(run.console, Header() + "qvlmsgpack: " + board.real() + "/MSGS: " + reason + " (locking the board)\n")
        << c.what;
    // Picks out the "--wait", "1" case, the only one with two arguments; "--wait=0" is a single
    // one. Only a lower bound is checked, so a slow machine does not fail the test. A new
    // two-argument case would come under this check too.
    if (c.args.size() == 2) {
      EXPECT_GE(seconds, 1.0) << c.what << ": waited up to the deadline";
    }
    EXPECT_TRUE(board.Untouched()) << c.what;
  }
}

// Runs the pack inside a child of the test rather than the built program, so that a helper thread
// can send the signal while the main thread is waiting. The 60-second wait far outlasts the 200 ms
// delay, so the break ends it and not the deadline.
TEST(PackerCommandLine, ABreakEndsTheWaitForTheLock) {
  Board board;
  LockHolder holder(board.msgs(), LOCK_SH);
  ASSERT_TRUE(holder.holding());
  ProgramRun run = RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    InstallBreakHandlers();
    InstallFailureReasons("qvlmsgpack", PackerStepDoing);
    PackerOptions options;
    options.wait_seconds = 60;
    pid_t self = getpid();
    std::thread([self] {
      // The signal is for the waiting thread alone, as in the single-threaded packer.
      sigset_t all;
      sigfillset(&all);
      // A signal sent to a process may be delivered to any thread that does not block it. If this
      // thread took it, the main thread's blocking call would not be interrupted.
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(self, SIGTERM);
    }).detach();
    PackMessageBase(options);
  });
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.console, Header()) << "a break, and no reason";
  EXPECT_TRUE(board.Untouched());
}

// The reasons a sysop reads in a cron mail.

TEST(PackerReasons, WhatThePackerMayNotTouchNamesTheSystemsWords) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    mode_t msgs_mode;
    int status;
    std::string out;
    std::string screen_end;  // after the header
    std::string reason;      // after the working directory
  };
  // Mode 0755 lets another user read the directory, and so lock it, but not write in it. Mode 0311
  // leaves others only search permission, so even opening it for the lock fails. Both end with
  // code 5; the address and the reason line tell them apart.
  const Case cases[] = {
      // Found before anything is opened for writing.
      {"a message directory it may not write", 0755, 5, "Runtime error 005 at 0002:001D.\r\n", "",
       "/MSGS: the message directory: this user (uid 65534) may not create, rename or remove files in it "
       "(Permission denied) (making sure the replacement can be done)"},
      // Once the same text as another packer's lock.
      {"a message directory it may not read", 0311, 5, "Runtime error 005 at 0002:0018.\r\n", "",
       "/MSGS: Permission denied (opening the directory to lock the board)"},
  };
  for (const Case& c : cases) {
    Board board;
    // Opens the working directory to everyone, so that the mode of MSGS alone decides the outcome.
    ASSERT_EQ(chmod(board.root.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(board.msgs().c_str(), c.msgs_mode), 0);
    ProgramRun run = RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.root.path());
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.console, Header() + c.screen_end + "qvlmsgpack: " + board.real() + c.reason + "\n") << c.what;
    // Under 0311 the owner cannot list the directory either, so the mode is put back before
    // Untouched() reads it.
    ASSERT_EQ(chmod(board.msgs().c_str(), 0755), 0);
    EXPECT_TRUE(board.Untouched()) << c.what;
  }
}

// Writes to TMP1.TMP fail with ENOSPC, as on a full disk.
class FullDiskHost : public FaultHost {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    int fd = FaultHost::Open(path, flags, mode);
    // Remembers the descriptor, since Write is given no path. The size test comes first because
    // compare would throw on a start position wrapped round by a name shorter than eight
    // characters.
    if (fd >= 0 && path.size() >= 8 && path.compare(path.size() - 8, 8, "TMP1.TMP") == 0) full_fd_ = fd;
    return fd;
  }
  long Write(int fd, const void* buffer, size_t count) override {
    // Failures are returned as a negative errno, not as -1 with errno set. Before the work file is
    // opened full_fd_ is -1, which equals no open descriptor, so other writes pass through.
    if (fd == full_fd_) return -ENOSPC;
    return FaultHost::Write(fd, buffer, count);
  }

 private:
  int full_fd_ = -1;
};

TEST(PackerReasons, AFullDiskNamesTheFileAndTheStep) {
  Board board;
  // Replaces Board's deleted message with a live one. With the deleted one the new base would be
  // empty, and there would be no record whose write could fail.
  WriteFile(board.msgs() + "/MSGBASE.QVL", BaseBytes({{.start_line = 0, .line_count = 1}}));
  FullDiskHost full;
  ProgramRun run = RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    InstallFailureReasons("qvlmsgpack", PackerStepDoing);
    SetHost(&full);
    PackMessageBase(PackerOptions());
  });
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "Runtime error 101 at 0002:0011.\r\n");
  const std::string reason = "qvlmsgpack: " + board.real() +
                             "/TMP1.TMP: No space left on device (flushing the new base to disk)\n";
  // The subtraction in the next line is unsigned: a console shorter than the reason would wrap it
  // round and make substr throw.
  ASSERT_GE(run.console.size(), reason.size());
  EXPECT_EQ(run.console.substr(run.console.size() - reason.size()), reason) << run.console;
  EXPECT_EQ(run.console.find("Listo."), std::string::npos);
}

TEST(PackerReasons, AMissingFileNamesTheHostPathAndTheDrive) {
  struct Case {
    const char* what;
    std::string message_dir;
    std::vector<std::string> env;
    std::string reason;  // "@" stands for the working directory
  };
  // The DOS name from CONFIG.QVL stays on the screen line in each case, while the reason gives the
  // host path. Without a usable drive mapping there is no host path, so the reason keeps the DOS
  // name and says whether the variable is unset or empty.
  const Case cases[] = {
      {"a mapped drive", "C:\\MSGS", {"QVL_DRIVE_C=@/nowhere"},
       "@/nowhere/MSGS/MSGBASE.QVL: No such file or directory (C: is QVL_DRIVE_C=@/nowhere)"},
      {"an unmapped drive", "D:\\MSGS", {}, "D:\\MSGS\\MSGBASE.QVL: no such drive (QVL_DRIVE_D is unset)"},
      {"an empty mapping", "D:\\MSGS", {"QVL_DRIVE_D="},
       "D:\\MSGS\\MSGBASE.QVL: no such drive (QVL_DRIVE_D is empty)"},
      {"a directory in its place", "MSGS\\DIR", {},
       "@/MSGS/DIR/MSGBASE.QVL: a directory, not a file (looking for the base)"},
  };
  for (const Case& c : cases) {
    Board board;
    mkdir((board.msgs() + "/DIR").c_str(), 0755);
    // A directory bearing the base's name, made for each case, though only the last one's message
    // directory leads to it.
    mkdir((board.msgs() + "/DIR/MSGBASE.QVL").c_str(), 0755);
    WriteFile(board.root / "CONFIG.QVL", ConfigBytes(c.message_dir));
    auto fill = [&](std::string text) {
      // Replaces each "@", since the mapped drive's reason has two. The search starts again from
      // the front every time, so the board's path must not contain an "@" itself, or the loop
      // would not end.
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, board.real());
      return text;
    };
    std::vector<std::string> env;
    for (const std::string& setting : c.env) env.push_back(fill(setting));
    ProgramRun run = board.Run({}, env);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.console, Header() + "NO SE ENCUENTRA " + c.message_dir + "\\MSGBASE.QVL!\nqvlmsgpack: " +
                               fill(c.reason) + "\n")
        << c.what;
  }
}

// The first control character in `bytes` a terminal would act on, as
// \xNN (a C1 one by its code point), other than the bytes `allowed`; empty
// when there is none. A byte 0x80-0x9F outside a well-formed UTF-8
// character is a C1 control to a terminal of an 8-bit character set.
std::string FirstControl(const std::string& bytes, const std::string& allowed) {
  auto hex = [](unsigned value) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "\\x%02X", value);
    return std::string(shown);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 || byte == 0x7F) && allowed.find(bytes[i]) == std::string::npos) return hex(byte);
      continue;
    }
    // The lead byte gives the length of the character. Continuation bytes and 0xC0 and 0xC1, which
    // could only start overlong forms, give 0. A lone 0x9B thus has length 0, is not whole, and is
    // returned as \x9B.
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    // The length is checked against the end before the loop below reads any continuation byte, so
    // a character cut off by the end of the string counts as not whole.
    bool whole = length > 0 && i + length <= bytes.size();
    for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      if (byte <= 0x9F) return hex(byte);
      // Moves on by one byte only, so the rest of a broken character is judged by itself: in a
      // cut-off E2 9B, E2 is passed over and 9B is then reported.
      continue;
    }
    // After the lead byte C2 the second byte equals the code point, so C2 9B is U+009B and is
    // shown as \x9B.
    if (byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) return hex(static_cast<unsigned char>(bytes[i + 1]));
    // The loop adds the last step. Without this skip the header's half block, E2 96 80, would have
    // its 0x96 taken for a control.
    i += length - 1;
  }
  return {};
}

// A name from the command line, CONFIG.QVL or the file system reaches the
// terminal as text: escaped in the usage and reason lines and in --check's
// report, as its glyphs in the report's DOS names, and through the glyph
// rule on the screen, whose own bytes stay those of the DOS screen.
TEST(PackerReasons, NoByteOfANameActsOnTheTerminal) {
  struct Case {
    const char* what;
    std::string name;  // bytes: an argument, MessageDir's DOS name and a host directory's name
    bool screen;       // the DOS screen shows it by the glyph rule, which keeps BEL, BS, CR and LF
  };
  // The literals are split after some escapes because a hex escape takes every hex digit that
  // follows: "\x9b1m" would be read as \x9b1. The last name is not checked on the screen, since
  // its BEL is kept there and is not among kScreenBytes.
  const Case cases[] = {
      {"ESC sequences", "esc\x1b[31m\x1b]0;title\x1b[2J", true},
      {"a lone 0x9B, the 8-bit CSI", "csi\x9b" "1m\x9b" "2J", true},
      {"C1 controls encoded in UTF-8", "c1\xc2\x9b" "2J\xc2\x85\xc2\x9d", true},
      {"other C0 controls and DEL", "c0\x07\x08\r\n\x7f\x01", false},
  };
  const std::string kScreenBytes = "\r\n\b";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    // The usage line.
    ProgramRun run = board.Run({c.name});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(FirstControl(run.console, "\n"), "") << run.console;
    run = board.Run({"-C", c.name});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(FirstControl(run.console, "\n"), "") << run.console;

    // NO SE ENCUENTRA: the pack's screen and reason line, the check's report.
    WriteFile(board.root / "CONFIG.QVL", ConfigBytes(c.name));
    run = board.Pack();
    EXPECT_EQ(run.status, 1);
    const std::string screen_line = "NO SE ENCUENTRA " + Cp437ToConsole(c.name) + "\\MSGBASE.QVL!\n";
    // An ASSERT, because the substr calls after it rely on the console being at least this long.
    ASSERT_EQ(run.console.substr(0, Header().size() + screen_line.size()), Header() + screen_line) << run.console;
    const std::string reason = run.console.substr(Header().size() + screen_line.size());
    EXPECT_EQ(reason.rfind("qvlmsgpack: " + board.real() + "/", 0), 0u) << reason;
    EXPECT_EQ(FirstControl(reason, "\n"), "") << reason;
    if (c.screen) {
      // Starts after the screen clear, whose own ESC would otherwise be the first control found.
      EXPECT_EQ(FirstControl(run.console.substr(kClear.size()), kScreenBytes), "") << run.console;
    }
    run = board.Check();
    EXPECT_EQ(run.status, 1);
    // The check's report uses Cp437ToGlyphs where the pack's screen uses Cp437ToConsole, so here
    // even BEL, BS, CR and LF in a name come out as glyphs.
    EXPECT_EQ(run.out, "NO SE ENCUENTRA " + Cp437ToGlyphs(c.name) + "\\MSGBASE.QVL!\n");

    // The report of a board there: the text's DOS name, a host path.
    const std::string dir = board.root / Cp437NameToUtf8(c.name);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/MSGBASE.QVL", SmallBoardBase());
    WriteFile(dir + "/MSG.TXT", "linux\nline ends\nmore\n");
    // A stray staged file with no journal beside it makes the report print a host path, in
    // addition to the DOS name in its line about the text.
    WriteFile(dir + "/.MSGBASE.QVL.new", "");
    run = board.Check();
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.out.find(Cp437ToGlyphs(c.name) + "\\MSG.TXT: a pack stops with code 13"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("/.MSGBASE.QVL.new: not made by a pack"), std::string::npos) << run.out;
    EXPECT_EQ(FirstControl(run.out, "\n"), "") << run.out;

    // A working directory of that name, without CONFIG.QVL: its path in the reason.
    ASSERT_EQ(unlink((board.root / "CONFIG.QVL").c_str()), 0);
    run = RunProgram(BuiltProgram("qvlmsgpack"), {"-C", Cp437NameToUtf8(c.name)}, board.root.path());
    EXPECT_EQ(run.status, 2);
    // Finds the last line with the program's prefix, so that only the reason is scanned and not
    // the screen before it, which has control bytes of its own.
    const size_t at = run.console.rfind("qvlmsgpack: ");
    ASSERT_NE(at, std::string::npos) << run.console;
    EXPECT_NE(run.console.find("no CONFIG.QVL in the working directory", at), std::string::npos) << run.console;
    EXPECT_EQ(FirstControl(run.console.substr(at), "\n"), "") << run.console;
  }
}

}  // namespace
