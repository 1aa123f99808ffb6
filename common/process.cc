#include "common/process.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "common/host.h"

// Written by the break handlers, read in the normal flow.
volatile sig_atomic_t pending_break_kind = 0;

namespace {

struct ExitHook {
  void (*run)();
  bool signal_safe;
  volatile sig_atomic_t done;
};

constexpr int kMaxExitHooks = 8;
ExitHook exit_hooks[kMaxExitHooks];
volatile sig_atomic_t exit_hook_count = 0;

void (*break_action)() = nullptr;
volatile sig_atomic_t break_signals_held = 0;  // read by the break handlers too
volatile sig_atomic_t end_settled = 0;
int ending_status = kNotEnding;

void (*before_stop_hook)() = nullptr;
void (*after_continue_hook)() = nullptr;

// The signals that end a process by default and can be caught, besides the
// breaks (SIGPIPE is ignored: a console gone away is a failing write), and
// the real-time ones, SIGRTMIN to SIGRTMAX.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM, SIGSTKFLT, SIGXCPU,
                                 SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};
struct sigaction previous_fatal_actions[NSIG];  // by signal number
bool fatal_handlers_installed = false;

// Runs, last registered first, every hook not yet run (only the signal-safe
// ones when `in_signal`). A hook registered meanwhile is run too.
void RunExitHooks(bool in_signal) {
  for (;;) {
    int next = -1;
    for (int i = exit_hook_count - 1; i >= 0; --i) {
      if (!exit_hooks[i].done && (exit_hooks[i].signal_safe || !in_signal)) {
        next = i;
        break;
      }
    }
    if (next < 0) return;
    exit_hooks[next].done = 1;  // first: a failure inside the hook must not run it again
    exit_hooks[next].run();
  }
}

// The host's word for BreakWaits, after every change of the break or its
// hold: an interrupted call gives way to the break.
void TellHost() { SetBreakWaiting(BreakWaits()); }

void OnBreakKey(int) {
  pending_break_kind = static_cast<sig_atomic_t>(BreakKind::kKey);
  TellHost();
}

void OnBreakSignal(int) {
  if (pending_break_kind == 0) pending_break_kind = static_cast<sig_atomic_t>(BreakKind::kSignal);
  TellHost();
}

void Handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  (void)host().SetSignalAction(signal_number, action, nullptr);  // fails only for a bad number
}

// A signal that ends the program: the signal-safe hooks run, then the
// signal takes the course it had before (the default, or a handler that was
// there first, such as a sanitizer's).
void OnFatalSignal(int signal_number, siginfo_t* info, void*) {
  RunExitHooks(true);
  // What it was before: it was set once, so it cannot fail now.
  (void)host().SetSignalAction(signal_number, previous_fatal_actions[signal_number], nullptr);
  // A fault raised by an instruction comes back when the handler returns,
  // with its own details; any other signal is raised again.
  bool fault = signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
               signal_number == SIGILL || signal_number == SIGTRAP;
  if (!(fault && info && info->si_code > 0)) host().RaiseSignal(signal_number);
}

void CatchFatal(int signal_number) {
  struct sigaction action = {};
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  struct sigaction& previous = previous_fatal_actions[signal_number];
  (void)host().SetSignalAction(signal_number, action, &previous);  // every one listed can be caught
  // A signal the program was started ignoring (nohup, a background job of a
  // shell) ends nothing: it stays ignored, and no hook runs for it.
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
    (void)host().SetSignalAction(signal_number, previous, nullptr);  // as it was: cannot fail
  }
}

void InstallFatalHandlers() {
  if (fatal_handlers_installed) return;
  fatal_handlers_installed = true;
  for (int signal_number : kFatalSignals) CatchFatal(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    CatchFatal(signal_number);
  }
}

void OnContinue(int) {
  int saved_errno = errno;
  if (after_continue_hook) after_continue_hook();
  errno = saved_errno;
}

// Ctrl-Z: the hook runs, then the program stops as it would have without a
// handler, and carries on here once continued. The kernel drops the stop of
// a group that no shell controls: the program then simply goes on.
void OnStop(int) {
  int saved_errno = errno;
  if (before_stop_hook) before_stop_hook();
  Handle(SIGTSTP, SIG_DFL, 0);
  host().RaiseSignal(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  host().UnblockSignals(stop);  // the stop takes effect here
  Handle(SIGTSTP, OnStop, SA_RESTART);
  if (after_continue_hook) after_continue_hook();
  errno = saved_errno;
}

void AddHook(void (*hook)(), bool signal_safe) {
  for (int i = 0; i < exit_hook_count; ++i) {
    if (exit_hooks[i].run == hook) return;
  }
  if (exit_hook_count == kMaxExitHooks) std::abort();  // a program registers a handful
  exit_hooks[exit_hook_count].run = hook;
  exit_hooks[exit_hook_count].signal_safe = signal_safe;
  exit_hooks[exit_hook_count].done = 0;
  exit_hook_count = exit_hook_count + 1;
}

}  // namespace

void AddExitHook(void (*hook)()) { AddHook(hook, false); }

void AddSignalSafeExitHook(void (*hook)()) {
  AddHook(hook, true);
  InstallFatalHandlers();
}

void SetJobControlHooks(void (*before_stop)(), void (*after_continue)()) {
  before_stop_hook = before_stop;
  after_continue_hook = after_continue;
  // Neither is a break: calls they interrupt carry on.
  Handle(SIGTSTP, OnStop, SA_RESTART);
  Handle(SIGCONT, OnContinue, SA_RESTART);
}

void RunExitHooksNow(int status) {
  ending_status = status & 0xFF;
  RunExitHooks(false);
}

int EndingStatus() { return ending_status; }

void ExitProgram(int status) {
  if (ending_status == kNotEnding) ending_status = status & 0xFF;
  RunExitHooks(false);
  host().Exit(status & 0xFF);
  std::abort();  // a host double whose Exit returned
}

// While the break signals are held nothing may end the replacement: a break
// that came before the hold waits for its end, whatever interrupts a call.
bool BreakWaits() { return PendingBreak() != BreakKind::kNone && !break_signals_held; }

void InstallBreakHandlers() {
  // No SA_RESTART: a sleep, a blocking sound write or a console write that
  // waits on a full pipe returns at once, so the break takes effect.
  Handle(SIGINT, OnBreakKey, 0);
  Handle(SIGTERM, OnBreakSignal, 0);
  Handle(SIGHUP, OnBreakSignal, 0);
  // A console or pipe that went away is a failing write, not a silent death.
  Handle(SIGPIPE, SIG_IGN, 0);
}

sigset_t BreakSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void HoldBreakSignals() {
  host().BlockSignals(BreakSignalSet(), nullptr);
  break_signals_held = 1;
  TellHost();
}

void ReleaseBreakSignals() {
  break_signals_held = 0;
  TellHost();  // a break that came before the hold; one held off comes now
  host().UnblockSignals(BreakSignalSet());
}

bool BreakSignalsHeld() { return break_signals_held != 0; }

void SettleEnd() { end_settled = 1; }

bool BreakEnds() { return BreakWaits() && !end_settled; }

void SetBreakAction(void (*action)()) { break_action = action; }

void EndOnBreak() {
  if (break_action) break_action();
  ExitProgram(255);
}

void ClearBreakForTest() {
  pending_break_kind = 0;
  break_signals_held = 0;
  end_settled = 0;
  TellHost();
}
void ResetProcessForTest() {
  ClearBreakForTest();
  ClearExitHooksForTest();
  break_action = nullptr;
}

void RaiseBreakForTest(BreakKind kind) {
  pending_break_kind = static_cast<sig_atomic_t>(kind);
  TellHost();
}

void ClearExitHooksForTest() {
  exit_hook_count = 0;
  ending_status = kNotEnding;
  fatal_handlers_installed = false;  // the next signal-safe hook takes the dispositions afresh
  before_stop_hook = nullptr;
  after_continue_hook = nullptr;
}
