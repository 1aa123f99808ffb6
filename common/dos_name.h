#pragma once
// How a DOS file name reaches the host file system: the 79-byte cut, a drive
// letter through QVL_DRIVE_<X>, `\` as separator, each component matched
// without regard to case when the exact spelling is absent, and code page 437
// bytes as UTF-8.

#include <string>
#include <string_view>

constexpr int kMaxDosNameLength = 79;

struct HostPath {
  std::string path;    // host path; the last component keeps the given spelling when no entry matches
  std::string dir;     // host directory that holds the last component
  std::string last;    // the last component as given (UTF-8), before matching
  char drive = 0;      // upper-case drive letter, 0 when the name has none
  int error = 0;       // DOS code when the name cannot reach the host (no drive mapping, missing directory)
};

HostPath ResolveDosName(std::string_view dos_name);

// While one lives, a directory that resolving a name lists is listed once,
// and the next name looked for in it without its exact spelling there is
// matched against the same listing: for names a step resolves together, a
// moment apart. A name another program makes or removes in that moment is
// found as if it had come a moment later. Nests; a failed listing is not
// kept.
class SharedListings {
 public:
  SharedListings();
  ~SharedListings();
  SharedListings(const SharedListings&) = delete;
  SharedListings& operator=(const SharedListings&) = delete;
};

// The last component of a host path: the name as found on disk after ResolveDosName.
std::string LastPathComponent(const std::string& path);

// True when `name` (one component, UTF-8) matches the DOS search pattern
// `pattern` with `*` and `?`, ignoring case.
bool MatchesDosPattern(std::string_view pattern, std::string_view name);
