#pragma once
// One packer at a time per board: the kernel's exclusive lock on the message
// directory, the working directory and the directories holding the files
// that links in the message directory name, held until the process ends.
// The kernel drops it however the process ends, so a crash leaves nothing
// behind to clean up. A BBS node keeps the packer off by holding a shared
// lock on the message directory: that counts as held too.

#include <string>
#include <vector>

#include "common/failure_reason.h"

struct BoardLock {
  int code = 0;          // 0, or the DOS code: 5 when another process holds a lock
  FailureReason reason;  // with a code: the directory, and who holds it where the kernel tells
};

// Locks each host directory of `dirs` once (the same directory under two
// names once), in the order of their device and inode, so that two packers
// never wait on each other crosswise, waiting up to `wait_seconds` for a
// lock another process holds. A directory that cannot be opened because it
// is not there (missing, no drive mapping) is not locked: the run finds its
// files missing. A break while it waits is acted on as at a console write:
// the program ends with 255.
BoardLock LockBoard(const std::vector<std::string>& dirs, long long wait_seconds);

// Who holds a flock on the directory at `path`, from /proc/locks: "another
// packer (PID 42, qvlmsgpack)", "a shared lock (PID 42, bbsnode)", "an
// exclusive lock (PID 42, ...)"; empty when the kernel does not tell.
std::string LockHolder(const std::string& path);
