#include "common/format.h"

#include <cstdio>

#include "common/host.h"

namespace {

constexpr int kNumberCapacity = 10;

// Zeros up to `width`, then the digits, in a text of capacity 10: the zeros
// come first, so a wide width cuts digits off the end, and a minus sign sits
// after the zeros.
BoundedString Padded(const BoundedString& digits, int16_t width) {
  BoundedString text(kNumberCapacity);
  for (int zeros = width - digits.length(); zeros > 0; --zeros) text.Append('0');
  text.Append(digits.view());
  return text;
}

BoundedString Decimal(long long value) {
  char buffer[24];
  int length = std::snprintf(buffer, sizeof buffer, "%lld", value);
  return BoundedString(kNumberCapacity, std::string_view(buffer, static_cast<size_t>(length)));
}

}  // namespace

BoundedString IntText(int16_t value, int16_t width) { return Padded(Decimal(value), width); }

BoundedString WordText(uint16_t value, int16_t width) { return Padded(Decimal(value), width); }

BoundedString LongText(int32_t value) { return Decimal(value); }

BoundedString TwoDigits(uint16_t value) {
  BoundedString digits = Decimal(value);
  if (digits.length() != 1) return digits;
  BoundedString text(kNumberCapacity, "0");
  text.Append(digits.view());
  return text;
}

BoundedString TimeText() {
  LocalTime now = host().Now();
  BoundedString text;
  text.Append(TwoDigits(static_cast<uint16_t>(now.hour)).view());
  text.Append(':');
  text.Append(TwoDigits(static_cast<uint16_t>(now.minute)).view());
  text.Append(':');
  text.Append(TwoDigits(static_cast<uint16_t>(now.second)).view());
  return text;
}

BoundedString DateText() {
  LocalTime now = host().Now();
  BoundedString text;
  text.Append(TwoDigits(static_cast<uint16_t>(now.month)).view());
  text.Append('/');
  text.Append(TwoDigits(static_cast<uint16_t>(now.day)).view());
  text.Append('/');
  text.Append(TwoDigits(static_cast<uint16_t>(now.year)).view());
  return text;
}
