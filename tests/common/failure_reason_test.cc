// The reason of a failure in words: what the file layer records beside the
// pending code, the line it makes, and the ends that write it.

#include "common/failure_reason.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/console.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/record_file.h"
#include "common/text_file.h"
#include "tests/support/test_support.h"

namespace {

// Plays the program's table of steps: one location has words, and null for another leaves the
// parenthesis out of the line.
const char* Describe(uint32_t location) { return location == 0x00020007 ? "opening the base" : nullptr; }

TEST(FailureReasonLine, NamesProgramPathWordsAndStep) {
  struct Case {
    FailureReason reason;
    uint32_t location;
    std::string line;
  };
  // The reason's own step words win over those of Describe. An empty path goes together with its
  // colon, and an unknown location such as 0x00020099 adds nothing.
  const Case cases[] = {
      {{"/srv/b/MSGBASE.QVL", "Permission denied", ""}, 0x00020007,
       "prog: /srv/b/MSGBASE.QVL: Permission denied (opening the base)\n"},
      {{"/srv/b/MSGBASE.QVL", "Permission denied", "its own words"}, 0x00020007,
       "prog: /srv/b/MSGBASE.QVL: Permission denied (its own words)\n"},
      {{"", "short write", ""}, 0x00020099, "prog: short write\n"},
      {{"/x", "gone", ""}, 0, "prog: /x: gone\n"},
      // A name from a board's files reaches no terminal as a control sequence.
      {{"/b/\x1b[2J\x7f\xc2\x9b\xc3\xa9", "gone", ""}, 0, "prog: /b/\\x1B[2J\\x7F\\x9B\xc3\xa9: gone\n"},
  };
  ResetFailureReasonsForTest();
  InstallFailureReasons("prog", Describe);
  for (const Case& c : cases) EXPECT_EQ(FailureReasonLine(c.reason, c.location), c.line) << c.line;
  // This test runs in the test process itself, not in a child, so what it installed has to be
  // taken out again for the tests after it.
  ResetProcessStateForTest();
}

// Every control a terminal acts on is escaped, alone or UTF-8 encoded; the
// text around it, and every other UTF-8 character, is kept.
TEST(FailureReasonLine, EscapesEveryControlByteAndNothingElse) {
  struct Case {
    std::string text, escaped;
  };
  // Tab and line feed are escaped too, so a name cannot break the line. The length 32 is given
  // because the text holds a NUL, where a plain literal would end. An encoded control such as C2
  // 9B becomes the single escape \x9B, its lead byte dropped, while E2 9B keeps the E2 because the
  // two do not form a character.
  const Case cases[] = {
      {"plain /srv/b", "plain /srv/b"},
      {std::string("nul\0 tab\t lf\n cr\r bel\a esc\x1b del\x7f", 32),
       "nul\\x00 tab\\x09 lf\\x0A cr\\x0D bel\\x07 esc\\x1B del\\x7F"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
      {"stray\x9b", "stray\\x9B"},                       // a lone byte: the 8-bit CSI
      {"\x80\x85\x90\x9f", "\\x80\\x85\\x90\\x9F"},
      {"\xc2\x9b\xc2\x80\xc2\x9f", "\\x9B\\x80\\x9F"},  // UTF-8 encoded C1
      {"\xc2\xa0\xc3\xa9\xe2\x86\x90\xf0\x9f\x8e\xb5", "\xc2\xa0\xc3\xa9\xe2\x86\x90\xf0\x9f\x8e\xb5"},
      {"\xc4\x9b", "\xc4\x9b"},                          // 0x9B inside a character is no control
      {"\xe2\x9b", "\xe2\\x9B"},                        // a cut sequence: its 0x9B stands alone
      {"\xc0\x9b", "\xc0\\x9B"},                        // an overlong form is no sequence
      {"\xc2", "\xc2"},                                  // a lead at the end, nothing to act on
      {"\xa5\xff", "\xa5\xff"},                          // other lone bytes print in any character set
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.escaped;
}

class RecordedReasonTest : public ProcessStateTest {};

TEST_F(RecordedReasonTest, AFailingFileStepKeepsItsHostPathAndTheSystemsWords) {
  // The recorded path is absolute and free of links, so the expected one is made canonical in case
  // the temporary directory is reached through a link.
  const std::string cwd = std::filesystem::canonical(dir_.path()).string();
  WriteFile(dir_ / "RO.DAT", "abcd");
  ASSERT_EQ(chmod((dir_ / "RO.DAT").c_str(), 0444), 0);
  struct Case {
    const char* what;
    std::function<void()> step;
    int code;
    std::string path, words;
  };
  // A missing file and a missing directory get the same words from the system, and the codes 2 and
  // 3 tell them apart. An unmapped drive has no host path, so the name is recorded as typed. Root
  // passes the system's permission check, so the refusal there comes from the mode bits and has
  // its own words.
  const Case cases[] = {
      {"a missing file", [] { TextFile f; OpenTextRead(f, "NONE.TXT"); }, 2, cwd + "/NONE.TXT",
       "No such file or directory"},
      {"a missing directory", [] { TextFile f; OpenTextRead(f, "NODIR\\A.TXT"); }, 3, cwd + "/NODIR/A.TXT",
       "No such file or directory"},
      {"an unmapped drive", [] { TextFile f; OpenTextRead(f, "Q:\\A.TXT"); }, 15, "Q:\\A.TXT", "no such drive"},
      {"a read-only file opened for writing", [] { RecordFile f; OpenRecordFile(f, "RO.DAT", 4); }, 5,
       cwd + "/RO.DAT", geteuid() == 0 ? "read-only: no write permission bit" : "Permission denied"},
      {"a record cut short", [] {
         RecordFile f;
         OpenRecordFileForReading(f, "RO.DAT", 3);
         char record[3];
         ReadRecord(f, record);
         // The file holds the four bytes abcd. The first record of three takes abc, and this read
         // finds just d, which is code 100.
         ReadRecord(f, record);
       }, 100, cwd + "/RO.DAT", "the file ends inside a record"},
  };
  for (const Case& c : cases) {
    // Without this a code pending from the case before would still be there when the next step
    // runs.
    ResetIoErrorForTest();
    c.step();
    EXPECT_EQ(PendingIoError(), c.code) << c.what;
    ASSERT_TRUE(HasFailureReason()) << c.what;
    EXPECT_EQ(CurrentFailureReason().path, c.path) << c.what;
    EXPECT_EQ(CurrentFailureReason().what, c.words) << c.what;
  }
  // A code set without a reason forgets the one before: it is another failure.
  SetIoError(kDosRangeError);
  EXPECT_FALSE(HasFailureReason());
}

TEST_F(RecordedReasonTest, AFailingWriteNamesTheFileItWentTo) {
  const std::string cwd = std::filesystem::canonical(dir_.path()).string();
  // The first write to the host fails. The checks wait until after CloseText, so they hold whether
  // the line goes out in WriteLine or at the close.
  host_.FailCall(FaultHost::Call::kWrite, 1, ENOSPC);
  TextFile file;
  OpenTextWrite(file, "OUT.TXT");
  WriteLine(file, "line");
  CloseText(file);
  EXPECT_EQ(PendingIoError(), 101);
  EXPECT_EQ(CurrentFailureReason().path, cwd + "/OUT.TXT");
  EXPECT_EQ(CurrentFailureReason().what, "No space left on device");
}

TEST(FailureReasonEnds, TheFatalReportIsFollowedByItsReason) {
  TempDir dir;
  const std::string cwd = std::filesystem::canonical(dir.path()).string();
  // CheckIo ends the process when a code is pending, so the steps run in a child whose status and
  // output are compared afterwards.
  ProgramRun run = RunInChild([&] {
    // The status 98 is none that the test expects, so a failed setup cannot pass for the fatal
    // report.
    if (chdir(dir.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    InstallFailureReasons("prog", Describe);
    OpenConsole();
    // The text leaves the cursor in the middle of a line, which is why the expected console has a
    // line feed before the reason.
    ConsoleWrite("Compactando...\\");
    RecordFile base;
    // The directory is empty, so this leaves code 2 pending with its reason, and CheckIo turns it
    // into status 2. The location 0x00020007 is printed as its two halves, 0002:0007.
    OpenRecordFile(base, "MSGBASE.QVL", 151);
    CheckIo(0x00020007);
  });
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "Runtime error 002 at 0002:0007.\r\n");
  // The screen as it was, then the reason on a line of its own.
  EXPECT_EQ(run.console,
            "Compactando...\\\nprog: " + cwd + "/MSGBASE.QVL: No such file or directory (opening the base)\n");
}

TEST(FailureReasonEnds, IntoOneFileWithTheConsoleTheReportEndsTheLine) {
  ProgramRun run = RunInChild([] {
    // Standard output now goes where the console goes. The report's own line end closes the
    // unfinished line, so the reason must follow without the extra line feed of the test before.
    if (dup2(2, 1) != 1) _exit(98);  // 2>&1
    ResetProcessStateForTest();
    InstallFailureReasons("prog", Describe);
    OpenConsole();
    ConsoleWrite("Compactando...\\");
    SetIoError(kDosRangeError);
    CheckIo(0x00020007);
  });
  EXPECT_EQ(run.console,
            "Compactando...\\Runtime error 201 at 0002:0007.\r\n"
            "prog: a value too large for its field (opening the base)\n");
}

TEST(FailureReasonEnds, OnlyAFailureWithAReasonWritesIt) {
  struct Case {
    const char* what;
    bool install;
    int status;
    bool set;
    std::string console;
  };
  // The reason is written when the status is neither 0 nor 255, a reason is set and reasons are
  // installed; the last four cases each take one of these away. The x line is already ended, so no
  // line feed comes before the reason.
  const Case cases[] = {
      {"a failure", true, 1, true, "x\r\nprog: /b/MSG.TXT: gone (looking)\n"},
      {"success", true, 0, true, "x\r\n"},
      {"a break", true, 255, true, "x\r\n"},
      {"no reason", true, 1, false, "x\r\n"},
      {"a program without reasons", false, 1, true, "x\r\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunInChild([&] {
      ResetProcessStateForTest();
      if (c.install) InstallFailureReasons("prog", Describe);
      OpenConsole();
      ConsoleWriteLine("x");
      if (c.set) SetFailureReason({"/b/MSG.TXT", "gone", "looking"});
      ExitProgram(c.status);
    });
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.console, c.console) << c.what;
  }
}

// A note on what failed beside the run (its log) follows the reason, on
// every end, success and a break too.
TEST(FailureReasonEnds, AnEndNoteIsWrittenLastOnEveryEnd) {
  const std::string note = "prog: /b/LOG: Permission denied (writing the log; done)\n";
  struct Case {
    const char* what;
    int status;
    bool fatal;
    std::string out, console;
  };
  // The note does not depend on the status: after 0 and 255 it stands alone, and after a failure
  // it comes behind the reason.
  const Case cases[] = {
      {"success", 0, false, "", "x\r\n" + note},
      {"a break", 255, false, "", "x\r\n" + note},
      {"a failure", 1, false, "", "x\r\nprog: /b/MSG.TXT: gone (looking)\n" + note},
      {"the fatal report", 5, true, "Runtime error 005 at 0002:0007.\r\n",
       "x\r\nprog: /b/MSG.TXT: gone (looking)\n" + note},
  };
  for (const Case& c : cases) {
    ProgramRun run = RunInChild([&] {
      ResetProcessStateForTest();
      InstallFailureReasons("prog", Describe);
      OpenConsole();
      ConsoleWriteLine("x");
      AddEndNote({"/b/LOG", "Permission denied", "writing the log; done"});
      if (c.status != 0 && c.status != 255) SetFailureReason({"/b/MSG.TXT", "gone", "looking"});
      if (c.fatal) {
        // The reason is handed over with the code, because a code set without one forgets the
        // reason before it. CheckIo then ends the child, so the ExitProgram below serves the other
        // cases.
        SetIoError(c.status, CurrentFailureReason());
        CheckIo(0x00020007);
      }
      ExitProgram(c.status);
    });
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.console, c.console) << c.what;
  }
}

TEST(FailureReasonEnds, AReportWithoutAHostCallWordsItsCode) {
  ProgramRun run = RunInChild([] {
    ResetProcessStateForTest();
    InstallFailureReasons("prog", Describe);
    // No reason is recorded here, so the words are made from code 201 itself. The console was not
    // opened either, and the line still comes out.
    SetIoError(kDosRangeError);
    CheckIo(0x00020007);
  });
  EXPECT_EQ(run.status, 201);
  EXPECT_EQ(run.console, "prog: a value too large for its field (opening the base)\n");
}

// The host's lock on a directory, waiting for another holder.
TEST(DirectoryLockWait, WaitsForASharedHolderAndGivesUpAtTheDeadline) {
  // The first holder lets go after 200 ms, well inside the wait of 700 ms. The second sleeps for
  // 5000 ms, so the deadline passes first.
  for (int hold_ms : {200, -1}) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      // The child opens the directory itself, because a flock belongs to the open file and a
      // descriptor shared with the parent would not conflict. A shared lock is enough to keep out
      // an exclusive one.
      int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || flock(fd, LOCK_SH) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms > 0 ? hold_ms : 5000));
      _exit(0);
    }
    char byte;
    // The byte is sent after the lock is taken, so from here on the directory is known to be held.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(host().LockDirectory(dir.path()), -EWOULDBLOCK) << "without a wait, at once";
    // The deadline is a point on the host's monotonic clock, not a length of time: now plus 700
    // million nanoseconds.
    Host::LockWait wait{.deadline_ns = host().MonotonicNs() + 700000000LL, .mask_asleep = {}};
    sigemptyset(&wait.mask_asleep);
    auto start = std::chrono::steady_clock::now();
    int fd = host().LockDirectory(dir.path(), &wait);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (hold_ms > 0) {
      EXPECT_GE(fd, 0) << "the holder let go";
      // Staying under 650 ms shows that the release ended the wait and not the deadline. The other
      // bound, 690, leaves 10 ms for the deadline being set before the measuring starts.
      EXPECT_LT(ms, 650);
      if (fd >= 0) close(fd);
    } else {
      EXPECT_EQ(fd, -EWOULDBLOCK);
      EXPECT_GE(ms, 690);
    }
    // This cuts short the long sleeper. A holder that has already exited keeps its process id
    // until waitpid, so the signal cannot reach another process.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }
}

}  // namespace
