/*
 * Names are resolved to host paths first, and no erase or rename is tried when that fails.
 * FileExists answers only true or false, while EraseFile and RenameFile report failure through the
 * pending error. RenameWithoutReplacing takes host paths and returns its result directly.
 */
#include "common/file_ops.h"

#include <cerrno>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/io_error.h"

namespace {

bool Hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

// A plain file that the archive search mask would find.
bool MatchesArchiveMask(const std::string& path, std::string_view name) {
  FileInfo info;
  return !Hidden(name) && host().Stat(path, &info) == 0 && info.regular;
}

}  // namespace

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  HostPath target = ResolveDosName(name);
  if (target.error || target.last.empty()) return false;
  if (target.last.find_first_of("*?") == std::string::npos) {
    return MatchesArchiveMask(target.path, LastPathComponent(target.path));
  }
  std::vector<std::string> names;
  if (host().ListDirectory(target.dir, &names) != 0) return false;
  for (const std::string& entry : names) {
    // The pattern is tested first, so only matching names cost a Stat.
    if (MatchesDosPattern(target.last, entry) &&
        MatchesArchiveMask(target.dir + "/" + entry, entry)) {
      return true;
    }
  }
  return false;
}

void EraseFile(std::string_view name) {
  HostPath target = ResolveDosName(name);
  if (target.error) return SetIoError(target.error);
  FileInfo info;
  // Unlink asks for write permission on the directory, not on the file, so a read-only file has to
  // be refused here. When Stat fails, Unlink runs anyway and its own error is the one reported.
  if (host().Stat(target.path, &info) == 0 && (!info.regular || !MayWrite(target.path, info))) {
    return SetIoError(kDosAccessDenied);
  }
  FailedHostCall(host().Unlink(target.path), HostStep::kErase);
}

void RenameFile(std::string_view from, std::string_view to) {
  HostPath source = ResolveDosName(from);
  if (source.error) return SetIoError(source.error);
  HostPath target = ResolveDosName(to);
  if (target.error) return SetIoError(target.error);
  if (source.drive != target.drive) return SetIoError(kDosNotSameDevice);
  FailedHostCall(RenameWithoutReplacing(source.path, target.path), HostStep::kRename);
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  int error = host().Rename(from, to, /*replace=*/false);
  // Any result but -EINVAL, success included, is final.
  if (error != -EINVAL) return error;
  FileInfo info;
  // LinkStat also finds a symbolic link that leads nowhere, which Stat would miss.
  if (host().LinkStat(to, &info) == 0) return -EEXIST;
  return host().Rename(from, to, /*replace=*/true);
}
