#pragma once
// The configuration record (CONFIG.QVL), the current-user record copied from
// its user template, and the run state: their layout and the reads of their
// fields. Process-wide, zero-filled at start, filled once by
// LoadConfiguration (config.h) and only read afterwards.

#include <cstdint>
#include <string_view>

constexpr int kConfigRecordSize = 12473;
constexpr int kCurrentUserRecordSize = 2985;

// Field offsets in ConfigRecord.
namespace config_field {
constexpr int kTextBB = 0, kTextBBSize = 26;
constexpr int kTextSY = 26, kTextSYSize = 26;
constexpr int kTextSI = 52, kTextSISize = 26;
constexpr int kNumberNO = 78;      // u8
constexpr int kNumberCA = 142;     // s16
constexpr int kLogPath = 148, kLogPathSize = 366;
constexpr int kMessageDir = 514, kMessageDirSize = 195;
constexpr int kNumberBM = 709;     // u16
constexpr int kNumberBP = 741;     // s32
constexpr int kNumberPO = 750;     // u8
constexpr int kNumberML = 751;     // u8
constexpr int kNumberMS = 753;     // u8
constexpr int kCharMP = 754;       // one character
constexpr int kAreaNames = 1230, kAreaNameSize = 64, kAreaCount = 100;  // area a at 1230 + 64 * (a - 1)
constexpr int kUserTemplate = 7630;
}  // namespace config_field

// Field offsets in CurrentUserRecord.
namespace user_field {
constexpr int kTextUN = 2, kTextUNSize = 41;
constexpr int kTextUA = 43, kTextUASize = 41;
constexpr int kTextUP = 84, kTextUPSize = 21;
constexpr int kTextUG = 105, kTextUGSize = 42;
constexpr int kNumberUO = 147;     // u8
constexpr int kNumberUS = 148;     // u8
constexpr int kNumberUC = 149;     // u16
constexpr int kCurrentArea = 151;  // u8, 1 to 100
constexpr int kNumberDL = 155;     // s32
constexpr int kNumberTO = 161;     // s16
constexpr int kDateUB = 168;       // u16 at 168, 170, 172
constexpr int kDateLD = 192;       // s16 at 192, 194, 196
constexpr int kTimeLT = 198;       // s16 at 198, 200
constexpr int kAreaCountUU = 764;  // u8 at 764 + a
constexpr int kAreaCountUD = 864;  // u8 at 864 + a
constexpr int kAreaSumKU = 1761;   // s32 at 1761 + 4 * a
constexpr int kAreaSumKD = 2161;   // s32 at 2161 + 4 * a
}  // namespace user_field

struct RunStateRecord {
  uint16_t number_sp = 0;
  int16_t number_tl = 0;
};

extern uint8_t ConfigRecord[kConfigRecordSize];
extern uint8_t CurrentUserRecord[kCurrentUserRecordSize];
extern RunStateRecord RunState;

// Little-endian reads from a record.
uint8_t RecordU8(const uint8_t* record, int offset);
uint16_t RecordU16(const uint8_t* record, int offset);
int16_t RecordS16(const uint8_t* record, int offset);
int32_t RecordS32(const uint8_t* record, int offset);
// A length-prefixed text field of `size` bytes: taken by its length byte,
// never past the field.
std::string_view RecordText(const uint8_t* record, int offset, int size);

// Name of area a (1 to 100); empty for an undefined area or one out of range.
std::string_view AreaName(int area);

// Reads the first record of an existing CONFIG.QVL into ConfigRecord and
// copies its user template into CurrentUserRecord. Unchecked: a failure
// stays pending for the caller's next checked step.
void ReadConfigRecord();

// Only for tests.
void ResetRecordsForTest();
