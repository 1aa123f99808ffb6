// CONFIG.QVL of any bytes and any length loaded, then every line of a LANG.QVL
// of any bytes fetched and its pipe-code macros expanded from the loaded
// records; the expansion is cut at its capacity however the macros grow.
//
// Input: bytes 0-1 (little-endian) the length of CONFIG.QVL, which follows;
// the rest is LANG.QVL.

#include <cstdint>
#include <string>

#include "common/config.h"
#include "common/config_record.h"
#include "common/io_error.h"
#include "common/language.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  EnterScratchDirectory();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t config_length = std::min<size_t>(static_cast<size_t>(data[0] | data[1] << 8), rest.size());
  const std::string_view language = rest.substr(config_length);
  WriteScratchFile("CONFIG.QVL", rest.substr(0, config_length));
  WriteScratchFile("LANG.QVL", language);

  ResetIoErrorForTest();
  ResetRecordsForTest();
  LoadConfiguration();
  // Past the last line too: those are empty.
  const int lines = static_cast<int>(std::min<size_t>(ReferenceLines(language).size() + 2, 120));
  for (int n = 1; n <= lines; ++n) {
    BoundedString line = LangLine(static_cast<int16_t>(n));
    FUZZ_CHECK(line.length() <= kExpansionCapacity);
  }
  BoundedString direct = ExpandMacros(language.substr(0, 255));
  FUZZ_CHECK(direct.length() <= kExpansionCapacity);
  return 0;
}
