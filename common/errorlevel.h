#pragma once
// The errorlevel exit: clear screen, banner, one line naming the code and its
// meaning, status = code. Unchecked writes. The prefix of the line is
// language line 200, but for code 2, whose prefix is built in.

#include <cstdint>

[[noreturn]] void ErrorlevelExit(uint8_t code);
