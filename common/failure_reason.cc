/*
 * Keeps the one reason why the run fails and a list of end notes, and writes them as single lines
 * to descriptor 2 when the program ends. Callers store a reason ready-made or have it worked out
 * by looking at the host's files; a later one replaces an earlier one. The text goes out by one of
 * two ways, the exit hook or WriteFailureReason, and both end in the same writer.
 * InstallFailureReasons has to come first, since without a program name nothing is written.
 */
#include "common/failure_reason.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/process.h"

namespace {

const char* program_name = nullptr;
const char* (*describe_location)(uint32_t) = nullptr;
FailureReason kept;
bool has_reason = false;
bool kept_for_report = false;
// FinishScreen sets this when output stopped in the middle of a line; on a terminal it has already
// ended that line, so this matters for files and pipes.
bool console_line_open = false;
std::vector<FailureReason> end_notes;

// The reason's line when `with_reason`, then the end notes.
void WriteLastLines(bool with_reason, uint32_t location) {
  if (!program_name) return;
  std::string lines = with_reason && has_reason ? FailureReasonLine(kept, location) : "";
  for (const FailureReason& note : end_notes) lines += FailureReasonLine(note, 0);
  // Emptied before the write, so a second call cannot repeat the notes.
  end_notes.clear();
  if (lines.empty()) return;
  // The last word: nowhere left to say that it could not be written.
  (void)WriteWhole(2, (console_line_open ? "\n" : "") + lines);
  console_line_open = false;
}

// The ends that are no fatal report: a missing file's message, the
// errorlevel exit. Success and a break give no reason, only the end notes.
void WriteAtExit() {
  int status = EndingStatus();
  // The flag holds back the end notes too; they then go out with WriteFailureReason.
  if (kept_for_report || status == kNotEnding) return;
  WriteLastLines(status != 0 && status != 255, 0);
}

}  // namespace

// Works on the text alone: ".." and links stay as they are, and the path need not exist. An empty
// path stays empty, which makes FailureReasonLine leave it out.
std::string PathFromRoot(std::string_view path) {
  if (path.empty() || path[0] == '/') return std::string(path);
  std::string cwd;
  if (host().RealPath(".", &cwd) != 0) return std::string(path);
  if (path == ".") return cwd;
  if (path.substr(0, 2) == "./") path.remove_prefix(2);
  return (cwd == "/" ? "" : cwd) + "/" + std::string(path);
}

FailureReason HostFailure(std::string_view path, long long host_result) {
  // Only -4095 to -1 are errno values; anything below is no system's word.
  const char* what = host_result < -4095 ? "failed" : HostErrorText(static_cast<long>(host_result));
  return {.path = PathFromRoot(path), .what = what, .doing = {}};
}

// Both pointers are kept, not copied, so the name must outlive the last line written.
void InstallFailureReasons(const char* program, const char* (*describe)(uint32_t location)) {
  program_name = program;
  describe_location = describe;
  AddExitHook(WriteAtExit);
}

void SetFailureReason(FailureReason reason) {
  kept = std::move(reason);
  has_reason = true;
}

void ClearFailureReason() {
  kept = FailureReason();
  has_reason = false;
}

bool HasFailureReason() { return has_reason; }
// The reference is to the stored reason itself: a later set or clear changes what the caller sees.
const FailureReason& CurrentFailureReason() { return kept; }

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes that
// `text` starts with, and its code point; 0 when there is none.
size_t Utf8Sequence(std::string_view text, uint32_t* code_point) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  size_t length = 0;
  // The narrowed ranges shut out overlong forms (after 0xE0 and 0xF0), surrogates (after 0xED) and
  // values above 0x10FFFF (after 0xF4).
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  // The size is tested before the second byte is read. On failure the caller's code point stays
  // untouched, which EscapeControls relies on.
  if (length == 0 || text.size() < length || at(1) < low || at(1) > high) return 0;
  // The mask keeps the lead byte's payload bits. For E2 82 AC the length is 3 and the mask 0x0F,
  // so value goes 0x2, 0x82, 0x20AC.
  uint32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i > 1 && (at(i) < 0x80 || at(i) > 0xBF)) return 0;
    value = (value << 6) | (at(i) & 0x3F);
  }
  *code_point = value;
  return length;
}

void PutEscaped(std::string& out, unsigned value) {
  // Room for a backslash, "x", two hex digits and the ending null: the value must not exceed 0xFF.
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", value);
  out += escaped;
}

}  // namespace

// U+009B written as C2 9B and a lone 0x9B both come out as \x9B. Other stray bytes, such as 0xFF,
// pass unchanged.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    uint32_t code_point = byte;
    size_t length = byte < 0x80 ? 1 : Utf8Sequence(text.substr(i), &code_point);
    if (length == 0) length = 1;  // a byte of no sequence stands for itself: 0x9B alone is the 8-bit CSI
    if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
      PutEscaped(out, code_point);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string FailureReasonLine(const FailureReason& reason, uint32_t location) {
  std::string line = program_name ? program_name : "error";
  line += ": ";
  if (!reason.path.empty()) line += reason.path + ": ";
  line += reason.what;
  // The reason's own wording wins; the location is described only when there is none.
  std::string doing = reason.doing;
  if (doing.empty() && location != 0 && describe_location) {
    if (const char* described = describe_location(location)) doing = described;
  }
  if (!doing.empty()) line += " (" + doing + ")";
  // Escaped before the line end is added, so a newline inside a path shows as \x0A and the reason
  // stays on one line.
  return EscapeControls(line) + "\n";
}

void WriteFailureReason(uint32_t location) { WriteLastLines(true, location); }

void AddEndNote(FailureReason note) { end_notes.push_back(std::move(note)); }

void NoteConsoleLineOpen(bool open) { console_line_open = open; }

void KeepFailureReasonForReport() { kept_for_report = true; }

// The tests run from the outside in: drive, existence, kind of file, then name. The last case is
// thus a regular file with a visible name that the search still did not find.
void ExplainMissingFile(std::string_view dos_name, const char* doing) {
  HostPath target = ResolveDosName(dos_name);
  if (target.error == kDosInvalidDrive) {
    std::string variable = std::string("QVL_DRIVE_") + target.drive;
    SetFailureReason({.path = Cp437NameToUtf8(dos_name.substr(0, kMaxDosNameLength)),
                      .what = "no such drive",
                      .doing = variable + (host().GetEnv(variable.c_str()) ? " is empty" : " is unset")});
    return;
  }
  FailureReason reason{.path = PathFromRoot(target.path), .what = {}, .doing = doing ? doing : ""};
  FileInfo info;
  int result = host().Stat(target.path, &info);
  if (result != 0) {
    reason.what = HostErrorText(result);
  } else if (info.directory) {
    reason.what = "a directory, not a file";
  } else if (!info.regular) {
    reason.what = "not a regular file";
  } else if (!LastPathComponent(target.path).empty() && LastPathComponent(target.path)[0] == '.') {
    reason.what = "a hidden name";
  } else {
    reason.what = "not found by the directory search";
  }
  // The mapping replaces the caller's `doing`, since it shows where the path came from: with C
  // mapped to /data, "C: is QVL_DRIVE_C=/data".
  if (target.drive) {
    std::string drive(1, target.drive);
    const char* mapped = host().GetEnv(("QVL_DRIVE_" + drive).c_str());
    reason.doing = drive + ": is QVL_DRIVE_" + drive + "=" + (mapped ? mapped : "");
  }
  SetFailureReason(std::move(reason));
}

void ExplainMissingConfiguration() {
  FailureReason reason{.path = PathFromRoot("."), .what = "no CONFIG.QVL in the working directory",
                       .doing = "loading the configuration"};
  HostPath config = ResolveDosName("CONFIG.QVL");
  FileInfo info;
  // A failed Stat keeps the first wording, which names the directory instead of the file.
  if (host().Stat(config.path, &info) == 0 && !info.regular) {
    reason.path = PathFromRoot(config.path);
    reason.what = "not a regular file";
  }
  SetFailureReason(std::move(reason));
}

void ResetFailureReasonsForTest() {
  program_name = nullptr;
  describe_location = nullptr;
  kept_for_report = false;
  console_line_open = false;
  end_notes.clear();
  ClearFailureReason();
}
