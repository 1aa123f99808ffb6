#pragma once
// Record files: fixed-size records with no header; record k starts at byte
// k * record_size. Every read and write goes to the file at once, unless the
// file is given a buffer (SetRecordBuffer).

#include <memory>
#include <string>
#include <string_view>

#include "common/open_file.h"

struct RecordFile {
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  int fd = -1;
  std::string path;  // on the host, for a failure's reason
  int record_size = 0;
  bool open = false;
  // Kept here rather than asked of the host for every end-of-file test; only
  // this file's own writes change the size while it is open.
  long long position = 0;
  long long size = 0;
  // With SetRecordBuffer: buffer[ahead_pos, ahead_len) are records read
  // ahead; buffer[0, waiting) are written records not yet written out.
  // Its bytes are never cleared: only what a read or a write put there is
  // looked at, and pages never used take no memory.
  std::unique_ptr<char[]> buffer;
  int buffer_size = 0;
  int ahead_pos = 0;
  int ahead_len = 0;
  int waiting = 0;
  Writeback writeback;  // StartWritebackEvery
};

// Opening a file that is open closes it first.
void OpenRecordFile(RecordFile& file, std::string_view name, int record_size);          // existing, read and write
void OpenRecordFileForReading(RecordFile& file, std::string_view name, int record_size);  // existing, read only
// A new file; one of that name is removed first (a read-only one, or one
// that is no regular file, gives code 5).
void CreateRecordFile(RecordFile& file, std::string_view name, int record_size);
void CloseRecordFile(RecordFile& file);

// A short read gives code 100 and keeps the bytes that were read.
void ReadRecord(RecordFile& file, void* record);

// A run of records as they lie in a buffered file's read-ahead buffer:
// `count` records of the file's record size from `bytes` (nullptr when
// none), valid until the next call on the file. The reader has moved past
// them and never looks at them again: they are the caller's to change (the
// packer renumbers a kept record there, so that it is copied once, into the
// new base).
struct RecordRun {
  char* bytes = nullptr;
  int count = 0;
};
// The next whole records read ahead, at most `limit`; the reader moves past
// them. No host call, so it cannot fail: the run is empty when nothing whole
// is read ahead (ReadRecord reads on, or gives code 100 for an incomplete last
// record), or without a buffer.
RecordRun NextRecords(RecordFile& file, int limit);
// The whole records read ahead, as NextRecords gives them, but the reader
// stays before them until PassRecords moves it past the first `count`.
RecordRun RecordsAhead(RecordFile& file);
void PassRecords(RecordFile& file, int count);
// Room in a buffered file's write buffer for whole records that the caller
// puts there itself, one record short of full: PutRecords then counts the
// first `count` of them written, with no host call, so that it cannot fail
// (the record that fills the buffer goes through WriteRecord, which writes
// it out). Empty without a buffer or with records read ahead.
RecordRun RecordRoom(RecordFile& file);
void PutRecords(RecordFile& file, int count);
// As NextRecords, only as far as the records' byte at `offset` is nonzero
// (`set`) or zero (not `set`): one look at one byte per record, for runs of
// records to be passed over.
RecordRun NextRecordsWhere(RecordFile& file, int offset, bool set, int limit);
// A short write gives code 101.
void WriteRecord(RecordFile& file, const void* record);
// True when the position is at or past the file size, so an incomplete last
// record is not the end.
bool EndOfRecords(RecordFile& file);
// Lets an open file move `records` records per host call instead of one:
// reads fetch ahead, and writes wait until the buffer is full or the file is
// closed or synced; a failing write-out gives its code at that step.
void SetRecordBuffer(RecordFile& file, int records);
// Writes out the waiting records of every open file: however the program
// ends, a record file loses nothing it was given.
void WriteOutRecordBuffers();
// Makes the written records durable (fsync).
void SyncRecordFile(RecordFile& file);
// For a new file written from its start on, to be made durable: each
// `bytes` written out go on to the disk at once, without waiting for them,
// so that SyncRecordFile waits for less.
void StartWritebackEvery(RecordFile& file, long long bytes);
// With StartWritebackEvery: all that is written out so far goes on now.
void StartWritebackOfWritten(RecordFile& file);

// Only for tests: no open file with a buffer is known any more (their
// waiting records are dropped with them).
void ResetRecordFilesForTest();
