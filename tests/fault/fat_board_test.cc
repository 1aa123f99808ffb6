// A board on a real FAT file system, an image mounted through FUSE: no hard
// links, no rename that refuses to replace. It packs, packs again, and comes
// through the replacement's calls failing or the process ending there. Skipped
// (with the reason) where the image cannot be made or mounted.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_board.h"

namespace {

const char kToolPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

ProgramRun Shell(const std::string& command, const std::string& cwd) {
  return RunProgram("/bin/sh", {"-c", command}, cwd, {kToolPath});
}

bool Mounted(const std::string& dir) {
  std::ifstream mounts("/proc/mounts");
  std::string device, point, rest;
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    if (point == dir) return true;
  }
  return false;
}

// A FAT image made with mkfs.vfat and mounted read-write with fusefat while
// the object lives.
class FatImage {
 public:
  FatImage() {
    int fuse = open("/dev/fuse", O_RDWR);
    if (fuse < 0) {
      reason_ = "/dev/fuse cannot be opened";
      return;
    }
    close(fuse);
    for (const char* tool : {"mkfs.vfat", "fusefat", "fusermount"}) {
      if (Shell(std::string("command -v ") + tool, dir_.path()).status != 0) {
        reason_ = std::string(tool) + " is not installed (Debian: dosfstools, fusefat)";
        return;
      }
    }
    mount_ = dir_ / "fat";
    std::filesystem::create_directory(mount_);
    ProgramRun made = Shell("truncate -s 48M fat.img && mkfs.vfat fat.img", dir_.path());
    if (made.status != 0) {
      reason_ = "mkfs.vfat failed: " + made.console;
      return;
    }
    ProgramRun mounted = Shell("fusefat -o rw+ fat.img fat </dev/null >/dev/null 2>&1", dir_.path());
    for (int i = 0; i < 500 && !Mounted(mount_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (mounted.status != 0 || !Mounted(mount_)) {
      reason_ = "fusefat could not mount the image (status " + std::to_string(mounted.status) + ")";
      return;
    }
    mount_ = RealPath(mount_);
  }
  ~FatImage() {
    if (!mount_.empty() && Mounted(mount_)) Shell("fusermount -u " + mount_, dir_.path());
  }
  FatImage(const FatImage&) = delete;
  FatImage& operator=(const FatImage&) = delete;

  // Why there is no mounted image; empty when there is one.
  const std::string& reason() const { return reason_; }
  const std::string& mount() const { return mount_; }

 private:
  TempDir dir_;
  std::string mount_;
  std::string reason_;
};

class FatBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fat_.reason().empty()) GTEST_SKIP() << "no FAT image: " << fat_.reason();
  }
  // A fresh directory on the image.
  std::string FreshDir(const std::string& name) {
    std::string dir = fat_.mount() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    return dir;
  }
  FatImage fat_;
};

TEST_F(FatBoardTest, PacksWithTheWorkingDirectoryOnTheImageAndAgain) {
  const BoardPair pair = MakeBoardPair(3000);
  const std::string root = FreshDir("BOARD");
  LayBoard(root, pair);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ProgramRun packed = RunProgram(BuiltProgram("qvlmsgpack"), {}, root);
    EXPECT_EQ(packed.status, 0) << Describe(packed);
    EXPECT_EQ(PackedBoardProblems(root, pair), "");
  }
}

TEST_F(FatBoardTest, PacksTheImageFromAWorkingDirectoryOnAnotherFileSystem) {
  const BoardPair pair = MakeBoardPair(3000);
  const std::string drive = FreshDir("DRIVE");
  LayBoard(drive, pair);  // MSGS on the image; its CONFIG.QVL is not used
  TempDir work;
  WriteFile(work / "CONFIG.QVL", ConfigBytes("D:\\MSGS"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ProgramRun packed = RunProgram(BuiltProgram("qvlmsgpack"), {}, work.path(), {"QVL_DRIVE_D=" + drive});
    EXPECT_EQ(packed.status, 0) << Describe(packed);
    EXPECT_EQ(LivePair(drive + "/MSGS", pair), PairState::kNew);
    EXPECT_EQ(ListNames(drive + "/MSGS"), (std::vector<std::string>{"MSG.TXT", "MSGBASE.QVL"}));
    EXPECT_EQ(ListNames(work.path()), std::vector<std::string>{"CONFIG.QVL"});
  }
}

// Every call of a pack on the image failing or ending the process, then a
// plain second run.
TEST_F(FatBoardTest, EveryCallFailingOrDyingLeavesABoardTheNextRunPacks) {
  const BoardPair pair = MakeBoardPair(300);
  CallCounts counts;
  {
    const std::string root = FreshDir("CLEAN");
    LayBoard(root, pair);
    ProgramRun clean = RunPackerWithFault(root, root, {}, &counts);
    ASSERT_EQ(clean.status, 0) << Describe(clean);
  }
  int points = 0, violations = 0;
  for (const FaultPlan& plan : AllPlans(counts)) {
    const std::string root = FreshDir("F" + std::to_string(points++));
    Outcome outcome = RunPlan(root, pair, plan);
    if (!outcome.violation.empty() && ++violations <= 20) ADD_FAILURE() << outcome.violation;
    std::filesystem::remove_all(root);
  }
  std::printf("FAT image: %d faults and crash points, %d violations\n", points, violations);
}

}  // namespace
