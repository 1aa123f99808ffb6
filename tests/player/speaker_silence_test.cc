// A speaker tone outlives the process, so the speaker silences itself from a
// signal-safe exit hook. Every signal that ends a process by default and can
// be caught must run that hook before the process ends; the breaks (SIGINT,
// SIGTERM, SIGHUP) stop the tune in the normal flow instead, and SIGPIPE is
// ignored.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/process.h"
#include "tests/support/test_support.h"

namespace {

// The signals that do not end the process through a hook: ignored or
// stopping by default, uncatchable, or handled as breaks.
bool LeftToOthers(int signal_number) {
  for (int other : {SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    if (signal_number == other) return true;
  }
  // Between SIGSYS and SIGRTMIN: kept by the C library for its threads.
  return signal_number > SIGSYS && signal_number < SIGRTMIN;
}

void SaySilenced() {
  const char text[] = "silenced ";
  ssize_t ignored = write(1, text, sizeof text - 1);
  (void)ignored;
}

TEST(SpeakerSilence, EverySignalThatEndsTheProcessRunsTheSignalSafeHooks) {
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (LeftToOthers(signal_number)) continue;
    ProgramRun run = RunInChild([&] {
      EndableBy(signal_number);
      AddSignalSafeExitHook(SaySilenced);
      raise(signal_number);
      const char text[] = "survived";
      ssize_t ignored = write(1, text, sizeof text - 1);
      (void)ignored;
    });
    EXPECT_EQ(run.out, "silenced ") << "signal " << signal_number;
    // The signal then takes its course (a sanitizer's handler may end the
    // program its own way on a fault).
    EXPECT_NE(run.status, 0) << "signal " << signal_number;
  }
}

TEST(SpeakerSilence, ASignalTheProgramWasStartedIgnoringStaysIgnored) {
  for (int signal_number : {SIGQUIT, SIGUSR1, SIGRTMIN + 1}) {
    ProgramRun run = RunInChild([&] {
      signal(signal_number, SIG_IGN);
      ClearExitHooksForTest();
      AddSignalSafeExitHook(SaySilenced);
      raise(signal_number);
      const char text[] = "survived";
      ssize_t ignored = write(1, text, sizeof text - 1);
      (void)ignored;
    });
    EXPECT_EQ(run.out, "survived") << "signal " << signal_number;
    EXPECT_EQ(run.status, 0) << "signal " << signal_number;
  }
}

}  // namespace
