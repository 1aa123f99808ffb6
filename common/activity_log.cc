/*
 * Appends timed entries to the configured log through two entry points that share WriteEntry,
 * which also closes the file. One lets errors gather in the process-wide pending I/O state; the
 * other saves and clears that state, works, turns a failure into a returned reason and puts the
 * state back.
 */
#include "common/activity_log.h"

#include <cerrno>

#include "common/bounded_string.h"
#include "common/config_record.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/file_ops.h"
#include "common/format.h"
#include "common/io_error.h"
#include "common/language.h"
#include "common/text_file.h"

namespace {
constexpr int kMessageCapacity = 255;
constexpr int16_t kHeadingLine = 310;

std::string_view LogPath() {
  return RecordText(ConfigRecord, config_field::kLogPath, config_field::kLogPathSize);
}

void WriteEntry(TextFile& log, std::string_view message) {
  // A message of 300 characters loses its last 45 here.
  BoundedString entry(kMessageCapacity, message);
  WriteText(log, TimeText().view());
  WriteText(log, " ");
  WriteLine(log, entry.view());
  CloseText(log);
}

}  // namespace

// Every step is unchecked: a log that fails leaves its code pending for the
// caller's next checked step.
void AppendLog(std::string_view message) {
  TextFile log;
  if (OpenTextAppendOrCreate(log, LogPath())) WriteLine(log, LangLine(kHeadingLine).view());
  WriteEntry(log, message);
}

std::optional<FailureReason> AppendLogLine(std::string_view message) {
  const int pending = PendingIoError();
  const bool had_reason = HasFailureReason();
  const FailureReason reason_before = CurrentFailureReason();
  // Cleared so that a code found pending below arose in this call, not before it.
  SetIoError(0);
  BoundedString heading;
  // Fetched before the log is opened, because it decides whether a log may be created at all.
  const bool can_start = LangLineIfThere(kHeadingLine, &heading);
  TextFile log;
  std::optional<FailureReason> failure;
  if (can_start) {
    if (OpenTextAppendOrCreate(log, LogPath())) WriteLine(log, heading.view());
  } else {
    OpenTextAppend(log, LogPath());
  }
  if (!can_start && PendingIoError() == kDosFileNotFound) {
    failure = HostFailure(ResolveDosName("LANG.QVL").path, -ENOENT);
    failure->doing = "no activity log yet, and a new one starts with a LANG.QVL line: none was made";
  } else if (log.mode != TextMode::kClosed) {
    // Skipped when the open failed; the pending code is picked up below.
    WriteEntry(log, message);
  }
  if (!failure && PendingIoError() != 0) {
    // A code may be pending without a reason, so its text then stands in.
    failure = HasFailureReason() ? CurrentFailureReason()
                                 : FailureReason{.path = {}, .what = DosCodeText(PendingIoError()), .doing = {}};
    if (failure->doing.empty()) failure->doing = "writing the activity log";
  }
  if (had_reason) {
    SetIoError(pending, reason_before);
  } else {
    SetIoError(pending);
  }
  return failure;
}
