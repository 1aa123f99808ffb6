#pragma once
// Why a program failed, in words: one line on standard error after the DOS
// screen and the fatal report, terminal or not, since a cron mail or a log
// is where it is read:
//
//   qvlmsgpack: /srv/board/MSGS/MSGBASE.QVL: Permission denied (opening the base for writing)
//
// The DOS file layer records the host path and the system's words of the
// call that failed beside the pending code (common/io_error.h); a module
// above may set a reason of its own. The line is written by the fatal
// report, and by every other end with a status other than 0 and 255 that
// has a reason (a missing file's message, the errorlevel exit).

#include <cstdint>
#include <string>
#include <string_view>

struct FailureReason {
  std::string path;   // host path, or what else names the thing; may be empty
  std::string what;   // the system's words (strerror), or ours
  std::string doing;  // what the step was doing; empty: the step's description
};

// A host path as a sysop reads it in a mail: from the root (the working
// directory's real path before a relative one).
std::string PathFromRoot(std::string_view path);

// The reason of a failing host call (-errno, or a short count) on `path`.
FailureReason HostFailure(std::string_view path, long long host_result);

// Names the program in the line and says how to describe a report location
// ("opening the base for writing"); `describe` may return nullptr. Registers
// the exit hook that writes the line on the ends that are no fatal report:
// call it before anything else registers one, so that the line comes last.
void InstallFailureReasons(const char* program, const char* (*describe)(uint32_t location));

// The reason kept for the end, replacing any; Clear forgets it.
void SetFailureReason(FailureReason reason);
void ClearFailureReason();
bool HasFailureReason();
const FailureReason& CurrentFailureReason();

// The line for `reason` at report location `location` (0: none), with its
// LF: control bytes are shown as \xNN, so no path reaches a terminal as a
// control sequence.
std::string FailureReasonLine(const FailureReason& reason, uint32_t location);

// Writes the line of the reason kept, if any and reasons are installed.
// The fatal report calls it after its own line; KeepFailureReasonForReport
// keeps the exit hook from writing it before that.
void WriteFailureReason(uint32_t location);
// A line in the same words about what failed beside the run's own end (the
// activity log), which that end does not change: written at every end, even
// a successful or quiet one, after the reason's line.
void AddEndNote(FailureReason note);
void KeepFailureReasonForReport();
// Told by the console at its end: its last line is unfinished on standard
// error (no terminal: the DOS bytes stay as they are), so the reason's line
// starts with a line end of its own.
void NoteConsoleLineOpen(bool open);

// A name the run looked for and did not find: the host path looked at and
// the system's words for it, and the drive variable used or unset.
void ExplainMissingFile(std::string_view dos_name, const char* doing);
// CONFIG.QVL not in the working directory: says so, naming the directory.
void ExplainMissingConfiguration();

// `text` with its control characters written as \xNN: bytes below 0x20 and
// 0x7F, the C1 controls encoded in UTF-8 (C2 80 to C2 9F, shown by their
// code point), and bytes 0x80 to 0x9F that are part of no well-formed UTF-8
// sequence, which a terminal of an 8-bit character set takes for C1.
std::string EscapeControls(std::string_view text);

// Only for tests.
void ResetFailureReasonsForTest();
