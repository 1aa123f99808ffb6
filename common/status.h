#pragma once
// What a step above the DOS file layer gives back instead of ending the
// program: the DOS code and the report location of the fatal I/O report,
// and the host's side of it for the line in words (the path concerned, the
// failing call's result, what the step was doing). Only a program's run
// function turns a failed Status into the report.

#include <string>

#include "common/io_error.h"

struct Status {
  int code = 0;               // DOS code; 0 when the step succeeded
  IoLocation location = 0;
  std::string path;           // host path concerned, or empty
  long host_result = 0;       // -errno of the failing host call, or 0
  std::string reason;         // in words, when no host call failed
  bool reason_pending = false;  // the DOS file layer's reason, pending beside its code, is the words

  bool ok() const { return code == 0; }
};

inline Status OkStatus() { return {}; }
inline Status FailedStatus(int code, IoLocation location, std::string path = {}, long host_result = 0,
                           std::string reason = {}) {
  return Status{code, location, std::move(path), host_result, std::move(reason)};
}

// The failure the DOS file layer left pending, as a status at `location`
// (its reason stays pending); ok when none is pending.
inline Status PendingStatus(IoLocation location) {
  if (PendingIoError() == 0) return OkStatus();
  Status status{PendingIoError(), location, {}, 0, {}};
  status.reason_pending = true;
  return status;
}

// The line in words for a failed status: the host path from the root, then
// the status's own words, else the system's for its host result, else the
// code's.
FailureReason StatusFailureReason(const Status& status);

// Ends the program with the fatal I/O report of a failed status, `reason`
// (by default the one above) its line in words.
[[noreturn]] void FatalStatusReport(const Status& status, FailureReason reason);
[[noreturn]] inline void FatalStatusReport(const Status& status) {
  if (status.reason_pending) FatalIoReport(status.code, status.location);
  FatalStatusReport(status, StatusFailureReason(status));
}
