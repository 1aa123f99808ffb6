#include "player/tone_clock.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/host.h"
#include "common/process.h"
#include "tests/support/test_support.h"

namespace {

constexpr long long kMs = 1000000;                // nanoseconds
constexpr long long kStart = 5000 * kMs + 123456;  // an odd start, off the millisecond

// The tone clock on the fake clock of a FaultHost.
class ToneClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearBreakForTest();
    host_.FakeClock(kStart);
    SetHost(&host_);
  }
  void TearDown() override {
    SetHost(Host::Real());
    ClearBreakForTest();
  }

  std::vector<long long> Deadlines() const {
    std::vector<long long> deadlines;
    for (const FaultHost::Sleep& sleep : host_.sleeps()) deadlines.push_back(sleep.deadline_ns);
    return deadlines;
  }

  FaultHost host_;
  ToneClock clock_;
};

TEST_F(ToneClockTest, EverySleepEndsAtTheStartPlusTheWaitsSoFar) {
  struct Case {
    const char* what;
    std::vector<unsigned> waits;
    long long oversleep_ns;  // how late every sleep wakes
    long long work_ns;       // time the player takes between two waits
    std::vector<long long> deadlines_ms;  // after kStart
  };
  const Case cases[] = {
      {"exact sleeps", {30, 0, 20, 40}, 0, 0, {30, 50, 90}},
      {"a late wake-up is not carried on", {30, 0, 20, 40}, 3 * kMs + 1, 0, {30, 50, 90}},
      {"the time between notes is part of the next", {30, 20, 40}, 0, 2 * kMs, {30, 50, 90}},
      {"the longest wait", {65535, 1}, 999999, 0, {65535, 65536}},
      // Wakes 8 ms late: a 5 ms note that is already over is not slept at all.
      {"a late wake-up is caught up", {5, 5, 5, 5, 5}, 8 * kMs, 0, {5, 15, 25}},
      {"no waits at all", {0, 0}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultHost fake;
    fake.FakeClock(kStart);
    fake.OversleepBy(c.oversleep_ns);
    SetHost(&fake);
    ToneClock clock;
    for (unsigned ms : c.waits) {
      ASSERT_TRUE(ClockWait(clock, ms));
      fake.SetClockNs(fake.ClockNs() + c.work_ns);
    }
    std::vector<long long> deadlines;
    for (const FaultHost::Sleep& sleep : fake.sleeps()) {
      deadlines.push_back(sleep.deadline_ns - kStart);
    }
    std::vector<long long> expected;
    for (long long ms : c.deadlines_ms) expected.push_back(ms * kMs);
    EXPECT_EQ(deadlines, expected);
    SetHost(&host_);
  }
}

TEST_F(ToneClockTest, ALongTuneDoesNotDrift) {
  // 10000 notes of 7 ms on a host whose every sleep wakes 1.3 ms late and
  // whose player takes 0.5 ms per line: the last note still ends on the dot.
  host_.OversleepBy(1300000);
  constexpr long long kNotes = 10000;
  for (long long note = 1; note <= kNotes; ++note) {
    ASSERT_TRUE(ClockWait(clock_, 7));
    ASSERT_EQ(host_.sleeps().back().deadline_ns, kStart + note * 7 * kMs) << "note " << note;
    host_.SetClockNs(host_.ClockNs() + 500000);
  }
  EXPECT_EQ(clock_.total_ms, static_cast<uint64_t>(kNotes * 7));
}

TEST_F(ToneClockTest, AnEarlyWakeUpSleepsAgainToTheSameDeadline) {
  host_.WakeEarly(1, 4 * kMs);
  host_.WakeEarly(2, 1);
  ASSERT_TRUE(ClockWait(clock_, 30));
  ASSERT_TRUE(ClockWait(clock_, 10));
  EXPECT_EQ(Deadlines(),
            (std::vector<long long>{kStart + 30 * kMs, kStart + 30 * kMs, kStart + 30 * kMs,
                                    kStart + 40 * kMs}));
  EXPECT_EQ(host_.ClockNs(), kStart + 40 * kMs);
}

TEST_F(ToneClockTest, ABreakStopsTheWaitAtOnce) {
  // Ctrl-C 635 ms into the tune, during the second note's sleep.
  host_.WakeEarly(2, 65000 * kMs, BreakKind::kKey);
  ASSERT_TRUE(ClockWait(clock_, 100));
  EXPECT_FALSE(ClockWait(clock_, 65535));
  EXPECT_EQ(Deadlines(), (std::vector<long long>{kStart + 100 * kMs, kStart + 65635 * kMs}));
  EXPECT_EQ(host_.ClockNs(), kStart + 635 * kMs) << "no sleep after the break";
  // Every later wait ends at once, without a sleep.
  EXPECT_FALSE(ClockWait(clock_, 100));
  EXPECT_FALSE(ClockWait(clock_, 0));
  EXPECT_EQ(host_.sleeps().size(), 2u);
  EXPECT_EQ(host_.ClockNs(), kStart + 635 * kMs);
}

TEST_F(ToneClockTest, APendingBreakEndsTheWaitBeforeAnySleep) {
  for (BreakKind kind : {BreakKind::kKey, BreakKind::kSignal}) {
    RaiseBreakForTest(kind);
    EXPECT_FALSE(ClockWait(clock_, 65535));
    EXPECT_TRUE(host_.sleeps().empty());
    EXPECT_EQ(host_.ClockNs(), kStart);
    ClearBreakForTest();
  }
}

// A break that arrives between the last look at the flag and the sleep must
// still end the sleep: the break signals are blocked up to the sleep, which
// lets them through, and the mask is as it was afterwards.
TEST_F(ToneClockTest, TheBreakSignalsAreLetThroughOnlyWhileAsleep) {
  sigset_t usr1, before, after;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &before);  // a signal the caller had blocked stays blocked
  sigset_t mask_in_test;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_in_test);
  host_.WakeEarly(1, 10 * kMs);
  ASSERT_TRUE(ClockWait(clock_, 20));
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  ASSERT_EQ(host_.sleeps().size(), 2u);
  for (const FaultHost::Sleep& sleep : host_.sleeps()) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      EXPECT_TRUE(sigismember(&sleep.blocked, signal_number)) << signal_number;
      EXPECT_FALSE(sigismember(&sleep.asleep, signal_number)) << signal_number;
      EXPECT_FALSE(sigismember(&after, signal_number)) << signal_number;
    }
    EXPECT_TRUE(sigismember(&sleep.asleep, SIGUSR1));
  }
  for (int signal_number = 1; signal_number < SIGRTMIN; ++signal_number) {
    EXPECT_EQ(sigismember(&after, signal_number), sigismember(&mask_in_test, signal_number))
        << signal_number;
  }
}

// The real host's clock and sleep: the waits are kept at least.
TEST(ToneClockOnTheRealHost, KeepsTheWaits) {
  ToneClock clock;
  auto before = std::chrono::steady_clock::now();
  for (unsigned ms : {30u, 0u, 20u, 40u}) ASSERT_TRUE(ClockWait(clock, ms));
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(clock.total_ms, 90u);
  EXPECT_GE(waited, std::chrono::milliseconds(90));
}

}  // namespace
