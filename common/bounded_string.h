#pragma once
// BoundedString: a length byte and up to 255 one-byte characters, with a
// capacity fixed per variable. Assigning or appending past the capacity keeps
// the first `capacity` characters.

#include <cstdint>
#include <string>
#include <string_view>

class BoundedString {
 public:
  explicit BoundedString(int capacity = 255);
  BoundedString(int capacity, std::string_view text);

  void Assign(std::string_view text);
  void Append(std::string_view text);
  void Append(char c);
  void Clear() { length_ = 0; }

  std::string_view view() const { return std::string_view(chars_, length_); }
  std::string str() const { return std::string(view()); }
  int length() const { return length_; }
  int capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }
  // Characters count from 0 here; the old code counted from 1.
  char operator[](int i) const { return chars_[i]; }

 private:
  uint8_t capacity_;
  uint8_t length_ = 0;
  char chars_[255];
};
