#pragma once
// The pending I/O error and the fatal I/O report.
//
// Every failing file step stores its code; a later failure replaces it and
// nothing clears it. While a code is pending, line reads yield empty lines,
// the end-of-text test is false and text writes (the console's too) do
// nothing. A checked step is a step followed by CheckIo: a pending code ends
// the program with the report.
//
// Beside the code the reason of the failure is kept (common/failure_reason.h):
// the host path and the system's words where the file layer knew them. A
// code set without one has none; the report then words the code itself.

#include <cstdint>
#include <string_view>

#include "common/dos_error.h"
#include "common/failure_reason.h"

int PendingIoError();
void SetIoError(int code);
void SetIoError(int code, FailureReason reason);

// Takes a host result as the host returned it (common/host.h: negative is
// -errno). True when it is a failure, whose DOS code is then pending, with
// `path` and the system's words as its reason.
bool FailedHostCall(long long host_result, HostStep step, std::string_view path = {});

// Where a checked step sits, printed as "SSSS:OOOO": the high half names the
// module, the low half the step.
using IoLocation = uint32_t;

// Ends the program with the fatal I/O report when a code is pending.
void CheckIo(IoLocation location);

// Runs the exit hooks (the console is written out and closed there), writes
// "Runtime error NNN at SSSS:OOOO." CR LF to standard output, then the
// reason's line on standard error (when reasons are installed), and ends
// with status code % 256.
[[noreturn]] void FatalIoReport(int code, IoLocation location);

// The words for a DOS code when no host call gave any ("disk write short").
const char* DosCodeText(int code);

// Only for tests that run several cases in one process: no pending code, no
// report made, no reason.
void ResetIoErrorForTest();
