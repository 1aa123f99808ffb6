#pragma once
// A host double that loses the power: every call reaches the real host, and
// the double keeps, beside it, what a disk would still hold if the power went
// now. When it goes (after a chosen step), the double yields that disk as an
// image; the image lists every disk a loss at that moment may leave, and puts
// any of them in place of the real directories, for the next run to recover.
//
// What a disk keeps (no more than POSIX promises, so that a replacement that
// holds here holds on any file system):
//   - A file's bytes, size, mode, owner and modification time are as they
//     were at its last fsync. A file the run created and never fsynced is
//     empty, with the mode and owner it was created with. A file the double
//     had not seen changed counts as synced as it was found. Extended
//     attributes (an ACL) are left as the run left them.
//   - A directory holds the entries it had at its last fsync (one the run
//     never fsynced: as the double first found it). Each entry change made
//     since (a name created, renamed in or out, linked or unlinked) may or
//     may not have reached the disk, in any combination, but for two limits:
//     what one call changed in one directory is kept or lost as a whole (a
//     rename inside a directory never leaves both names, nor neither), and
//     the changes of one name reach the disk in the order they were made (a
//     name holds a file it held at some time since the last fsync).
//   - A rename from one directory into another is a change in each: each
//     stands or goes by its own directory's fsync, so the file may show
//     under both names after a loss, or under neither.
//   - The fsync of a file makes none of its names durable; the fsync of a
//     directory, none of its files' bytes.
//   - Only regular files and symbolic links are kept; subdirectories are
//     left as they are (the runs modelled make and remove none).
//   - The image covers every directory in which the run created, renamed,
//     linked or unlinked a name, or opened a file for writing: all that it
//     can have changed.
//   - A file keeps its inode number through a loss, as on a real disk (the
//     pack's record of a replacement names files by it): the double gives
//     each file a second name in a directory of the test's own, on the same
//     file system, before its last name goes and at the loss, and a restored
//     disk's files are those same files, rewritten. Files so kept show one
//     link more than they would.
//
// A step is a successful call that changes what the disk would keep: a file
// created, a rename, a link, an unlink, the fsync of a file, the fsync of a
// directory with changes pending. Writes, truncations and mode or owner
// changes are no steps: a loss just after one leaves the same disk as a loss
// just before it, and they last only once an fsync of the file follows.

#include <sys/types.h>

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

// What a name stands for on a disk after a loss.
struct LostEntry {
  enum Kind : char { kAbsent, kFile, kSymlink };
  Kind kind = kAbsent;
  int file = -1;       // kFile: which file (one number for every name of a file)
  std::string target;  // kSymlink
};

// A file as the disk keeps it.
struct LostFile {
  dev_t device = 0;  // the file itself, kept under its inode number
  ino_t inode = 0;
  std::string bytes;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  long long modified_ns = 0;
};

struct EntryChange {
  int step;           // the step that made it (one step may change two names)
  std::string name;
  LostEntry entry;    // what the name stands for once the change is made
};

struct LostDirectory {
  std::string path;                        // real path
  std::map<std::string, LostEntry> synced; // entries as of its last fsync
  std::vector<EntryChange> unsynced;       // made since, in order
};

// Which of the unsynced changes a disk kept: per directory of the image, a
// flag per change.
using LossOutcome = std::vector<std::vector<bool>>;

struct DiskImage {
  std::string keep_dir;   // where the files are kept (PowerLossHost)
  int step = 0;           // steps made before the power went
  std::string last_step;  // what the last of them was
  int exit_status = -1;   // the program's, when the power went as it ended
  std::map<int, LostFile> files;
  std::vector<LostDirectory> directories;

  // Every combination of unsynced changes a disk may have kept (the first
  // keeps none, the last all of them).
  std::vector<LossOutcome> Outcomes() const;
  // The entries each directory holds after `outcome`, by directory.
  std::vector<std::map<std::string, LostEntry>> EntriesAfter(const LossOutcome& outcome) const;
  // Rewrites the image's directories as `outcome` leaves them: every regular
  // file and symbolic link in them is removed, then the kept ones are made
  // again with their kept bytes, mode, owner and time (names of one file as
  // hard links of it). Returns false, after a test failure, when a call fails.
  bool Restore(const LossOutcome& outcome) const;
  // Equal for two outcomes exactly when they leave the same disk.
  std::string Fingerprint(const LossOutcome& outcome) const;
  // The changes kept and lost, for a test's message.
  std::string Describe(const LossOutcome& outcome) const;

  // For a run in a child process: the image through a file.
  bool Save(const std::string& path) const;
  static bool Load(const std::string& path, DiskImage* image);
};

// The disk as the run after a loss sees it: a restored file's second name
// in `keep_dir` is not counted among its links.
class KeptLinksHidden : public HostWrapper {
 public:
  KeptLinksHidden(Host* target, std::string keep_dir) : HostWrapper(target), keep_dir_(std::move(keep_dir)) {}
  int Stat(const std::string& path, FileInfo* info) override { return Hide(HostWrapper::Stat(path, info), info); }
  int LinkStat(const std::string& path, FileInfo* info) override {
    return Hide(HostWrapper::LinkStat(path, info), info);
  }
  int FileStat(int fd, FileInfo* info) override { return Hide(HostWrapper::FileStat(fd, info), info); }

 private:
  int Hide(int result, FileInfo* info) const;
  std::string keep_dir_;
};

class PowerLossHost : public FaultHost {
 public:
  // `keep_dir`: an empty directory on the file system of the directories
  // the run changes, for the files' second names; it must outlive the image.
  explicit PowerLossHost(std::string keep_dir) : keep_dir_(std::move(keep_dir)) {}

  // The power goes right after step `step` (0: before the first). `at_loss`,
  // when given, runs then with the disk image (a child may save it and end
  // there); after it every file call fails with EIO, as on a disk that is
  // gone, so that the run stops changing anything.
  void LoseAfter(int step, std::function<void(const DiskImage&)> at_loss = {}) {
    lose_after_ = step;
    at_loss_ = std::move(at_loss);
  }
  // The power goes now, unless it has already gone.
  void LoseNow();
  // `run` with this double as the host, the power going after `step`; then
  // `after` is the host again and the power goes, if it has not: image() is
  // the disk the run left.
  void RunUntilLoss(int step, Host& after, const std::function<void()>& run) {
    LoseAfter(step);
    SetHost(this);
    run();
    SetHost(&after);
    LoseNow();
  }
  bool lost() const { return lost_; }
  int steps() const { return steps_; }
  // The disk at the loss; only once lost().
  const DiskImage& image() const { return image_; }

  int Open(const std::string& path, int flags, mode_t mode) override;
  long Read(int fd, void* buffer, size_t count) override;
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override;
  long Write(int fd, const void* buffer, size_t count) override;
  long long Seek(int fd, long long offset, int whence) override;
  int Truncate(int fd, long long size) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Stat(const std::string& path, FileInfo* info) override;
  int LinkStat(const std::string& path, FileInfo* info) override;
  int FileStat(int fd, FileInfo* info) override;
  int Access(const std::string& path, int mode) override;
  int ChangeOwner(int fd, uid_t owner, gid_t group) override;
  int ChangeMode(int fd, mode_t mode) override;
  int GetAttribute(int fd, const char* name, std::string* value) override;
  int SetAttribute(int fd, const char* name, const std::string& value) override;
  int RemoveAttribute(int fd, const char* name) override;
  int ReadLink(const std::string& path, std::string* target) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  int Link(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int SyncDirectory(const std::string& path) override;
  int LockDirectory(const std::string& path, const LockWait* wait) override;
  int ChangeDirectory(const std::string& path) override;
  // The program's end: the power goes as it leaves, before anything more
  // can reach the disk.
  [[noreturn]] void Exit(int status) override;

 private:
  // False once the power has gone (it goes here for a loss before step 1).
  bool Powered();
  void Step(const std::string& what);
  // The number of the file at `path` (or open as `fd`), noted as found when
  // the double has not seen it yet.
  int FileAt(const std::string& path);
  int FileOpenAs(int fd);
  int FileNumber(dev_t device, ino_t inode, const std::string& read_path);
  // What `path` stands for now; false for what is not modelled.
  bool EntryAt(const std::string& path, LostEntry* entry);
  // The directory that holds `path`, noted as found before its first change.
  LostDirectory& DirectoryOf(const std::string& path, std::string* name);
  void Change(LostDirectory& dir, const std::string& name, const LostEntry& entry);
  // Gives the file at `path` its second name before its last name goes.
  void KeepBeforeLastNameGoes(const std::string& path);

  std::string keep_dir_;
  int lose_after_ = INT_MAX;
  std::function<void(const DiskImage&)> at_loss_;
  bool lost_ = false;
  int steps_ = 0;
  DiskImage image_;
  int next_file_ = 0;
  std::map<std::pair<dev_t, ino_t>, int> numbers_;
  std::map<int, LostFile> files_;
  std::map<std::string, LostDirectory> directories_;
  std::vector<std::string> directory_order_;
  std::map<int, std::string> open_names_;  // descriptor → path, for messages
  std::string last_step_;
  int exit_status_ = -1;
};
