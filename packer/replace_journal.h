#pragma once
// The replacement's record of itself: a small file beside the base
// (PairFile::journal), written and made durable before anything is staged,
// removed last. It names the hidden files the replacement will make and the
// files it works with, so that recovery after a stop acts only on names a
// replacement recorded and on files that are still the ones it recorded.

#include <string>

#include "common/host.h"
#include "packer/pair_names.h"

struct JournalMember {
  std::string live, staged, backup;  // host paths
  std::string keep_as;               // where the old file is kept at the end (a .BAK name); empty: removed
  std::string work;                  // a .BAK name the new content came from, and goes back to when
                                     // undone; empty: a scratch file, dropped
  dev_t old_device = 0;              // the file being replaced
  ino_t old_inode = 0;
  uid_t old_owner = 0;
  long long old_size = -1;           // as read; -1: a record that notes none
  dev_t new_device = 0;              // the working file with the new content;
  ino_t new_inode = 0;               // a copy of it staged on another file
  long long new_size = 0;            // system is known by its size
  uid_t new_owner = 0;
};

struct Journal {
  JournalMember base, text;
};

// Writes the record under `path` (created, never replaced) and makes it and
// its directory entry durable. 0 or -errno.
int WriteJournal(const std::string& path, const Journal& journal);

// 0 and the record; -ENOENT when there is none; -ENODATA when it is empty or
// cut off, as a stop while it was written leaves it; -EPROTO for the record
// of an earlier version of the packer; -EINVAL when it is no record (not a
// regular file, or other bytes); or the -errno of a read that failed.
// `file` gets what the name holds, whenever there is something.
int ReadJournal(const std::string& path, Journal* journal, FileInfo* file);

// Whether `info` is the old file, or the new content, of `member`: the very
// file (device, inode; the new one also its size), or, for a new content
// staged as a copy (on another file system, or through a bind mount), a file
// of its size that is not the old one: the copy is made after the record.
// `cut_short` also takes a copy cut off before its end.
bool IsOldFile(const JournalMember& member, const FileInfo& info);
bool IsNewFile(const JournalMember& member, const FileInfo& info, bool cut_short = false);
// The very new file (device and inode), with what nodes may have appended
// to it since it took the live name.
bool IsNewFileOrGrown(const JournalMember& member, const FileInfo& info);
