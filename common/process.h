#pragma once
// Ending the program, the break signals, and what must happen on every way
// out.
//
// SIGINT is the break key; SIGTERM and SIGHUP are the breaks the system
// raises. Their handlers only set a flag: the break is acted on in the normal
// flow, at the next console write (or by the player in its waits), or by a
// host call that the break interrupted, which returns -EINTR rather than wait
// on (a console on a pipe nobody reads), and then ends as at a console write.
//
// Exit hooks put back what the program changed outside itself (the
// terminal's modes, the speaker's tone). Each runs once, the last registered
// first: on ExitProgram (normal end, errorlevel exit, fatal report, break)
// and, for hooks safe in a signal handler, on the signals that end a process
// by default (SIGQUIT, SIGSEGV, SIGXCPU, the real-time signals, ...), before
// the signal takes its course.

#include <signal.h>

enum class BreakKind { kNone, kKey, kSignal };

// Runs the exit hooks (those not yet run) and ends the program with `status`.
[[noreturn]] void ExitProgram(int status);
// Runs the exit hooks not yet run, ahead of an end with `status` that must
// write after them (the fatal report follows everything the console shows).
void RunExitHooksNow(int status);
// The status the program is ending with, for the exit hooks: what a hook
// shows can depend on success. kNotEnding before any end; a signal that
// ends the process leaves it so.
constexpr int kNotEnding = -1;
int EndingStatus();

void AddExitHook(void (*hook)());
// For a hook that only makes calls that are safe in a signal handler.
void AddSignalSafeExitHook(void (*hook)());

// Job control (Ctrl-Z, then fg or bg): `before_stop` runs before a stop
// from the terminal (SIGTSTP) takes effect, `after_continue` whenever the
// program runs on after a stop (SIGCONT). Both run in a signal handler.
void SetJobControlHooks(void (*before_stop)(), void (*after_continue)());

void InstallBreakHandlers();

// Ends the program for the pending break: status 255, after the action the
// console set (the "^C" of the break key, where it can still be written).
[[noreturn]] void EndOnBreak();
// A break is pending and not held off: what an interrupted call gives way to.
bool BreakWaits();
void SetBreakAction(void (*action)());

// The break that came and waits to be acted on. Inline, as the packer asks
// at every record.
extern volatile sig_atomic_t pending_break_kind;
inline BreakKind PendingBreak() { return static_cast<BreakKind>(pending_break_kind); }

// SIGINT, SIGTERM and SIGHUP, for code that must block them around a sleep.
sigset_t BreakSignalSet();

// While held, the break signals are blocked: nothing interrupts a call and
// a break waits until the hold ends (the packer holds them while it replaces
// the base files).
void HoldBreakSignals();
void ReleaseBreakSignals();
bool BreakSignalsHeld();

// Once the program's end is settled (the packer's, as soon as the new pair
// stands), a break no longer ends it: a call or console write that waits
// still gives way to one, and the program goes on to its own end.
void SettleEnd();
// A break waits and still ends the program: what the calls that gave way
// to it, and the console's writes, act on.
bool BreakEnds();

// Only for tests. ResetProcessForTest: no break, hold or settled end, no
// exit hook, break action or job-control hook, as a program starts; the
// two below it each reset a part of that.
void ResetProcessForTest();
void ClearBreakForTest();
void RaiseBreakForTest(BreakKind kind);
// Forgets every exit hook and the job-control hooks.
void ClearExitHooksForTest();
