#pragma once
// One packer at a time per board: the kernel's exclusive lock on the message
// directory, the working directory and the directories holding the files
// that links in the message directory name, held until the process ends.
// The kernel drops it however the process ends, so a crash leaves nothing
// behind to clean up. A BBS node that holds a shared lock on the message
// directory keeps the packer off for as long as it holds it.

#include <string>
#include <vector>

// Locks each host directory of `dirs` once (the same directory under two
// names once), in the order of their device and inode, so that two packers
// never wait on each other crosswise. A directory that cannot be opened
// (missing, no drive mapping) is not locked: the run finds its files
// missing. 0, or the DOS code when another process holds a lock or the
// lock fails.
int LockBoard(const std::vector<std::string>& dirs);
