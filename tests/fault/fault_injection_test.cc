// The built qvlmsgpack on a real board, every watched file call of a clean run
// made to fail, or the process ended there, at every position a clean run
// reaches. A failing run must leave the old pair or the new one; whatever a
// run left, a plain second run must end with status 0, the packed pair and
// no other name on the board.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/fault_board.h"

namespace {

TEST(FaultInjectionTest, EveryCallFailingOrDyingLeavesABoardTheNextRunPacks) {
  const BoardPair pair = MakeBoardPair(4000);
  CallCounts counts = CountCleanRun(pair);
  ASSERT_FALSE(HasFailure()) << "a clean run must pack the board";
  // The board must make the packer read and write in several blocks.
  ASSERT_GT(pair.base.size(), 4u * 65536);
  ASSERT_GT(pair.text.size(), 4u * 65536);
  std::erase_if(counts, [](const auto& entry) { return entry.second == 0; });

  const std::vector<FaultPlan> plans = AllPlans(counts);
  std::vector<Outcome> outcomes(plans.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < plans.size(); i = next++) {
        TempDir dir;
        outcomes[i] = RunPlan(RealPath(dir.path()), pair, plans[i]);
      }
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
