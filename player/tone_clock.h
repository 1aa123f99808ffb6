#pragma once
// Real-time waits for the devices that have no clock of their own (the
// speaker, none). Every deadline is the start time plus the sum of all waits
// so far, so a long tune never drifts, whatever each sleep overshoots. The
// clock and the sleep are the host's (common/host.h).

#include <cstdint>

struct ToneClock {
  bool started = false;
  long long start_ns = 0;  // the host's monotonic clock at the first wait
  uint64_t total_ms = 0;   // sum of the waits so far
};

// Adds `ms` to the timeline and sleeps until its end, without busy waiting.
// False, at once, when a break is pending or arrives during the sleep.
bool ClockWait(ToneClock& clock, unsigned ms);
