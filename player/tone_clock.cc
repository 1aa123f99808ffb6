#include "player/tone_clock.h"

#include <poll.h>
#include <signal.h>

#include "common/process.h"

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec Deadline(const ToneClock& clock) {
  timespec deadline = clock.start;
  deadline.tv_sec += static_cast<time_t>(clock.total_ms / 1000);
  deadline.tv_nsec += static_cast<long>(clock.total_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= kNanosPerSecond) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanosPerSecond;
  }
  return deadline;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec Difference(const timespec& later, const timespec& earlier) {
  timespec d{later.tv_sec - earlier.tv_sec, later.tv_nsec - earlier.tv_nsec};
  if (d.tv_nsec < 0) {
    d.tv_sec -= 1;
    d.tv_nsec += kNanosPerSecond;
  }
  return d;
}

}  // namespace

bool ClockWait(ToneClock& clock, unsigned ms) {
  if (PendingBreak() != BreakKind::kNone) return false;
  if (!clock.started) {
    clock.start = Now();
    clock.started = true;
  }
  clock.total_ms += ms;
  const timespec deadline = Deadline(clock);

  // The break signals stay blocked except inside ppoll, which unblocks them
  // atomically: a Ctrl-C between the check and the sleep cannot be missed.
  sigset_t breaks = BreakSignalSet(), previous;
  pthread_sigmask(SIG_BLOCK, &breaks, &previous);
  bool completed = true;
  for (;;) {
    if (PendingBreak() != BreakKind::kNone) {
      completed = false;
      break;
    }
    timespec now = Now();
    if (!Before(now, deadline)) break;
    // The sleep is relative, but it is recomputed from the fixed deadline
    // every time round, so neither an early wake-up nor a late one adds up.
    timespec remaining = Difference(deadline, now);
    ppoll(nullptr, 0, &remaining, &previous);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return completed;
}
