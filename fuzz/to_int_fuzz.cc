// ToInt over any text, against the rule written out plainly with the C
// library's own conversion for numbers it can hold.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "player/to_int.h"

namespace {

// The rule: leading spaces, one optional sign, "$" and hexadecimal digits or
// decimal digits up to the end; anything else is 0; the low 16 bits count.
// -1 when the digits are too many for strtoull to be the judge.
long Reference(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  std::string digits = text.substr(i);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) {
      return 0;
    }
  }
  if (digits.size() > 15) return -1;
  uint64_t value = std::strtoull(digits.c_str(), nullptr, base);
  auto low = static_cast<uint16_t>(negative ? 0 - value : value);
  return static_cast<int16_t>(low);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int16_t value = ToInt(text);
  long expected = Reference(text);
  if (expected != -1) FUZZ_CHECK(value == expected);
  return 0;
}
