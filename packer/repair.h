#pragma once
// qvlmsgpack --repair: mends a MSG.TXT that the damage look (text_damage.h)
// finds a pack would read wrong, in place of an edit by hand. It changes
// only what the look found:
//   - each Ctrl-Z in or before the last line holding hidden text that a
//     kept message reaches is taken out (a typed one inside a post, too);
//   - with Linux line ends that a kept message is read wrong by, every LF
//     with no CR before it, up to a Ctrl-Z left in place, becomes CR LF.
// A line keeps its number, so every record's StartLine and LineCount point
// at the lines they did before the damage. The base is not changed.
//
// It runs as a pack does: under the board's lock, after the run's recovery,
// with the mended text and a copy of the base made as the working files,
// owned as the old files are, and put in place by the pack's replacement
// (replace_base.h), the damaged text kept as MSG.BAK beside the base kept
// as MSGBASE.BAK, so that --undo puts it back. A text the look finds sound
// is left as it is. It tells on the screen what it changed.

#include <string>

#include "common/status.h"
#include "packer/board.h"
#include "packer/pair_names.h"

// `log_what` gets what it did, for the board's log.
Status RepairMessageText(const BoardNames& names, const PairFile& base, const PairFile& text, std::string* log_what);
