#include "common/config.h"

#include "common/activity_log.h"
#include "common/console.h"
#include "common/errorlevel.h"
#include "common/failure_reason.h"
#include "common/file_ops.h"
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
}
