// The pending I/O error, checked steps and the fatal I/O report.

#include "common/io_error.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/file_ops.h"
#include "common/record_file.h"
#include "common/text_file.h"
#include "tests/support/test_support.h"

namespace {

class PendingErrorTest : public ProcessStateTest {};

TEST_F(PendingErrorTest, ReadsYieldEmptyAndConsumeNothing) {
  WriteFile(dir_ / "T.TXT", "first\r\nsecond\r\n");
  TextFile file;
  OpenTextRead(file, "T.TXT");
  // Set after the open, so the file itself is good and just the read meets the pending code.
  SetIoError(kDosFileNotFound);
  BoundedString line;
  // Old content shows that the skipped read empties the string instead of leaving it as it was.
  line.Assign("stale");
  ReadLine(file, line);
  EXPECT_EQ(line.view(), "");
  ResetIoErrorForTest();
  // The skipped read did not move the position, so the first line is still next.
  ReadLine(file, line);
  EXPECT_EQ(line.view(), "first");
  CloseText(file);
}

TEST_F(PendingErrorTest, EndOfTextIsFalseEvenAtTheEnd) {
  WriteFile(dir_ / "E.TXT", "");
  TextFile file;
  OpenTextRead(file, "E.TXT");
  EXPECT_TRUE(EndOfText(file));
  SetIoError(kDosAccessDenied);
  // Since reads also consume nothing, a loop that runs until EndOfText does not end while a code
  // is pending.
  EXPECT_FALSE(EndOfText(file));
  ResetIoErrorForTest();
  CloseText(file);
}

TEST_F(PendingErrorTest, TextWritesDoNothingButOtherStepsRun) {
  // Captures descriptor 2, where console output goes.
  CapturedStream console(2);
  WriteFile(dir_ / "OLD.TXT", "x");
  WriteFile(dir_ / "GONE.TXT", "x");
  WriteFile(dir_ / "REC.DAT", "abcd");
  SetIoError(kDosFileNotFound);

  TextFile text;
  OpenTextWrite(text, "NEW.TXT");  // an open still runs
  WriteLine(text, "lost");
  CloseText(text);
  ConsoleWrite("not shown");
  ClearScreen();

  RecordFile records;
  OpenRecordFile(records, "REC.DAT", 4);
  char record[4] = {};
  // Record reads and writes still run: this one takes "abcd" and moves to the end, so the write
  // below appends "efgh".
  ReadRecord(records, record);
  WriteRecord(records, "efgh");
  CloseRecordFile(records);

  EraseFile("GONE.TXT");
  RenameFile("OLD.TXT", "MOVED.TXT");
  bool found = FileExists("REC.DAT");

  // None of the steps that succeeded cleared the code.
  EXPECT_EQ(PendingIoError(), kDosFileNotFound);
  EXPECT_TRUE(PathExists(dir_ / "NEW.TXT"));
  EXPECT_EQ(ReadFile(dir_ / "NEW.TXT"), "");
  EXPECT_EQ(console.Take(), "\x1b[H\x1b[2J") << "only the screen clear shows";
  EXPECT_EQ(std::string(record, 4), "abcd");
  EXPECT_EQ(ReadFile(dir_ / "REC.DAT"), "abcdefgh");
  EXPECT_FALSE(PathExists(dir_ / "GONE.TXT"));
  EXPECT_TRUE(PathExists(dir_ / "MOVED.TXT"));
  EXPECT_TRUE(found);
}

TEST_F(PendingErrorTest, ALaterFailureReplacesTheCode) {
  SetIoError(kDosFileNotFound);
  TextFile file;
  // The directory is missing, so code 3 takes the place of the pending 2.
  OpenTextRead(file, "MISSING\\DIR.TXT");
  EXPECT_EQ(PendingIoError(), kDosPathNotFound);
  FileExists("*.NONE");
  EXPECT_EQ(PendingIoError(), kDosPathNotFound) << "a failing search leaves the code alone";
}

TEST(FatalReportTest, ReportsCodeAndLocationOnStandardOutput) {
  struct ReportCase {
    int code;
    IoLocation location;
    const char* report;
    int status;
  };
  // The code is cut to its low byte for both the report and the exit status: 300 becomes 300 - 256
  // = 44, shown as 044. The location is printed as two groups of four hex digits.
  for (const ReportCase& c : {ReportCase{2, 0x00010023, "Runtime error 002 at 0001:0023.\r\n", 2},
                              ReportCase{103, 0x0A0BFFFF, "Runtime error 103 at 0A0B:FFFF.\r\n", 103},
                              ReportCase{300, 0x0002000C, "Runtime error 044 at 0002:000C.\r\n", 44}}) {
    ProgramRun run = RunInChild([&] {
      SetIoError(c.code);
      CheckIo(c.location);
      // Reached only if CheckIo returns, and then the status differs from those expected.
      _exit(99);
    });
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.console, "");
  }
}

TEST(FatalReportTest, NothingPendingGoesOn) {
  ProgramRun run = RunInChild([] {
    ResetIoErrorForTest();
    CheckIo(0x00010001);
    // Status 7 proves that CheckIo returned.
    _exit(7);
  });
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out, "");
}

TEST(FatalReportTest, BufferedTextOfOtherFilesIsLost) {
  TempDir dir;
  const std::string path = dir / "HALF.TXT";
  ProgramRun run = RunInChild([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(98);
    TextFile file;
    OpenTextWrite(file, "HALF.TXT");
    // The buffer holds 128 bytes, so 130 cause one host write of 128 and leave 2 waiting. CheckIo
    // ends the process without CloseText, and those 2 never reach the file.
    WriteText(file, std::string(130, 'w'));
    SetIoError(kDosAccessDenied);
    CheckIo(0x00010002);
  });
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(ReadFile(path), std::string(128, 'w')) << "the last 2 bytes were still in the buffer";
}

}  // namespace
