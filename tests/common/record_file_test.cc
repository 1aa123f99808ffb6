// Record files, and what a read-only file refuses.

#include "common/host.h"
#include "common/record_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/text_file.h"
#include "tests/support/test_support.h"
#include "tests/support/writeback_host.h"

namespace {

// Records of fixed length go through a RecordFile and are judged by the bytes found on disk and
// the I/O code left pending. Waiting records show only when the disk file is looked at before a
// sync or close. A code stays pending until cleared, so tests that provoke one reset it before the
// next check. Tests with a host of their own put Host::Real() back before that host goes out of
// scope; other call counts come from the fixture's host_.
class RecordFileTest : public ProcessStateTest {};

// Byte i is (i * 7 + seed) mod 256, so seed 3 gives 3, 10, 17. Neighbouring 151-byte records
// differ by 33 in each byte, so one taken for the other does not match.
std::string Bytes(int count, int seed) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>((i * 7 + seed) & 0xFF);
  return bytes;
}

TEST_F(RecordFileTest, ReadsWholeRecordsAndFailsOnAShortLastOne) {
  struct SizeCase {
    int file_size;
    int records_before_end;
    int code_after;
  };
  // 200 is one record and 49 bytes over: the end test is still false, and the second read gives
  // the code. With 0 bytes the loop is not entered at all.
  for (const SizeCase& c : std::vector<SizeCase>{{302, 2, 0}, {200, 1, kDosReadPastEnd}, {0, 0, 0},
                                                 {151, 1, 0}}) {
    ResetIoErrorForTest();
    const std::string contents = Bytes(c.file_size, 3);
    WriteFile(dir_ / "BASE.DAT", contents);
    RecordFile file;
    OpenRecordFile(file, "BASE.DAT", 151);
    int whole = 0;
    char record[151];
    while (!EndOfRecords(file)) {
      // Cleared before each read, so that bytes of the record before cannot pass for bytes this
      // read brought in.
      std::fill(record, record + 151, '\0');
      ReadRecord(file, record);
      // Left before the count, since a short record is no whole one.
      if (PendingIoError() != 0) break;
      EXPECT_EQ(std::string(record, 151), contents.substr(151 * whole, 151));
      ++whole;
    }
    EXPECT_EQ(whole, c.records_before_end) << c.file_size;
    EXPECT_EQ(PendingIoError(), c.code_after) << c.file_size;
    if (c.code_after == kDosReadPastEnd) {
      // The bytes that were there are kept.
      EXPECT_EQ(std::string(record, 49), contents.substr(151, 49));
    }
    CloseRecordFile(file);
  }
}

TEST_F(RecordFileTest, CreateEmptiesAndWritesRecordsInPlace) {
  // The 17 old bytes are more than the 8 written, so leftovers would show in the comparison below.
  WriteFile(dir_ / "NEW.DAT", "previous contents");
  RecordFile file;
  CreateRecordFile(file, "NEW.DAT", 4);
  WriteRecord(file, "abcd");
  WriteRecord(file, "efgh");
  EXPECT_TRUE(EndOfRecords(file));
  CloseRecordFile(file);
  EXPECT_EQ(ReadFile(dir_ / "NEW.DAT"), "abcdefgh");
  EXPECT_EQ(PendingIoError(), 0);
}

TEST_F(RecordFileTest, WrittenBlocksGoOnToTheDiskOnlyWhenAskedAndNeverFail) {
  WritebackHost host;
  SetHost(&host);
  RecordFile file;
  CreateRecordFile(file, "WB.DAT", 4);
  SetRecordBuffer(file, 3);  // 12 bytes a block
  StartWritebackEvery(file, 20);
  // Blocks leave at 12, 24 and 36 bytes. The interval of 20 is passed at 24, and 0 to 24 is sent
  // on; at 36 only 12 more are out. The tenth record still waits in the buffer.
  for (int i = 0; i < 10; ++i) WriteRecord(file, "abcd");
  using Sent = WritebackHost::Sent;
  EXPECT_EQ(host.sent, (Sent{{0, 24}})) << "once 20 bytes are written out, up to the end of the block";
  StartWritebackOfWritten(file);
  EXPECT_EQ(host.sent, (Sent{{0, 24}, {24, 12}})) << "all written out goes on when asked, the waiting record not";
  SyncRecordFile(file);
  CloseRecordFile(file);
  EXPECT_EQ(PendingIoError(), 0) << "a head start that fails is no failure";
  std::string written;
  for (int i = 0; i < 10; ++i) written += "abcd";
  EXPECT_EQ(ReadFile(dir_ / "WB.DAT"), written);
  // The same RecordFile again, without StartWritebackEvery: the interval must not carry over, and
  // even the explicit request sends nothing, though three blocks are out by then.
  CreateRecordFile(file, "WB.DAT", 4);
  SetRecordBuffer(file, 3);
  for (int i = 0; i < 10; ++i) WriteRecord(file, "efgh");
  StartWritebackOfWritten(file);
  CloseRecordFile(file);
  EXPECT_EQ(host.sent.size(), 2u) << "a file opened again is not sent on unasked";
  // `host` is a local installed by its address, so the real one has to be back before the test
  // returns.
  SetHost(Host::Real());
}

TEST_F(RecordFileTest, ReopeningStartsAtTheFirstRecord) {
  WriteFile(dir_ / "R.DAT", "1111222233");
  RecordFile file;
  char record[4];
  OpenRecordFile(file, "R.DAT", 4);
  ReadRecord(file, record);
  ReadRecord(file, record);
  // Opened again with no close in between. Had the position stayed at 8, the next read would find
  // only the two bytes "33".
  OpenRecordFile(file, "R.DAT", 4);
  ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 4), "1111");
  CloseRecordFile(file);
}

TEST_F(RecordFileTest, ClosedFilesGiveCode103) {
  RecordFile file;
  char record[4];
  ReadRecord(file, record);
  EXPECT_EQ(PendingIoError(), kDosFileNotOpen);
  ResetIoErrorForTest();
  WriteRecord(file, record);
  EXPECT_EQ(PendingIoError(), kDosFileNotOpen);
  ResetIoErrorForTest();
  // Answers true besides setting the code, so a loop that runs until the end of records stops on a
  // closed file.
  EXPECT_TRUE(EndOfRecords(file));
  EXPECT_EQ(PendingIoError(), kDosFileNotOpen);
}

TEST_F(RecordFileTest, ShortAndFailingWritesGiveTheirCodes) {
  struct WriteCase {
    const char* what;
    void (*arrange)(FaultHost&);
    int code;
  };
  const WriteCase cases[] = {
      {"a full disk", [](FaultHost& f) { f.FailCall(FaultHost::Call::kWrite, 1, ENOSPC); }, kDosDiskWriteShort},
      {"a write-protected disk", [](FaultHost& f) { f.FailCall(FaultHost::Call::kWrite, 1, EROFS); },
       kDosWriteProtected},
      {"a write that moves fewer bytes than the record",
       [](FaultHost& f) { f.ShortenCall(FaultHost::Call::kWrite, 1, 3); }, kDosDiskWriteShort},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetIoErrorForTest();
    FaultHost fault;
    SetHost(&fault);
    RecordFile file;
    CreateRecordFile(file, "W.DAT", 4);
    // Arranged after the create, so that the fault meets the record's own write. With no buffer
    // set, that write happens inside WriteRecord and its code is pending before the close.
    c.arrange(fault);
    WriteRecord(file, "abcd");
    EXPECT_EQ(PendingIoError(), c.code);
    CloseRecordFile(file);
    SetHost(Host::Real());
  }
  ResetIoErrorForTest();
}

TEST_F(RecordFileTest, ReadsThatTheHostCutsShortAreContinued) {
  WriteFile(dir_ / "R.DAT", Bytes(12, 1));
  for (int buffered_records : {0, 3}) {
    SCOPED_TRACE(buffered_records);
    FaultHost fault;
    SetHost(&fault);
    // From the first read on the host gives one byte at a time, so an unbuffered record takes four
    // reads. Unlike a short write, a short read is no error: the rest is fetched first.
    fault.ShortenCall(FaultHost::Call::kRead, 1, 1, /*persistent=*/true);
    RecordFile file;
    OpenRecordFileForReading(file, "R.DAT", 4);
    if (buffered_records) SetRecordBuffer(file, buffered_records);
    std::string got;
    char record[4];
    while (!EndOfRecords(file)) {
      ReadRecord(file, record);
      got.append(record, 4);
    }
    EXPECT_EQ(PendingIoError(), 0);
    EXPECT_EQ(got, Bytes(12, 1));
    CloseRecordFile(file);
    SetHost(Host::Real());
  }
}

// The process may be root, which writes anything: a file with no write
// permission bit is read-only all the same.
TEST_F(RecordFileTest, AReadOnlyFileCanOnlyBeRead) {
  WriteFile(dir_ / "RO.DAT", "abcd\r\n");
  ASSERT_EQ(chmod((dir_ / "RO.DAT").c_str(), 0444), 0);
  struct ReadOnlyCase {
    const char* what;
    void (*step)();
    int code;
  };
  // OpenRecordFile is refused although nothing is written, since it opens for writing too. Only
  // the two openers meant for reading leave code 0.
  const std::vector<ReadOnlyCase> cases = {
      {"open as an existing record file",
       [] { RecordFile f; OpenRecordFile(f, "RO.DAT", 4); }, kDosAccessDenied},
      {"create anew", [] { RecordFile f; CreateRecordFile(f, "RO.DAT", 4); }, kDosAccessDenied},
      {"create as text", [] { TextFile f; OpenTextWrite(f, "RO.DAT"); }, kDosAccessDenied},
      {"append", [] { TextFile f; OpenTextAppend(f, "RO.DAT"); }, kDosAccessDenied},
      {"open for reading",
       [] { RecordFile f; OpenRecordFileForReading(f, "RO.DAT", 4); CloseRecordFile(f); }, 0},
      {"read as text", [] { TextFile f; OpenTextRead(f, "RO.DAT"); CloseText(f); }, 0},
  };
  for (const ReadOnlyCase& c : cases) {
    ResetIoErrorForTest();
    c.step();
    EXPECT_EQ(PendingIoError(), c.code) << c.what;
  }
  // Looked at once, after all the cases: had a refused create or append changed the file, no later
  // case would have put the bytes back.
  EXPECT_EQ(ReadFile(dir_ / "RO.DAT"), "abcd\r\n");
}

TEST_F(RecordFileTest, ABufferedFileReadsAndWritesTheSameRecords) {
  // 1550 bytes: ten whole records and 40 bytes of an eleventh. The buffers hold 4 and 3 records,
  // so one is refilled and the other written out at different records.
  const std::string contents = Bytes(151 * 10 + 40, 5);
  WriteFile(dir_ / "OLD.DAT", contents);
  RecordFile old_file, new_file;
  OpenRecordFile(old_file, "OLD.DAT", 151);
  SetRecordBuffer(old_file, 4);
  CreateRecordFile(new_file, "NEW.DAT", 151);
  SetRecordBuffer(new_file, 3);
  char record[151];
  int records = 0;
  while (!EndOfRecords(old_file)) {
    ReadRecord(old_file, record);
    if (PendingIoError() != 0) break;
    WriteRecord(new_file, record);
    ++records;
    if (records == 2) {
      EXPECT_EQ(ReadFile(dir_ / "NEW.DAT"), "") << "two records wait in the buffer";
    }
  }
  EXPECT_EQ(records, 10);
  EXPECT_EQ(PendingIoError(), kDosReadPastEnd) << "the incomplete last record, as unbuffered";
  EXPECT_EQ(std::string(record, 40), contents.substr(1510, 40));
  ResetIoErrorForTest();
  // Three buffers of three records are out; the tenth record waits until the sync below.
  EXPECT_EQ(ReadFile(dir_ / "NEW.DAT"), contents.substr(0, 151 * 9)) << "full buffers went out";
  SyncRecordFile(new_file);
  EXPECT_EQ(ReadFile(dir_ / "NEW.DAT"), contents.substr(0, 1510));
  CloseRecordFile(new_file);
  CloseRecordFile(old_file);
  EXPECT_EQ(PendingIoError(), 0);
}

TEST_F(RecordFileTest, AWriteAfterBufferedReadsLandsAtTheNextRecord) {
  WriteFile(dir_ / "RW.DAT", "1111222233334444");
  RecordFile file;
  OpenRecordFile(file, "RW.DAT", 4);
  // Room for all four records, so the first read can take the host's file position well past the
  // program's, which is 4. The write must still land at 4 and the next read go on at 8.
  SetRecordBuffer(file, 8);
  char record[4];
  ReadRecord(file, record);
  WriteRecord(file, "xxxx");
  ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 4), "3333");
  CloseRecordFile(file);
  EXPECT_EQ(ReadFile(dir_ / "RW.DAT"), "1111xxxx33334444");
}

TEST_F(RecordFileTest, WaitingRecordsAreWrittenOutHoweverTheProgramEnds) {
  // CheckIo finds the pending code and ends the child with it as the status, 5. There is no close
  // or sync, and the buffer of 100 holds both records, so the 8 bytes reach the file only through
  // the ending itself.
  ProgramRun run = RunInChild([] {
    static RecordFile file;
    CreateRecordFile(file, "KEPT.DAT", 4);
    SetRecordBuffer(file, 100);
    WriteRecord(file, "abcd");
    WriteRecord(file, "efgh");
    SetIoError(kDosAccessDenied);
    CheckIo(0x00010003);
  });
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(ReadFile(dir_ / "KEPT.DAT"), "abcdefgh");
}

TEST_F(RecordFileTest, EveryBufferedFileIsWrittenOutAtTheEnd) {
  // More buffered files than a program of this system opens, so that no
  // fixed number of slots can drop one.
  ProgramRun run = RunInChild([] {
    static RecordFile files[12];
    for (int i = 0; i < 12; ++i) {
      CreateRecordFile(files[i], "F" + std::to_string(i) + ".DAT", 2);
      SetRecordBuffer(files[i], 10);
      WriteRecord(files[i], "ok");
    }
    ExitProgram(0);
  });
  EXPECT_EQ(run.status, 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ReadFile(dir_ / ("F" + std::to_string(i) + ".DAT")), "ok") << i;
}

}  // namespace

namespace {

// Records of 4 bytes whose byte 2 is set (1) or clear (0) as `flags` says.
std::string FlaggedRecords(const std::string& flags) {
  std::string bytes;
  for (size_t i = 0; i < flags.size(); ++i) {
    // Byte 0 is the record's index, by which the order is checked. Bytes 1 and 3 are nonzero, so a
    // test of either would find no clear record.
    bytes += std::string{static_cast<char>(i), 'r', static_cast<char>(flags[i] == '1' ? 1 : 0), 'x'};
  }
  return bytes;
}

// Runs of records as the packer takes them: a run of set or clear records,
// else one record read; every record once, in order, runs never past what
// was read ahead nor past the limit, and no host call of their own.
TEST_F(RecordFileTest, RunsOfRecordsWithAByteSetOrClearAreTakenFromWhatWasReadAhead) {
  struct RunCase {
    const char* what;
    std::string flags;
    int buffer_records;
    int limit;
    std::string runs;  // "s3" a run of 3 set, "c2" 2 clear, "r" one record read
  };
  // The first record is read singly because nothing is read ahead yet; that read fills the buffer
  // and the runs come from the rest. With 4 records a buffer, six set ones give r s3, then r s1.
  const std::vector<RunCase> cases = {
      {"set and clear runs in one buffer", "1110011", 8, 8, "r s2 c2 s2"},
      {"runs end where the buffer ends", "111111", 4, 8, "r s3 r s1"},
      {"runs end at the limit", "11111", 8, 2, "r s2 s2"},
      {"an empty file", "", 4, 4, ""},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "RUNS.DAT", FlaggedRecords(c.flags));
    RecordFile file;
    OpenRecordFileForReading(file, "RUNS.DAT", 4);
    SetRecordBuffer(file, c.buffer_records);
    std::string runs;
    int next = 0;  // the record the next run must start with
    auto note = [&](const std::string& what) { runs += (runs.empty() ? "" : " ") + what; };
    while (!EndOfRecords(file)) {
      const int reads = host_.Count(FaultHost::Call::kRead);
      bool set = true;
      RecordRun run = NextRecordsWhere(file, 2, set, c.limit);
      // When the set run and the clear run both come back empty, nothing is read ahead, and the
      // single read below refills the buffer. The assignment in the argument leaves `set` saying
      // which kind was asked for last.
      if (run.count == 0) run = NextRecordsWhere(file, 2, set = false, c.limit);
      EXPECT_EQ(host_.Count(FaultHost::Call::kRead), reads) << "a run makes no host call";
      if (run.count > 0) {
        for (int i = 0; i < run.count; ++i) {
          EXPECT_EQ(run.bytes[4 * i], static_cast<char>(next + i)) << "in order, none passed over";
          EXPECT_EQ(run.bytes[4 * i + 2] != 0, set);
        }
        next += run.count;
        note((set ? "s" : "c") + std::to_string(run.count));
        continue;
      }
      char record[4];
      ReadRecord(file, record);
      EXPECT_EQ(record[0], static_cast<char>(next++));
      note("r");
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(next, static_cast<int>(c.flags.size()));
    EXPECT_EQ(PendingIoError(), 0);
    CloseRecordFile(file);
  }
}

// Records put straight into a write buffer's room join the ones written
// through WriteRecord in order; the room stops one short of full, so that
// putting makes no host call, and the record that fills the buffer writes
// it out.
TEST_F(RecordFileTest, RecordsPutInTheRoomOfAWriteBufferGoOutWithTheWrittenOnes) {
  struct RoomCase {
    const char* what;
    int buffer_records;
    std::string steps;  // "w" one record through WriteRecord, "pN" N put into the room
    std::vector<int> rooms;  // the room before each put
    std::vector<int> out_after;  // records in the file after each step
  };
  // The room is the buffer less one, less what already waits. In the first case three are put and
  // nothing goes out; the next WriteRecord fills the buffer and 4 go out; two more put and two
  // written bring it to 8.
  const std::vector<RoomCase> cases = {
      {"the room, then the record that fills", 4, "p3 w p2 w w", {3, 3}, {0, 4, 4, 4, 8}},
      {"written first, then put", 4, "w p2 w", {2}, {0, 0, 4}},
      {"put a part of the room", 5, "p1 p2 w w", {4, 3}, {0, 0, 0, 5}},
      {"a buffer of one has no room", 1, "p0 w w", {0}, {0, 1, 2}},
  };
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordFile file;
    CreateRecordFile(file, "ROOM.DAT", 4);
    SetRecordBuffer(file, c.buffer_records);
    std::string expected;
    size_t step = 0, put = 0;
    auto next_record = [&] { return "r" + std::to_string(100 + expected.size() / 4); };
    std::istringstream steps(c.steps);
    for (std::string token; steps >> token; ++step) {
      if (token == "w") {
        const std::string record = next_record();
        WriteRecord(file, record.data());
        expected += record;
      } else {
        const int count = std::stoi(token.substr(1));
        const int writes = host_.Count(FaultHost::Call::kWrite);
        const RecordRun room = RecordRoom(file);
        ASSERT_LT(put, c.rooms.size());
        EXPECT_EQ(room.count, c.rooms[put++]);
        for (int i = 0; i < count; ++i) {
          const std::string record = next_record();
          std::memcpy(room.bytes + 4 * i, record.data(), 4);
          expected += record;
        }
        // Tells how many records of the room were filled, which may be fewer than it offers, like
        // one of four in "p1".
        PutRecords(file, count);
        EXPECT_EQ(host_.Count(FaultHost::Call::kWrite), writes) << "putting makes no host call";
      }
      ASSERT_LT(step, c.out_after.size());
      EXPECT_EQ(ReadFile(dir_ / "ROOM.DAT"), expected.substr(0, 4 * static_cast<size_t>(c.out_after[step])));
    }
    // The position counts records put and written alike: eight records of 4 bytes leave it at 32.
    EXPECT_EQ(file.position, static_cast<long long>(expected.size()));
    CloseRecordFile(file);
    EXPECT_EQ(ReadFile(dir_ / "ROOM.DAT"), expected);
    EXPECT_EQ(PendingIoError(), 0);
  }
  WriteFile(dir_ / "READ.DAT", FlaggedRecords("111"));
  RecordFile read;
  // Not opened with OpenRecordFileForReading, so it is the two records read ahead, and not a file
  // meant for reading only, that leave no room.
  OpenRecordFile(read, "READ.DAT", 4);
  SetRecordBuffer(read, 8);
  char record[4];
  ReadRecord(read, record);
  EXPECT_EQ(RecordRoom(read).count, 0) << "records read ahead: no room";
  CloseRecordFile(read);
}

TEST_F(RecordFileTest, NoRunWithoutABufferOrBeforeAnIncompleteLastRecord) {
  WriteFile(dir_ / "RUNS.DAT", FlaggedRecords("11") + "ab");
  RecordFile file;
  OpenRecordFileForReading(file, "RUNS.DAT", 4);
  EXPECT_EQ(NextRecordsWhere(file, 2, true, 8).count, 0) << "no buffer";
  SetRecordBuffer(file, 8);
  char record[4];
  ReadRecord(file, record);
  EXPECT_EQ(NextRecords(file, 8).count, 1) << "the whole one read ahead";
  const RecordRun none = NextRecords(file, 8);
  EXPECT_EQ(none.count, 0) << "the incomplete last one is no run";
  EXPECT_EQ(none.bytes, nullptr) << "an empty run points at no record";
  EXPECT_EQ(NextRecordsWhere(file, 2, true, 8).bytes, nullptr);
  // The 2 bytes left over are not yet the end, so a caller that gets no run goes back to
  // ReadRecord and learns of the short record by its code.
  EXPECT_FALSE(EndOfRecords(file));
  ReadRecord(file, record);
  EXPECT_EQ(PendingIoError(), kDosReadPastEnd);
  ResetIoErrorForTest();
  CloseRecordFile(file);
}

}  // namespace
