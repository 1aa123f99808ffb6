// The DOS name mapping over any name, on a small directory tree and a mapped
// drive: resolving never fails but with a DOS code, and a resolved name lies
// in the directory it reports ("." for the working directory); the pattern match over any pattern and name.
//
// Input: the name; for the pattern match, the part before the first NUL is
// the pattern and the rest the name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/dos_name.h"
#include "fuzz/fuzz_support.h"

namespace {

void LayTree() {
  const std::string& dir = ScratchDirectory();
  for (const char* sub : {"MSGS", "Sub Dir", "a.b.c"}) mkdir((dir + "/" + sub).c_str(), 0755);
  for (const char* file : {"MSGS/MSGBASE.QVL", "MSGS/msg.txt", "Sub Dir/Tune.Mus", "CONFIG.QVL", "\xc3\xa9t\xc3\xa9.TXT"}) {
    WriteScratchFile(file, "x");
  }
  setenv("QVL_DRIVE_C", dir.c_str(), 1);
  setenv("QVL_DRIVE_D", (dir + "/MSGS").c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool laid = false;
  if (!laid) {
    EnterScratchDirectory();
    LayTree();
    laid = true;
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Names that leave the scratch tree would list the host's own directories.
  if (!input.empty() && (input[0] == '\\' || input[0] == '/')) return 0;
  HostPath resolved = ResolveDosName(input);
  FUZZ_CHECK(resolved.error >= 0);
  if (resolved.error == 0 && resolved.last.empty()) {
    FUZZ_CHECK(resolved.path == resolved.dir || resolved.path.empty());  // a drive or directory alone
  } else if (resolved.error == 0) {
    size_t slash = resolved.path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : resolved.path.substr(0, slash == 0 ? 1 : slash);
    FUZZ_CHECK(parent == resolved.dir);
  }
  size_t split = input.find('\0');
  if (split != std::string::npos) {
    MatchesDosPattern(std::string_view(input).substr(0, split), std::string_view(input).substr(split + 1));
  } else {
    MatchesDosPattern(input, "MSGBASE.QVL");
  }
  return 0;
}
