#include "common/program_info.h"

#include <string>
#include <string_view>

#include "common/host.h"

namespace {

constexpr const char* kPlayerHelp =
    "Usage: qvlplay NAME\n"
    "       qvlplay --help | --version\n"
    "\n"
    "Plays the tune NAME.MUS: NAME is given without \".MUS\", \"\\\" separates\n"
    "directories and names are found without regard to case. Further arguments are\n"
    "ignored. The tune is a text file with DOS line ends (CR LF).\n"
    "\n"
    "QVL_SOUND picks where the tones go:\n"
    "  auto, unset     the PC speaker, else ALSA's default device, else no sound\n"
    "  speaker[:PATH]  the PC-speaker input device (write access needed)\n"
    "  alsa[:DEVICE]   an ALSA PCM device (\"default\", \"plughw:0\", ...)\n"
    "  wav:PATH        a 16-bit mono WAV file, rendered as fast as the machine goes\n"
    "  none            no sound; the tune keeps its time\n"
    "A device named explicitly that cannot be opened, or a value naming none of\n"
    "these, ends the player with the fatal I/O report at 0003:0035.\n"
    "\n"
    "Exit status: 0 played; 2 the tune not found; 64 no NAME, or a first argument\n"
    "starting with \"-\" that is no option; 255 after Ctrl-C, SIGTERM or SIGHUP;\n"
    "otherwise the code of the fatal I/O report (\"Runtime error NNN at\n"
    "0003:OOOO.\" on standard output).\n"
    "\n"
    "See qvlplay(1).\n";

}  // namespace

const char* PackageVersion() { return QVL_VERSION; }

namespace {

// The DOS program's own version line, as its screen shows it: the package's
// version is the port's, this one the program's it behaves as.
const char* DosVersionLine(Program program) {
  return program == Program::kPacker ? "QVLMSGPACK V0.5" : "QVL Music Player v0.05";
}

}  // namespace

int AnswerInfoOption(Program program, int argc, const char* const* argv) {
  if (argc < 2) return kNoInfoOption;
  std::string_view option = argv[1];
  const char* name = program == Program::kPacker ? "qvlmsgpack" : "qvlplay";
  std::string text;
  if (option == "--help") {
    if (program == Program::kPacker) return kNoInfoOption;  // the packer answers it itself (packer/usage.h)
    text = kPlayerHelp;
  } else if (option == "--version") {
    text = std::string(name) + " " + PackageVersion() + " (" + DosVersionLine(program) + ")\n";
  } else {
    return kNoInfoOption;
  }
  size_t done = 0;
  while (done < text.size()) {
    long n = host().Write(1, text.data() + done, text.size() - done);
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
