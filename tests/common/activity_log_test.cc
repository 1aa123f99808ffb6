/*
 * Checks the bytes that AppendLog and AppendLogLine put in the activity log, and the I/O code they
 * leave pending. The fixture fixes the clock and writes LANG.QVL, which supplies a new log's
 * heading; UseLogPath then writes and loads a CONFIG.QVL that names the log, so it has to run
 * before the append. Failures come from a missing directory, a removed LANG.QVL or a write made to
 * fail through the fixture's host.
 */
#include "common/activity_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/console.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/io_error.h"
#include "tests/support/config_fixture.h"
#include "tests/support/test_support.h"

namespace {

using config_field::kLogPath;
using config_field::kLogPathSize;

class ActivityLogTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    host_.FixTime({2024, 3, 4, 12, 34, 56});
    // Line 310 is the heading of a new log; it is expanded like any line.
    std::string lang;
    for (int n = 1; n < 310; ++n) lang += "\r\n";
    // The code |BB becomes the configured text: "Log of Quarvel" after UseLogPath, "Log of " with
    // no configuration loaded.
    lang += "Log of |BB\r\n";
    WriteFile(dir_ / "LANG.QVL", lang);
  }
  // The file must be written before LoadConfiguration reads it. A failing ASSERT_EQ in here
  // returns from this helper only; the calling test runs on.
  void UseLogPath(const std::string& path) {
    ConfigFixture config;
    config.SetText(config_field::kTextBB, config_field::kTextBBSize, "Quarvel")
        .SetText(kLogPath, kLogPathSize, path);
    config.WriteTo(dir_ / "CONFIG.QVL");
    LoadConfiguration();
    ASSERT_EQ(PendingIoError(), 0);
  }

};

TEST_F(ActivityLogTest, NewAndExistingLogs) {
  const std::string head = "Log of Quarvel\r\n";
  struct Case {
    const char* what;
    const char* before;  // nullptr: no log yet
    std::string expected;
  };
  // An empty log counts as existing and gets no heading. A Ctrl-Z goes only when it ends the file,
  // and an entry is added straight after a last line that has no line end.
  const Case cases[] = {
      {"new log", nullptr, head + "12:34:56 entry\r\n"},
      {"existing log", "old\r\n", "old\r\n12:34:56 entry\r\n"},
      {"empty log", "", "12:34:56 entry\r\n"},
      {"Ctrl-Z at the end", "old\r\n\x1A", "old\r\n12:34:56 entry\r\n"},
      {"Ctrl-Z and a line after it", "old\r\n\x1Ajunk\x1A\r\n", "old\r\n\x1Ajunk\x1A\r\n12:34:56 entry\r\n"},
      {"no line end", "old", "old12:34:56 entry\r\n"},
  };
  for (const Case& c : cases) {
    std::string path = dir_ / "ACTIVITY.LOG";
    // Removes the log of the case before, so that a nullptr case starts without one wherever it
    // stands in the table.
    std::remove(path.c_str());
    if (c.before) WriteFile(path, c.before);
    UseLogPath("ACTIVITY.LOG");
    AppendLog("entry");
    EXPECT_EQ(ReadFile(path), c.expected) << c.what;
    EXPECT_EQ(PendingIoError(), 0) << c.what;
  }
}

TEST_F(ActivityLogTest, ACtrlZIsCutOnlyWhereNothingFollowsIt) {
  UseLogPath("ACTIVITY.LOG");
  // The mark is the first of 128 bytes, with 127 ordinary ones after it, so all 128 have to
  // survive.
  const std::string lines_after = "\x1A" + std::string(127, 'o');
  WriteFile(dir_ / "ACTIVITY.LOG", lines_after);
  AppendLog("one");
  EXPECT_EQ(ReadFile(dir_ / "ACTIVITY.LOG"), lines_after + "12:34:56 one\r\n") << "nothing after the mark dropped";

  // Several marks in a row at the end are all dropped, not just the last one.
  WriteFile(dir_ / "ACTIVITY.LOG", "old\r\n" + std::string(3, '\x1A'));
  AppendLog("two");
  EXPECT_EQ(ReadFile(dir_ / "ACTIVITY.LOG"), "old\r\n12:34:56 two\r\n");
}

TEST_F(ActivityLogTest, TwoEntriesOnANewLogHaveOneHeading) {
  UseLogPath("LOGS\\ACTIVITY.LOG");
  // The directory has to be made here, since appending does not create a missing one. The
  // backslash in the configured path separates directories.
  ASSERT_EQ(mkdir((dir_ / "LOGS").c_str(), 0755), 0);
  AppendLog("first");
  host_.FixTime({2024, 3, 4, 12, 35, 1});
  AppendLog("second");
  EXPECT_EQ(ReadFile(dir_ / "LOGS/ACTIVITY.LOG"),
            "Log of Quarvel\r\n12:34:56 first\r\n12:35:01 second\r\n");
}

// The limit is on the message alone: of 300 characters 255 stay, and with the 9 of the time prefix
// and the CR LF the line comes to 266 bytes.
TEST_F(ActivityLogTest, MessageIsCutAt255) {
  UseLogPath("ACTIVITY.LOG");
  AppendLog(std::string(300, 'm'));
  EXPECT_EQ(ReadFile(dir_ / "ACTIVITY.LOG"), "Log of Quarvel\r\n12:34:56 " + std::string(255, 'm') + "\r\n");
}

TEST_F(ActivityLogTest, EmptyPathWritesToStandardOutput) {
  // No configuration loaded: LogPath is empty.
  CapturedStream out(1);
  AppendLog("Config missing");
  AppendLog("again");
  // Standard output is treated as a new log at each call, so the heading comes before both
  // entries.
  EXPECT_EQ(out.Take(), "Log of \r\n12:34:56 Config missing\r\nLog of \r\n12:34:56 again\r\n");
  EXPECT_EQ(PendingIoError(), 0);
}

TEST_F(ActivityLogTest, LogThatCannotBeCreatedSilencesTheConsole) {
  UseLogPath("NODIR\\ACTIVITY.LOG");
  CapturedStream console(2);
  AppendLog("lost");
  // The create fails with 3 (path not found); the close of the unopened log replaces it.
  EXPECT_EQ(PendingIoError(), 103);
  ConsoleWrite("not shown");
  EXPECT_EQ(console.Take(), "");
  // The failed append must not have made the missing directory either.
  EXPECT_FALSE(PathExists(dir_ / "NODIR"));
}

TEST_F(ActivityLogTest, FailingWriteLeavesTheErrorPending) {
  UseLogPath("ACTIVITY.LOG");
  WriteFile(dir_ / "ACTIVITY.LOG", "old\r\n");
  // The count covers the writes so far, so adding one picks the next: after 4 writes, the 5th
  // fails. It is armed last, right before the append under test.
  host_.FailCall(FaultHost::Call::kWrite, host_.Count(FaultHost::Call::kWrite) + 1, ENOSPC);
  AppendLog("lost");
  EXPECT_EQ(PendingIoError(), 101);
  EXPECT_EQ(ReadFile(dir_ / "ACTIVITY.LOG"), "old\r\n");
}

// The line of a run that goes on whatever its log does: a code pending
// before stays, the log's own failure is given back, never left pending.
TEST_F(ActivityLogTest, ALogLineThatFailsLeavesThePendingCodeAsItWas) {
  UseLogPath("ACTIVITY.LOG");
  WriteFile(dir_ / "ACTIVITY.LOG", "old\r\n");
  // A path unlike the log's own, so that the checks below can tell the earlier reason from the
  // log's failure.
  const FailureReason before{.path = "/b/MSG.TXT", .what = "gone", .doing = {}};
  struct Case {
    const char* what;
    int pending;
    bool fail_write;
  };
  for (const Case& c : {Case{"nothing pending", 0, true}, Case{"a failure pending", 5, true},
                        Case{"a failure pending, the log written", 5, false}}) {
    SCOPED_TRACE(c.what);
    if (c.pending) {
      SetIoError(c.pending, before);
    } else {
      // Each round sets its own starting code, so nothing pending from the round before leaks in.
      SetIoError(0);
    }
    if (c.fail_write) host_.FailCall(FaultHost::Call::kWrite, host_.Count(FaultHost::Call::kWrite) + 1, ENOSPC);
    // Read anew in each round, to compare with the log as this round found it.
    const std::string log_before = ReadFile(dir_ / "ACTIVITY.LOG");
    std::optional<FailureReason> failure = AppendLogLine("entry");
    EXPECT_EQ(PendingIoError(), c.pending);
    // A reason must be held exactly when a code is pending: none may be left behind in the first
    // case.
    EXPECT_EQ(HasFailureReason(), c.pending != 0);
    if (c.pending) {
      EXPECT_EQ(CurrentFailureReason().path, "/b/MSG.TXT");
    }
    if (c.fail_write) {
      // Has to stop the test here, since the lines below dereference the optional.
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->path, PathFromRoot("ACTIVITY.LOG"));
      EXPECT_EQ(failure->what, std::string(strerror(ENOSPC)));
      EXPECT_EQ(failure->doing, "writing the activity log");
      EXPECT_EQ(ReadFile(dir_ / "ACTIVITY.LOG"), log_before);
    } else {
      EXPECT_FALSE(failure.has_value());
      EXPECT_EQ(ReadFile(dir_ / "ACTIVITY.LOG"), log_before + "12:34:56 entry\r\n");
    }
  }
}

// Without LANG.QVL a new log has no heading line to start with: none is made,
// and the program goes on (LangLine would end it with errorlevel 2).
TEST_F(ActivityLogTest, ALogLineWithoutLangQvlIsAddedOnlyToALogThatIsThere) {
  UseLogPath("ACTIVITY.LOG");
  ASSERT_EQ(unlink((dir_ / "LANG.QVL").c_str()), 0);
  std::optional<FailureReason> failure = AppendLogLine("entry");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, PathFromRoot("LANG.QVL"));
  EXPECT_EQ(failure->what, std::string(strerror(ENOENT)));
  // The missing heading must be noticed before the log is created, or an empty file would stay
  // behind.
  EXPECT_FALSE(PathExists(dir_ / "ACTIVITY.LOG"));
  EXPECT_EQ(PendingIoError(), 0);

  // Once the log exists no heading is needed, so the same call succeeds with LANG.QVL still gone.
  WriteFile(dir_ / "ACTIVITY.LOG", "old\r\n");
  EXPECT_FALSE(AppendLogLine("entry").has_value());
  EXPECT_EQ(ReadFile(dir_ / "ACTIVITY.LOG"), "old\r\n12:34:56 entry\r\n");
}

}  // namespace
