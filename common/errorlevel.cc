#include "common/errorlevel.h"

#include "common/console.h"
#include "common/format.h"
#include "common/language.h"
#include "common/process.h"

namespace {

constexpr int16_t kPrefixLine = 200;
constexpr uint8_t kConfigMissing = 2;

const char* const kMeanings[] = {
    "Normal exit. No error.",
    "Fossil not loaded.",
    "Config file not found.",
    "Lost carrier.",
    "Max password tries reached.",
    "User log-off.",
    "Sysop press alt-h.",
    "Users.qvl file not found.",
    "Modem Command not OK.",
};
constexpr int kMeaningCount = sizeof kMeanings / sizeof kMeanings[0];

const char* Meaning(uint8_t code) {
  return code < kMeaningCount ? kMeanings[code] : "Not defined exit errorlevel.";
}

}  // namespace

// The writes are unchecked: with an error pending only the screen clear shows.
void ErrorlevelExit(uint8_t code) {
  ClearScreen();
  ConsoleWriteLine("Quarvel v0.99");
  ConsoleWriteLine();
  // Code 2 also stands for a missing LANG.QVL, so its prefix is built in.
  if (code == kConfigMissing) {
    ConsoleWrite("Exiting errorlevel: ");
  } else {
    ConsoleWrite(LangLine(kPrefixLine).view());
  }
  BoundedString line(255, IntText(code, 0).view());
  line.Append(' ');
  line.Append(Meaning(code));
  ConsoleWriteLine(line.view());
  ExitProgram(code);
}
