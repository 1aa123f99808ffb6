#include "common/io_error.h"

#include <cerrno>
#include <cstdio>

#include "common/dos_error.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/process.h"

namespace {
int pending_io_error = 0;
int reported_status = -1;  // once the report line is out
}

int PendingIoError() { return pending_io_error; }

void SetIoError(int code) {
  pending_io_error = code;
  ClearFailureReason();
}

void SetIoError(int code, FailureReason reason) {
  pending_io_error = code;
  SetFailureReason(std::move(reason));
}

bool FailedHostCall(long long host_result, HostStep step, std::string_view path) {
  if (host_result >= 0) return false;
  if (host_result == -EINTR && BreakEnds()) EndOnBreak();  // a call that gave way to a break
  SetIoError(DosCodeOf(host_result, step), HostFailure(path, host_result));
  return true;
}

void ResetIoErrorForTest() {
  pending_io_error = 0;
  reported_status = -1;
  ClearFailureReason();
}

void CheckIo(IoLocation location) {
  if (pending_io_error != 0) FatalIoReport(pending_io_error, location);
}

const char* DosCodeText(int code) {
  switch (code) {
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "invalid handle";
    case kDosInvalidDrive: return "no such drive";
    case kDosNotSameDevice: return "not the same device";
    case kDosReadPastEnd: return "the file ends inside a record";
    case kDosDiskWriteShort: return "short write";
    case kDosFileNotOpen: return "file not open";
    case kDosNotOpenForInput: return "file not open for reading";
    case kDosNotOpenForOutput: return "file not open for writing";
    case kDosWriteProtected: return "write-protected";
    case kDosDriveNotReady: return "drive not ready";
    case kDosSeekError: return "seek error";
    case kDosWriteFault: return "write fault";
    case kDosReadFault: return "read fault";
    case kDosGeneralFailure: return "general failure";
    case kDosRangeError: return "a value too large for its field";
    default: return "I/O error";
  }
}

void FatalIoReport(int code, IoLocation location) {
  // Memory running out again while the reason is worded comes back here:
  // the report already written stands, and nothing more is written.
  if (reported_status >= 0) ExitProgram(reported_status);
  // What the console gathered, the terminal's modes, waiting records: all
  // put right before the report, which comes last; its reason after it.
  if (!HasFailureReason()) SetFailureReason({.path = {}, .what = DosCodeText(code), .doing = {}});
  FailureReason reason = CurrentFailureReason();  // a hook's own failure must not replace it
  KeepFailureReasonForReport();
  RunExitHooksNow(code);
  SetFailureReason(std::move(reason));
  char report[64];
  int length = std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.\r\n",
                             code % 256, static_cast<unsigned>(location >> 16),
                             static_cast<unsigned>(location & 0xFFFF));
  (void)host().Write(1, report, static_cast<size_t>(length));  // the last word: nowhere to report it
  reported_status = code % 256;
  // Into the same file as the console (2>&1), the report ended its line.
  FileInfo out, err;
  if (host().FileStat(1, &out) == 0 && host().FileStat(2, &err) == 0 && out.device == err.device &&
      out.inode == err.inode) {
    NoteConsoleLineOpen(false);
  }
  WriteFailureReason(location);
  ExitProgram(code % 256);
}
