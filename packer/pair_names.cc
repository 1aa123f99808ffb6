#include "packer/pair_names.h"

#include <cerrno>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_name.h"

namespace {

// Whether user `uid` may add and remove names in the directory `dir`.
bool MayWriteDirectory(uid_t uid, const FileInfo& dir) {
  constexpr mode_t kWriteSearch = 03;  // write and search, in each class
  if (dir.owner == uid) return (dir.mode >> 6 & kWriteSearch) == kWriteSearch;
  // The first class that matches decides: an owner or group member refused here gets no second
  // chance from the bits for others. With mode 0775 a group member passes (7 & 3 is 3); with 0755
  // not (5 & 3 is 1).
  for (gid_t g : host().GroupsOfUser(uid)) {
    if (g == dir.group) return (dir.mode >> 3 & kWriteSearch) == kWriteSearch;
  }
  return (dir.mode & kWriteSearch) == kWriteSearch;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

bool SameContentAsRead(const FileInfo& read, const FileInfo& now) {
  // A file renamed into place shows as another inode, a rewrite in place as a new size or time.
  return SameFile(read, now) && read.size == now.size && read.modified_ns == now.modified_ns;
}

int KeepBackupAs(const std::string& backup, const std::string& keep_as) {
  if (int error = host().Rename(backup, keep_as, /*replace=*/true)) return error;
  FileInfo left;
  if (host().LinkStat(backup, &left) != 0) return 0;
  return host().Unlink(backup);
}

PairFile FindPairFile(std::string_view dos_name) {
  PairFile file;
  HostPath target = ResolveDosName(dos_name);
  if (target.error) {
    file.error = target.error;
    return file;
  }
  file.name = file.live = target.path;
  file.name_dir = file.dir = target.dir;
  FileInfo info;
  if (host().LinkStat(target.path, &info) == 0 && info.symlink) {
    // The sysop's link stays a link: the file it points to is the one replaced.
    std::string resolved;
    if (host().RealPath(target.path, &resolved) == 0) {
      file.live = resolved;
      file.dir = DirectoryOf(resolved);
    }
  }
  std::string prefix = file.dir + "/." + LastPathComponent(file.live);
  file.staged = prefix + ".new";
  file.backup = prefix + ".old";
  file.journal = prefix + ".jnl";
  file.undo_note = prefix + ".undo";
  return file;
}

std::string NameBeside(const PairFile& file, std::string_view dos_name) {
  std::vector<std::string> entries;
  (void)host().ListDirectory(file.dir, &entries);  // unreadable: the name as given
  // An exact spelling wins first, since a case-sensitive directory may hold both MSGBASE.BAK and
  // msgbase.bak.
  for (const std::string& entry : entries) {
    if (entry == dos_name) return file.dir + "/" + entry;
  }
  for (const std::string& entry : entries) {
    if (MatchesDosPattern(dos_name, entry)) return file.dir + "/" + entry;
  }
  return file.dir + "/" + std::string(dos_name);
}

Status CheckLinkOwners(const PairFile& file, IoLocation location) {
  if (host().CurrentUser().uid != 0) return OkStatus();  // a user's pack does only what the user may
  // The file the links lead to, looked at once the first link of another
  // user is met: a name that is no link needs nothing more.
  FileInfo target, target_dir;
  int target_looked = 0;  // 0 not yet, 1 known, -1 not found
  auto target_known = [&] {
    if (target_looked == 0) {
      target_looked = host().LinkStat(file.live, &target) == 0 && host().Stat(file.dir, &target_dir) == 0 ? 1 : -1;
    }
    return target_looked == 1;
  };
  std::string at = file.name;
  for (int hop = 0; hop < 40; ++hop) {
    FileInfo link;
    if (host().LinkStat(at, &link) != 0 || !link.symlink) return OkStatus();
    if (link.owner != 0 &&
        !(target_known() && target.owner == link.owner && MayWriteDirectory(link.owner, target_dir))) {
      return FailedStatus(kDosAccessDenied, location, at, 0,
                          "a link of user " + std::to_string(link.owner) + " to " + file.live +
                              ", a file that user could not replace: not followed");
    }
    std::string next;
    if (host().ReadLink(at, &next) != 0) return OkStatus();
    at = next.empty() || next[0] == '/' ? next : DirectoryOf(at) + "/" + next;
  }
  return FailedStatus(kDosAccessDenied, location, file.name, -ELOOP);
}

int SyncDirectories(const PairFile& base, const PairFile& text) {
  if (int error = host().SyncDirectory(base.dir)) return error;
  return text.dir == base.dir ? 0 : host().SyncDirectory(text.dir);
}
