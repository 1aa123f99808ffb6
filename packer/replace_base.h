#pragma once
// Puts the packed pair in place of the old message base so that the message
// directory always holds one complete pair: the old one, or the new one.
//
// The working files must be closed and already durable (fsynced). Each is
// staged beside the file it replaces (a hard link, or a copy when it lies on
// another file system), each old file keeps a backup name, and each staged
// file is renamed over the old name found on disk; the directory is then
// fsynced and the backups and working files removed. A failing step puts the
// old pair back, removes what was staged and ends with the fatal I/O report.
// The break signals wait for the whole replacement.

#include <string_view>

// All four are DOS names, as given to the other file steps.
void ReplaceMessageBase(std::string_view old_base, std::string_view old_text,
                        std::string_view new_base, std::string_view new_text);
