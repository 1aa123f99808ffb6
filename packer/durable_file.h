#pragma once
// The packer's small files of its own (the replacement's record, the undo
// note) are written whole and durably, or not at all: made anew under
// their name (never through a link), synced, their directory synced, and
// removed again when a step fails, so that half a file is never left for
// the next run to read.

#include <sys/types.h>

#include <string>

// Creates `path` (O_EXCL: an existing file stays and the call fails) with
// `mode`, writes `bytes` and makes both the file and its name durable.
// Returns 0 or -errno; a short write is -ENOSPC.
int WriteNewFileDurably(const std::string& path, const std::string& bytes, mode_t mode);
