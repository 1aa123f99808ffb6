#pragma once
// Whole-file operations on DOS names.

#include <string_view>

// A directory search with the archive mask: ordinary and read-only files
// match; hidden files (names starting with "."), directories and other
// non-regular files do not. `*` and `?` match as in a DOS search. The empty
// name matches nothing. A failing search is false and leaves the pending
// error alone.
bool FileExists(std::string_view name);

void EraseFile(std::string_view name);
// Fails (code 5) when the new name exists, and with code 17 when it lies on
// another drive.
void RenameFile(std::string_view from, std::string_view to);
