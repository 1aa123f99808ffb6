/*
 * Turns numbered lines of LANG.QVL into text for display, replacing pipe codes with values from
 * the config record, the current user's record and the run state. LangLine calls LangLineIfThere,
 * which reads the raw line and passes it to ExpandMacros; that finds each code in a table and
 * appends what its function returns. One code fetches another language line, so this path can
 * re-enter itself, and a file-wide flag stops it after one level.
 */
#include "common/language.h"

#include "common/config_record.h"
#include "common/errorlevel_screen.h"
#include "common/file_ops.h"
#include "common/format.h"
#include "common/text_file.h"

namespace {

using namespace config_field;
using namespace user_field;

constexpr int kInputCapacity = 255;
constexpr int kFirstUserOptionLine = 50;  // "|UO" shows line 50 + NumberUO

// "|UO" always fetches the same line, so a line holding "|UO" would fetch
// itself for ever: inside a "|UO" expansion a further "|UO" yields nothing.
bool inside_user_option = false;

const uint8_t* const config = ConfigRecord;
const uint8_t* const user = CurrentUserRecord;

BoundedString Text(std::string_view value) { return BoundedString(255, value); }

// Byte fields are widened unsigned before IntText.
BoundedString Byte(const uint8_t* record, int offset) { return IntText(RecordU8(record, offset), 0); }

// Counters of the defined areas only, summed in 16 bits.
BoundedString AreaCountSum(int base) {
  // A counter byte adds at most 255, so 128 areas reach 32640 at most; a sum of 32768 or more
  // would print negative after the int16_t cast.
  uint16_t sum = 0;
  for (int area = 1; area <= kAreaCount; ++area) {
    if (!AreaName(area).empty()) sum = static_cast<uint16_t>(sum + RecordU8(user, base + area));
  }
  return IntText(static_cast<int16_t>(sum), 0);
}

// Byte totals of the defined areas, summed in 32 bits, as kilobytes rounded toward zero.
BoundedString AreaKilobytes(int base) {
  // Unsigned, because a signed total that overflowed would be undefined behaviour, while this one
  // wraps.
  uint32_t sum = 0;
  for (int area = 1; area <= kAreaCount; ++area) {
    // Areas count from 1 and each total takes four bytes, so area 1 is at base + 4.
    if (!AreaName(area).empty()) sum += static_cast<uint32_t>(RecordS32(user, base + 4 * area));
  }
  // The cast must come before the division: a sum of -2047 gives -1, where an unsigned division
  // would give a huge number.
  return LongText(static_cast<int32_t>(sum) / 1024);
}

BoundedString Joined(std::initializer_list<BoundedString> parts, char separator) {
  BoundedString text;
  for (const BoundedString& part : parts) {
    if (!text.empty()) text.Append(separator);
    text.Append(part.view());
  }
  return text;
}

BoundedString UserOption() {
  if (inside_user_option) return BoundedString();
  inside_user_option = true;
  BoundedString line = LangLine(static_cast<int16_t>(kFirstUserOptionLine + RecordU8(user, kNumberUO)));
  inside_user_option = false;
  return line;
}

struct Macro {
  std::string_view code;
  BoundedString (*value)();
};

// Values are read when the code is expanded, never cached.
const Macro kMacros[] = {
    {"|BB", [] { return Text(RecordText(config, kTextBB, kTextBBSize)); }},
    {"|SY", [] { return Text(RecordText(config, kTextSY, kTextSYSize)); }},
    {"|SI", [] { return Text(RecordText(config, kTextSI, kTextSISize)); }},
    {"|CA", [] { return IntText(RecordS16(config, kNumberCA), 0); }},
    {"|NO", [] { return Byte(config, kNumberNO); }},
    {"|CN", [] { return Text(AreaName(RecordU8(user, kCurrentArea))); }},
    {"|C#", [] { return Byte(user, kCurrentArea); }},
    {"|CD", [] { return DateText(); }},
    {"|CT", [] { return TimeText(); }},
    {"|BP", [] { return LongText(RecordS32(config, kNumberBP)); }},
    {"|SP", [] { return WordText(RunState.number_sp, 0); }},
    {"|PO", [] { return Byte(config, kNumberPO); }},
    {"|MP", [] { return Text(std::string_view(reinterpret_cast<const char*>(config + kCharMP), 1)); }},
    {"|MS", [] { return Byte(config, kNumberMS); }},
    {"|ML", [] { return Byte(config, kNumberML); }},
    {"|BM", [] { return WordText(RecordU16(config, kNumberBM), 0); }},
    {"|UN", [] { return Text(RecordText(user, kTextUN, kTextUNSize)); }},
    {"|UA", [] { return Text(RecordText(user, kTextUA, kTextUASize)); }},
    {"|UG", [] { return Text(RecordText(user, kTextUG, kTextUGSize)); }},
    {"|US", [] { return Byte(user, kNumberUS); }},
    {"|UC", [] { return WordText(RecordU16(user, kNumberUC), 0); }},
    {"|UP", [] { return Text(RecordText(user, kTextUP, kTextUPSize)); }},
    {"|UO", UserOption},
    // Stored as year, month, day; shown month/day/year.
    {"|UB", [] {
       return Joined({WordText(RecordU16(user, kDateUB + 2), 2), WordText(RecordU16(user, kDateUB + 4), 2),
                      WordText(RecordU16(user, kDateUB), 2)}, '/');
     }},
    {"|UU", [] { return AreaCountSum(kAreaCountUU); }},
    {"|UD", [] { return AreaCountSum(kAreaCountUD); }},
    {"|KU", [] { return AreaKilobytes(kAreaSumKU); }},
    {"|KD", [] { return AreaKilobytes(kAreaSumKD); }},
    {"|DL", [] { return LongText(RecordS32(user, kNumberDL)); }},
    {"|LD", [] {
       return Joined({IntText(RecordS16(user, kDateLD + 2), 0), IntText(RecordS16(user, kDateLD + 4), 0),
                      IntText(RecordS16(user, kDateLD), 0)}, '/');
     }},
    {"|LT", [] {
       return Joined({IntText(RecordS16(user, kTimeLT), 0), IntText(RecordS16(user, kTimeLT + 2), 0)}, ':');
     }},
    {"|TO", [] { return IntText(RecordS16(user, kNumberTO), 0); }},
    {"|TL", [] { return IntText(RunState.number_tl, 0); }},
};

// The match is exact, case included; null means the pipe is ordinary text.
const Macro* FindMacro(std::string_view code) {
  for (const Macro& macro : kMacros) {
    if (macro.code == code) return &macro;
  }
  return nullptr;
}

}  // namespace

BoundedString LangLine(int16_t n) {
  BoundedString line(kExpansionCapacity);
  if (!LangLineIfThere(n, &line)) ShowErrorlevelAndExit(2, BuiltInErrorlevelPrefix);
  return line;
}

bool LangLineIfThere(int16_t n, BoundedString* expanded) {
  if (!FileExists("LANG.QVL")) return false;
  TextFile file;
  BoundedString line(kLanguageLineCapacity);
  OpenTextRead(file, "LANG.QVL");
  // Each read replaces the last, so n = 3 leaves the third line; with n below 1 nothing is read
  // and the result is empty, yet still true.
  for (int k = 1; k <= n; ++k) ReadLine(file, line);
  // Closed before expansion, since "|UO" opens LANG.QVL again.
  CloseText(file);
  *expanded = ExpandMacros(line.view());
  return true;
}

// One pass from left to right: inserted values are not scanned again, so a "^" or a pipe code
// inside a user's text field comes out as it stands.
BoundedString ExpandMacros(std::string_view text) {
  BoundedString input(kInputCapacity, text);
  std::string_view in = input.view();
  BoundedString out(kExpansionCapacity);
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '^') {
      out.Append("\r\n");
      i += 1;
      continue;
    }
    // A code needs three characters, so "|U" at the very end is copied as plain text.
    if (in[i] == '|' && i + 2 < in.size()) {
      std::string_view code = in.substr(i, 3);
      if (const Macro* macro = FindMacro(code)) {
        out.Append(macro->value().view());
        i += 3;
        continue;
      }
    }
    // A plain character, or a pipe that starts no macro: "|D0" to "|D9" and
    // "|DA" to "|DJ" go through so, for the door screens that show the text.
    out.Append(in[i]);
    // Moving on by one keeps a code that follows a stray pipe: in "||UN" the first pipe is copied,
    // then "|UN" is expanded.
    i += 1;
  }
  return out;
}

// UserOption clears the flag only once LangLine returns; left set, it would make every later "|UO"
// yield nothing.
void ResetLanguageForTest() { inside_user_option = false; }
