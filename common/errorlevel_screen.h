#pragma once
// The errorlevel screen and exit, below the language lines: clear screen,
// banner, the prefix, one line naming the code and its meaning, status =
// code. Unchecked writes. ErrorlevelExit (errorlevel.h) picks the prefix.

#include <cstdint>

#include "common/bounded_string.h"

// What code 2 shows before its number: it never consults LANG.QVL, which
// may be the very file that is missing.
BoundedString BuiltInErrorlevelPrefix();

// `prefix` is asked for after the banner shows: fetching it may itself end
// the program (a missing LANG.QVL), with its own screen.
[[noreturn]] void ShowErrorlevelAndExit(uint8_t code, BoundedString (*prefix)());
