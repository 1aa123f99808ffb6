/*
 * Text enters through the two Appends, which drop whatever exceeds the room left, so length_ never
 * passes capacity_.
 */
#include "common/bounded_string.h"

#include <algorithm>
#include <cstring>

// Clamped before narrowing to a byte: 300 becomes 255, where the cast alone would give 44.
BoundedString::BoundedString(int capacity)
    : capacity_(static_cast<uint8_t>(std::clamp(capacity, 1, 255))) {}

BoundedString::BoundedString(int capacity, std::string_view text) : BoundedString(capacity) {
  Assign(text);
}

void BoundedString::Assign(std::string_view text) {
  length_ = 0;
  Append(text);
}

void BoundedString::Append(std::string_view text) {
  size_t room = capacity_ - length_;
  size_t n = std::min(room, text.size());
  if (n == 0) return;  // an empty view may have no data pointer at all
  std::memcpy(chars_ + length_, text.data(), n);
  length_ = static_cast<uint8_t>(length_ + n);
}

void BoundedString::Append(char c) {
  if (length_ < capacity_) chars_[length_++] = c;
}
