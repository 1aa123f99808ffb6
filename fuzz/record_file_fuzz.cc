// The record reader and writer over a file of any bytes: every whole record
// read back as it lies in the file, code 100 for an incomplete last one, and
// the records written out again through a buffer of any size, byte for byte.
//
// Input: byte 0 the record size, byte 1 the records per buffer (0: none),
// the rest the file.

#include <cstdint>
#include <string>
#include <vector>

#include "common/io_error.h"
#include "common/record_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  EnterScratchDirectory();
  const int record_size = 1 + data[0] % 255;
  const int buffered = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  WriteScratchFile("IN.DAT", bytes);
  const size_t whole = bytes.size() / static_cast<size_t>(record_size);

  ResetIoErrorForTest();
  RecordFile in, out;
  OpenRecordFileForReading(in, "IN.DAT", record_size);
  CreateRecordFile(out, "OUT.DAT", record_size);
  if (buffered) {
    SetRecordBuffer(in, buffered);
    SetRecordBuffer(out, 1 + buffered / 2);
  }
  FUZZ_CHECK(PendingIoError() == 0);

  std::vector<char> record(static_cast<size_t>(record_size));
  size_t read = 0;
  while (!EndOfRecords(in)) {
    ReadRecord(in, record.data());
    if (read == whole) {  // the incomplete last record
      FUZZ_CHECK(PendingIoError() == 100);
      size_t rest = bytes.size() - whole * static_cast<size_t>(record_size);
      FUZZ_CHECK(std::string_view(record.data(), rest) == bytes.substr(whole * static_cast<size_t>(record_size)));
      break;
    }
    FUZZ_CHECK(PendingIoError() == 0);
    FUZZ_CHECK(std::string_view(record.data(), record.size()) ==
               bytes.substr(read * static_cast<size_t>(record_size), static_cast<size_t>(record_size)));
    WriteRecord(out, record.data());
    FUZZ_CHECK(PendingIoError() == 0);
    ++read;
  }
  FUZZ_CHECK(read == whole);
  CloseRecordFile(in);
  CloseRecordFile(out);

  ResetIoErrorForTest();
  RecordFile check;
  OpenRecordFileForReading(check, "OUT.DAT", 1);
  std::string written;
  char byte;
  while (!EndOfRecords(check)) {
    ReadRecord(check, &byte);
    written += byte;
  }
  FUZZ_CHECK(PendingIoError() == 0);
  CloseRecordFile(check);
  FUZZ_CHECK(written == bytes.substr(0, whole * static_cast<size_t>(record_size)));
  return 0;
}
