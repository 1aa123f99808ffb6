#pragma once
// Ending the program, and the break signals.
//
// SIGINT is the break key; SIGTERM and SIGHUP are the breaks the system
// raises. Their handlers only set a flag: the break is acted on in the normal
// flow, at the next console write (or by the player in its waits).

#include <signal.h>

enum class BreakKind { kNone, kKey, kSignal };

// Runs the exit hook (the player silences its speaker there) and ends the
// program with `status`.
[[noreturn]] void ExitProgram(int status);
void SetExitHook(void (*hook)());

void InstallBreakHandlers();
BreakKind PendingBreak();
// SIGINT, SIGTERM and SIGHUP, for code that must block them around a sleep.
sigset_t BreakSignalSet();

// While held, the break signals are blocked: nothing interrupts a call and
// a break waits until the hold ends (the packer holds them while it replaces
// the base files).
void HoldBreakSignals();
void ReleaseBreakSignals();

// Ends the program when a break is pending: for the break key "^C" and a line
// end on the console and the terminal's pending input discarded; status 255.
void ActOnBreak();

// Only for tests.
void ClearBreakForTest();
void RaiseBreakForTest(BreakKind kind);
