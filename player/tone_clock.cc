#include "player/tone_clock.h"

#include <signal.h>

#include "common/host.h"
#include "common/process.h"

namespace {

constexpr long long kNanosPerMs = 1000000;

}  // namespace

bool ClockWait(ToneClock& clock, unsigned ms) {
  if (PendingBreak() != BreakKind::kNone) return false;
  Host& os = host();
  if (!clock.started) {
    clock.start_ns = os.MonotonicNs();
    clock.started = true;
  }
  clock.total_ms += ms;
  const long long deadline = clock.start_ns + static_cast<long long>(clock.total_ms) * kNanosPerMs;

  // The break signals stay blocked except inside the sleep, which unblocks
  // them atomically: a Ctrl-C between the check and the sleep cannot be missed.
  sigset_t previous;
  os.BlockSignals(BreakSignalSet(), &previous);
  bool completed = true;
  for (;;) {
    if (PendingBreak() != BreakKind::kNone) {
      completed = false;
      break;
    }
    // Each sleep aims at the fixed deadline, so neither an early wake-up nor
    // a late one adds up.
    if (os.MonotonicNs() >= deadline) break;
    os.SleepUntil(deadline, previous);
  }
  os.SetSignalMask(previous);
  return completed;
}
