// Two qvlmsgpack runs on one board: the first is held at a chosen file call
// (from its start to its clean-up) while a second one runs. Never may both
// pack: the second ends with the fatal report and changes nothing, or waits
// for the first; the board ends with the packed pair.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_board.h"

namespace {

using std::chrono::steady_clock;

struct HoldPoint {
  std::string what;
  FaultPlan plan;       // action pause
  bool inside = true;   // held inside its run, past the point where it keeps others off
};

// Where the first packer is held, by the calls of a clean run.
std::vector<HoldPoint> HoldPoints(const CallCounts& counts) {
  auto count = [&](const char* kind) { return counts.count(kind) ? counts.at(kind) : 0L; };
  std::vector<HoldPoint> points = {{"at its first file call", {"open", 1, "pause"}, false}};
  if (count("lock")) points.push_back({"before its first lock call", {"lock", 1, "pause"}, false});
  for (int percent : {20, 50, 80}) {
    points.push_back({"at " + std::to_string(percent) + " % of its reads",
                      {"read", std::max(1L, count("read") * percent / 100), "pause"}});
  }
  points.push_back({"at its first write", {"write", 1, "pause"}});
  points.push_back({"at its last write", {"write", count("write"), "pause"}});
  if (count("link")) points.push_back({"at its first link", {"link", 1, "pause"}});
  if (count("rename")) {
    points.push_back({"at its first rename", {"rename", 1, "pause"}});
    points.push_back({"at its last rename", {"rename", count("rename"), "pause"}});
  }
  if (count("unlink")) points.push_back({"at its last unlink", {"unlink", count("unlink"), "pause"}});
  return points;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  auto end = steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (steady_clock::now() > end) return false;
    usleep(2000);
  }
  return true;
}

// A board whose second packer may start from another working directory
// naming the same message directory.
struct SharedBoard {
  TempDir dir, other_dir;
  std::string root = RealPath(dir.path());
  std::string other = RealPath(other_dir.path());
};

// How the second packer ended.
enum class Second { kRefused, kWaited, kRanFirst };

Second CheckHeldRun(const BoardPair& pair, const HoldPoint& point, bool from_other_dir) {
  SCOPED_TRACE(point.what + (from_other_dir ? ", second one from another working directory" : ""));
  SharedBoard board;
  LayBoard(board.root, pair);
  std::string msgs_dos = board.root + "\\MSGS";
  std::replace(msgs_dos.begin(), msgs_dos.end(), '/', '\\');
  WriteFile(board.other + "/CONFIG.QVL", ConfigBytes(msgs_dos));
  TempDir signals;
  const std::string paused = signals / "paused", resume = signals / "resume";

  ProgramRun first;
  std::atomic<bool> first_done{false};
  std::thread first_thread([&] {
    first = RunPackerWithFault(board.root, board.root, point.plan, nullptr,
                               {"QVL_FAULT_PAUSED=" + paused, "QVL_FAULT_RESUME=" + resume});
    first_done = true;
  });
  bool held = WaitFor([&] { return PathExists(paused) || first_done; }, 120) && PathExists(paused);
  EXPECT_TRUE(held) << "the first packer never reached the call: " << Describe(first);

  const DirSnapshot msgs_before = Snapshot(board.root + "/MSGS");
  const DirSnapshot root_before = Snapshot(board.root);
  const std::string second_cwd = from_other_dir ? board.other : board.root;
  ProgramRun second;
  std::atomic<bool> second_done{false};
  std::thread second_thread([&] {
    second = RunProgram(BuiltProgram("qvlmsgpack"), {}, second_cwd);
    second_done = true;
  });
  // A second packer that waits for the first is allowed; one that ends while
  // the first is inside its run must have changed nothing.
  bool second_ended = WaitFor([&] { return second_done.load(); }, 20);
  if (second_ended && point.inside) {
    EXPECT_NE(second.status, 0) << "both packed at once";
    EXPECT_NE(second.out.find("Runtime error"), std::string::npos) << Describe(second);
    EXPECT_TRUE(Snapshot(board.root + "/MSGS") == msgs_before) << "the second packer changed the message directory";
    EXPECT_TRUE(Snapshot(board.root) == root_before) << "the second packer changed the working directory";
  }
  WriteFile(resume, "");
  first_thread.join();
  second_thread.join();
  EXPECT_EQ(first.status, 0) << Describe(first) << first.console;
  if (!second_ended || !point.inside) {
    EXPECT_EQ(second.status, 0) << Describe(second);
  }
  EXPECT_EQ(PackedBoardProblems(board.root, pair), "");
  return !second_ended ? Second::kWaited : point.inside ? Second::kRefused : Second::kRanFirst;
}

TEST(TwoPackersTest, ASecondPackerNeverPacksBesideTheFirst) {
  const BoardPair pair = MakeBoardPair(15000);
  CallCounts counts = CountCleanRun(pair);
  ASSERT_FALSE(HasFailure()) << "a clean run must pack the board";
  int runs = 0, refused = 0, waited = 0;
  for (const HoldPoint& point : HoldPoints(counts)) {
    for (bool from_other_dir : {false, true}) {
      Second second = CheckHeldRun(pair, point, from_other_dir);
      ++runs;
      refused += second == Second::kRefused;
      waited += second == Second::kWaited;
    }
  }
  std::printf("two packers: %d runs held at %d points, the second one refused %d times, waited %d times\n",
              runs, runs / 2, refused, waited);
}

}  // namespace
