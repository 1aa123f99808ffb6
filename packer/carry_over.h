#pragma once
// Posts made into a pair that a stop left split between the two renames of a
// replacement: the new base under its live name beside the old text, the new
// text still staged. The kernel dropped the board's lock with the run, so a
// node may have taken its shared lock at once and posted: records appended
// to the new base, numbered and placed as the node saw the board, and lines
// appended to the old text. Completing the new pair carries them over: the
// lines go to the end of the new text, and each added record's StartLine
// moves by the new text's lines minus the old text's lines before what was
// added, so that its lines stay its own; every other byte stays as the node
// wrote it.
//
// Each step leaves a state the next recovery reads and redoes, so that a
// stop anywhere leaves one whole pair after it:
//   1. the added records, moved, are written as the base's staged file and
//      made durable (file and directory);
//   2. the staged text is cut back to the new text and the added lines
//      appended, made durable;
//   3. the staged text takes the live name, the directories are fsynced;
//   4. the staged records are written over the added ones in the live base,
//      made durable;
//   5. the base's staged file goes, durable with the backups' removal that
//      follows (recovery.h).
// Up to 3 the live base and the old text are untouched, so 1 and 2 are
// redone from them (with what nodes added since); from 3 on, the base's
// staged file holds what 4 writes, and what a node adds after it is placed
// by the new text already.

#include <string>

#include "common/host.h"
#include "packer/pair_names.h"
#include "packer/replace_journal.h"

// What a recovery that completes the new pair finds of posts. `needed`:
// something was added, or a carry-over is under way; `refusal`, when not
// empty: what was added cannot be carried over soundly (the reason's words).
struct CarryOverPlan {
  bool needed = false;
  std::string refusal;
};
CarryOverPlan PlanCarryOver(const PairFile& base, const PairFile& text, const JournalMember& jb,
                            const JournalMember& jt);

// Carries the posts over, from whichever step a stop left. 0 or -errno, with
// `*path` the file whose call failed.
int CarryOver(const PairFile& base, const PairFile& text, const JournalMember& jb, const JournalMember& jt,
              std::string* path);
