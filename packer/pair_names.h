#pragma once
// Where each file of the message base pair lies on disk, and the hidden
// names a replacement gives it for a while beside it:
//   .NAME.new  the new content, staged before it takes the live name;
//   .NAME.old  a second name of the old file: the way back;
//   .NAME.jnl  (beside the base only) the replacement's record of itself.
// and one that outlives the replacement:
//   .NAME.undo (beside the base only) what the last --backup pack left (undo_note.h).
// NAME is the live file's name as found on disk. Recovery acts on these
// names only when the record is there and names them (replace_journal.h).

#include <string>
#include <string_view>

#include "common/host.h"
#include "common/status.h"

struct PairFile {
  std::string name;    // host path of the name the board gives (it may be a link)
  std::string name_dir;  // host directory of that name
  std::string live;    // host path of the file replaced: a link's target
  std::string dir;     // host directory of the live file
  std::string staged;  // dir/.NAME.new
  std::string backup;  // dir/.NAME.old
  std::string journal; // dir/.NAME.jnl
  std::string undo_note;  // dir/.NAME.undo
  int error = 0;       // DOS code when the name cannot reach the host
};

PairFile FindPairFile(std::string_view dos_name);

// The directory part of a host path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// dir/NAME for the DOS name `dos_name` (MSGBASE.BAK) beside the live file:
// an entry matching it without regard to case keeps its spelling.
std::string NameBeside(const PairFile& file, std::string_view dos_name);

// Run by root, a live name that is a symbolic link made by another user is
// followed only where that user could make the same replacement itself: it
// owns the file the link names and may write that file's directory. Any
// other link made by another user is refused (code 5), so that a board's
// user cannot point root's pack at a file of its choosing.
Status CheckLinkOwners(const PairFile& file, IoLocation location);

// The old file's backup name becomes `keep_as` (its .BAK name), replacing
// what stands there. Where `keep_as` already is another name of that file
// (a hard link), a rename changes nothing: the backup name is removed. 0 or
// -errno.
int KeepBackupAs(const std::string& backup, const std::string& keep_as);

// Same file (device and inode), same size and modification time.
bool SameFile(const FileInfo& a, const FileInfo& b);
// Makes the renames in the directories of both files durable, one fsync
// where they share a directory. 0 or -errno.
int SyncDirectories(const PairFile& base, const PairFile& text);
bool SameContentAsRead(const FileInfo& read, const FileInfo& now);
