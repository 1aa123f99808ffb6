#pragma once
// Numbers, the time and the date as the system's texts.

#include <cstdint>

#include "common/bounded_string.h"

// Decimal, zero-padded on the left to `width` (the zeros go before a minus sign). Capacity 10.
BoundedString IntText(int16_t value, int16_t width);
BoundedString WordText(uint16_t value, int16_t width);
// Decimal with no leading zeros, cut to 10 characters.
BoundedString LongText(int32_t value);
// A zero in front of a one-character result.
BoundedString TwoDigits(uint16_t value);
// "HH:MM:SS" of the host clock.
BoundedString TimeText();
// "MM/DD/YYYY" of the host clock.
BoundedString DateText();
