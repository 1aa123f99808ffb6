#include "common/io_error.h"

#include <cerrno>
#include <cstdio>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/process.h"

namespace {
int pending_io_error = 0;
}

int PendingIoError() { return pending_io_error; }
void SetIoError(int code) { pending_io_error = code; }

bool FailedHostCall(long long host_result, HostStep step) {
  if (host_result >= 0) return false;
  if (host_result == -EINTR && BreakWaits()) EndOnBreak();  // a call that gave way to a break
  SetIoError(DosCodeOf(host_result, step));
  return true;
}
void ResetIoErrorForTest() { pending_io_error = 0; }

void CheckIo(IoLocation location) {
  if (pending_io_error != 0) FatalIoReport(pending_io_error, location);
}

void FatalIoReport(int code, IoLocation location) {
  // What the console gathered, the terminal's modes, waiting records: all
  // put right before the report, which comes last.
  RunExitHooksNow();
  char report[64];
  int length = std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.\r\n",
                             code % 256, static_cast<unsigned>(location >> 16),
                             static_cast<unsigned>(location & 0xFFFF));
  (void)host().Write(1, report, static_cast<size_t>(length));  // the last word: nowhere to report it
  ExitProgram(code % 256);
}
