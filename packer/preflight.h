#pragma once
// What would stop a pack at the replacement of the pair, found before the
// pack creates anything: directories this user may not change, old files
// that are not replaceable, owners and groups the new files could not keep,
// and (when the new sizes are known) file systems without room for the new
// pair beside the old one. The pack stops on the first problem; --check
// prints each. Looks only: nothing is created, changed or locked.

#include <string>
#include <string_view>
#include <vector>

#include "packer/pair_names.h"

enum class PreflightKind {
  kDirectory,  // a directory the replacement works in: no write and search permission for this user
  kSticky,     // an entry of a sticky directory this user may not rename or remove
  kOldFile,    // an old file that is not replaceable: no regular file, read-only, not writable by this user
  kOwnership,  // an owner or group of an old file that this user cannot give the new one
  kFreeSpace,  // less room on a file system than the new pair needs there
};

struct PreflightProblem {
  PreflightKind kind;
  std::string path;  // host path of the directory or file
  int error = 0;     // the errno value a host call would fail with (EACCES, EPERM, ENOSPC, ...)
  // Short English, without the path: "read-only: no write permission bit";
  // where `error` came from a host call, its words close it: "... (Read-only file system)".
  std::string reason;
};

using PreflightProblems = std::vector<PreflightProblem>;

// One file of the pair, as the replacement will see it. The hidden names may
// be empty (then not looked at); a new size below 0 is unknown.
struct PreflightFile {
  std::string live;    // host path, symbolic links resolved: the file that is replaced
  std::string dir;     // host directory of `live`
  std::string staged;  // dir/.NAME.new
  std::string backup;  // dir/.NAME.old
  std::string work;    // host path of the working file (TMP1.TMP, TMP2.TMP)
  long long new_size = -1;
};

struct PreflightInput {
  PreflightFile base, text;
  std::string work_dir;  // host directory of the working files
};

// The input for the pair as FindPairFile found it and the working files'
// DOS names; new sizes unknown.
PreflightInput PreflightInputFor(const PairFile& base, const PairFile& text, std::string_view work_base,
                                 std::string_view work_text);

// Every problem found, in this order: the directories (the message
// directory, then the working directory), then for the base and then the
// text the old file, its ownership and the sticky directory's entries, then
// the working files, then the free space. Empty when a pack would go through.
PreflightProblems FindPreflightProblems(const PreflightInput& input);

// "39,980": a count for an English report line.
std::string GroupedNumber(long long n);
