#include "common/record_file.h"

#include <unistd.h>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"

namespace {

void Open(RecordFile& file, std::string_view name, int record_size, OpenIntent intent) {
  if (file.open) CloseRecordFile(file);
  file.record_size = record_size;
  file.position = 0;
  file.size = 0;
  int fd = OpenDosFile(name, intent);
  if (fd < 0) {
    SetIoError(-fd);
    return;
  }
  long long size = host().Seek(fd, 0, SEEK_END);
  long long start = size < 0 ? size : host().Seek(fd, 0, SEEK_SET);
  if (start < 0) {
    host().Close(fd);
    SetIoError(DosErrorFromErrno(static_cast<int>(-start), HostStep::kSeek));
    return;
  }
  file.fd = fd;
  file.size = size;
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

void CloseRecordFile(RecordFile& file) {
  if (!Ready(file)) return;
  if (int error = host().Close(file.fd)) {
    SetIoError(DosErrorFromErrno(-error, HostStep::kClose));
  }
  file.fd = -1;
  file.open = false;
}

void ReadRecord(RecordFile& file, void* record) {
  if (!Ready(file)) return;
  auto* bytes = static_cast<char*>(record);
  long done = 0;
  while (done < file.record_size) {
    long n = host().Read(file.fd, bytes + done, static_cast<size_t>(file.record_size - done));
    if (n < 0) {
      file.position += done;
      SetIoError(DosErrorFromErrno(static_cast<int>(-n), HostStep::kRead));
      return;
    }
    if (n == 0) break;
    done += n;
  }
  file.position += done;
  if (done < file.record_size) SetIoError(kDosReadPastEnd);
}

void WriteRecord(RecordFile& file, const void* record) {
  if (!Ready(file)) return;
  long n = host().Write(file.fd, record, static_cast<size_t>(file.record_size));
  if (n < 0) {
    SetIoError(DosErrorFromErrno(static_cast<int>(-n), HostStep::kWrite));
    return;
  }
  file.position += n;
  if (file.position > file.size) file.size = file.position;
  if (n < file.record_size) SetIoError(kDosDiskWriteShort);
}

bool EndOfRecords(RecordFile& file) {
  if (!Ready(file)) return true;
  return file.position >= file.size;
}

void SyncRecordFile(RecordFile& file) {
  if (!Ready(file)) return;
  if (int error = host().Sync(file.fd)) SetIoError(DosErrorFromErrno(-error, HostStep::kSync));
}
