#include <gtest/gtest.h>

#include <string>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/failure_reason.h"
#include "common/hint.h"
#include "common/io_error.h"
#include "common/process.h"
#include "tests/support/test_support.h"

namespace {

// A short program: a line and a note, then the break key at a write.
void ShortProgram() {
  InstallFailureReasons("qvltest", nullptr);
  Note("a note of this run");
  OpenConsole();
  ConsoleWriteLine("fresh");
  RaiseBreakForTest(BreakKind::kKey);
  ConsoleWrite("x");
  ExitProgram(0);
}

// Each module's state left as a run cut short leaves it: every one of them,
// reset, must not change what the next program shows or how it ends.
TEST(ResetProcessStateTest, ARunAfterTheResetIsAFreshOne) {
  ProgramRun fresh = RunInChild([] {
    ResetProcessStateForTest();
    ShortProgram();
  });
  ProgramRun reset = RunInChild([] {
    ResetProcessStateForTest();
    InstallFailureReasons("dirty", nullptr);
    KeepConsoleQuiet();
    OpenConsole();
    ConsoleWrite("kept back");
    Note("a note of the run before");
    AddEndNote({.path = "LOG.TXT", .what = "an end note of the run before", .doing = {}});
    HoldBreakSignals();
    SettleEnd();
    RaiseBreakForTest(BreakKind::kSignal);
    SetIoError(kDosAccessDenied, {.path = "X", .what = "a reason of the run before", .doing = {}});
    ResetProcessStateForTest();
    ShortProgram();
  });
  EXPECT_EQ(fresh.status, 255);
  EXPECT_EQ(fresh.console, "fresh\r\nx^C\r\na note of this run\r\n");
  EXPECT_EQ(reset.status, fresh.status);
  EXPECT_EQ(reset.console, fresh.console);
  EXPECT_EQ(reset.out, fresh.out);
}

}  // namespace
