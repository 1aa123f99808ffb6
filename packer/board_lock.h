#pragma once
// One packer at a time per board: the kernel's exclusive lock on the message
// directory and on the working directory, held until the process ends. The
// kernel drops it however the process ends, so a crash leaves nothing
// behind to clean up.

#include <string>

// Locks the host directories `message_dir` and `working_dir` (the same one
// once). A directory that cannot be opened (missing, no drive mapping) is
// not locked: the run finds its files missing. 0, or the DOS code when
// another process holds a lock or the lock fails.
int LockBoard(const std::string& message_dir, const std::string& working_dir);
