// A root run on a board its user owns, killed partway: what it leaves is the
// user's, so the user's own next run (the cron job) puts it right and packs.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_board.h"
#include "tests/support/as_nobody.h"
#include "tests/support/test_support.h"

namespace {

// Names below `dir` (itself included) that `uid` does not own.
std::vector<std::string> NotOwnedBy(const std::string& dir, uid_t uid) {
  std::vector<std::string> others;
  struct stat info;
  if (lstat(dir.c_str(), &info) == 0 && info.st_uid != uid) others.push_back(dir);
  for (const std::string& name : ListNames(dir)) {
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      for (const std::string& other : NotOwnedBy(path, uid)) others.push_back(other);
    } else if (info.st_uid != uid) {
      others.push_back(path);
    }
  }
  return others;
}

TEST(KilledRootRunTest, WhatItLeavesIsTheBoardUsersAndItsNextRunPacks) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  const NobodyIds nobody = Nobody();
  const BoardPair pair = MakeBoardPair(40);
  // Killed with the working files half written, and at the replacement's
  // first rename, its record on disk.
  for (const FaultPlan& plan : {FaultPlan{"write", 1, "kill"}, FaultPlan{"rename", 1, "kill"}}) {
    SCOPED_TRACE(Label(plan));
    TempDir board;
    LayBoard(board.path(), pair);
    ASSERT_EQ(chmod(board.path().c_str(), 0755), 0);
    GiveTree(board.path(), nobody.uid, nobody.gid);
    ProgramRun killed = RunPackerWithFault(board.path(), board.path(), plan);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << Describe(killed);
    ASSERT_TRUE(ListNames(board.path()) != kWorkingDir || ListNames(board / "MSGS") != kPair)
        << "the run left nothing to put right";
    EXPECT_EQ(NotOwnedBy(board.path(), nobody.uid), std::vector<std::string>{});
    ProgramRun next = RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.path());
    EXPECT_EQ(next.status, 0) << Describe(next);
    EXPECT_EQ(PackedBoardProblems(board.path(), pair), "");
  }
}

}  // namespace
