#pragma once
// The activity log at the configured LogPath: one "HH:MM:SS message" line per
// entry; a new log starts with language line 310. Unchecked steps.

#include <string_view>

void AppendLog(std::string_view message);
