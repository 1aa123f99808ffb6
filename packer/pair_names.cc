#include "packer/pair_names.h"

#include <vector>

#include "common/dos_name.h"
#include "common/host.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// dir/.NAME<suffix>, spelled as an existing entry when one matches.
std::string HiddenName(const std::string& dir, const std::vector<std::string>& entries,
                       const std::string& name, const char* suffix) {
  std::string wanted = "." + name + suffix;
  for (const std::string& entry : entries) {
    if (entry == wanted) return dir + "/" + entry;
  }
  for (const std::string& entry : entries) {
    if (MatchesDosPattern(wanted, entry)) return dir + "/" + entry;
  }
  return dir + "/" + wanted;
}

}  // namespace

PairFile FindPairFile(std::string_view dos_name) {
  PairFile file;
  HostPath target = ResolveDosName(dos_name);
  if (target.error) {
    file.error = target.error;
    return file;
  }
  file.live = target.path;
  file.dir = target.dir;
  FileInfo info;
  if (host().LinkStat(target.path, &info) == 0 && info.symlink) {
    // The sysop's link stays a link: the file it points to is the one replaced.
    std::string resolved;
    if (host().RealPath(target.path, &resolved) == 0) {
      file.live = resolved;
      file.dir = DirectoryOf(resolved);
    }
  }
  std::vector<std::string> entries;
  host().ListDirectory(file.dir, &entries);
  std::string name = LastPathComponent(file.live);
  file.staged = HiddenName(file.dir, entries, name, ".new");
  file.backup = HiddenName(file.dir, entries, name, ".old");
  return file;
}
