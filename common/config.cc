#include "common/config.h"

#include "common/activity_log.h"
#include "common/console.h"
#include "common/errorlevel.h"
#include "common/failure_reason.h"
#include "common/file_ops.h"
#include "common/io_error.h"
#include "common/language.h"

void LoadConfiguration() {
  RunState = RunStateRecord();
  if (!FileExists("CONFIG.QVL")) {
    ExplainMissingConfiguration();
    ConsoleWrite(LangLine(315).view());
    AppendLog(LangLine(315).view());
    ErrorlevelExit(2);
  }
  ReadConfigRecord();
  // A failure here is reported by a later step: its reason says where it came from.
  if (PendingIoError() != 0 && HasFailureReason()) {
    FailureReason reason = CurrentFailureReason();
    reason.doing = "loading the configuration";
    SetFailureReason(std::move(reason));
  }
}
