#pragma once
// What the last --backup pack left, for --undo: a small file beside the
// base (PairFile::undo_note, .MSGBASE.QVL.undo) naming the new pair and the
// .BAK pair by device, inode, size and modification time. --undo acts only
// while the four files are still exactly those, so that it undoes that pack
// and nothing after it.
//
// A --backup pack writes it during the replacement, durable before the
// renames (replace_base.h: BeforeLastLook); a pack without --backup removes
// it once it has replaced the pair, and an undo once it has put the .BAK
// pair back. A note left over (a stop, a removal that failed) names files
// that are no longer under those names: it never matches again.

#include <string>

#include "common/host.h"

// One file as the pack left it.
struct NotedFile {
  dev_t device = 0;
  ino_t inode = 0;
  long long size = 0;
  long long modified_ns = 0;
};

struct UndoNote {
  NotedFile base, text;            // the pair the pack left under the live names
  NotedFile kept_base, kept_text;  // the pair it replaced, kept as the .BAK pair
  bool repaired = false;           // by --repair: the .BAK text is the damaged one it mended
};

NotedFile NoteOf(const FileInfo& info);

// Writes the note under `path` in place of any there, and makes it and its
// directory entry durable. 0 or -errno.
int WriteUndoNote(const std::string& path, const UndoNote& note);

// 0 and the note; -ENOENT when there is none; -EINVAL when the file there is
// no note (cut off by a stop, or another program's).
int ReadUndoNote(const std::string& path, UndoNote* note);

// Removes the note, durably. 0 (also when there was none) or -errno.
int RemoveUndoNote(const std::string& path);
