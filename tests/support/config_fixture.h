#pragma once
// A CONFIG.QVL built field by field for tests.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "tests/support/test_support.h"

// Offset in CONFIG.QVL of a field of the current-user record (the record is
// loaded from the user template inside CONFIG.QVL).
constexpr int InUserTemplate(int user_offset) { return config_field::kUserTemplate + user_offset; }

// A 12473-byte configuration record, zero-filled until fields are set.
// Numbers are stored little-endian; offsets are those of config_field, or
// InUserTemplate(user_field::...) for the current-user fields.
class ConfigFixture {
 public:
  ConfigFixture() : bytes_(kConfigRecordSize, 0) {}

  // A length byte and the text, cut to the `size` - 1 characters the field holds.
  ConfigFixture& SetText(int offset, int size, std::string_view text);
  ConfigFixture& SetU8(int offset, uint8_t value);
  ConfigFixture& SetU16(int offset, uint16_t value);
  ConfigFixture& SetS16(int offset, int16_t value);
  ConfigFixture& SetS32(int offset, int32_t value);
  // Area 1 to 100.
  ConfigFixture& SetAreaName(int area, std::string_view name);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void WriteTo(const std::string& path) const;

 private:
  std::vector<uint8_t> bytes_;
};

// A LANG.QVL whose line n (from 1) is lines[n]; lines not given are empty.
std::string LanguageFile(const std::map<int, std::string>& lines);
