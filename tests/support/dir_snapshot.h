#pragma once
// What a directory holds, taken before and after a run to show that the run
// changed nothing there: every name below it (a subdirectory's as
// "SUB/NAME") with what the name stands for.

#include <map>
#include <string>

// Name → what it stands for.
using DirSnapshot = std::map<std::string, std::string>;

// Each name's kind and content: a regular file's bytes, a link's target.
DirSnapshot Snapshot(const std::string& dir);

// Everything a write could change: the content as above, and each name's
// mode, size, and modification and change times.
DirSnapshot TreeState(const std::string& dir);
