#pragma once
// Putting right what an interrupted replacement of the pair left behind (a
// stop of the machine, a kill, a failing clean-up), before a run creates or
// opens anything for writing. It acts only on what a replacement recorded
// (replace_journal.h) and only while the files are the ones recorded; any
// other hidden name is left alone. The recorded files decide, in the order
// in which ReplaceMessageBase makes and removes them (replace_base.cc):
//   - base staged: nothing was renamed over a live name yet: the old pair
//     is put back and the staged files removed;
//   - only the text staged: when the live base is the new one, the new text
//     takes its live name, with what nodes posted meanwhile carried over
//     (carry_over.h); otherwise a roll-back was under way: the old pair is
//     put back, never over posts made into a new file;
//   - nothing staged: both live names new: the backups are removed;
//     otherwise the old files take their names back;
//   - an old file under neither its live nor its backup name, or under
//     its .BAK name: the tidying up reached it before the renames were
//     durable, one of which did not reach the disk: the staged new files
//     take their live names, unless posts were made into the pair since.
// The record goes last. A record beside the new pair and nothing else is
// that of a replacement that had finished (its removal is not made durable):
// it is removed, and there is nothing to report.

#include "common/status.h"
#include "packer/pair_names.h"

enum class RecoveryResult {
  kNothingToDo,
  kRestoredOldPair,
  kCompletedNewPair,
};

// The hidden names beside the pair, for a report that changes nothing.
struct Leftovers {
  bool base_staged = false, text_staged = false;
  bool base_backup = false, text_backup = false;
  bool journal = false;
  bool Any() const { return base_staged || text_staged || base_backup || text_backup || journal; }
};
Leftovers FindLeftovers(const PairFile& base, const PairFile& text);

// What recovery will do, found without changing anything (the check tells
// it): a record is trusted only when it is a regular file with one link of
// this user's or root's (only root makes a file root's), every name in it is
// one of this board's own (the pair, its hidden names, its .BAK names) in
// the pair's directories, found by device and inode whatever spelling
// reaches them, and every file under those names is the very file it notes
// for that name (device, inode, the new one's size), a regular file owned
// by this user or the owner it notes, with no name beside the recorded ones.
// Anything else is refused: `refusal` gives the code, the location (0019; a
// file under the record's name that is none: 001C) and the reason.
enum class RecoveryAction {
  kNothing,            // no record
  kRemoveRecord,  // a record a stop left cut off, nothing beside it, or that of a finished replacement
  kRestoreOldPair,
  kCompleteNewPair,
  kRefuse,
};
struct RecoveryPlan {
  RecoveryAction action = RecoveryAction::kNothing;
  Status refusal;
  bool carry_over = false;  // completing it carries over posts made since (carry_over.h)
};
RecoveryPlan PlanRecovery(const PairFile& base, const PairFile& text);

// Acts on the record as PlanRecovery finds it: a refusal is returned as the
// failed status, nothing changed.
Status RecoverInterruptedReplacement(const PairFile& base, const PairFile& text, RecoveryResult* result);

// A replacement whose roll-back was cut short (one of its steps failed) is
// finished at once from its record, as the next run would. Best effort: the
// next run tries again.
void FinishCutRollBack(const PairFile& base, const PairFile& text);
