/*
 * Holds the help text as one constant and screens the command line. RefuseUsage judges the first
 * argument alone: it either lets the run go on with 0, or writes one line to standard error and
 * hands back the status to exit with.
 */
#include "player/usage.h"

#include <cstddef>

#include "common/host.h"

// The literals join into one string, so each line needs its own \n. The exit status 64 is written
// out here by hand: a change to kUsageStatus must be repeated in this text.
const char kPlayerHelp[] =
    "Usage: qvlplay NAME\n"
    "       qvlplay -h | --help | --version\n"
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
    "0003:OOOO.\" on standard output). After a failure one line on standard\n"
    "error gives its reason.\n"
    "\n"
    "See qvlplay(1).\n";

// "TUNE" gives 0, with or without more arguments; "-x" or no argument gives 64. The argc test
// comes first, so argv[1] is read only when it is there. An empty first argument gives 0 too.
int RefuseUsage(int argc, const char* const* argv) {
  if (argc > 1 && argv[1][0] != '-') return 0;
  static constexpr char kUsage[] = "usage: qvlplay NAME   (plays NAME.MUS; qvlplay --help)\n";
  (void)WriteWhole(2, kUsage);  // the status says it all the same
  return kUsageStatus;
}
