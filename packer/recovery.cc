#include "packer/recovery.h"

#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"

namespace {

bool Exists(const std::string& path) {
  FileInfo info;
  return host().LinkStat(path, &info) == 0;
}

// True when a host call succeeded; a failure fails the recovery with its code.
bool Done(int host_result, HostStep step) { return !FailedHostCall(host_result, step); }

// The live name keeps or takes back the old file; the backup name goes.
bool DropBackup(const PairFile& file, bool* renamed_back) {
  if (!Exists(file.backup)) return true;
  if (Exists(file.live)) return Done(host().Unlink(file.backup), HostStep::kErase);
  *renamed_back = true;
  return Done(host().Rename(file.backup, file.live, /*replace=*/true), HostStep::kRename);
}

bool RemoveStaged(const PairFile& file) {
  if (!Exists(file.staged)) return true;
  return Done(host().Unlink(file.staged), HostStep::kErase);
}

bool SyncDirectories(const PairFile& base, const PairFile& text) {
  if (!Done(host().SyncDirectory(base.dir), HostStep::kSync)) return false;
  return text.dir == base.dir || Done(host().SyncDirectory(text.dir), HostStep::kSync);
}

// The old files back under their names, then the staged ones removed, the
// text's first: while the base's staged file is there, the next recovery
// still knows that nothing was renamed over a live name.
bool RestoreOldPair(const PairFile& base, const PairFile& text) {
  bool renamed_back = false;
  return DropBackup(text, &renamed_back) && DropBackup(base, &renamed_back) &&
         RemoveStaged(text) && RemoveStaged(base);
}

}  // namespace

Leftovers FindLeftovers(const PairFile& base, const PairFile& text) {
  Leftovers found;
  found.base_staged = Exists(base.staged);
  found.text_staged = Exists(text.staged);
  found.base_backup = Exists(base.backup);
  found.text_backup = Exists(text.backup);
  return found;
}

RecoveryResult RecoverInterruptedReplacement(const PairFile& base, const PairFile& text) {
  Leftovers found = FindLeftovers(base, text);
  if (!found.Any()) return RecoveryResult::kNothingToDo;

  // No break may split the pair while the names change.
  HoldBreakSignals();
  RecoveryResult result = RecoveryResult::kRestoredOldPair;
  bool ok = true;
  if (found.base_staged) {
    ok = RestoreOldPair(base, text);
  } else if (found.text_staged && found.base_backup) {
    result = RecoveryResult::kCompletedNewPair;
    bool renamed_back = false;
    ok = Done(host().Rename(text.staged, text.live, /*replace=*/true), HostStep::kRename) &&
         SyncDirectories(base, text) && DropBackup(base, &renamed_back) && DropBackup(text, &renamed_back);
  } else if (found.text_staged) {
    ok = RestoreOldPair(base, text);
  } else {
    bool renamed_back = false;
    ok = DropBackup(text, &renamed_back) && DropBackup(base, &renamed_back);
    result = renamed_back ? RecoveryResult::kRestoredOldPair : RecoveryResult::kCompletedNewPair;
  }
  // A failure stays pending for the caller's checked step.
  if (ok) SyncDirectories(base, text);
  ReleaseBreakSignals();
  return result;
}
