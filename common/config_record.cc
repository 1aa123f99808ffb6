/*
 * Holds the process-wide records as raw bytes and decodes fields in place by offset.
 * ReadConfigRecord fills both arrays; the text lookups return views into the record, not copies,
 * so a later reload or reset changes what they show.
 */
#include "common/config_record.h"

#include <cstring>

#include "common/record_file.h"

uint8_t ConfigRecord[kConfigRecordSize];
uint8_t CurrentUserRecord[kCurrentUserRecordSize];
RunStateRecord RunState;

uint8_t RecordU8(const uint8_t* record, int offset) { return record[offset]; }

uint16_t RecordU16(const uint8_t* record, int offset) {
  return static_cast<uint16_t>(record[offset] | record[offset + 1] << 8);
}

int16_t RecordS16(const uint8_t* record, int offset) {
  return static_cast<int16_t>(RecordU16(record, offset));
}

int32_t RecordS32(const uint8_t* record, int offset) {
  // Each byte is widened to unsigned first: as an int, a top byte of 128 or more would shift into
  // the sign bit.
  uint32_t value = static_cast<uint32_t>(record[offset]) |
                   static_cast<uint32_t>(record[offset + 1]) << 8 |
                   static_cast<uint32_t>(record[offset + 2]) << 16 |
                   static_cast<uint32_t>(record[offset + 3]) << 24;
  return static_cast<int32_t>(value);
}

std::string_view RecordText(const uint8_t* record, int offset, int size) {
  int length = record[offset];
  // A 26-byte field has room for 25 characters after its length byte, so a stored 200 yields 25.
  if (length > size - 1) length = size - 1;  // a length byte past the field stops at the field
  return std::string_view(reinterpret_cast<const char*>(record + offset + 1),
                          static_cast<size_t>(length));
}

std::string_view AreaName(int area) {
  if (area < 1 || area > config_field::kAreaCount) return {};
  // Area 100 starts at 1230 + 64 * 99 = 7566 and ends where the user template begins, 7630.
  return RecordText(ConfigRecord, config_field::kAreaNames + config_field::kAreaNameSize * (area - 1),
                    config_field::kAreaNameSize);
}

void ReadConfigRecord() {
  // Read only: a read-only CONFIG.QVL is a perfectly good configuration.
  RecordFile config;
  OpenRecordFileForReading(config, "CONFIG.QVL", kConfigRecordSize);
  ReadRecord(config, ConfigRecord);
  CloseRecordFile(config);
  // Not conditional on the read: after a failure it copies whatever ConfigRecord holds.
  std::memcpy(CurrentUserRecord, ConfigRecord + config_field::kUserTemplate, kCurrentUserRecordSize);
}

void ResetRecordsForTest() {
  std::memset(ConfigRecord, 0, sizeof ConfigRecord);
  std::memset(CurrentUserRecord, 0, sizeof CurrentUserRecord);
  RunState = RunStateRecord();
}
