/*
 * Models what a disk may hold when the power goes partway through a run. Calls that change names
 * put the change on a directory's unsynced list and count a step; Sync takes a file's bytes as
 * being on the disk, and SyncDirectory moves a directory's unsynced changes into its synced
 * entries. At the chosen step LoseNow freezes this model into a DiskImage, and later calls answer
 * -EIO. The image works out which sets of unsynced changes could have survived, and Restore puts
 * one of them back into the real directories. Hard links in the keep directory hold on to the
 * files meanwhile, so that their inodes outlast their names.
 */
#include "tests/support/power_loss_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// The real calls the double makes for itself go straight to the system: they
// are no calls of the run.

bool ReadWhole(int fd, std::string* bytes) {
  bytes->clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    // pread with an offset of its own leaves the descriptor's position where the run has it.
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// The bytes of a file, through a descriptor that may be open for writing only.
bool ReadWholeOf(int fd, std::string* bytes) {
  if (ReadWhole(fd, bytes)) return true;
  // Opening through /proc gives a second descriptor on the same file, even if its name has changed
  // or gone since.
  int reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return false;
  bool read = ReadWhole(reader, bytes);
  close(reader);
  return read;
}

// One write may take fewer bytes than it was given, so the loop goes on from `done`. A write of
// zero bytes counts as a failure, since repeating it could go on forever. Empty `bytes` succeed
// without a call.
bool WriteWhole(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The resolved path is the key under which directories are noted, so that two spellings of one
// directory share one entry. A path that cannot be resolved stands as given. realpath allocates
// its result here, hence the free.
std::string RealDirectory(const std::string& dir) {
  char* resolved = realpath(dir.c_str(), nullptr);
  if (!resolved) return dir;
  std::string path = resolved;
  free(resolved);
  return path;
}

// "a/b" gives "a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b".
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// Each change of a directory, grouped by the step that made it.
struct ChangeGroup {
  // Positions in the directory's unsynced list.
  std::vector<size_t> changes;
  std::set<std::string> names;
};

// A rename inside one directory leaves two changes with one step number; they fall into one group
// and are kept or lost together. A rename between two directories leaves one change in each, and
// those can part. Only neighbours are compared, so changes of one step must stand next to each
// other in the list.
std::vector<ChangeGroup> GroupsOf(const LostDirectory& dir) {
  std::vector<ChangeGroup> groups;
  for (size_t i = 0; i < dir.unsynced.size(); ++i) {
    if (i == 0 || dir.unsynced[i].step != dir.unsynced[i - 1].step) groups.emplace_back();
    groups.back().changes.push_back(i);
    groups.back().names.insert(dir.unsynced[i].name);
  }
  return groups;
}

// Every set of groups a disk may keep: a group goes with every later one that
// changes a name it changes.
void KeptSets(const std::vector<ChangeGroup>& groups, size_t next, std::set<std::string>& lost_names,
              std::vector<bool>& kept, std::vector<std::vector<bool>>* sets) {
  // Each full pass down the list yields one set. Two groups that both change A give three:
  // neither, the first alone, and both, since the second cannot outlive the first. Had they
  // changed different names, there would be four.
  if (next == groups.size()) {
    sets->push_back(kept);
    return;
  }
  const ChangeGroup& group = groups[next];
  bool blocked = false;
  // A group cannot be kept once an earlier change to one of its names is lost.
  for (const std::string& name : group.names) blocked = blocked || lost_names.count(name) > 0;
  // Lost (first, so that the first set keeps nothing).
  std::vector<std::string> added;
  for (const std::string& name : group.names) {
    // Only names that were not in the set yet are noted. Erasing the others afterwards would
    // forget a loss chosen by an earlier group and let a later one through.
    if (lost_names.insert(name).second) added.push_back(name);
  }
  KeptSets(groups, next + 1, lost_names, kept, sets);
  for (const std::string& name : added) lost_names.erase(name);
  if (blocked) return;
  for (size_t change : group.changes) kept[change] = true;
  KeptSets(groups, next + 1, lost_names, kept, sets);
  // `kept` is shared by the whole recursion, so it must leave here as it came in.
  for (size_t change : group.changes) kept[change] = false;
}

// Device 5 and inode 12 give "5-12" in the keep directory. Keeping, hiding and restoring a file
// all find it by this name, so it must be made in this one place.
std::string KeptPath(const std::string& keep_dir, dev_t device, ino_t inode) {
  return keep_dir + "/" + std::to_string(device) + "-" + std::to_string(inode);
}

// One second and five nanoseconds become 1000000005; RewriteKept splits the number again with the
// same factor.
long long ModifiedNs(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Notes everything but the bytes, which are the caller's to fill in. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits, which is what fchmod takes back.
void NoteAsFound(const struct stat& st, LostFile* file) {
  file->device = st.st_dev;
  file->inode = st.st_ino;
  file->mode = st.st_mode & 07777;
  file->owner = st.st_uid;
  file->group = st.st_gid;
  file->modified_ns = ModifiedNs(st);
}

// Rewrites the kept file as the disk keeps it.
bool RewriteKept(const std::string& kept, const LostFile& file) {
  // Truncating in place keeps the inode, which Fingerprint counts as part of the state. Without
  // O_CREAT a file that was not kept shows up as a failure here instead of being made anew.
  int fd = open(kept.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    ADD_FAILURE() << "the file " << file.inode << " was not kept";
    return false;
  }
  bool ok = WriteWhole(fd, file.bytes);
  // Only root gives a file to another user; anyone else's files are their own.
  if (ok && fchown(fd, file.owner, file.group) != 0 && geteuid() == 0) ok = false;
  // The mode comes after the owner, because a change of owner can clear the setuid and setgid
  // bits.
  ok = ok && fchmod(fd, file.mode) == 0;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time is left alone. The modification time goes in after the bytes, since writing
  // them would set it to now.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(file.modified_ns / 1000000000);
  times[1].tv_nsec = static_cast<long>(file.modified_ns % 1000000000);
  ok = ok && futimens(fd, times) == 0;
  if (!ok) ADD_FAILURE() << "cannot rewrite " << kept << ": " << std::strerror(errno);
  close(fd);
  return ok;
}

std::string EntryText(const LostEntry& entry) {
  switch (entry.kind) {
    case LostEntry::kAbsent: return "nothing";
    case LostEntry::kFile: return "file " + std::to_string(entry.file);
    case LostEntry::kSymlink: return "link to " + entry.target;
  }
  return "?";
}

// The image's file format: numbers as decimal text and a space, strings as
// their length, a space and their bytes.
void Put(std::string& out, long long number) {
  out += std::to_string(number);
  out += ' ';
}
// "ab c" becomes "4 ab c". With the length in front, the text may hold spaces, line ends or zero
// bytes.
void Put(std::string& out, const std::string& text) {
  Put(out, static_cast<long long>(text.size()));
  out += text;
}
// Reader::Entry takes these three back in the same order.
void Put(std::string& out, const LostEntry& entry) {
  Put(out, static_cast<long long>(entry.kind));
  Put(out, entry.file);
  Put(out, entry.target);
}

struct Reader {
  // A reference, so the string must outlive the reader.
  const std::string& in;
  size_t at = 0;
  // Cleared at the first malformed field and not set again, so that a caller can read several
  // fields and check once.
  bool ok = true;
  long long Number() {
    size_t space = in.find(' ', at);
    // A space right at the position would mean a number without digits.
    if (space == std::string::npos || space == at) {
      ok = false;
      return 0;
    }
    long long number = std::strtoll(in.c_str() + at, nullptr, 10);
    at = space + 1;
    return number;
  }
  std::string Text() {
    long long size = Number();
    // A length that runs past the end, as in a file cut short, is refused, and a negative one
    // before it is cast to an unsigned size.
    if (!ok || size < 0 || at + static_cast<size_t>(size) > in.size()) {
      ok = false;
      return "";
    }
    std::string text = in.substr(at, static_cast<size_t>(size));
    at += static_cast<size_t>(size);
    return text;
  }
  LostEntry Entry() {
    LostEntry entry;
    entry.kind = static_cast<LostEntry::Kind>(Number());
    entry.file = static_cast<int>(Number());
    entry.target = Text();
    return entry;
  }
};

}  // namespace

// Starts with one empty outcome and extends it by every kept set of each directory in turn, so the
// numbers multiply: three sets in one directory and two in the next give six outcomes. A directory
// with nothing unsynced adds one empty set and leaves the number as it was. In the first outcome
// every unsynced change is lost.
std::vector<LossOutcome> DiskImage::Outcomes() const {
  std::vector<LossOutcome> outcomes(1);
  for (const LostDirectory& dir : directories) {
    std::vector<std::vector<bool>> sets;
    std::set<std::string> lost_names;
    std::vector<bool> kept(dir.unsynced.size(), false);
    KeptSets(GroupsOf(dir), 0, lost_names, kept, &sets);
    std::vector<LossOutcome> combined;
    for (const LossOutcome& before : outcomes) {
      for (const std::vector<bool>& set : sets) {
        combined.push_back(before);
        combined.back().push_back(set);
      }
    }
    outcomes.swap(combined);
  }
  return outcomes;
}

// Replays the kept changes over the synced entries, oldest first, so that the last kept change to
// a name decides. The outcome must hold one list per directory and one flag per unsynced change,
// in the image's order; neither size is checked.
std::vector<std::map<std::string, LostEntry>> DiskImage::EntriesAfter(const LossOutcome& outcome) const {
  std::vector<std::map<std::string, LostEntry>> result;
  for (size_t d = 0; d < directories.size(); ++d) {
    const LostDirectory& dir = directories[d];
    std::map<std::string, LostEntry> entries = dir.synced;
    for (size_t i = 0; i < dir.unsynced.size(); ++i) {
      if (!outcome[d][i]) continue;
      const EntryChange& change = dir.unsynced[i];
      if (change.entry.kind == LostEntry::kAbsent) {
        entries.erase(change.name);
      } else {
        entries[change.name] = change.entry;
      }
    }
    result.push_back(entries);
  }
  return result;
}

bool DiskImage::Restore(const LossOutcome& outcome) const {
  for (const LostDirectory& dir : directories) {
    for (const std::string& name : ListNames(dir.path)) {
      std::string path = dir.path + "/" + name;
      struct stat st;
      // The names can go because the files keep their links in the keep directory. Subdirectories
      // stay, as the model has no entry for them.
      if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) != 0) {
        ADD_FAILURE() << "cannot remove " << path << ": " << std::strerror(errno);
        return false;
      }
    }
  }
  std::set<int> rewritten;
  std::vector<std::map<std::string, LostEntry>> entries = EntriesAfter(outcome);
  for (size_t d = 0; d < directories.size(); ++d) {
    for (const auto& [name, entry] : entries[d]) {
      std::string path = directories[d].path + "/" + name;
      if (entry.kind == LostEntry::kSymlink) {
        if (symlink(entry.target.c_str(), path.c_str()) != 0) {
          ADD_FAILURE() << "cannot link " << path << ": " << std::strerror(errno);
          return false;
        }
        continue;
      }
      const LostFile& file = files.at(entry.file);
      const std::string kept = KeptPath(keep_dir, file.device, file.inode);
      // A file with several names is rewritten once, before its first name is made.
      if (rewritten.insert(entry.file).second && !RewriteKept(kept, file)) return false;
      // Linking, not copying, leaves two names of one file as one file again. It needs the keep
      // directory on the same file system.
      if (link(kept.c_str(), path.c_str()) != 0) {
        ADD_FAILURE() << "cannot link " << path << ": " << std::strerror(errno);
        return false;
      }
    }
  }
  return true;
}

// Outcomes that end in the same state give the same text even if they kept different changes: a
// file created and then unlinked is gone whether both changes were kept or both lost. The lengths
// written by Put keep neighbouring fields from running together.
std::string DiskImage::Fingerprint(const LossOutcome& outcome) const {
  std::string print;
  std::map<int, int> order;  // file → the order it is first met in: which names are one file
  std::vector<std::map<std::string, LostEntry>> entries = EntriesAfter(outcome);
  for (size_t d = 0; d < directories.size(); ++d) {
    Put(print, directories[d].path);
    Put(print, static_cast<long long>(entries[d].size()));
    for (const auto& [name, entry] : entries[d]) {
      Put(print, name);
      if (entry.kind == LostEntry::kSymlink) {
        Put(print, "symlink " + entry.target);
        continue;
      }
      // The size is taken before the insertion, so files get 0, 1, 2 as they are met. A second
      // name of the first file gives 0 again, and its contents are not repeated.
      auto [it, first] = order.emplace(entry.file, static_cast<int>(order.size()));
      Put(print, it->second);
      if (!first) continue;
      const LostFile& file = files.at(entry.file);
      Put(print, static_cast<long long>(file.inode));  // a replacement's record names files by it
      Put(print, file.bytes);
      Put(print, file.mode);
      Put(print, file.owner);
      Put(print, file.group);  // not the time: no step of the pack's reads it after a loss
    }
  }
  return print;
}

std::string DiskImage::Describe(const LossOutcome& outcome) const {
  std::ostringstream text;
  text << "power lost after step " << step << " (" << last_step << ")";
  for (size_t d = 0; d < directories.size(); ++d) {
    const LostDirectory& dir = directories[d];
    for (size_t i = 0; i < dir.unsynced.size(); ++i) {
      const EntryChange& change = dir.unsynced[i];
      text << "\n  " << (outcome[d][i] ? "kept " : "lost ") << dir.path << "/" << change.name << " = "
           << EntryText(change.entry) << " (step " << change.step << ")";
    }
  }
  std::vector<std::map<std::string, LostEntry>> entries = EntriesAfter(outcome);
  for (size_t d = 0; d < directories.size(); ++d) {
    text << "\n  " << directories[d].path << ":";
    for (const auto& [name, entry] : entries[d]) {
      text << " " << name << "=" << EntryText(entry);
      // The size is that of the bytes known to be on the disk, not of what the run had written.
      if (entry.kind == LostEntry::kFile) text << "(" << files.at(entry.file).bytes.size() << " bytes)";
    }
  }
  return text.str();
}

// Load reads the fields back in exactly this order, with each count ahead of its items; a field
// added here must be added there too.
bool DiskImage::Save(const std::string& path) const {
  std::string out;
  Put(out, keep_dir);
  Put(out, step);
  Put(out, last_step);
  Put(out, exit_status);
  Put(out, static_cast<long long>(files.size()));
  for (const auto& [number, file] : files) {
    Put(out, number);
    Put(out, static_cast<long long>(file.device));
    Put(out, static_cast<long long>(file.inode));
    Put(out, file.bytes);
    Put(out, file.mode);
    Put(out, file.owner);
    Put(out, file.group);
    Put(out, file.modified_ns);
  }
  Put(out, static_cast<long long>(directories.size()));
  for (const LostDirectory& dir : directories) {
    Put(out, dir.path);
    Put(out, static_cast<long long>(dir.synced.size()));
    for (const auto& [name, entry] : dir.synced) {
      Put(out, name);
      Put(out, entry);
    }
    Put(out, static_cast<long long>(dir.unsynced.size()));
    for (const EntryChange& change : dir.unsynced) {
      Put(out, change.step);
      Put(out, change.name);
      Put(out, change.entry);
    }
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = WriteWhole(fd, out);
  // close stands first so that it runs even after a failed write, and its own error makes the save
  // fail as well.
  return close(fd) == 0 && written;
}

bool DiskImage::Load(const std::string& path, DiskImage* image) {
  std::string in = ReadFile(path);
  Reader read{in};
  *image = DiskImage();
  image->keep_dir = read.Text();
  image->step = static_cast<int>(read.Number());
  image->last_step = read.Text();
  image->exit_status = static_cast<int>(read.Number());
  // read.ok is part of the condition so that a damaged file ends the loop after the current item,
  // however large the count it gave.
  for (long long files = read.Number(); read.ok && files > 0; --files) {
    int number = static_cast<int>(read.Number());
    LostFile& file = image->files[number];
    file.device = static_cast<dev_t>(read.Number());
    file.inode = static_cast<ino_t>(read.Number());
    file.bytes = read.Text();
    file.mode = static_cast<mode_t>(read.Number());
    file.owner = static_cast<uid_t>(read.Number());
    file.group = static_cast<gid_t>(read.Number());
    file.modified_ns = read.Number();
  }
  for (long long dirs = read.Number(); read.ok && dirs > 0; --dirs) {
    LostDirectory& dir = image->directories.emplace_back();
    dir.path = read.Text();
    for (long long n = read.Number(); read.ok && n > 0; --n) {
      std::string name = read.Text();
      dir.synced[name] = read.Entry();
    }
    for (long long n = read.Number(); read.ok && n > 0; --n) {
      EntryChange change;
      change.step = static_cast<int>(read.Number());
      change.name = read.Text();
      change.entry = read.Entry();
      dir.unsynced.push_back(change);
    }
  }
  // Bytes left over count as damage too. After a false return the image may be partly filled.
  return read.ok && read.at == in.size();
}

void PowerLossHost::LoseNow() {
  if (lost_) return;
  // Set before anything else, so that the loss happens once even if it is set off again from Step,
  // Powered or Exit.
  lost_ = true;
  // Every file keeps a name through the loss: those with no name left were
  // kept as their last name went, the others are kept now.
  std::map<std::pair<dev_t, ino_t>, std::string> named;
  for (const std::string& dir : directory_order_) {
    for (const std::string& name : ListNames(dir)) {
      struct stat st;
      std::string path = dir + "/" + name;
      // Several names of one file overwrite each other here; any one of them will do for the link.
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) named[{st.st_dev, st.st_ino}] = path;
    }
  }
  for (const auto& [number, file] : files_) {
    std::string kept = KeptPath(keep_dir_, file.device, file.inode);
    struct stat st;
    // KeepBeforeLastNameGoes has linked this one already.
    if (lstat(kept.c_str(), &st) == 0) continue;
    auto name = named.find({file.device, file.inode});
    if (name == named.end() || link(name->second.c_str(), kept.c_str()) != 0) {
      ADD_FAILURE() << "cannot keep file " << file.inode << " in " << keep_dir_ << ": " << std::strerror(errno);
    }
  }
  image_ = DiskImage();
  image_.keep_dir = keep_dir_;
  image_.step = steps_;
  image_.last_step = last_step_;
  image_.exit_status = exit_status_;
  image_.files = files_;
  // The order in which directories were first noted fixes which list of an outcome belongs to
  // which directory.
  for (const std::string& path : directory_order_) image_.directories.push_back(directories_.at(path));
  if (at_loss_) at_loss_(image_);
}

// Step looks only after it has counted, so this check is what makes a loss_after_ of 0 take effect
// before the first call.
bool PowerLossHost::Powered() {
  if (!lost_ && steps_ >= lose_after_) LoseNow();
  return !lost_;
}

// Comes after the step's change has been recorded, so a loss at step 3 still has the third change
// in the image. The call that made it returns its real result; the next one gets -EIO.
void PowerLossHost::Step(const std::string& what) {
  ++steps_;
  last_step_ = what;
  if (steps_ >= lose_after_) LoseNow();
}

// The number belongs to device and inode, so it stays the same through renames and for every name
// of the file. On first sight the present contents are taken as what the disk holds, which is why
// a file must be noted before the run writes to it.
int PowerLossHost::FileNumber(dev_t device, ino_t inode, const std::string& read_path) {
  auto known = numbers_.find({device, inode});
  if (known != numbers_.end()) return known->second;
  int number = next_file_++;
  numbers_[{device, inode}] = number;
  LostFile& file = files_[number];
  struct stat st;
  int fd = open(read_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || !ReadWhole(fd, &file.bytes)) {
    ADD_FAILURE() << "cannot read " << read_path << ": " << std::strerror(errno);
  } else {
    NoteAsFound(st, &file);
  }
  if (fd >= 0) close(fd);
  return number;
}

// stat follows links, so opening a symbolic link for writing notes the file it leads to.
int PowerLossHost::FileAt(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return FileNumber(st.st_dev, st.st_ino, path);
}

// Going through the descriptor finds the file even when it has been renamed or unlinked since it
// was opened.
int PowerLossHost::FileOpenAs(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return FileNumber(st.st_dev, st.st_ino, "/proc/self/fd/" + std::to_string(fd));
}

// A missing name is an answer too: true, with kAbsent. False means an error or a kind the model
// does not hold, such as a directory, and Rename and Link then record nothing.
bool PowerLossHost::EntryAt(const std::string& path, LostEntry* entry) {
  struct stat st;
  *entry = LostEntry();
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) {
    entry->kind = LostEntry::kFile;
    entry->file = FileNumber(st.st_dev, st.st_ino, path);
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    // readlink adds no terminating zero, so the length has to come from its result.
    std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    entry->kind = LostEntry::kSymlink;
    entry->target.assign(target.data(), static_cast<size_t>(n));
    return true;
  }
  return false;
}

// Call this before the change itself: on first sight whatever the directory holds is taken as
// synced, and a name made just before would look as if it could not be lost. Rename holds two of
// these references at once, so adding a directory must not move the ones already noted.
LostDirectory& PowerLossHost::DirectoryOf(const std::string& path, std::string* name) {
  std::string dir;
  SplitPath(path, &dir, name);
  std::string real = RealDirectory(dir);
  auto found = directories_.find(real);
  if (found != directories_.end()) return found->second;
  LostDirectory& noted = directories_[real];
  noted.path = real;
  directory_order_.push_back(real);
  for (const std::string& entry_name : ListNames(real)) {
    LostEntry entry;
    if (EntryAt(real + "/" + entry_name, &entry) && entry.kind != LostEntry::kAbsent) {
      noted.synced[entry_name] = entry;
    }
  }
  return noted;
}

void PowerLossHost::KeepBeforeLastNameGoes(const std::string& path) {
  struct stat st;
  // With another name left, the link can wait for LoseNow.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
  if (numbers_.count({st.st_dev, st.st_ino}) == 0) return;  // never seen: nothing of it is in the image
  std::string kept = KeptPath(keep_dir_, st.st_dev, st.st_ino);
  // The link also keeps the inode in use, so that the system cannot give its number to a new file
  // and the pair in numbers_ goes on standing for this one.
  if (link(path.c_str(), kept.c_str()) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot keep " << path << " in " << keep_dir_ << ": " << std::strerror(errno);
  }
}

void PowerLossHost::Change(LostDirectory& dir, const std::string& name, const LostEntry& entry) {
  // Step has not counted yet, hence the + 1. All changes recorded before the next Step share its
  // number, which is what ties the two halves of a rename together.
  dir.unsynced.push_back({steps_ + 1, name, entry});
}

int PowerLossHost::Open(const std::string& path, int flags, mode_t mode) {
  if (!Powered()) return -EIO;
  struct stat st;
  // Has to be asked before the real call; afterwards a file just created looks like one that was
  // there.
  bool existed = lstat(path.c_str(), &st) == 0;
  bool creating = (flags & O_CREAT) != 0 && !existed;
  std::string name;
  LostDirectory* dir = nullptr;
  if (creating) {
    // Noted while the new name does not exist yet, so that it does not end up among the synced
    // entries.
    dir = &DirectoryOf(path, &name);
  } else if (existed && (flags & (O_WRONLY | O_RDWR | O_TRUNC)) != 0) {
    // What this descriptor writes stays off the disk until an fsync: the
    // file is noted as found, and its directory with it, so that a loss
    // puts the file back.
    (void)FileAt(path);
    (void)DirectoryOf(path, &name);
  }
  int fd = FaultHost::Open(path, flags, mode);
  if (fd < 0) return fd;
  // Kept only to name the file in Sync's step.
  open_names_[fd] = path;
  if (dir && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A new file: nothing of it is on the disk but how it was made.
    int number = next_file_++;
    numbers_[{st.st_dev, st.st_ino}] = number;
    NoteAsFound(st, &files_[number]);  // and no byte
    Change(*dir, name, LostEntry{LostEntry::kFile, number, ""});
    Step("create " + path);
  }
  return fd;
}

long PowerLossHost::Read(int fd, void* buffer, size_t count) {
  return Powered() ? FaultHost::Read(fd, buffer, count) : -EIO;
}
long PowerLossHost::ReadAt(int fd, void* buffer, size_t count, long long offset) {
  return Powered() ? FaultHost::ReadAt(fd, buffer, count, offset) : -EIO;
}
long PowerLossHost::Write(int fd, const void* buffer, size_t count) {
  // Writing is no step: the bytes join the image only when Sync reads the file back.
  return Powered() ? FaultHost::Write(fd, buffer, count) : -EIO;
}
long long PowerLossHost::Seek(int fd, long long offset, int whence) {
  return Powered() ? FaultHost::Seek(fd, offset, whence) : -EIO;
}
int PowerLossHost::Truncate(int fd, long long size) {
  // Likewise, a new size counts from the next Sync on.
  return Powered() ? FaultHost::Truncate(fd, size) : -EIO;
}

// After a successful fsync the whole file is read back and replaces what the model had on the
// disk. This settles the contents, owner, mode and time, but not the name: a new file's entry can
// still be lost until its directory is synced.
int PowerLossHost::Sync(int fd) {
  if (!Powered()) return -EIO;
  int result = FaultHost::Sync(fd);
  if (result != 0) return result;
  int number = FileOpenAs(fd);
  // Anything but a regular file is synced without counting a step.
  if (number < 0) return result;
  struct stat st;
  LostFile& file = files_[number];
  if (fstat(fd, &st) != 0 || !ReadWholeOf(fd, &file.bytes)) {
    ADD_FAILURE() << "cannot read what was synced: " << std::strerror(errno);
    return result;
  }
  NoteAsFound(st, &file);
  // Last, so that a loss at this very step has the new bytes in its image.
  Step("fsync " + open_names_[fd]);
  return result;
}

int PowerLossHost::Close(int fd) {
  // The system hands out descriptor numbers again, so the old name must not stay behind.
  open_names_.erase(fd);
  if (!lost_) return FaultHost::Close(fd);
  (void)HostWrapper::Close(fd);  // the descriptor goes however the disk is
  return -EIO;
}

// Takes the double's own link out of the count the run sees: a file with one name and a kept link
// has 2 links on the disk and is reported with 1. A failed call passes through with its info
// unread.
int KeptLinksHidden::Hide(int result, FileInfo* info) const {
  struct stat st;
  if (result == 0 && info->regular && info->links > 1 &&
      lstat(KeptPath(keep_dir_, info->device, info->inode).c_str(), &st) == 0) {
    --info->links;
  }
  return result;
}

int PowerLossHost::Stat(const std::string& path, FileInfo* info) {
  // Once the power is gone the info is reset, so that nothing of an earlier answer stays in it.
  if (Powered()) return FaultHost::Stat(path, info);
  *info = FileInfo();
  return -EIO;
}
int PowerLossHost::LinkStat(const std::string& path, FileInfo* info) {
  if (Powered()) return FaultHost::LinkStat(path, info);
  *info = FileInfo();
  return -EIO;
}
int PowerLossHost::FileStat(int fd, FileInfo* info) {
  if (Powered()) return FaultHost::FileStat(fd, info);
  *info = FileInfo();
  return -EIO;
}
int PowerLossHost::Access(const std::string& path, int mode) {
  return Powered() ? FaultHost::Access(path, mode) : -EIO;
}
int PowerLossHost::ChangeOwner(int fd, uid_t owner, gid_t group) {
  // A new owner, like a new mode, reaches the image with the file's next Sync, through
  // NoteAsFound.
  return Powered() ? FaultHost::ChangeOwner(fd, owner, group) : -EIO;
}
int PowerLossHost::ChangeMode(int fd, mode_t mode) {
  return Powered() ? FaultHost::ChangeMode(fd, mode) : -EIO;
}
int PowerLossHost::GetAttribute(int fd, const char* name, std::string* value) {
  return Powered() ? FaultHost::GetAttribute(fd, name, value) : -EIO;
}
int PowerLossHost::SetAttribute(int fd, const char* name, const std::string& value) {
  return Powered() ? FaultHost::SetAttribute(fd, name, value) : -EIO;
}
int PowerLossHost::RemoveAttribute(int fd, const char* name) {
  return Powered() ? FaultHost::RemoveAttribute(fd, name) : -EIO;
}
int PowerLossHost::ReadLink(const std::string& path, std::string* target) {
  return Powered() ? FaultHost::ReadLink(path, target) : -EIO;
}
int PowerLossHost::RealPath(const std::string& path, std::string* resolved) {
  return Powered() ? FaultHost::RealPath(path, resolved) : -EIO;
}
int PowerLossHost::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  return Powered() ? FaultHost::ListDirectory(path, names) : -EIO;
}
int PowerLossHost::LockDirectory(const std::string& path, const LockWait* wait) {
  return Powered() ? FaultHost::LockDirectory(path, wait) : -EIO;
}
int PowerLossHost::ChangeDirectory(const std::string& path) {
  return Powered() ? FaultHost::ChangeDirectory(path) : -EIO;
}

int PowerLossHost::Rename(const std::string& from, const std::string& to, bool replace) {
  if (!Powered()) return -EIO;
  std::string from_name, to_name;
  LostDirectory& from_dir = DirectoryOf(from, &from_name);
  LostDirectory& to_dir = DirectoryOf(to, &to_name);
  LostEntry moved;
  // Looked up before the move, while the old name still leads to the file.
  bool modelled = EntryAt(from, &moved);
  struct stat from_st, to_st;
  // If both names already belong to one file, rename leaves them both, so `to` is not about to
  // lose its file.
  if (lstat(from.c_str(), &from_st) == 0 && lstat(to.c_str(), &to_st) == 0 &&
      (from_st.st_dev != to_st.st_dev || from_st.st_ino != to_st.st_ino)) {
    KeepBeforeLastNameGoes(to);
  }
  int result = FaultHost::Rename(from, to, replace);
  if (result != 0 || !modelled || moved.kind == LostEntry::kAbsent) return result;
  struct stat st;
  if (lstat(from.c_str(), &st) == 0) return result;  // two names of one file: nothing moved
  // No Step between these two, so that they share one number.
  Change(to_dir, to_name, moved);
  Change(from_dir, from_name, LostEntry());
  Step("rename " + from + " to " + to);
  return result;
}

int PowerLossHost::Link(const std::string& from, const std::string& to) {
  if (!Powered()) return -EIO;
  std::string to_name;
  LostDirectory& to_dir = DirectoryOf(to, &to_name);
  LostEntry linked;
  // The entry carries the file number of `from`, which is how Restore knows to make both names
  // links to one file.
  bool modelled = EntryAt(from, &linked);
  int result = FaultHost::Link(from, to);
  if (result != 0 || !modelled || linked.kind == LostEntry::kAbsent) return result;
  Change(to_dir, to_name, linked);
  Step("link " + from + " as " + to);
  return result;
}

int PowerLossHost::Unlink(const std::string& path) {
  if (!Powered()) return -EIO;
  std::string name;
  LostDirectory& dir = DirectoryOf(path, &name);
  // Before the real call, since a last name can be linked only while it is there.
  KeepBeforeLastNameGoes(path);
  int result = FaultHost::Unlink(path);
  // A failed unlink changed nothing, so it leaves no change and no step.
  if (result != 0) return result;
  Change(dir, name, LostEntry());
  Step("unlink " + path);
  return result;
}

int PowerLossHost::SyncDirectory(const std::string& path) {
  if (!Powered()) return -EIO;
  int result = FaultHost::SyncDirectory(path);
  if (result != 0) return result;
  auto found = directories_.find(RealDirectory(path));
  // With nothing unsynced the disk would hold the same as after the step before, so no step is
  // counted.
  if (found == directories_.end() || found->second.unsynced.empty()) return result;
  LostDirectory& dir = found->second;
  // Applied oldest first, as a name may have changed more than once. From here on no outcome can
  // lose these changes.
  for (const EntryChange& change : dir.unsynced) {
    if (change.entry.kind == LostEntry::kAbsent) {
      dir.synced.erase(change.name);
    } else {
      dir.synced[change.name] = change.entry;
    }
  }
  dir.unsynced.clear();
  // Counted after the list is cleared, so a loss at this step finds the directory settled.
  Step("fsync directory " + path);
  return result;
}

void PowerLossHost::Exit(int status) {
  // The status goes in before LoseNow copies it into the image; one that comes after the loss is
  // not recorded. A run that reaches its end loses the power here, so whatever it left unsynced is
  // put to the test as well.
  if (!lost_) exit_status_ = status;
  LoseNow();
  HostWrapper::Exit(status);
}
