#pragma once
// The board's rules that the pack and the check (--check) share, so that
// the check reports what a pack does: the pair's DOS names in the message
// directory, the names of the working files and of the .BAK pair, what a
// run says and ends with when a file of the pair is missing, and the
// highest StartLine a packed record can hold.

#include <string>
#include <string_view>

#include "common/dos_error.h"
#include "common/host.h"

// The pair in the message directory `dir` (MessageDir of CONFIG.QVL), as DOS
// names: dir + "\MSGBASE.QVL" and dir + "\MSG.TXT".
struct BoardNames {
  std::string base;
  std::string text;
};
BoardNames BoardNamesIn(std::string_view dir);
// The pair that the loaded CONFIG.QVL names.
BoardNames ConfiguredBoardNames();

// The new pair is built under these names in the working directory.
inline constexpr char kNewBaseName[] = "TMP1.TMP";
inline constexpr char kNewTextName[] = "TMP2.TMP";

// --backup keeps the replaced pair under these names beside it, and --undo
// puts that pair back.
inline constexpr char kBaseBackupName[] = "MSGBASE.BAK";
inline constexpr char kTextBackupName[] = "MSG.BAK";

// StartLine is an unsigned 16-bit count: a kept message whose lines would
// start past this line cannot be written, and a pack stops at its record
// with this code (range error), the old pair kept.
inline constexpr long kMaxStartLine = 65535;
inline constexpr int kStartLinePastLimitCode = kDosRangeError;
// Whether a kept message can start at line `lines_written` of the new text.
inline bool StartLineFits(long long lines_written) { return lines_written <= kMaxStartLine; }

// A file of the pair that is not there, the base looked for first.
struct MissingFile {
  int status = 0;    // 0: both are there; else the run's exit status: 1 the base, 2 the text
  std::string name;  // its DOS name, as the line shows it
};
MissingFile FindMissingFile(const BoardNames& names);

// "NO SE ENCUENTRA <name>!", without a line end.
std::string MissingFileLine(const MissingFile& missing);

// The reason in words for the line after the end, the same for a pack and
// the check: the host path looked at and why it was not found.
void ExplainMissing(const MissingFile& missing);
