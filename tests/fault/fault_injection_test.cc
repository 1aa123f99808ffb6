// The built qvlmsgpack on a real board, every watched file call of a clean run
// made to fail, or the process ended there, at every position a clean run
// reaches. A failing run must leave the old pair or the new one; whatever a
// run left, a plain second run must end with status 0, the packed pair and
// no other name on the board.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_board.h"

namespace {

// The errors each kind of call can give on a real system.
const std::map<std::string, std::vector<std::string>> kErrors = {
    {"open", {"eio", "enospc", "eacces"}},
    {"read", {"eio"}},
    {"write", {"eio", "enospc", "short"}},
    {"seek", {"eio"}},
    {"truncate", {"eio", "eacces"}},
    {"sync", {"eio", "enospc"}},
    {"close", {"eio"}},
    {"stat", {"eio", "eacces"}},
    {"list", {"eio", "eacces"}},
    {"rename", {"eio", "eacces", "exdev", "enospc"}},
    {"link", {"eio", "eacces", "exdev", "eperm"}},
    {"unlink", {"eio", "eacces"}},
    {"lock", {"eio"}},
};

// Ends of the process: before the call, after it, and SIGKILL in the middle of
// a write (half of it written).
bool IsCrash(const std::string& action) { return action == "before" || action == "after" || action == "kill"; }

std::vector<FaultPlan> Plans(const CallCounts& counts) {
  std::vector<FaultPlan> plans;
  for (const auto& [kind, count] : counts) {
    std::vector<std::string> actions = kErrors.count(kind) ? kErrors.at(kind) : std::vector<std::string>{"eio"};
    actions.push_back("before");
    actions.push_back("after");
    if (kind == "write") actions.push_back("kill");
    for (long n = 1; n <= count; ++n) {
      for (const std::string& action : actions) plans.push_back({kind, n, action});
    }
  }
  return plans;
}

std::string Label(const FaultPlan& plan) {
  return plan.kind + " #" + std::to_string(plan.nth) + " " + plan.action;
}

struct Outcome {
  std::string violation;  // empty when the board came through
  bool reached = true;    // the planned call was made
};

std::string NamesOf(const std::string& dir) {
  std::string names;
  for (const std::string& name : ListNames(dir)) names += (names.empty() ? "" : " ") + name;
  return "{" + names + "}";
}

Outcome RunPlan(const BoardPair& pair, const FaultPlan& plan) {
  Outcome outcome;
  TempDir dir;
  const std::string root = RealPath(dir.path());
  LayBoard(root, pair);
  ProgramRun first = RunPackerWithFault(root, root, plan);
  const bool crash = IsCrash(plan.action);
  outcome.reached = !crash || first.status == 99 || first.status == 128 + 9;
  PairState state = LivePair(root + "/MSGS", pair);
  std::string problems;
  if (!crash) {
    if (state == PairState::kOther) problems += "the faulty run left no whole pair; ";
    if (first.status == 0 && state != PairState::kNew) problems += "status 0 without the new pair; ";
    // A search that fails counts as a missing file: statuses 1 and 2 with nothing touched.
    bool missing = (first.status == 1 || first.status == 2) && state == PairState::kOld;
    if (first.status != 0 && !missing && first.out.find("Runtime error") == std::string::npos) {
      problems += "a failing status without the fatal report; ";
    }
  }
  const std::string left = std::string(PairStateName(state)) + ", MSGS " + NamesOf(root + "/MSGS") +
                           ", working directory " + NamesOf(root);
  ProgramRun second = RunProgram(BuiltProgram("qvlmsgpack"), {}, root);
  if (second.status != 0) problems += "second run " + Describe(second) + "; ";
  problems += PackedBoardProblems(root, pair);
  if (!problems.empty()) {
    outcome.violation = Label(plan) + ": first run " + Describe(first) + " left " + left + "; " + problems;
  }
  return outcome;
}

TEST(FaultInjectionTest, EveryCallFailingOrDyingLeavesABoardTheNextRunPacks) {
  const BoardPair pair = MakeBoardPair(4000);
  CallCounts counts;
  {
    TempDir dir;
    const std::string root = RealPath(dir.path());
    LayBoard(root, pair);
    ProgramRun clean = RunPackerWithFault(root, root, {}, &counts);
    ASSERT_EQ(clean.status, 0) << clean.console << clean.out;
    ASSERT_EQ(PackedBoardProblems(root, pair), "");
  }
  // The board must make the packer read and write in several blocks.
  ASSERT_GT(pair.base.size(), 4u * 65536);
  ASSERT_GT(pair.text.size(), 4u * 65536);
  std::erase_if(counts, [](const auto& entry) { return entry.second == 0; });

  const std::vector<FaultPlan> plans = Plans(counts);
  std::vector<Outcome> outcomes(plans.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < plans.size(); i = next++) outcomes[i] = RunPlan(pair, plans[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();

  int faults = 0, crashes = 0, violations = 0, unreached = 0;
  std::map<std::string, int> by_kind;
  std::string kinds;
  for (const auto& entry : counts) kinds += (kinds.empty() ? "" : " ") + entry.first;
  for (size_t i = 0; i < plans.size(); ++i) {
    (IsCrash(plans[i].action) ? crashes : faults)++;
    if (!outcomes[i].reached) ++unreached;
    if (outcomes[i].violation.empty()) continue;
    if (++violations <= 40) ADD_FAILURE() << outcomes[i].violation;
    ++by_kind[plans[i].kind + "/" + plans[i].action];
  }
  std::string tally;
  for (const auto& [what, n] : by_kind) tally += " " + what + ":" + std::to_string(n);
  if (!tally.empty()) tally = " (" + tally.substr(1) + ")";
  std::printf("fault injection: %d faults injected, %d crash points, kinds covered: %s; %d violations%s\n",
              faults, crashes, kinds.c_str(), violations, tally.c_str());
  EXPECT_EQ(unreached, 0) << "crash points a run never reached: the calls of a clean run changed";
}

}  // namespace
