#pragma once
// Record files: fixed-size records with no header; record k starts at byte
// k * record_size. Every read and write goes to the file at once.

#include <string_view>
#include <string>
#include <vector>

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
  std::vector<char> buffer;
  int ahead_pos = 0;
  int ahead_len = 0;
  int waiting = 0;
};

// Opening a file that is open closes it first.
void OpenRecordFile(RecordFile& file, std::string_view name, int record_size);          // existing, read and write
void OpenRecordFileForReading(RecordFile& file, std::string_view name, int record_size);  // existing, read only
void CreateRecordFile(RecordFile& file, std::string_view name, int record_size);        // created, or emptied
void CloseRecordFile(RecordFile& file);

// A short read gives code 100 and keeps the bytes that were read.
void ReadRecord(RecordFile& file, void* record);

// The whole records ahead in the read-ahead buffer of a buffered file, from
// the next one on, as they lie there: reading them makes no host call and
// cannot fail. Valid until the next call on the file.
struct RecordsAhead {
  const char* bytes = nullptr;
  int count = 0;
};
inline RecordsAhead RecordsAheadInBuffer(const RecordFile& file) {
  if (!file.open || file.waiting != 0 || file.record_size <= 0) return {};
  return {file.buffer.data() + file.ahead_pos, (file.ahead_len - file.ahead_pos) / file.record_size};
}
inline bool RecordAheadInBuffer(const RecordFile& file) { return RecordsAheadInBuffer(file).count > 0; }
// How many of the records ahead in the buffer, at most `limit`, have a
// nonzero byte at `offset`, up to the first that has not: one look at one
// byte per record, for runs of records to be passed over.
inline int RecordsAheadWithByteSet(const RecordFile& file, int offset, int limit) {
  RecordsAhead ahead = RecordsAheadInBuffer(file);
  const int end = ahead.count < limit ? ahead.count : limit;
  const char* byte = ahead.bytes + offset;
  int run = 0;
  while (run < end && byte[static_cast<size_t>(run) * static_cast<size_t>(file.record_size)] != 0) ++run;
  return run;
}
// Moves past `count` of the records ahead (at most RecordsAheadInBuffer's).
inline void SkipRecordsInBuffer(RecordFile& file, int count) {
  file.ahead_pos += count * file.record_size;
  file.position += static_cast<long long>(count) * file.record_size;
}
// The next record as it lies in the read-ahead buffer, without a copy, and
// moves past it; null when it is not whole there: ReadRecord it then.
inline const void* NextRecordInBuffer(RecordFile& file) {
  RecordsAhead ahead = RecordsAheadInBuffer(file);
  if (ahead.count == 0) return nullptr;
  SkipRecordsInBuffer(file, 1);
  return ahead.bytes;
}
// A short write gives code 101.
void WriteRecord(RecordFile& file, const void* record);
// The room of the next record at the end of what waits in a buffered file
// (null without a buffer): the caller fills it, then WriteRecordInRoom
// counts it written, as WriteRecord would, so that a record made from
// another costs one copy.
void* NextRecordRoom(RecordFile& file);
void WriteRecordInRoom(RecordFile& file);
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
