#include "packer/pack_run.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/activity_log.h"
#include "common/config.h"
#include "common/config_record.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/status.h"
#include "packer/board_lock.h"
#include "packer/packer_steps.h"
#include "packer/pair_scan.h"
#include "packer/pair_names.h"
#include "packer/preflight.h"
#include "packer/recovery.h"
#include "packer/repair.h"
#include "packer/replace_base.h"
#include "packer/text_damage.h"
#include "packer/undo.h"

namespace {

constexpr int kPackAttempts = 3;

// The run the exit hooks act for.
PackRun* current_run = nullptr;

void Show(std::string_view text, PackStep step) { ShowStep(text, PackLocation(step)); }

// A board without a LogPath has no log: nothing is written (the log's own
// rules would send the line to standard output, into a quiet cron job's mail).
bool HasLog() { return !RecordText(ConfigRecord, config_field::kLogPath, config_field::kLogPathSize).empty(); }

// A log that cannot be written changes nothing of how the run ends: one
// line on standard error says so, with `outcome`, what the run did.
void WriteLogLine(const std::string& what, const std::string& outcome) {
  if (std::optional<FailureReason> failure = AppendLogLine("QVLMSGPACK " + what)) {
    failure->doing += "; " + outcome;
    AddEndNote(std::move(*failure));
  }
}

}  // namespace

PackRun::PackRun(const PackerOptions& options, BoardNames names) : options_(options), names_(std::move(names)) {
  work_.end_hook = RemoveWorkFilesOnEnd;
  current_run = this;
}

PackRun::~PackRun() {
  RemoveWorkFiles(work_);
  if (current_run == this) current_run = nullptr;
}

void PackRun::RemoveWorkFilesOnEnd() {
  if (current_run) RemoveWorkFiles(current_run->work_);
}

void PackRun::LogFailedRunOnEnd() {
  if (current_run) current_run->LogFailedRun();
}

void PackRun::LogFailureOnEnd() {
  if (options_.log) AddExitHook(LogFailedRunOnEnd);
}

bool PackRun::FindPair() {
  if (PendingIoError() != 0) return false;
  PairFile base = FindPairFile(names_.base);
  if (base.error) return false;
  pair_.base = std::move(base);
  pair_.text = FindPairFile(names_.text);
  lock_dirs_ = {pair_.base.name_dir, "."};
  for (const PairFile* file : {&pair_.base, &pair_.text}) {
    if (!file->error) lock_dirs_.push_back(file->dir);
  }
  return true;
}

Status PackRun::Open() {
  if (!FindPair()) return OkStatus();
  BoardLock lock = LockBoard(lock_dirs_, options_.wait_seconds);
  if (lock.code) SetIoError(lock.code, lock.reason);
  if (Status status = PendingStatus(PackLocation(PackStep::kLockBoard)); !status.ok()) return status;

  // A stop can leave the base under a backup name only: put right before
  // the existence checks. Silent when there was nothing to do.
  if (pair_.base.error || pair_.text.error) return OkStatus();
  for (const PairFile* file : {&pair_.base, &pair_.text}) {
    if (Status status = CheckLinkOwners(*file, PackLocation(PackStep::kFollowLink)); !status.ok()) return status;
  }
  RecoveryResult result;
  if (Status status = RecoverInterruptedReplacement(pair_.base, pair_.text, &result); !status.ok()) return status;
  // The hidden names the replacement will make are free: it never takes
  // over or removes a file it did not make.
  for (const PairFile* file : {&pair_.base, &pair_.text}) {
    for (const std::string* name : {&file->staged, &file->backup, &file->journal}) {
      if (name == &pair_.text.journal) continue;  // the record lies beside the base only
      FileInfo info;
      if (host().LinkStat(*name, &info) == 0) {
        return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kNameTaken), *name, 0,
                            "a file the packer did not make is where it puts the base while it replaces it: move it away");
      }
    }
  }
  if (result != RecoveryResult::kNothingToDo) SpeakUpConsole();  // --quiet shows this run
  if (result == RecoveryResult::kRestoredOldPair) {
    Show("Reemplazo interrumpido: se repuso la base anterior.\r\n", PackStep::kRecover);
  } else if (result == RecoveryResult::kCompletedNewPair) {
    Show("Reemplazo interrumpido: se complet\xA2 la base nueva.\r\n", PackStep::kRecover);
  }
  return OkStatus();
}

Status PackRun::Look() {
  // A failure that loading the configuration left is the next write's to
  // report, before these.
  if (PendingIoError() != 0) return OkStatus();
  // An undo packs nothing: it looks at the pair it puts back instead; a
  // pack refuses a text the line rules would read wrong, which a repair
  // is there to mend.
  if (!options_.repair) {
    Status looked = options_.undo ? RefuseWhatTheUndoCannotTake(pair_.base, pair_.text)
                                  : DamageRefusal(FindTextDamage(names_.base, names_.text, &looked_),
                                                  pair_.text.name);
    if (!looked.ok()) return looked;
  }
  const PreflightProblems problems =
      FindPreflightProblems(PreflightInputFor(pair_.base, pair_.text, kNewBaseName, kNewTextName));
  if (!problems.empty()) {
    const PreflightProblem& first = problems.front();
    return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kPreflight), first.path, -first.error, first.reason);
  }
  // Both keep the old pair under the .BAK names.
  if ((options_.backup || options_.repair) && PendingIoError() == 0) return BackupNamesFree(pair_.base, pair_.text);
  return OkStatus();
}

Status PackRun::Undo() {
  std::string done;
  if (Status status = UndoLastPack(pair_.base, pair_.text, &done); !status.ok()) return status;
  Log(done, "the last pack was undone");
  return OkStatus();
}

Status PackRun::Repair() {
  std::string what;
  if (Status status = RepairMessageText(names_, pair_.base, pair_.text, &what); !status.ok()) return status;
  Log(what, "the text was repaired");
  return OkStatus();
}

Status PackRun::Forecast(bool* too_little) {
  PackForecast forecast;
  if (Status status = ForecastPack(names_, &forecast); !status.ok()) return status;
  long long frees = forecast.before - forecast.after;
  if (FreesEnough(options_, frees, forecast.before)) return OkStatus();
  *too_little = true;
  // Nothing is deleted: no count line. A pack that would grow the pair says so.
  const bool grows = frees < 0;
  Show("\r\n\r\nSe liberar\xA1" "an " + std::to_string(frees) + " bytes" + (grows ? " (la base crecer\xA1" "a)" : "") +
           ", menos de lo pedido: la base queda como estaba.\r\n",
       PackStep::kTooLittle);
  Log("not packed: it would free " + std::to_string(frees) + " of " + std::to_string(forecast.before) + " bytes" +
          (grows ? " (the pair would grow)" : "") + ", too little; nothing changed",
      "the base was not packed: too little to free");
  return OkStatus();
}

Status PackRun::Pack(PassResult* pass) {
  for (int attempt = 1;; ++attempt) {
    files_ = std::make_unique<PackFiles>();
    files_->looked = std::move(looked_);  // the first pass's only: a pass again reads anew
    work_.new_base = &files_->new_base;
    work_.new_text = &files_->new_text;
    *pass = PassResult();
    // Failed: the files stay open, as the pass left them, until the run reports.
    if (Status status = PackOnce(names_.base, names_.text, pair_, options_.backup, *files_, work_, pass);
        pass->outcome != ReplaceOutcome::kChanged || !status.ok()) {
      if (pass->outcome == ReplaceOutcome::kReplaced) work_.new_base = nullptr, work_.new_text = nullptr;
      return status;
    }
    // A post came in while the pass ran: the old pair, with it, stays.
    RemoveWorkFiles(work_);
    work_.new_base = nullptr, work_.new_text = nullptr;
    if (attempt == kPackAttempts) {
      return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kBaseChanged), pair_.base.live, 0,
                          "the message base kept changing while it was packed: packed nothing");
    }
    // Where the count line would have stood: nothing was deleted yet.
    Show("\r\n\r\nLa base cambi\xA2 mientras se compactaba: se empieza de nuevo.\r\nCompactando...\\",
         PackStep::kBaseChanged);
  }
}

void PackRun::LogPacked(const PassResult& pass) {
  const std::string figures = std::to_string(pass.deleted) + " deleted, " + std::to_string(pass.kept) + " kept, " +
                              std::to_string(pass.old_base + pass.old_text) + " bytes before, " +
                              std::to_string(pass.new_base + pass.new_text) + " after";
  logged_ = true;  // before the line below: a console that fails there ends a run that packed
  if (options_.backup) {
    Show("La base anterior qued\xA2 en " + std::string(kBaseBackupName) + " y " + kTextBackupName + ".\r\n",
         PackStep::kKept);
  }
  Log("packed: " + figures + (options_.backup ? ", the old pair kept as .BAK" : ""), "the base was packed");
}

void PackRun::Log(const std::string& what, const char* outcome) {
  logged_ = true;
  if (options_.log && HasLog()) WriteLogLine(what, outcome);
}

// --log, on every end but the ones that logged what they did.
void PackRun::LogFailedRun() {
  int status = EndingStatus();
  if (logged_ || status == 0 || status == kNotEnding) return;
  logged_ = true;
  if (!HasLog()) return;
  std::string what = status == 255 ? "broken off: nothing changed"
                                   : "failed, status " + std::to_string(status) + ", nothing changed";
  if (HasFailureReason() && status != 255) {
    std::string line = FailureReasonLine(CurrentFailureReason(), 0);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    what += ": " + line;
  }
  // The log is written past the failure being reported, which stays.
  WriteLogLine(what, status == 255 ? "the run was broken off" : "the run failed with status " + std::to_string(status));
}
