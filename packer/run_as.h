#pragma once
// Whose rights a run of qvlmsgpack has. A board belongs to its user, who
// owns the working directory; run by root on such a board, the run becomes
// that user for good (groups, gid and uid) before it opens anything, so that
// every file call has the board's user's rights and the kernel decides what
// may be followed, written or made. --user names the user instead; --user
// root keeps root's rights. A user the system's database does not know runs
// with its uid, the working directory's group and no other groups.

#include <string>
#include <string_view>

#include "common/status.h"
#include "packer/board.h"

struct RunAs {
  std::string usage_error;  // not empty: the command line is refused with these words
  Status failure;           // not ok: the identity could not be taken; its reason is pending
  std::string hint;         // for a terminal: who the run became; empty when it kept its identity
};

// Once, in the working directory the -C options led to, before anything
// is opened. `user` is --user's value, empty when it was not given.
RunAs TakeRunIdentity(const std::string& user);

// After CONFIG.QVL is read, in a run root started without --user: the
// message directory and the log's directory (`log_path`, LogPath; empty:
// no log) must belong to the user the run now acts as or to root. A third
// user's is refused, nothing opened: code 5, its reason pending. Ok in every
// other run.
Status RefuseAThirdUsersDirectory(const BoardNames& names, std::string_view log_path);
