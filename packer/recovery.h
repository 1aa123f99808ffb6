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
//     takes its live name; otherwise a roll-back was under way: the old
//     pair is put back;
//   - nothing staged: both live names new: the backups are removed;
//     otherwise the old files take their names back.
// The record goes last.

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

// Acts on the record. A record that does not name these files, or files
// that are not the ones it names, is left alone with a failed status.
Status RecoverInterruptedReplacement(const PairFile& base, const PairFile& text, RecoveryResult* result);

// A replacement whose roll-back was cut short (one of its steps failed) is
// finished at once from its record, as the next run would. Best effort: the
// next run tries again.
void FinishCutRollBack(const PairFile& base, const PairFile& text);
