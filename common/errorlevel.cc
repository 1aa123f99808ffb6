#include "common/errorlevel.h"

#include "common/errorlevel_screen.h"
#include "common/language.h"

namespace {
constexpr int16_t kPrefixLine = 200;
constexpr uint8_t kConfigMissing = 2;
}  // namespace

void ErrorlevelExit(uint8_t code) {
  // Code 2 also stands for a missing LANG.QVL, so its prefix is built in.
  if (code == kConfigMissing) ShowErrorlevelAndExit(code, BuiltInErrorlevelPrefix);
  ShowErrorlevelAndExit(code, [] { return LangLine(kPrefixLine); });
}
