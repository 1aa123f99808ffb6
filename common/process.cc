#include "common/process.h"

#include <signal.h>

#include <cstdlib>

#include "common/console.h"
#include "common/record_file.h"
#include "common/host.h"

namespace {

void (*exit_hook)() = nullptr;

// Written by the signal handlers, read in the normal flow.
volatile sig_atomic_t pending_break = 0;

void OnBreakKey(int) { pending_break = static_cast<sig_atomic_t>(BreakKind::kKey); }

void OnBreakSignal(int) {
  if (pending_break == 0) pending_break = static_cast<sig_atomic_t>(BreakKind::kSignal);
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep or a blocking sound write returns at once, so the
  // player can stop in the middle of a note.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void SetExitHook(void (*hook)()) { exit_hook = hook; }

void ExitProgram(int status) {
  WriteOutRecordBuffers();
  if (exit_hook) {
    void (*hook)() = exit_hook;
    exit_hook = nullptr;  // a failure inside the hook must not loop back into it
    hook();
  }
  host().Exit(status & 0xFF);
  std::abort();  // a host double whose Exit returned
}

void InstallBreakHandlers() {
  Handle(SIGINT, OnBreakKey);
  Handle(SIGTERM, OnBreakSignal);
  Handle(SIGHUP, OnBreakSignal);
  // A console or pipe that went away is a failing write, not a silent death.
  Handle(SIGPIPE, SIG_IGN);
}

BreakKind PendingBreak() { return static_cast<BreakKind>(pending_break); }

sigset_t BreakSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void HoldBreakSignals() {
  sigset_t set = BreakSignalSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseBreakSignals() {
  sigset_t set = BreakSignalSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ActOnBreak() {
  BreakKind kind = PendingBreak();
  if (kind == BreakKind::kNone) return;
  if (kind == BreakKind::kKey) ConsoleEchoBreak();
  ExitProgram(255);
}

void ClearBreakForTest() { pending_break = 0; }
void RaiseBreakForTest(BreakKind kind) { pending_break = static_cast<sig_atomic_t>(kind); }
