#include "packer/pack_message_base.h"

#include <string>
#include <string_view>

#include "common/config.h"
#include "common/config_record.h"
#include "common/console.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/status.h"
#include "packer/board.h"
#include "packer/options.h"
#include "packer/pack_pass.h"
#include "packer/pack_run.h"
#include "packer/packer_steps.h"
#include "packer/replace_base.h"
#include "packer/run_as.h"

namespace {

constexpr char kTitle[] = "QVLMSGPACK V0.5";
constexpr char kUnderlineGlyph = '\xDF';
constexpr int kUnderlineLength = 15;

void Show(std::string_view text, PackStep step) { ShowStep(text, PackLocation(step)); }

// The one way a run ends on a failed step: the fatal report.
void EndOn(const Status& status) {
  if (!status.ok()) FatalStatusReport(status);
}

[[noreturn]] void Done() {
  Show("Listo.\r\n", PackStep::kDone);
  ExitProgram(0);
}

// --undo: the .BAK pair put back, nothing packed.
[[noreturn]] void UndoRun(PackRun& run) {
  EndOn(run.Undo());
  Done();
}

// --repair: MSG.TXT mended, the damaged pair kept as .BAK, nothing packed.
[[noreturn]] void RepairRun(PackRun& run) {
  EndOn(run.Repair());
  Done();
}

// The pack: the pass, the count, Listo.
[[noreturn]] void PackRunToEnd(PackRun& run) {
  Show("Compactando...\\", PackStep::kCompacting);
  if (run.options().if_frees_bytes >= 0 || run.options().if_frees_percent >= 0) {
    bool too_little = false;
    EndOn(run.Forecast(&too_little));
    if (too_little) Done();
  }
  PassResult pass;
  Status packed = run.Pack(&pass);
  if (pass.outcome != ReplaceOutcome::kReplaced) EndOn(packed);
  // Once per run, after the pass whose deletions are now the board's.
  Show("\r\n\r\n" + std::to_string(pass.deleted) + " mensajes borrados.\r\n", PackStep::kCount);
  EndOn(packed);  // replaced, and a step of the tidying up failed
  run.LogPacked(pass);
  Done();
}

}  // namespace

void PackMessageBase(const PackerOptions& options) {
  ClearScreen();
  Show(std::string(kTitle) + "\r\n", PackStep::kTitle);
  Show(std::string(kUnderlineLength, kUnderlineGlyph) + "\r\n", PackStep::kUnderline);
  Show("\r\n", PackStep::kEmptyLine);

  LoadConfiguration();
  PackRun run(options, ConfiguredBoardNames());
  // Before the log is written to, on any end.
  if (PendingIoError() == 0) {
    std::string_view log = RecordText(ConfigRecord, config_field::kLogPath, config_field::kLogPathSize);
    if (!options.log) log = {};
    EndOn(RefuseAThirdUsersDirectory(run.names(), log));  // its reason pending
  }
  run.LogFailureOnEnd();  // after a failure, the log says so

  // Keeps a second packer and the BBS off the board, then puts right what
  // an interrupted replacement left.
  EndOn(run.Open());
  if (const MissingFile missing = FindMissingFile(run.names()); missing.status != 0) {
    const PackStep step = missing.status == 1 ? PackStep::kMissingBase : PackStep::kMissingText;
    Show(MissingFileLine(missing), step);
    ExplainMissing(missing);
    ExitProgram(missing.status);
  }
  if (options.recover) Done();  // the pair is whole: nothing packed
  EndOn(run.Look());

  // One run per mode.
  if (options.undo) UndoRun(run);
  if (options.repair) RepairRun(run);
  PackRunToEnd(run);
}
