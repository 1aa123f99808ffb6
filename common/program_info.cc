#include "common/program_info.h"

#include <string>
#include <string_view>

#include "common/host.h"

const char* PackageVersion() { return QVL_VERSION; }

namespace {

// The DOS program's own version line, as its screen shows it: the package's
// version is the port's, this one the program's it behaves as.
const char* DosVersionLine(Program program) {
  return program == Program::kPacker ? "QVLMSGPACK V0.5" : "QVL Music Player v0.05";
}

}  // namespace

int AnswerInfoOption(Program program, std::string_view help, int argc, const char* const* argv) {
  if (argc < 2) return kNoInfoOption;
  std::string_view option = argv[1];
  const char* name = program == Program::kPacker ? "qvlmsgpack" : "qvlplay";
  std::string text;
  if (option == "--help" || option == "-h") {
    text = help;
  } else if (option == "--version") {
    text = std::string(name) + " " + PackageVersion() + " (" + DosVersionLine(program) + ")\n";
  } else {
    return kNoInfoOption;
  }
  return WriteWhole(1, text) ? 0 : 1;
}
