/*
 * Holds the help text of the packer and writes it to standard output, going on after short writes
 * until all of it is out or a write fails.
 */
#include "packer/usage.h"

#include <string_view>

#include "common/host.h"

namespace {

// The adjacent literals join into one string, so each line needs its own \n or it runs into the
// next. The options' descriptions line up by spaces in the text itself, which is written as it
// stands, with no formatting step.
constexpr char kHelp[] =
    "Usage: qvlmsgpack [-q] [-C DIR] [--wait SECONDS] [--backup] [--if-frees SIZE] [--log]\n"
    "       qvlmsgpack [-q] [-C DIR] [--wait SECONDS] [--log] --undo\n"
    "       qvlmsgpack [-C DIR] --check [--all]\n"
    "       qvlmsgpack --help | --version\n"
    "\n"
    "Packs the message base of the board in the working directory: reads MessageDir\n"
    "from CONFIG.QVL, drops every message flagged as deleted from MSGBASE.QVL,\n"
    "renumbers the kept ones, rebuilds MSG.TXT with only their lines and replaces\n"
    "both files.\n"
    "\n"
    "  -q, --quiet       nothing on either stream on success; a failure shows the\n"
    "                    screen and its reason\n"
    "  -C DIR            change to DIR first (the board's working directory)\n"
    "  --wait SECONDS    wait up to SECONDS for a lock another packer or a BBS node\n"
    "                    holds on the board, instead of ending with code 5\n"
    "  --backup          keep the replaced pair as MSGBASE.BAK and MSG.BAK\n"
    "  --undo            put the .BAK pair back; the pair it replaces becomes the\n"
    "                    .BAK pair, so a second --undo redoes\n"
    "  --if-frees SIZE   pack only when it frees at least SIZE (bytes, or with K, M,\n"
    "                    G; or a percentage of the pair's size, as 5%)\n"
    "  --log             a line for the run in the board's activity log (LogPath)\n"
    "  --check           read the same files and change nothing: print what the\n"
    "                    base holds and what a pack would make of it, one\n"
    "                    \"name: value\" line each, then one line per problem found;\n"
    "                    status 3 when there is one\n"
    "  --all             with --check: list every problem\n"
    "Anything else on the command line is refused with status 64.\n"
    "\n"
    "The files keep DOS line ends (CR LF). A name with a drive letter X: needs\n"
    "QVL_DRIVE_X, the host directory standing for that drive.\n"
    "The screen goes to standard error; standard output carries only the fatal\n"
    "I/O report. After a failure one line on standard error gives its reason.\n"
    "\n"
    "Exit status: 0 done; 1 MSGBASE.QVL not found; 2 MSG.TXT not found, or\n"
    "CONFIG.QVL missing; 64 a command line refused; 255 after Ctrl-C, SIGTERM or\n"
    "SIGHUP; otherwise the code of the fatal I/O report (\"Runtime error NNN at\n"
    "0002:SSSS.\").\n"
    "\n"
    "See qvlmsgpack(1).\n";

}  // namespace

// Returns 0 once the whole text is written and 1 when a write fails; part of the help may already
// be out by then.
int WritePackerHelp() {
  // The view's length runs up to the first NUL, so the terminator is not written, and a NUL put
  // inside the text would cut the help there.
  const std::string_view text = kHelp;
  size_t done = 0;
  while (done < text.size()) {
    // Each call offers only what is left: if the first takes 1000 bytes, the next starts at offset
    // 1000.
    long n = host().Write(1, text.data() + done, text.size() - done);
    // A write of 0 bytes ends the loop as a failure too; going on without progress could repeat
    // the same call forever.
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
