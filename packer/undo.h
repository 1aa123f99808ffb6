#pragma once
// The .BAK pair: --backup keeps the pair a pack replaces as MSGBASE.BAK and
// MSG.BAK beside it and notes what the pack left (undo_note.h); --undo puts
// that pair back, through the same replacement as a pack (replace_base.h),
// and keeps the pair it replaces as the .BAK pair.
//
// An undo undoes the last pack only: it acts while the live pair and the
// .BAK pair are still exactly the files that pack's note names. Anything
// changed since (a post, another pack, a .BAK file) is refused with code 5,
// nothing changed, and a reason that says what changed. The pair it puts
// back gets the live pair's owner, group, permission bits and ACL, as a
// pack's new pair does.

#include <string>

#include "common/status.h"
#include "packer/pair_names.h"
#include "packer/replace_base.h"
#include "packer/undo_note.h"

// --backup renames the old files over an older .BAK pair: only files of
// their own may stand there, no directory, link or second name of a live
// file. Code 5 at 0002:001C otherwise.
Status BackupNamesFree(const PairFile& base, const PairFile& text);

// A --backup pack's note, and the one it replaced, which comes back when
// the pack's replacement does not go through.
struct PackNote {
  bool written = false;
  bool had_before = false;
  UndoNote before;
};

// For a --backup pack's replacement (BeforeLastLook): notes, durably, what
// it leaves under the live names and the .BAK names; `repaired` for a
// --repair's, whose .BAK text is the damaged text it mended.
Status NoteWhatThePackLeaves(const ReplacedFile& base, const ReplacedFile& text, PackNote* note,
                             bool repaired = false);
// After that replacement: when it did not go through, the note before
// comes back. Best effort: a note that names other files never matches.
void SettlePackNote(const PairFile& base, const PackNote& note, bool replaced);
// A pack without --backup replaced the pair: the .BAK pair there is not
// the pair it replaced, and the note goes.
void ForgetLastPack(const PairFile& base);

// --undo, before anything is made: a whole .BAK pair (else code 2 at
// 0002:001E), no second name of a live file, both pairs as the last
// --backup pack's note has them (else code 5 at 0002:0022), and a .BAK text
// that a pack would not damage (else code 13, text_damage.h), but the
// damaged text a --repair kept, which the undo is there to put back.
Status RefuseWhatTheUndoCannotTake(const PairFile& base, const PairFile& text);

// --undo itself, the lines it shows with it; `log_line` gets what it did in
// the log's words.
Status UndoLastPack(const PairFile& base, const PairFile& text, std::string* log_line);
