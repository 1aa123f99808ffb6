#include "player/tone_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/process.h"

namespace {

TEST(ToneClock, KeepsTheWaits) {
  ToneClock clock;
  auto before = std::chrono::steady_clock::now();
  for (unsigned ms : {30u, 0u, 20u, 40u}) ASSERT_TRUE(ClockWait(clock, ms));
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(clock.total_ms, 90u);
  EXPECT_GE(waited, std::chrono::milliseconds(90));
}

TEST(ToneClock, APendingBreakEndsTheWait) {
  ToneClock clock;
  RaiseBreakForTest(BreakKind::kSignal);
  EXPECT_FALSE(ClockWait(clock, 65535));
  ClearBreakForTest();
}

}  // namespace
