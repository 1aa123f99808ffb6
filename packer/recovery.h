#pragma once
// Putting right what an interrupted replacement of the pair left behind (a
// stop of the machine, a kill, a failing clean-up), before a run creates or
// opens anything for writing. The hidden names decide, in the order in which
// ReplaceMessageBase makes and removes them (replace_base.cc):
//   - base staged (.MSGBASE.QVL.new): nothing was renamed over a live name
//     yet: the old pair is put back and the staged files removed;
//   - only the text staged, the base's backup present: the new base is in
//     place and the new text complete: the new text takes its live name;
//   - only the text staged, no base backup: a roll-back was under way: the
//     old pair is put back;
//   - nothing staged: the new pair is in place: the backups are removed (a
//     backup whose live name is missing takes that name back).

#include "packer/pair_names.h"

enum class RecoveryResult {
  kNothingToDo,
  kRestoredOldPair,
  kCompletedNewPair,
};

// What an interrupted replacement left: for a report that changes nothing.
struct Leftovers {
  bool base_staged = false, text_staged = false;
  bool base_backup = false, text_backup = false;
  bool Any() const { return base_staged || text_staged || base_backup || text_backup; }
};
Leftovers FindLeftovers(const PairFile& base, const PairFile& text);

// Acts on the leftovers; a failing host step leaves its DOS code pending.
RecoveryResult RecoverInterruptedReplacement(const PairFile& base, const PairFile& text);
