#pragma once
// Puts the packed pair in place of the old message base so that the message
// directory always holds one complete pair: the old one, or the new one.
//
// The working files must be closed, already owned as the old files are
// (GiveOldOwnership) and durable (fsynced), the old files still open as the
// pack read them. First a record of the replacement is made durable beside
// the base (replace_journal.h); then each working file is staged beside the file
// it replaces (a rename, or a copy when it lies on another file system);
// each old file keeps a backup name; the directories are fsynced. Then, the
// last look: when either old file is no longer the one read, unchanged
// (another name, another size or time: a post came in), everything is
// undone and the outcome says so. Otherwise each staged file is renamed over
// the old name, the base first, and the backups removed (or renamed to
// `keep_as`), the directories fsynced once for both, then the record and
// the working files. A failing step puts the old pair back. The break
// signals wait for the whole replacement; once it went through the
// program's end is settled (process.h): no break ends it.

#include <functional>
#include <string>

#include "common/host.h"
#include "common/status.h"
#include "packer/pair_names.h"

struct ReplacedFile {
  PairFile names;
  int held_fd = -1;   // the old file, open since the pack read it
  FileInfo read_as;   // the old file as it was when the pack opened it
  std::string work;   // host path of the working file with the new content
  std::string keep_as;  // where the old file is kept afterwards (a backup); empty: removed
  bool work_kept = false;  // the new content is no scratch file: a roll-back never removes it
};

enum class ReplaceOutcome {
  kReplaced,
  kChanged,  // an old file changed since it was read: nothing replaced, the new pair dropped
  kFailed,   // a step failed: nothing replaced; the status says which
};

struct ReplaceResult {
  ReplaceOutcome outcome = ReplaceOutcome::kReplaced;
  Status status;
  bool rollback_cut = false;  // the old pair is not back yet: its record says how (recovery.h)
  long long new_base = 0, new_text = 0;  // the working files' sizes, as the record has them (0: none)
};

// True while `file` is still the file read, unchanged, under both its names.
bool StillAsRead(const ReplacedFile& file);

// Called once both new files are staged and both old ones have their backup
// names, all of it on disk, before the last look: what must be durable with
// the replacement (--backup's undo note). A failed status rolls the
// replacement back and is its failure.
using BeforeLastLook = std::function<Status()>;

ReplaceResult ReplaceMessageBase(const ReplacedFile& base, const ReplacedFile& text,
                                 const BeforeLastLook& before_last_look = {});

// A file's owner, group, permission bits (with set-id and sticky) and POSIX
// access ACL, if it has one.
struct Ownership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  bool has_acl = false;
  std::string acl;  // the system.posix_acl_access attribute, as the system keeps it
};

// The ownership of the file open as `fd`. 0 or -errno.
int ReadOwnership(int fd, Ownership* ownership);
// Gives the file open as `fd` that ownership: its ACL removed where
// `wanted` has none. 0 or -errno.
int GiveOwnership(int fd, const Ownership& wanted);
// Gives the file open as `fd` the owner, group and permission bits of `old`
// and the access ACL of the file open as `old_fd` (none where it has none).
// 0 or -errno.
int GiveOldOwnership(int fd, const FileInfo& old, int old_fd);
