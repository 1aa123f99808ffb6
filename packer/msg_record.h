#pragma once
// MsgRecord: one 151-byte record of MSGBASE.QVL, little-endian. The packer
// reads and rewrites only the fields below; every other byte is carried over.

#include <cstdint>

#include "common/record_file.h"

constexpr int kMsgRecordSize = 151;
// MSGBASE.QVL is read, and a new base written, this many records (256 KiB)
// per host call.
constexpr int kMsgRecordsPerBlock = 1736;

namespace msg_field {
constexpr int kNumber = 0;      // s32
constexpr int kDeleted = 139;   // u8: 0 live, anything else deleted
constexpr int kStartLine = 143; // u16: lines of MSG.TXT before this message's text
constexpr int kLineCount = 147; // s16
}  // namespace msg_field

struct MsgRecord {
  uint8_t bytes[kMsgRecordSize] = {};
};

inline uint16_t MsgU16(const MsgRecord& r, int offset) {
  return static_cast<uint16_t>(r.bytes[offset] | r.bytes[offset + 1] << 8);
}

inline void SetMsgU16(MsgRecord& r, int offset, uint16_t value) {
  r.bytes[offset] = static_cast<uint8_t>(value);
  r.bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void SetMsgNumber(MsgRecord& r, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) r.bytes[msg_field::kNumber + i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline bool MsgDeleted(const MsgRecord& r) { return r.bytes[msg_field::kDeleted] != 0; }
// A count of lines before the text cannot be negative: the top bit is the
// count's 16th bit, so texts up to line 65535 are found.
inline uint16_t MsgStartLine(const MsgRecord& r) { return MsgU16(r, msg_field::kStartLine); }
inline void SetMsgStartLine(MsgRecord& r, uint16_t value) { SetMsgU16(r, msg_field::kStartLine, value); }
// Signed: a count with its top bit set is negative and copies nothing.
inline int16_t MsgLineCount(const MsgRecord& r) {
  return static_cast<int16_t>(MsgU16(r, msg_field::kLineCount));
}

// The next record of a base open with a read-ahead buffer: where it lies in
// the buffer when it lies whole there, so that a deleted one (most of a big
// base) is never copied; else read into `scratch`, a failed read leaving its
// code pending for the caller's checked step. Valid until the next read of
// the file, and the caller's to change.
inline MsgRecord& NextMsgRecord(RecordFile& base, MsgRecord& scratch) {
  if (const RecordRun ahead = NextRecords(base, 1); ahead.count == 1) return *reinterpret_cast<MsgRecord*>(ahead.bytes);
  ReadRecord(base, scratch.bytes);
  return scratch;
}
