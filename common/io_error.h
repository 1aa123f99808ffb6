#pragma once
// The pending I/O error and the fatal I/O report.
//
// Every failing file step stores its code; a later failure replaces it and
// nothing clears it. While a code is pending, line reads yield empty lines,
// the end-of-text test is false and text writes (the console's too) do
// nothing. A checked step is a step followed by CheckIo: a pending code ends
// the program with the report.

#include <cstdint>

#include "common/dos_error.h"

int PendingIoError();
void SetIoError(int code);

// Takes a host result as the host returned it (common/host.h: negative is
// -errno). True when it is a failure, whose DOS code is then pending.
bool FailedHostCall(long long host_result, HostStep step);

// Where a checked step sits, printed as "SSSS:OOOO": the high half names the
// module, the low half the step.
using IoLocation = uint32_t;

// Ends the program with the fatal I/O report when a code is pending.
void CheckIo(IoLocation location);

// Runs the exit hooks (the console is written out and closed there), writes
// "Runtime error NNN at SSSS:OOOO." CR LF to standard output and ends with
// status code % 256.
[[noreturn]] void FatalIoReport(int code, IoLocation location);

// Only for tests that run several cases in one process.
void ResetIoErrorForTest();
