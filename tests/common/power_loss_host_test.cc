// The power-loss double's rules (tests/support/power_loss_host.h), on small
// runs of host calls: the disks a loss may leave, no more and no fewer.

#include "tests/support/power_loss_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// A disk as text: each directory of the image by its path under the test's
// root, then its names and what they hold, sorted.
std::string DiskText(const DiskImage& image, const LossOutcome& outcome, const std::string& root) {
  // Gives one line such as "d: a=x | e: keep=", where an empty file has nothing after the equals
  // sign. Equal disks give equal texts, so a set of texts can stand for a set of disks.
  std::string text;
  std::vector<std::map<std::string, LostEntry>> entries = image.EntriesAfter(outcome);
  for (size_t d = 0; d < image.directories.size(); ++d) {
    if (!text.empty()) text += " | ";
    // Cutting off the root leaves "" for the root itself, shown as ".", or "/d", shown as "d". The
    // path must start with root in exactly this spelling, as only its length is used.
    std::string dir = image.directories[d].path.substr(root.size());
    text += (dir.empty() ? "." : dir.substr(1)) + ":";
    // entries[d] belongs to directories[d], and the map hands out its names in sorted order.
    for (const auto& [name, entry] : entries[d]) {
      text += " " + name + "=";
      if (entry.kind == LostEntry::kFile) text += image.files.at(entry.file).bytes;
      if (entry.kind == LostEntry::kSymlink) text += "->" + entry.target;
    }
  }
  return text;
}

using Run = std::function<void(Host&)>;

// With sync the bytes are made durable, but the new name is not: that takes a separate
// SyncDirectory by the caller. O_EXCL makes the call fail if the file is already there.
void Create(Host& h, const std::string& path, const std::string& bytes, bool sync) {
  int fd = h.Open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(h.Write(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  if (sync) {
    ASSERT_EQ(h.Sync(fd), 0);
  }
  ASSERT_EQ(h.Close(fd), 0);
}

// One run of host calls and the full set of disks, in DiskText form, that a loss right after it
// may leave.
struct ModelCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> found;  // files there before the run
  Run run;
  std::set<std::string> disks;
};

// Whole sets are compared, so a disk the double forgets fails the test just as one it wrongly
// allows.
TEST(PowerLossHostTest, ALossLeavesExactlyTheDisksTheRulesAllow) {
  // A name and the bytes behind it become durable separately. That is why the unsynced file may
  // turn up empty, and the synced one may be missing but never empty.
  const ModelCase cases[] = {
      {"a file created and written, never synced: absent or empty",
       {}, [](Host& h) { Create(h, "a", "x", false); }, {".:", ".: a="}},
      {"a file synced, not its directory: absent or whole",
       {}, [](Host& h) { Create(h, "a", "x", true); }, {".:", ".: a=x"}},
      {"a file and its directory synced", {},
       [](Host& h) {
         Create(h, "a", "x", true);
         ASSERT_EQ(h.SyncDirectory("."), 0);
       },
       {".: a=x"}},
      {"what is written after the last fsync is lost", {},
       [](Host& h) {
         Create(h, "a", "x", true);
         ASSERT_EQ(h.SyncDirectory("."), 0);
         // No fsync follows, so neither the truncation nor "yy" survives, and the earlier "x" is
         // back.
         int fd = h.Open("a", O_WRONLY | O_TRUNC, 0);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(h.Write(fd, "yy", 2), 2);
         ASSERT_EQ(h.Close(fd), 0);
       },
       {".: a=x"}},
      {"a rename inside a directory: never both names, nor neither", {{"a", "x"}},
       [](Host& h) { ASSERT_EQ(h.Rename("a", "b", true), 0); }, {".: a=x", ".: b=x"}},
      {"a rename over another file", {{"a", "x"}, {"b", "y"}},
       [](Host& h) { ASSERT_EQ(h.Rename("a", "b", true), 0); }, {".: a=x b=y", ".: b=x"}},
      {"the changes of one name keep their order", {{"a", "x"}},
       [](Host& h) {
         // Changes that share a name survive as a prefix of their order: none, the first, or both,
         // hence three disks.
         ASSERT_EQ(h.Rename("a", "b", true), 0);
         ASSERT_EQ(h.Rename("b", "c", true), 0);
       },
       {".: a=x", ".: b=x", ".: c=x"}},
      {"changes of other names reach the disk in any order", {{"a", "x"}, {"b", "y"}},
       [](Host& h) {
         // Two independent changes, each lost or kept, give 2 × 2 = 4 disks.
         ASSERT_EQ(h.Unlink("a"), 0);
         ASSERT_EQ(h.Unlink("b"), 0);
       },
       {".: a=x b=y", ".: a=x", ".: b=y", ".:"}},
      {"a directory fsync keeps every change before it", {{"a", "x"}, {"b", "y"}},
       [](Host& h) {
         ASSERT_EQ(h.Unlink("a"), 0);
         // This settles the first unlink, so only the second one is still open and two disks
         // remain.
         ASSERT_EQ(h.SyncDirectory("."), 0);
         ASSERT_EQ(h.Unlink("b"), 0);
       },
       {".: b=y", ".:"}},
      {"a link", {{"a", "x"}}, [](Host& h) { ASSERT_EQ(h.Link("a", "b"), 0); }, {".: a=x", ".: a=x b=x"}},
      {"a rename into another directory may leave both names, or neither", {{"d/a", "x"}, {"e/keep", ""}},
       [](Host& h) { ASSERT_EQ(h.Rename("d/a", "e/a", true), 0); },
       {"d: a=x | e: keep=", "d: | e: a=x keep=", "d: a=x | e: a=x keep=", "d: | e: keep="}},
      {"the fsync of one directory keeps its side of the rename only", {{"d/a", "x"}, {"e/keep", ""}},
       [](Host& h) {
         ASSERT_EQ(h.Rename("d/a", "e/a", true), 0);
         // The new name in e is now certain. Its removal from d is not, so the file may be seen
         // under both names, but can no longer be missing from both.
         ASSERT_EQ(h.SyncDirectory("e"), 0);
       },
       {"d: a=x | e: a=x keep=", "d: | e: a=x keep="}},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The runs use relative paths, which resolve inside this directory; the double gets a separate
    // one, so nothing it puts there can mix with the files under test.
    WorkingDir dir;
    TempDir keep;
    mkdir((dir / "d").c_str(), 0755);
    mkdir((dir / "e").c_str(), 0755);
    // Written before the double exists, so these files count as already on the disk and not as
    // changes a loss could undo.
    for (const auto& [path, bytes] : c.found) WriteFile(dir / path, bytes);
    PowerLossHost disk(keep.path());
    c.run(disk);
    disk.LoseNow();
    const DiskImage& image = disk.image();
    std::string root;
    {
      // The image's paths are compared by length with the root, so the root needs its resolved
      // form in case the temporary directory is reached through a symbolic link. realpath
      // allocates the result, which is freed here.
      char* real = realpath(dir.path().c_str(), nullptr);
      root = real;
      free(real);
    }
    std::set<std::string> disks;
    // Outcomes that look alike merge in the set.
    for (const LossOutcome& outcome : image.Outcomes()) disks.insert(DiskText(image, outcome, root));
    EXPECT_EQ(disks, c.disks);
  }
}

TEST(PowerLossHostTest, ARestoredDiskHoldsTheSameFilesAsTheyWereSynced) {
  WorkingDir dir;
  TempDir keep;
  WriteFile(dir / "a", "old");
  struct stat before;
  // The inode number is noted now, to tell the old file from a copy with the same bytes later.
  ASSERT_EQ(stat((dir / "a").c_str(), &before), 0);
  PowerLossHost disk(keep.path());
  // A new file synced with one mode, then given another; the old file's last
  // name removed.
  int fd = disk.Open("b", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(disk.Write(fd, "new", 3), 3);
  ASSERT_EQ(disk.Sync(fd), 0);
  // Comes after the fsync and is not synced itself, so the restored file must have mode 0600
  // again.
  ASSERT_EQ(disk.ChangeMode(fd, 0644), 0);
  ASSERT_EQ(disk.Close(fd), 0);
  // Makes the name b certain, which leaves the unlink of a as the one open change.
  ASSERT_EQ(disk.SyncDirectory("."), 0);
  ASSERT_EQ(disk.Unlink("a"), 0);
  disk.LoseNow();
  // A lost disk fails every file call.
  FileInfo info;
  // Host calls report failure as a negative errno value.
  EXPECT_EQ(disk.Stat("b", &info), -EIO);
  EXPECT_EQ(disk.Open("c", O_WRONLY | O_CREAT, 0600), -EIO);

  const DiskImage& image = disk.image();
  std::vector<LossOutcome> outcomes = image.Outcomes();
  ASSERT_EQ(outcomes.size(), 2u);  // the unlink lost, or kept
  // The checks rely on the order of Outcomes: the first has the unlink lost, the last has it kept.
  ASSERT_TRUE(image.Restore(outcomes.front()));
  EXPECT_EQ(ListNames(dir.path()), (Names{"a", "b"}));
  struct stat a, b;
  ASSERT_EQ(stat((dir / "a").c_str(), &a), 0);
  ASSERT_EQ(stat((dir / "b").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, before.st_ino) << "the old file itself is back";
  EXPECT_EQ(ReadFile(dir / "a"), "old");
  EXPECT_EQ(ReadFile(dir / "b"), "new");
  EXPECT_EQ(b.st_mode & 07777, 0600u) << "the mode given after the fsync is lost";
  // Restoring again on the same directory must also take away what the first restore put back,
  // here the file a.
  ASSERT_TRUE(image.Restore(outcomes.back()));
  EXPECT_EQ(ListNames(dir.path()), Names{"b"});

  // Through a file, as from a child.
  TempDir out;
  ASSERT_TRUE(image.Save(out / "image"));
  DiskImage loaded;
  ASSERT_TRUE(DiskImage::Load(out / "image", &loaded));
  ASSERT_EQ(loaded.Outcomes().size(), outcomes.size());
  // Outcomes taken from the first image must mean the same disks in the loaded one, so they are
  // passed to both.
  for (const LossOutcome& outcome : outcomes) EXPECT_EQ(loaded.Fingerprint(outcome), image.Fingerprint(outcome));
}

}  // namespace
