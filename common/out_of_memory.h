#pragma once
// Running out of memory ends the program as a failing checked step does:
// the exit hooks run, then the fatal I/O report with code 203 (heap
// overflow) at its own location, never an abort or a core dump.

#include "common/io_error.h"

constexpr int kDosHeapOverflow = 203;
// Module 0001 is the common library; its step 0001 the heap.
constexpr IoLocation kOutOfMemoryLocation = 0x0001u << 16 | 0x0001u;

// Installs the handler that a failing allocation (operator new, nothrow
// too) calls. Memory a program can do without is taken with std::malloc,
// which never calls it.
void EndOnOutOfMemory();
