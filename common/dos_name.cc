#include "common/dos_name.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/dos_error.h"
#include "common/host.h"

namespace {

// Folds ASCII letters alone; the bytes of a UTF-8 sequence pass unchanged, so accented letters
// must agree exactly.
char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  // An empty directory stands for the working directory, so the result stays relative.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The listings kept while SharedListings live (`depth` of them).
struct Listing {
  std::string dir;
  std::vector<std::string> names;
};
int shared_depth = 0;
std::vector<Listing> shared;

// The names in `dir`, sorted; null when it cannot be listed.
const std::vector<std::string>* SortedListing(const std::string& dir) {
  static std::vector<std::string> names;
  for (const Listing& listing : shared) {
    if (listing.dir == dir) return &listing.names;
  }
  names.clear();
  if (host().ListDirectory(dir, &names) != 0) return nullptr;
  std::sort(names.begin(), names.end());
  if (shared_depth == 0) return &names;
  shared.push_back({dir, std::move(names)});
  return &shared.back().names;
}

// The entry of `dir` spelled like `name`: the exact spelling when it exists,
// else the first entry (in sorted order) equal to it without regard to case.
// Empty when there is none. Whether the exact spelling is there is one
// look (F_OK): a stat would also make the real host look at writing.
std::string FindEntry(const std::string& dir, const std::string& name) {
  if (name == "." || name == ".." || host().Access(Join(dir, name), F_OK) == 0) return name;
  const std::vector<std::string>* names = SortedListing(dir.empty() ? "." : dir);
  if (!names) return {};
  for (const std::string& entry : *names) {
    if (EqualIgnoringCase(entry, name)) return entry;
  }
  return {};
}

// One part of a name (before or after the point) against its pattern part.
bool MatchesPart(std::string_view pattern, std::string_view part) {
  size_t i = 0;
  for (char p : pattern) {
    // Whatever follows the star is ignored: "A*B" matches "AXC".
    if (p == '*') return true;
    if (p == '?') {
      if (i < part.size()) ++i;  // "?" also matches the end of the part
      continue;
    }
    if (i >= part.size() || FoldCase(p) != FoldCase(part[i])) return false;
    ++i;
  }
  return i == part.size();
}

// The last point divides, so "A.B.C" gives "A.B" and "C". Without a point the extension is empty,
// which is why "*.*" matches "README" but "*" does not match "A.TXT".
void SplitAtPoint(std::string_view name, std::string_view* base, std::string_view* extension) {
  size_t point = name.rfind('.');
  if (point == std::string_view::npos) {
    *base = name;
    *extension = {};
  } else {
    *base = name.substr(0, point);
    *extension = name.substr(point + 1);
  }
}

}  // namespace

SharedListings::SharedListings() { ++shared_depth; }

SharedListings::~SharedListings() {
  if (--shared_depth == 0) shared.clear();
}

std::string LastPathComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  if (pattern.find_first_of("*?") == std::string_view::npos) return EqualIgnoringCase(pattern, name);
  std::string_view pattern_base, pattern_extension, base, extension;
  SplitAtPoint(pattern, &pattern_base, &pattern_extension);
  SplitAtPoint(name, &base, &extension);
  return MatchesPart(pattern_base, base) && MatchesPart(pattern_extension, extension);
}

HostPath ResolveDosName(std::string_view dos_name) {
  HostPath result;
  // The cut counts code page bytes, drive prefix included, before UTF-8 makes the name longer.
  std::string_view name = dos_name.substr(0, kMaxDosNameLength);

  std::string root;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    // Set before the mapping is checked, so that a caller can still name the drive when it has
    // none.
    result.drive = FoldCase(name[0]);
    std::string variable = std::string("QVL_DRIVE_") + result.drive;
    const char* mapped = host().GetEnv(variable.c_str());
    if (!mapped || !*mapped) {
      result.error = kDosInvalidDrive;
      return result;
    }
    root = mapped;
    // "C:FOO" and "C:\FOO" both start at the mapped directory.
    name.remove_prefix(2);
  } else if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
    root = "/";
  }

  std::vector<std::string> parts;
  std::string utf8 = Cp437NameToUtf8(name);
  size_t start = 0;
  while (start <= utf8.size()) {
    size_t end = utf8.find_first_of("\\/", start);
    if (end == std::string::npos) end = utf8.size();
    // Empty pieces are dropped, so doubled or trailing separators do not matter.
    if (end > start) parts.push_back(utf8.substr(start, end - start));
    start = end + 1;
  }

  std::string dir = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string entry = FindEntry(dir, parts[i]);
    if (entry.empty()) {
      result.error = kDosPathNotFound;
      // The walk goes on with the given spelling, so the path is complete even when a directory is
      // missing.
      entry = parts[i];
    }
    dir = Join(dir, entry);
  }
  result.dir = dir.empty() ? "." : dir;
  if (parts.empty()) {
    result.path = result.dir;
    return result;
  }
  result.last = parts.back();
  // A last component without a match is no error, and the path then names a file that may yet be
  // created.
  std::string entry = result.error ? std::string() : FindEntry(dir, result.last);
  result.path = Join(dir, entry.empty() ? result.last : entry);
  return result;
}
