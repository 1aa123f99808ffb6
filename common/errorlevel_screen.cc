/*
 * Draws the final screen piece by piece through the console and then ends the program with the
 * same code it showed.
 */
#include "common/errorlevel_screen.h"

#include "common/console.h"
#include "common/format.h"
#include "common/process.h"

namespace {

// The index is the errorlevel, so the order must stay: entry 3 is "Lost carrier."; codes from 9 up
// get the fallback text.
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

BoundedString BuiltInErrorlevelPrefix() { return BoundedString(255, "Exiting errorlevel: "); }

// The writes are unchecked: with an error pending only the screen clear shows.
void ShowErrorlevelAndExit(uint8_t code, BoundedString (*prefix)()) {
  ClearScreen();
  ConsoleWriteLine("Quarvel v0.99");
  ConsoleWriteLine();
  // Written without a line end, so that the number and meaning follow on the same line.
  ConsoleWrite(prefix().view());
  BoundedString line(255, IntText(code, 0).view());
  line.Append(' ');
  line.Append(Meaning(code));
  ConsoleWriteLine(line.view());
  ExitProgram(code);
}
