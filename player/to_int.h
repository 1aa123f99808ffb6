#pragma once
// Numbers of a tune line: a frequency or duration window read as a signed
// 16-bit value.

#include <cstdint>
#include <string_view>

// Leading spaces (0x20 only), one optional sign, then "$" and hexadecimal
// digits of either case, or decimal digits, up to the end of the text. Any
// other text (a trailing space, a tab, a lone sign or "$", nothing at all)
// is 0. The result is the number's low 16 bits, as a signed value.
int16_t ToInt(std::string_view text);
