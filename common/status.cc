/*
 * Turns a failed Status into its line in words and ends the program with the fatal report.
 */
#include "common/status.h"

#include "common/failure_reason.h"
#include "common/io_error.h"

FailureReason StatusFailureReason(const Status& status) {
  FailureReason reason;
  if (status.host_result < 0) reason = HostFailure(status.path, status.host_result);
  // Replaces whatever path HostFailure gave, so the line shows it from the root, or none.
  reason.path = status.path.empty() ? std::string() : PathFromRoot(status.path);
  if (!status.reason.empty()) {
    reason.what = status.reason;  // words of its own, the system's among them where they count
  } else if (status.host_result >= 0) {
    reason.what = DosCodeText(status.code);
  }
  return reason;
}

void FatalStatusReport(const Status& status, FailureReason reason) {
  SetIoError(status.code, std::move(reason));
  FatalIoReport(status.code, status.location);
}
