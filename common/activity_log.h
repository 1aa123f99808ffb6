#pragma once
// The activity log at the configured LogPath: one "HH:MM:SS message" line per
// entry; a new log starts with language line 310.
//
// The log is only added to (common/text_file.h, OpenTextAppendOrCreate): an
// existing log is written only when it is a regular file of the running
// user's, never through a symbolic link, and Ctrl-Zs are cut off its end only
// (nothing after one is dropped); a new log is made with O_EXCL, never by
// removing a file. Any file under the name, a hidden one too, is the log.

#include <optional>
#include <string_view>

#include "common/failure_reason.h"

// Unchecked steps: a log that fails leaves its code pending for the caller's
// next checked step. A new log's heading needs LANG.QVL (LangLine).
void AppendLog(std::string_view message);

// The same line by the same rules, for a run whose end the log must not
// change: nothing is left pending (a code pending before stays as it was),
// and a new log is made only when LANG.QVL is there for its heading. Gives
// back why the line was not written, or nothing when it was.
std::optional<FailureReason> AppendLogLine(std::string_view message);
