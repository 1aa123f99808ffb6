#pragma once
// What the fuzz targets share: a private working directory made once per
// process, where each input becomes a file the library opens by its DOS name,
// the line rules' reference (tests/support/line_rules.h), and a check
// that stops the run (a crash for the fuzzer) when a reader disagrees.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/line_rules.h"

// Installs the real host, makes the directory and enters it; later calls do
// nothing.
void EnterScratchDirectory();
const std::string& ScratchDirectory();

// Writes `bytes` to `name` in the scratch directory, replacing it.
void WriteScratchFile(const std::string& name, std::string_view bytes);


[[noreturn]] void CheckFailed(const char* what, const char* file, int line);
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) CheckFailed(#condition, __FILE__, __LINE__); \
  } while (0)
