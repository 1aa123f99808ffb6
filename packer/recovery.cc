#include "packer/recovery.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/file_ops.h"
#include "common/host.h"
#include "common/process.h"
#include "packer/board.h"
#include "packer/carry_over.h"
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

Status Refused(PackStep step, const std::string& path, const std::string& reason, long host_result = 0) {
  return FailedStatus(kDosAccessDenied, PackLocation(step), path, host_result, reason);
}

std::string Uid(uid_t uid) { return "uid " + std::to_string(uid); }

// The record's `recorded` name, when it lies in the directory `dir` (the
// same directory, by device and inode, however it is spelled) and its last
// part is one `fits`: that name as this run reaches it, in `*now`.
template <typename Fits>
bool OnBoard(const std::string& recorded, const std::string& dir, const FileInfo& dir_info, Fits&& fits,
             std::string* now) {
  FileInfo there;
  const std::string name = LastPathComponent(recorded);
  if (host().Stat(DirectoryOf(recorded), &there) != 0 || !there.directory || !SameFile(there, dir_info) ||
      !fits(name)) {
    return false;
  }
  *now = dir + "/" + name;
  return true;
}

// The member's names as this run reaches them, each the one of its role: the
// live name, the hidden .new and .old names, and a .BAK name or none for
// where the old file is kept and where the new content came from.
bool BoardMember(const PairFile& file, std::string_view bak_name, JournalMember* m) {
  FileInfo dir;
  if (host().Stat(file.dir, &dir) != 0) return false;
  auto is = [](const std::string& own) { return [own](const std::string& name) { return name == own; }; };
  auto bak = [bak_name](const std::string& name) { return MatchesDosPattern(bak_name, name); };
  if (!OnBoard(m->live, file.dir, dir, is(LastPathComponent(file.live)), &m->live) ||
      !OnBoard(m->staged, file.dir, dir, is(LastPathComponent(file.staged)), &m->staged) ||
      !OnBoard(m->backup, file.dir, dir, is(LastPathComponent(file.backup)), &m->backup)) {
    return false;
  }
  for (std::string* optional : {&m->keep_as, &m->work}) {
    if (!optional->empty() && !OnBoard(*optional, file.dir, dir, bak, optional)) return false;
  }
  return true;
}

// A file recovery may rename or remove for `m`: a regular file of this user
// or of an owner the record notes, with no names but those of the record.
// A loss can keep the working file's name beside the staged one (a rename
// from the working directory stands or goes by each directory's fsync): it
// counts among the names.
bool Trusted(const JournalMember& m, const PairFile& file, const FileInfo& info, uid_t user,
             const std::string& scratch) {
  if (!info.exists) return true;
  if (!info.regular || (info.owner != user && info.owner != m.old_owner && info.owner != m.new_owner)) return false;
  unsigned long names = 0;
  std::vector<std::string> seen;
  for (const std::string* name : {&file.live, &file.staged, &file.backup, &m.keep_as, &m.work, &scratch}) {
    FileInfo other;
    if (name->empty() || std::find(seen.begin(), seen.end(), *name) != seen.end()) continue;
    seen.push_back(*name);
    if (host().LinkStat(*name, &other) == 0 && SameFile(other, info)) ++names;
  }
  return info.links == names;
}

// Every name is what the record says it may be: the live name the old or
// the new file (either with what nodes appended since), the backup the old
// one, the staged one the new content (a copy may be cut short, a carry-over
// may have appended to it); each a file recovery may act on. Beside the new
// base under its live name, the base's staged file can only be the records
// a carry-over (carry_over.h) moved.
bool AsRecorded(const JournalMember& m, const PairFile& file, const Found& f, uid_t user, const char* work_name,
                bool is_base) {
  if (f.live.exists && !IsOldFile(m, f.live) && !IsNewFileOrGrown(m, f.live)) return false;
  if (f.backup.exists && !IsOldFile(m, f.backup)) return false;
  const bool beside_new = m.new_inode != 0 && f.live.exists && f.live.device == m.new_device &&
                          f.live.inode == m.new_inode;
  const bool carried_records = is_base && beside_new;
  if (f.staged.exists && !carried_records && !IsNewFile(m, f.staged, /*cut_short=*/true) &&
      !IsNewFileOrGrown(m, f.staged)) {
    return false;
  }
  // The new file the record notes already took the live name: no new content is staged beside it.
  if (f.staged.exists && beside_new && !carried_records) return false;
  const HostPath work = ResolveDosName(work_name);
  const std::string scratch = work.error ? std::string() : work.path;
  return Trusted(m, file, f.live, user, scratch) && Trusted(m, file, f.staged, user, scratch) &&
         Trusted(m, file, f.backup, user, scratch);
}

// The tidying up of the replacement reached the old file: it is under
// neither its live nor its backup name, or it is under the name the run
// keeps it as (only the tidying up moves it there: a pack never starts
// where that name is one of a live file).
bool OldTidied(const JournalMember& m, const Found& f) {
  if (IsOldFile(m, f.backup)) return false;
  FileInfo kept;
  return !IsOldFile(m, f.live) || (!m.keep_as.empty() && host().LinkStat(m.keep_as, &kept) == 0 && IsOldFile(m, kept));
}

// The member's new content, whole, under its live or its staged name.
bool NewWhole(const JournalMember& m, const Found& f) { return IsNewFileOrGrown(m, f.live) || IsNewFile(m, f.staged); }

// Posts a node made into a live file since the replacement's record.
bool GrewNew(const JournalMember& m, const FileInfo& live) { return IsNewFileOrGrown(m, live) && live.size > m.new_size; }
bool GrewOld(const JournalMember& m, const FileInfo& live) {
  return IsOldFile(m, live) && m.old_size >= 0 && live.size > m.old_size;
}

Status Failed(long host_result, HostStep kind, const std::string& path) {
  return FailedStatus(DosCodeOf(host_result, kind), PackLocation(PackStep::kRecover), path, host_result);
}

// The live name keeps or takes back the old file; the backup name goes, or,
// once the new pair stands, becomes the name the run kept the old file as.
int DropBackup(const PairFile& file, const Found& f, const std::string& keep_as = {}) {
  if (!f.backup.exists) return 0;
  if (!f.live.exists) return host().Rename(file.backup, file.live, /*replace=*/true);
  if (!keep_as.empty()) return KeepBackupAs(file.backup, keep_as);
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

namespace {

// The plan, and the record it goes by in this run's names.
RecoveryPlan Plan(const PairFile& base, const PairFile& text, Journal* journal) {
  RecoveryPlan plan;
  plan.action = RecoveryAction::kRefuse;
  auto refuse = [&](PackStep step, const std::string& reason, long host_result = 0) {
    plan.action = RecoveryAction::kRefuse;
    plan.refusal = Refused(step, base.journal, reason, host_result);
    return plan;
  };
  FileInfo record;
  int error = ReadJournal(base.journal, journal, &record);
  if (error == -ENOENT) return {};
  const uid_t user = host().CurrentUser().uid;
  // Only this user's own record, or root's, which no other user can make.
  if (record.exists && (!record.regular || record.symlink || record.links != 1 ||
                        (record.owner != user && record.owner != 0))) {
    std::string what = record.regular && !record.symlink ? "a file of " + Uid(record.owner) +
                                                               (record.links != 1 ? " with other names" : "")
                                                         : std::string("not a file");
    return refuse(PackStep::kNameTaken, what + ", not a record this packer wrote: left alone; move it away");
  }
  if (error == -ENODATA) {
    // The record is written and made durable before anything is staged: one
    // of this user's cut off, with no hidden name of the pair beside it, is
    // all that a stop while it was written left.
    Leftovers found = FindLeftovers(base, text);
    found.journal = false;
    if (!found.Any()) {
      plan.action = RecoveryAction::kRemoveRecord;
      return plan;
    }
    return refuse(PackStep::kNameTaken,
                  "a record cut off before anything was staged, yet hidden names of the pair lie beside it: "
                  "not a record this packer wrote; left alone, move it away");
  }
  if (error == -EINVAL) {
    return refuse(PackStep::kNameTaken, "not a record this packer wrote: left alone; move it away");
  }
  if (error == -EPROTO) {
    return refuse(PackStep::kRecover,
                  "the record of an earlier version of the packer, which this one does not act on: left alone");
  }
  if (error == -EACCES && record.owner != user) {
    return refuse(PackStep::kRecover,
                  "the record of a replacement that " + Uid(record.owner) + " began, which this user (" + Uid(user) +
                      ") may not read: left alone; a run with --user " + std::to_string(record.owner) +
                      " puts the pair right",
                  error);
  }
  if (error) return refuse(PackStep::kRecover, "", error);
  if (!BoardMember(base, kBaseBackupName, &journal->base) || !BoardMember(text, kTextBackupName, &journal->text)) {
    return refuse(PackStep::kRecover, "records a replacement of other files than this board's: left alone");
  }
  const JournalMember& jb = journal->base;
  const JournalMember& jt = journal->text;
  Found b = Look(base), t = Look(text);
  if (!AsRecorded(jb, base, b, user, kNewBaseName, true) || !AsRecorded(jt, text, t, user, kNewTextName, false)) {
    return refuse(PackStep::kRecover, "the files beside it are not the ones it records: left alone");
  }
  bool base_new = IsNewFileOrGrown(jb, b.live), text_new = IsNewFileOrGrown(jt, t.live);
  // Beside the new base, a staged base holds the records a carry-over moved.
  bool records_staged = b.staged.exists && base_new && jb.new_inode != 0;
  if ((!b.staged.exists || records_staged) && t.staged.exists && base_new) {
    // Stopped between the two renames: the new text takes its name, whole.
    if (!IsNewFileOrGrown(jt, t.staged) || (jt.new_inode == 0 && !IsNewFile(jt, t.staged))) {
      return refuse(PackStep::kRecover, "the new text it records is not whole: left alone");
    }
    plan.action = RecoveryAction::kCompleteNewPair;
  } else if ((!b.staged.exists || records_staged) && !t.staged.exists && base_new && text_new) {
    plan.action = RecoveryAction::kCompleteNewPair;
  } else if (!b.staged.exists && !t.staged.exists && base_new != text_new) {
    return refuse(PackStep::kRecover, "one new file of the pair without the other: left alone");
  } else if (OldTidied(jb, b) || OldTidied(jt, t)) {
    // Stopped in the tidying up before its renames were durable: a backup's
    // removal (or its move to the .BAK name) reached the disk, the rename
    // over its live name or the other one's not. The new pair is the pair
    // the run left.
    if (!NewWhole(jb, b) || !NewWhole(jt, t)) {
      return refuse(PackStep::kRecover, "an old file it records is gone, and the new pair is not whole: left alone");
    }
    if (GrewNew(jb, b.live) || GrewNew(jt, t.live) || GrewOld(jb, b.live) || GrewOld(jt, t.live)) {
      return refuse(PackStep::kRecover,
                    "posts were added while an old file of the pair stood beside a new one, and completing the new "
                    "pair would lose them: left alone; the added records are at the end of MSGBASE.QVL, their "
                    "lines at the end of MSG.TXT");
    }
    plan.action = RecoveryAction::kCompleteNewPair;
    return plan;  // the new base is staged: nothing a node posted into it to carry over
  } else {
    plan.action = RecoveryAction::kRestoreOldPair;
    // Putting the old pair back drops the new files: never with posts in
    // them, nor with posts in an old file that stood beside a new one.
    if (GrewNew(jb, b.live) || GrewNew(jt, t.live) ||
        ((base_new || text_new) && (GrewOld(jb, b.live) || GrewOld(jt, t.live)))) {
      return refuse(PackStep::kRecover,
                    "posts were added while a new file of the pair stood beside an old one, and putting the old "
                    "pair back would lose them: left alone; the added records are at the end of MSGBASE.QVL, "
                    "their lines at the end of MSG.TXT");
    }
  }
  if (plan.action == RecoveryAction::kCompleteNewPair) {
    const CarryOverPlan carry = PlanCarryOver(base, text, jb, jt);
    if (!carry.refusal.empty()) {
      return refuse(PackStep::kRecover, carry.refusal + ": nothing carried over, left alone");
    }
    plan.carry_over = carry.needed;
    // The new pair stands and nothing is left of the replacement but its record.
    if (!carry.needed && !b.staged.exists && !t.staged.exists && !b.backup.exists && !t.backup.exists) {
      plan.action = RecoveryAction::kRemoveRecord;
    }
  }
  return plan;
}

}  // namespace

RecoveryPlan PlanRecovery(const PairFile& base, const PairFile& text) {
  Journal journal;
  return Plan(base, text, &journal);
}

Status RecoverInterruptedReplacement(const PairFile& base, const PairFile& text, RecoveryResult* result) {
  *result = RecoveryResult::kNothingToDo;
  Journal journal;
  const RecoveryPlan plan = Plan(base, text, &journal);
  switch (plan.action) {
    case RecoveryAction::kNothing: return OkStatus();
    case RecoveryAction::kRefuse: return plan.refusal;
    case RecoveryAction::kRemoveRecord:
      if (int removed = host().Unlink(base.journal); removed != 0 && removed != -ENOENT) {
        return Failed(removed, HostStep::kErase, base.journal);
      }
      return OkStatus();
    case RecoveryAction::kRestoreOldPair:
    case RecoveryAction::kCompleteNewPair: break;
  }
  const JournalMember& jb = journal.base;
  const JournalMember& jt = journal.text;
  Found b = Look(base), t = Look(text);

  // No break may split the pair while the names change.
  HoldBreakSignals();
  Status status;
  auto run = [&](int host_result, HostStep kind, const std::string& path) {
    if (status.ok() && host_result != 0) status = Failed(host_result, kind, path);
    return status.ok();
  };
  if (plan.carry_over) {
    // Stopped between the two renames, and nodes posted since: their posts
    // go into the new pair as it is completed.
    *result = RecoveryResult::kCompletedNewPair;
    std::string where;
    if (run(CarryOver(base, text, jb, jt, &where), HostStep::kWrite, where)) {
      b = Look(base);
      t = Look(text);
      run(DropBackup(base, b, jb.keep_as), HostStep::kErase, base.backup) &&
          run(DropBackup(text, t, jt.keep_as), HostStep::kErase, text.backup);
    }
  } else if (plan.action == RecoveryAction::kCompleteNewPair) {
    // Stopped between the two renames, or before they were durable: each
    // staged new file takes its name (without a carry-over, a staged base is
    // the new one), then the backups go.
    *result = RecoveryResult::kCompletedNewPair;
    bool renamed = true;
    for (const PairFile* file : {&base, &text}) {
      const bool staged = (file == &base ? b : t).staged.exists;
      renamed = renamed && (!staged || run(host().Rename(file->staged, file->live, /*replace=*/true),
                                           HostStep::kRename, file->live));
    }
    const bool any_staged = b.staged.exists || t.staged.exists;
    if (renamed && (!any_staged || run(SyncDirectories(base, text), HostStep::kSync, base.dir))) {
      b = Look(base);
      t = Look(text);
      run(DropBackup(base, b, jb.keep_as), HostStep::kErase, base.backup) &&
          run(DropBackup(text, t, jt.keep_as), HostStep::kErase, text.backup);
    }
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
