/*
 * Sets fields in an in-memory configuration record and assembles language files. The number
 * setters all end in SetU8, whose at() throws for an offset outside the record, and each setter
 * returns the fixture so that calls can be chained.
 */
#include "tests/support/config_fixture.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

ConfigFixture& ConfigFixture::SetText(int offset, int size, std::string_view text) {
  // `size` includes the length byte and must be at least 1. Bytes after a shorter text keep what
  // they held.
  size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
  SetU8(offset, static_cast<uint8_t>(length));
  std::copy_n(text.begin(), length, bytes_.begin() + offset + 1);
  return *this;
}

ConfigFixture& ConfigFixture::SetU8(int offset, uint8_t value) {
  bytes_.at(static_cast<size_t>(offset)) = value;
  return *this;
}

// Low byte first: 0x1234 is stored as 34 12.
ConfigFixture& ConfigFixture::SetU16(int offset, uint16_t value) {
  SetU8(offset, static_cast<uint8_t>(value));
  return SetU8(offset + 1, static_cast<uint8_t>(value >> 8));
}

ConfigFixture& ConfigFixture::SetS16(int offset, int16_t value) {
  return SetU16(offset, static_cast<uint16_t>(value));
}

ConfigFixture& ConfigFixture::SetS32(int offset, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  SetU16(offset, static_cast<uint16_t>(bits));
  return SetU16(offset + 2, static_cast<uint16_t>(bits >> 16));
}

ConfigFixture& ConfigFixture::SetAreaName(int area, std::string_view name) {
  // Areas count from 1, so area 3 starts two name sizes in.
  return SetText(config_field::kAreaNames + config_field::kAreaNameSize * (area - 1),
                 config_field::kAreaNameSize, name);
}

void ConfigFixture::WriteTo(const std::string& path) const {
  WriteFile(path, std::string(bytes_.begin(), bytes_.end()));
}

std::string LanguageFile(const std::map<int, std::string>& lines) {
  std::string file;
  // The map is sorted, so its last key is the number of lines written: {2: "x"} gives an empty
  // line, then "x".
  int last = lines.empty() ? 0 : lines.rbegin()->first;
  for (int n = 1; n <= last; ++n) {
    auto it = lines.find(n);
    if (it != lines.end()) file += it->second;
    file += "\r\n";
  }
  return file;
}
