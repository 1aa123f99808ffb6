/*
 * Moves fixed-size records between callers and an open file, directly or through one buffer that
 * serves reading and writing in turn. A read first writes out the waiting records, and a write
 * first gives up what was read ahead and seeks back, so the two kinds do not share the buffer. The
 * position is kept as the caller sees it, which differs from the host's while either kind is in
 * the buffer. Buffered files are also listed in one shared vector, which an exit hook walks to
 * write out what still waits.
 */
#include "common/record_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"
#include "common/process.h"

namespace {

// The open files with a buffer, however many, for WriteOutRecordBuffers.
std::vector<RecordFile*>& BufferedFiles() {
  static std::vector<RecordFile*> files;
  return files;
}

void Track(RecordFile* file, bool tracked) {
  std::vector<RecordFile*>& files = BufferedFiles();
  // Taken out first even when it is to be listed, so that a file given a buffer twice is in the
  // list once.
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
  if (!tracked) return;
  files.push_back(file);
  // However the program ends, a record file loses nothing it was given.
  AddExitHook(WriteOutRecordBuffers);
}

void WriteOutWaiting(RecordFile& file) {
  WriteOut(file.fd, file.buffer.get(), file.waiting, file.path);
  file.waiting = 0;
  WrittenOut(file.writeback, file.fd, file.position);
}

// Gives up what was read ahead: the host's position goes back to the file's.
void DropReadAhead(RecordFile& file) {
  // With all that was read ahead used up, the host's position already equals the file's and no
  // seek is needed. With 512 bytes fetched and 128 used, the host stands 384 bytes too far.
  if (file.ahead_pos == file.ahead_len) return;
  file.ahead_pos = file.ahead_len = 0;
  FailedHostCall(host().Seek(file.fd, file.position, SEEK_SET), HostStep::kSeek, file.path);
}

void Open(RecordFile& file, std::string_view name, int record_size, OpenIntent intent) {
  if (file.open) CloseRecordFile(file);
  file.record_size = record_size;
  file.position = 0;
  file.size = 0;
  file.buffer.reset();
  file.buffer_size = 0;
  file.ahead_pos = file.ahead_len = file.waiting = 0;
  file.writeback = Writeback();
  Track(&file, false);
  OpenedFile opened = OpenDosFile(name, intent);
  file.path = opened.path;
  if (opened.error) {
    SetIoError(opened.error, std::move(opened.reason));
    return;
  }
  // Its size is the one the open looked at: no seek to the end and back.
  file.fd = opened.fd;
  file.size = opened.size;
  file.open = true;
}

bool Ready(const RecordFile& file) {
  if (file.open) return true;
  SetIoError(kDosFileNotOpen);
  return false;
}

}  // namespace

void OpenRecordFile(RecordFile& file, std::string_view name, int record_size) {
  Open(file, name, record_size, OpenIntent::kReadWrite);
}

void OpenRecordFileForReading(RecordFile& file, std::string_view name, int record_size) {
  Open(file, name, record_size, OpenIntent::kRead);
}

void CreateRecordFile(RecordFile& file, std::string_view name, int record_size) {
  Open(file, name, record_size, OpenIntent::kCreateReadWrite);
}

void SetRecordBuffer(RecordFile& file, int records) {
  if (!Ready(file) || records < 1) return;
  // The old buffer has to be emptied before it is replaced: waiting records would be lost with it,
  // and the host would stay past records that were not yet read.
  WriteOutWaiting(file);
  DropReadAhead(file);
  file.buffer_size = records * file.record_size;
  file.buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(file.buffer_size));
  Track(&file, true);
}

// The list holds plain pointers, so a file must leave it before its memory goes. Writing out and
// closing are left to CloseRecordFile.
RecordFile::~RecordFile() { Track(this, false); }

void WriteOutRecordBuffers() {
  for (RecordFile* file : BufferedFiles()) {
    if (file && file->open) WriteOutWaiting(*file);
  }
}

void CloseRecordFile(RecordFile& file) {
  if (!Ready(file)) return;
  WriteOutWaiting(file);
  Track(&file, false);
  FailedHostCall(host().Close(file.fd), HostStep::kClose, file.path);
  file.fd = -1;
  file.open = false;
}

void ReadRecord(RecordFile& file, void* record) {
  if (!Ready(file)) return;
  if (RecordRun ahead = NextRecords(file, 1); ahead.count == 1) {
    std::memcpy(record, ahead.bytes, static_cast<size_t>(file.record_size));
    return;
  }
  WriteOutWaiting(file);
  auto* bytes = static_cast<char*>(record);
  long done = 0;
  if (!file.buffer) {
    long n = ReadFully(file.fd, bytes, static_cast<size_t>(file.record_size));
    if (FailedHostCall(n, HostStep::kRead, file.path)) return;
    done = n;
  } else {
    // Puts a record together across refills: with 128-byte records and 44 bytes left ahead, the
    // first pass copies 44, the buffer is refilled, and the second copies the remaining 84.
    while (done < file.record_size) {
      if (file.ahead_pos == file.ahead_len) {
        long n = ReadFully(file.fd, file.buffer.get(), static_cast<size_t>(file.buffer_size));
        file.ahead_pos = 0;
        file.ahead_len = n > 0 ? static_cast<int>(n) : 0;
        if (FailedHostCall(n, HostStep::kRead, file.path)) {
          file.position += done;
          return;
        }
        if (n == 0) break;
      }
      long n = std::min<long>(file.record_size - done, file.ahead_len - file.ahead_pos);
      std::memcpy(bytes + done, file.buffer.get() + file.ahead_pos, static_cast<size_t>(n));
      file.ahead_pos += static_cast<int>(n);
      done += n;
    }
  }
  file.position += done;
  if (done < file.record_size) {
    SetIoError(kDosReadPastEnd, {.path = PathFromRoot(file.path), .what = DosCodeText(kDosReadPastEnd), .doing = {}});
  }
}

RecordRun RecordsAhead(RecordFile& file) {
  if (!file.open || !file.buffer || file.waiting != 0 || file.record_size <= 0) return {};
  // Rounds down: 300 bytes ahead with 128-byte records give 2 whole ones, and the 44 left over are
  // for ReadRecord to finish.
  const int whole = (file.ahead_len - file.ahead_pos) / file.record_size;
  if (whole <= 0) return {};  // an empty run has no bytes
  return {file.buffer.get() + file.ahead_pos, whole};
}

void PassRecords(RecordFile& file, int count) {
  file.ahead_pos += count * file.record_size;
  file.position += static_cast<long long>(count) * file.record_size;
}

RecordRun NextRecords(RecordFile& file, int limit) {
  RecordRun run = RecordsAhead(file);
  run.count = std::min(run.count, limit);
  if (run.count <= 0) return {};
  PassRecords(file, run.count);
  return run;
}

RecordRun RecordRoom(RecordFile& file) {
  if (!file.open || !file.buffer || file.ahead_pos != file.ahead_len || file.record_size <= 0) return {};
  // One record is held back so that PutRecords does not fill the buffer, since a full one has to
  // be written out. A 512-byte buffer with 128 bytes waiting and 128-byte records has room for 384
  // / 128 - 1 = 2.
  const int room = (file.buffer_size - file.waiting) / file.record_size - 1;
  if (room <= 0) return {};
  return {file.buffer.get() + file.waiting, room};
}

void PutRecords(RecordFile& file, int count) {
  file.waiting += count * file.record_size;
  file.position += static_cast<long long>(count) * file.record_size;
  if (file.position > file.size) file.size = file.position;
}

RecordRun NextRecordsWhere(RecordFile& file, int offset, bool set, int limit) {
  const RecordRun ahead = RecordsAhead(file);
  if (ahead.count <= 0) return {};
  const int end = std::min(ahead.count, limit);
  const char* byte = ahead.bytes + offset;
  const auto step = static_cast<size_t>(file.record_size);
  // With leading bytes 1, 1, 0, 1 and set true the count stops at 2: the run ends at the first
  // record that differs, even if later ones match.
  int count = 0;
  while (count < end && (byte[static_cast<size_t>(count) * step] != 0) == set) ++count;
  return NextRecords(file, count);
}

void WriteRecord(RecordFile& file, const void* record) {
  if (!Ready(file)) return;
  if (file.buffer) {
    // Waiting records are about to take the buffer's place from its start, so what was read ahead
    // goes first, and the seek makes the later write-out land at the file's position.
    DropReadAhead(file);
    std::memcpy(file.buffer.get() + file.waiting, record, static_cast<size_t>(file.record_size));
    file.waiting += file.record_size;
    file.position += file.record_size;
    if (file.position > file.size) file.size = file.position;
    // waiting grows by whole records and the buffer holds a whole number of them, so the two meet
    // exactly.
    if (file.waiting == file.buffer_size) WriteOutWaiting(file);
    return;
  }
  long n = host().Write(file.fd, record, static_cast<size_t>(file.record_size));
  if (FailedHostCall(n, HostStep::kWrite, file.path)) return;
  file.position += n;
  if (file.position > file.size) file.size = file.position;
  if (n < file.record_size) SetIoError(kDosDiskWriteShort, HostFailure(file.path, n));
}

bool EndOfRecords(RecordFile& file) {
  if (!Ready(file)) return true;
  return file.position >= file.size;
}

void SyncRecordFile(RecordFile& file) {
  if (!Ready(file)) return;
  WriteOutWaiting(file);
  FailedHostCall(host().Sync(file.fd), HostStep::kSync, file.path);
}

void StartWritebackEvery(RecordFile& file, long long bytes) {
  if (file.open) file.writeback.every = bytes;
}

void StartWritebackOfWritten(RecordFile& file) {
  // The position less the waiting bytes is how far the data has been handed to the host.
  if (file.open && file.writeback.every > 0) StartWriteback(file.writeback, file.fd, file.position - file.waiting);
}

void ResetRecordFilesForTest() { BufferedFiles().clear(); }
