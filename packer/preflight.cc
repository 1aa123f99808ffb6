#include "packer/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/dos_name.h"
#include "common/host.h"

namespace {

// Root may change any name and give a file any owner; the permission bits
// of a file remain its DOS attribute (FileInfo::writable).
bool Privileged(const HostUser& user) { return user.uid == 0; }

std::string Uid(uid_t uid) { return "uid " + std::to_string(uid); }

// A host call's failure in the system's words, after a reason.
std::string Because(int host_result) { return std::string(" (") + HostErrorText(host_result) + ")"; }

// What this user does in each directory: the replacement creates, renames
// and removes names in the directories of the old files, the run in the
// working directory.
enum Role { kBaseDir = 1, kTextDir = 2, kWorkDir = 4 };

std::string RoleText(int roles) {
  std::string text;
  auto add = [&](const char* role) {
    if (!text.empty()) text += " and ";
    text += role;
  };
  if ((roles & (kBaseDir | kTextDir)) == (kBaseDir | kTextDir)) {
    add("the message directory");
  } else if (roles & kBaseDir) {
    add("the directory of MSGBASE.QVL");
  } else if (roles & kTextDir) {
    add("the directory of MSG.TXT");
  }
  if (roles & kWorkDir) add("the working directory");
  return text;
}

struct Directory {
  std::string path;
  int roles = 0;
  int stat_error = 0;
  FileInfo info;
};

bool SameDirectory(const FileInfo& a, const FileInfo& b) { return a.exists && b.exists && SameFile(a, b); }

class Finder {
 public:
  explicit Finder(const PreflightInput& input) : in_(input), user_(host().CurrentUser()) {}

  PreflightProblems Run() {
    FindDirectories();
    for (const Directory& d : dirs_) CheckDirectory(d);
    for (const PreflightFile* f : {&in_.base, &in_.text}) {
      const Directory& dir = dirs_[f == &in_.base ? base_dir_ : text_dir_];
      CheckOldFile(f->live);
      CheckEntry(dir, f->live);
      if (!f->staged.empty()) CheckEntry(dir, f->staged);
      if (!f->backup.empty()) CheckEntry(dir, f->backup);
    }
    for (const PreflightFile* f : {&in_.base, &in_.text}) CheckEntry(dirs_[work_dir_], f->work);
    CheckFreeSpace();
    return std::move(problems_);
  }

 private:
  void Add(PreflightKind kind, const std::string& path, int error, std::string reason) {
    problems_.push_back({kind, path, error, std::move(reason)});
  }

  // The distinct directories, each with every role it plays.
  void FindDirectories() {
    struct Wanted {
      const std::string& path;
      Role role;
      size_t& index;
    };
    const Wanted wanted[] = {
        {in_.base.dir, kBaseDir, base_dir_}, {in_.text.dir, kTextDir, text_dir_}, {in_.work_dir, kWorkDir, work_dir_}};
    for (const Wanted& w : wanted) {
      Directory d;
      d.path = w.path;
      d.roles = w.role;
      w.index = dirs_.size();
      // A path given twice is one directory, looked at once.
      for (size_t i = 0; i < dirs_.size(); ++i) {
        if (dirs_[i].path == d.path) w.index = i;
      }
      if (w.index == dirs_.size()) d.stat_error = host().Stat(d.path, &d.info);
      for (size_t i = 0; i < dirs_.size() && w.index == dirs_.size(); ++i) {
        if (SameDirectory(dirs_[i].info, d.info)) w.index = i;
      }
      if (w.index == dirs_.size()) {
        dirs_.push_back(d);
      } else {
        dirs_[w.index].roles |= w.role;
      }
    }
  }

  void CheckDirectory(const Directory& d) {
    const std::string role = RoleText(d.roles);
    if (d.stat_error) {
      Add(PreflightKind::kDirectory, d.path, -d.stat_error, role + ": cannot be examined" + Because(d.stat_error));
      return;
    }
    if (!d.info.directory) {
      Add(PreflightKind::kDirectory, d.path, ENOTDIR, role + ": not a directory");
      return;
    }
    if (int error = host().Access(d.path, W_OK | X_OK)) {
      Add(PreflightKind::kDirectory, d.path, -error,
          role + ": this user (" + Uid(user_.uid) + ") may not create, rename or remove files in it" + Because(error));
    }
  }

  // In a sticky directory only the owner of an entry, or of the directory,
  // may rename or remove it: the old files are renamed over or moved to
  // their backup names, hidden names and working files left by an earlier
  // run are removed.
  void CheckEntry(const Directory& dir, const std::string& path) {
    if (Privileged(user_) || dir.stat_error || !(dir.info.mode & S_ISVTX) || dir.info.owner == user_.uid) return;
    FileInfo info;
    if (host().LinkStat(path, &info) != 0 || info.owner == user_.uid) return;
    Add(PreflightKind::kSticky, path, EPERM,
        "owned by " + Uid(info.owner) + " in a sticky directory: this user (" + Uid(user_.uid) +
            ") owns neither it nor the directory, so may not rename or remove it");
  }

  void CheckOldFile(const std::string& path) {
    FileInfo info;
    if (int error = host().Stat(path, &info)) {
      Add(PreflightKind::kOldFile, path, -error, "cannot be examined" + Because(error));
      return;
    }
    if (!info.regular) {
      Add(PreflightKind::kOldFile, path, info.directory ? EISDIR : EACCES, "not a regular file");
      return;
    }
    if ((info.mode & 0222) == 0) {
      Add(PreflightKind::kOldFile, path, EACCES, "read-only: no write permission bit");
    } else if (int error = host().Access(path, W_OK)) {
      Add(PreflightKind::kOldFile, path, -error,
          "this user (" + Uid(user_.uid) + ") may not write it" + Because(error));
    }
    CheckOwnership(path, info);
  }

  // The new file gets the old one's owner and group: only root may give a
  // file another owner, and a user only a group of their own.
  void CheckOwnership(const std::string& path, const FileInfo& info) {
    if (Privileged(user_)) return;
    const bool owner = info.owner != user_.uid;
    const bool group = !user_.InGroup(info.group);
    if (!owner && !group) return;
    std::string reason;
    if (owner) {
      reason = "owned by " + Uid(info.owner);
      if (group) reason += " with group " + std::to_string(info.group);
      reason += ": this user (" + Uid(user_.uid) + ") cannot give the new file that owner";
      if (group) reason += " or group";
    } else {
      reason =
          "of group " + std::to_string(info.group) + ", not one of this user's groups: the new file cannot keep it";
    }
    Add(PreflightKind::kOwnership, path, EPERM, std::move(reason));
  }

  // The working files take the new pair's room in the working directory;
  // each is then renamed beside its old file on the same file system, or
  // copied there from another one, the old pair still in place.
  void CheckFreeSpace() {
    if (in_.base.new_size < 0 || in_.text.new_size < 0) return;
    struct Need {
      dev_t device;
      std::string path;
      long long bytes;
    };
    std::vector<Need> needs;  // the working directory's file system first
    const Directory& work = dirs_[work_dir_];
    if (work.stat_error) return;
    auto need = [&](const Directory& d, long long bytes) {
      for (Need& n : needs) {
        if (n.device == d.info.device) {
          n.bytes += bytes;
          return;
        }
      }
      needs.push_back({d.info.device, d.path, bytes});
    };
    need(work, in_.base.new_size + in_.text.new_size);
    for (const PreflightFile* f : {&in_.base, &in_.text}) {
      const Directory& d = dirs_[f == &in_.base ? base_dir_ : text_dir_];
      if (!d.stat_error && d.info.device != work.info.device) need(d, f->new_size);
    }
    for (const Need& n : needs) {
      long long free = 0;
      // A file system that cannot tell is not judged.
      if (host().FreeSpace(n.path, &free) != 0 || free >= n.bytes) continue;
      Add(PreflightKind::kFreeSpace, n.path, ENOSPC,
          GroupedNumber(free) + " bytes free on its file system, where a pack needs " + GroupedNumber(n.bytes) +
              " for the new pair beside the old one");
    }
  }

  const PreflightInput& in_;
  const HostUser user_;
  std::vector<Directory> dirs_;
  size_t base_dir_ = 0, text_dir_ = 0, work_dir_ = 0;  // in dirs_
  PreflightProblems problems_;
};

}  // namespace

PreflightInput PreflightInputFor(const PairFile& base, const PairFile& text, std::string_view work_base,
                                 std::string_view work_text) {
  PreflightInput input;
  const std::pair<const PairFile*, PreflightFile*> files[] = {{&base, &input.base}, {&text, &input.text}};
  for (const auto& [pair, file] : files) {
    file->live = pair->live;
    file->dir = pair->dir;
    file->staged = pair->staged;
    file->backup = pair->backup;
  }
  SharedListings together;  // the two working names, resolved a moment apart
  HostPath work = ResolveDosName(work_base);
  input.base.work = work.path;
  input.work_dir = work.dir;
  input.text.work = ResolveDosName(work_text).path;
  return input;
}

PreflightProblems FindPreflightProblems(const PreflightInput& input) { return Finder(input).Run(); }

std::string GroupedNumber(long long n) {
  const unsigned long long magnitude =
      n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  std::string digits = std::to_string(magnitude);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return n < 0 ? "-" + grouped : grouped;
}
