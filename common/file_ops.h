#pragma once
// Whole-file operations on DOS names.

#include <string>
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

// Renames host path `from` to `to` only when `to` does not exist: 0 or
// -errno (-EEXIST when it does). On file systems that cannot rename without
// replacing (FAT through FUSE, some network shares) it checks first and then
// renames, which is sound only while nothing else creates `to` meanwhile: the
// packer holds the board's lock for that.
int RenameWithoutReplacing(const std::string& from, const std::string& to);
