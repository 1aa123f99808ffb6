#include "packer/recovery.h"

#include <cerrno>

#include "common/dos_error.h"
#include "common/file_ops.h"
#include "common/host.h"
#include "common/process.h"
#include "packer/packer_steps.h"
#include "packer/replace_journal.h"

namespace {

// The files under a member's names now.
struct Found {
  FileInfo live, staged, backup;
};

Found Look(const PairFile& file) {
  Found found;
  (void)host().LinkStat(file.live, &found.live);  // a missing name has exists false
  (void)host().LinkStat(file.staged, &found.staged);
  (void)host().LinkStat(file.backup, &found.backup);
  return found;
}

// Every name is what the record says it may be: the live name the old or
// the new file, the backup the old one, the staged one the new content (a
// copy may be cut short).
bool AsRecorded(const JournalMember& m, const Found& f) {
  if (f.live.exists && !IsOldFile(m, f.live) && !IsNewFile(m, f.live)) return false;
  if (f.backup.exists && !IsOldFile(m, f.backup)) return false;
  if (f.staged.exists && !(IsNewFile(m, f.staged) || (f.staged.regular && !IsOldFile(m, f.staged)))) {
    return false;
  }
  return true;
}

Status Failed(long host_result, HostStep kind, const std::string& path) {
  return FailedStatus(DosCodeOf(host_result, kind), PackLocation(PackStep::kRecover), path, host_result);
}

// The live name keeps or takes back the old file; the backup name goes, or,
// once the new pair stands, becomes the name the run kept the old file as.
int DropBackup(const PairFile& file, const Found& f, const std::string& keep_as = {}) {
  if (!f.backup.exists) return 0;
  if (!f.live.exists) return host().Rename(file.backup, file.live, /*replace=*/true);
  if (!keep_as.empty()) return host().Rename(file.backup, keep_as, /*replace=*/true);
  return host().Unlink(file.backup);
}

// The staged file goes back where the new content came from (the .BAK pair
// of an undo is kept so), or away when that name is taken.
// The old file back under its live name, whatever stands there unless it is
// the old file itself: the renames over the live names may reach the disk in
// either order, so a new file can stand under a live name while the base is
// still staged.
// A new file under the live name goes back where it came from first (an
// undo's .BAK pair is never lost), where that name is free.
int PutBackOld(const JournalMember& m, const PairFile& file, const Found& f) {
  if (!f.backup.exists) return 0;
  if (f.live.exists && IsOldFile(m, f.live)) return host().Unlink(file.backup);
  if (f.live.exists && !m.work.empty() && IsNewFile(m, f.live)) {
    FileInfo taken;
    if (host().LinkStat(m.work, &taken) != 0) (void)RenameWithoutReplacing(file.live, m.work);  // else replaced below
  }
  return host().Rename(file.backup, file.live, /*replace=*/true);
}

int RemoveStaged(const PairFile& file, const Found& f, const std::string& work) {
  if (!f.staged.exists) return 0;
  FileInfo taken;
  if (!work.empty() && host().LinkStat(work, &taken) != 0) {
    int error = RenameWithoutReplacing(file.staged, work);
    if (error != -EXDEV) return error;  // a copy from another file system: dropped
  }
  return host().Unlink(file.staged);
}

int SyncDirectories(const PairFile& base, const PairFile& text) {
  if (int error = host().SyncDirectory(base.dir)) return error;
  return text.dir == base.dir ? 0 : host().SyncDirectory(text.dir);
}

}  // namespace

Leftovers FindLeftovers(const PairFile& base, const PairFile& text) {
  Found b = Look(base), t = Look(text);
  Leftovers found;
  found.base_staged = b.staged.exists;
  found.text_staged = t.staged.exists;
  found.base_backup = b.backup.exists;
  found.text_backup = t.backup.exists;
  FileInfo journal;
  found.journal = host().LinkStat(base.journal, &journal) == 0;
  return found;
}

Status RecoverInterruptedReplacement(const PairFile& base, const PairFile& text, RecoveryResult* result) {
  *result = RecoveryResult::kNothingToDo;
  Journal journal;
  int error = ReadJournal(base.journal, &journal);
  if (error == -ENOENT) return OkStatus();
  if (error == -ENODATA) {
    // Nothing is staged before the record is whole and on disk: a record cut
    // off while it was written, with no hidden name of the pair beside it,
    // is all that a stop at that moment left.
    Leftovers found = FindLeftovers(base, text);
    found.journal = false;
    if (!found.Any()) {
      if (int removed = host().Unlink(base.journal); removed != 0 && removed != -ENOENT) {
        return Failed(removed, HostStep::kErase, base.journal);
      }
      return OkStatus();
    }
  }
  if (error == -ENODATA) error = -EINVAL;  // cut off, yet something is staged: not this packer's
  if (error) {
    return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kRecover), base.journal, error == -EINVAL ? 0 : error,
                        error == -EINVAL ? "not a record of this packer's replacement: left alone" : "");
  }
  const JournalMember& jb = journal.base;
  const JournalMember& jt = journal.text;
  if (jb.live != base.live || jb.staged != base.staged || jb.backup != base.backup || jt.live != text.live ||
      jt.staged != text.staged || jt.backup != text.backup) {
    return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kRecover), base.journal, 0,
                        "records a replacement of other files than this board's: left alone");
  }
  Found b = Look(base), t = Look(text);
  if (!AsRecorded(jb, b) || !AsRecorded(jt, t)) {
    return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kRecover), base.journal, 0,
                        "the files beside it are not the ones it records: left alone");
  }

  // No break may split the pair while the names change.
  HoldBreakSignals();
  bool base_new = IsNewFile(jb, b.live), text_new = IsNewFile(jt, t.live);
  Status status;
  auto run = [&](int host_result, HostStep kind, const std::string& path) {
    if (status.ok() && host_result != 0) status = Failed(host_result, kind, path);
    return status.ok();
  };
  if (!b.staged.exists && t.staged.exists && base_new) {
    // Stopped between the two renames: the new text takes its name.
    *result = RecoveryResult::kCompletedNewPair;
    if (run(host().Rename(text.staged, text.live, /*replace=*/true), HostStep::kRename, text.live) &&
        run(SyncDirectories(base, text), HostStep::kSync, base.dir)) {
      t = Look(text);
      run(DropBackup(base, b, jb.keep_as), HostStep::kErase, base.backup) &&
          run(DropBackup(text, t, jt.keep_as), HostStep::kErase, text.backup);
    }
  } else if (!b.staged.exists && !t.staged.exists && base_new && text_new) {
    *result = RecoveryResult::kCompletedNewPair;
    run(DropBackup(base, b, jb.keep_as), HostStep::kErase, base.backup) &&
        run(DropBackup(text, t, jt.keep_as), HostStep::kErase, text.backup);
  } else if (!b.staged.exists && !t.staged.exists && base_new != text_new) {
    status = FailedStatus(kDosAccessDenied, PackLocation(PackStep::kRecover), base.journal, 0,
                          "one new file of the pair without the other: left alone");
  } else {
    // The old files back under their names, then the staged ones removed,
    // the text's first: while the base's staged file is there, the next
    // recovery still knows that nothing was renamed over a live name.
    *result = RecoveryResult::kRestoredOldPair;
    // The old files are back on disk before a staged one goes, so that a
    // second stop never leaves a new file with nothing staged beside it.
    run(PutBackOld(jt, text, t), HostStep::kRename, text.live) && run(PutBackOld(jb, base, b), HostStep::kRename, base.live) &&
        run(SyncDirectories(base, text), HostStep::kSync, base.dir) &&
        run(RemoveStaged(text, t, jt.work), HostStep::kErase, text.staged) &&
        run(RemoveStaged(base, b, jb.work), HostStep::kErase, base.staged);
  }
  if (status.ok() && run(SyncDirectories(base, text), HostStep::kSync, base.dir) &&
      run(host().Unlink(base.journal), HostStep::kErase, base.journal)) {
    run(host().SyncDirectory(base.dir), HostStep::kSync, base.dir);
  }
  ReleaseBreakSignals();
  return status;
}

void FinishCutRollBack(const PairFile& base, const PairFile& text) {
  RecoveryResult ignored;
  (void)RecoverInterruptedReplacement(base, text, &ignored);  // best effort: the next run tries again
}
