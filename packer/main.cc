// qvlmsgpack: packs the message base of the board in the working directory,
// or with --check reports on it, changing nothing.

#include <string>

#include "common/console.h"
#include "common/errorlevel.h"
#include "common/failure_reason.h"
#include "common/hint.h"
#include "common/host.h"
#include "common/out_of_memory.h"
#include "common/process.h"
#include "common/program_info.h"
#include "packer/check_base.h"
#include "packer/options.h"
#include "packer/pack_message_base.h"
#include "packer/packer_steps.h"
#include "packer/run_as.h"
#include "packer/usage.h"

namespace {

// --check: the check's end as the program's.
[[noreturn]] void RunCheck(bool list_all) {
  const CheckResult result = CheckMessageBase(list_all);
  if (result.no_configuration) ErrorlevelExit(2);
  if (!result.failure.ok()) FatalIoReport(result.failure.code, result.failure.location);
  ExitProgram(result.status);
}

}  // namespace

int main(int argc, char** argv) {
  SetHost(Host::Real());
  EndOnOutOfMemory();
  ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    (void)WriteWhole(2, UsageError(parsed.error));  // the status says it all the same
    return kUsageStatus;
  }
  const PackerOptions& options = parsed.options;
  if (options.help || options.version) {
    const char* info_argv[] = {argv[0], options.help ? "--help" : "--version"};
    return AnswerInfoOption(Program::kPacker, kPackerHelp, 2, info_argv);
  }
  // As make and git: each -C from the one before, before anything is read.
  for (const std::string& dir : options.directories) {
    if (int error = host().ChangeDirectory(dir); error < 0) {
      (void)WriteWhole(2, UsageError("-C " + EscapeControls(dir) + ": " + HostErrorText(error)));
      return kUsageStatus;
    }
  }
  // Whose rights to run with, before anything is opened.
  const RunAs run_as = TakeRunIdentity(options.user);
  if (!run_as.usage_error.empty()) {
    (void)WriteWhole(2, UsageError(run_as.usage_error));
    return kUsageStatus;
  }
  InstallFailureReasons("qvlmsgpack", PackerStepDoing);  // first: its line comes after everything
  if (options.quiet) KeepConsoleQuiet();
  OpenConsole();
  InstallBreakHandlers();
  if (!run_as.failure.ok()) FatalIoReport(run_as.failure.code, run_as.failure.location);  // its reason pending
  if (!run_as.hint.empty() && !options.quiet) Hint(run_as.hint);
  if (options.check) RunCheck(options.list_all);
  PackMessageBase(options);
}
