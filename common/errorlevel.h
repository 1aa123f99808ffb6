#pragma once
// The errorlevel exit: clear screen, banner, one line naming the code and its
// meaning, status = code. Unchecked writes.

#include <cstdint>

[[noreturn]] void ErrorlevelExit(uint8_t code);
