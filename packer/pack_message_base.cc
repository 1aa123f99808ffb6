#include "packer/pack_message_base.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/file_ops.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/record_file.h"
#include "common/text_file.h"
#include "common/dos_name.h"
#include "common/failure_reason.h"
#include "packer/board_lock.h"
#include "packer/line_index.h"
#include "packer/msg_record.h"
#include "packer/options.h"
#include "packer/packer_steps.h"
#include "packer/pair_names.h"
#include "packer/recovery.h"
#include "packer/replace_base.h"

namespace {

constexpr char kTitle[] = "QVLMSGPACK V0.5";
constexpr char kUnderlineGlyph = '\xDF';
constexpr int kUnderlineLength = 15;
// Each turn of the indicator: back one column, then the next glyph of "|/-\".
constexpr std::string_view kGlyphTurns[] = {"\b|", "\b/", "\b-", "\b\\"};
constexpr char kNewBaseName[] = "TMP1.TMP";
constexpr char kNewTextName[] = "TMP2.TMP";
// The base is read and TMP1.TMP written in blocks of kMsgRecordsPerBlock,
// TMP2.TMP in blocks of 64 KiB, instead of one host call per record or per
// 128 bytes: the pack's cost is its host calls.
constexpr int kTextBlock = 65536;

void Show(std::string_view text, PackStep step) { ShowStep(text, PackLocation(step)); }

[[noreturn]] void Missing(const std::string& name, int status, PackStep step) {
  Show("NO SE ENCUENTRA " + name + "!", step);
  ExplainMissingFile(name, PackerStepDoing(PackLocation(step)));
  ExitProgram(status);
}

// The files of one run, open through the copy loop.
struct PackFiles {
  RecordFile base, new_base;
  TextFile text, new_text;
  LineIndex lines;
};

// Copies `count` lines of the old text from line `start` on, whole: one
// longer than 255 characters is not cut. Returns the number of lines written.
long CopyLines(PackFiles& files, uint16_t start, int16_t count) {
  for (long n = 0; n < count; ++n) {
    std::string_view line = ReadLineAt(files.lines, files.text, start + n);
    CheckPackStep(PackStep::kReadLine);
    WriteLine(files.new_text, line);
    CheckPackStep(PackStep::kWriteLine);
  }
  return count > 0 ? count : 0;
}

// Keeps a second packer off the board, then puts right what an interrupted
// replacement left, before the existence checks: a stop can leave the base
// under a backup name only. Silent when there was nothing to do.
void LockAndRecover(const std::string& base_name, const std::string& text_name) {
  // A failure that loading the configuration left is reported by the first
  // write, as it always was.
  if (PendingIoError() != 0) return;
  HostPath message_dir = ResolveDosName(base_name);
  if (message_dir.error) return;  // no drive for it: the base counts as missing
  BoardLock lock = LockBoard(message_dir.dir, ".", Options().wait_seconds);
  if (lock.code) SetIoError(lock.code, lock.reason);
  CheckPackStep(PackStep::kLockBoard);
  PairFile base = FindPairFile(base_name);
  PairFile text = FindPairFile(text_name);
  if (base.error || text.error) return;
  RecoveryResult result = RecoverInterruptedReplacement(base, text);
  CheckPackStep(PackStep::kRecover);
  if (result != RecoveryResult::kNothingToDo) SpeakUpConsole();  // --quiet shows this run
  if (result == RecoveryResult::kRestoredOldPair) {
    Show("Reemplazo interrumpido: se repuso la base anterior.\r\n", PackStep::kRecover);
  } else if (result == RecoveryResult::kCompletedNewPair) {
    Show("Reemplazo interrumpido: se complet\xA2 la base nueva.\r\n", PackStep::kRecover);
  }
}

// The glyph turns of records in a row, shown in one console write: the same
// bytes in the same order. A pending break shows them at once, so that it
// still takes effect at the glyph of the record it came in; and they are
// shown before any other step of the run, which could fail or take time.
struct GlyphTurns {
  static constexpr int kRecords = 2048;
  char bytes[2 * kRecords];
  int size = 0;
  int Room() const { return kRecords - size / 2; }
};

// The turns of records one after another: turn g + 1 of the first record
// after glyph g starts at byte 2 * ((g + 1) % 4).
struct GlyphCycle {
  char bytes[2 * (GlyphTurns::kRecords + 4)];
  GlyphCycle() {
    for (int i = 0; i < GlyphTurns::kRecords + 4; ++i) std::memcpy(bytes + 2 * i, kGlyphTurns[i % 4].data(), 2);
  }
};
const GlyphCycle kGlyphCycle;

void ShowGlyphs(GlyphTurns& turns) {
  if (turns.size == 0) return;
  Show(std::string_view(turns.bytes, static_cast<size_t>(turns.size)), PackStep::kGlyph);
  turns.size = 0;
}

// The turns of `records` records (at most turns.Room()) after glyph
// `glyph_index`; returns the glyph then shown.
int TurnGlyphs(GlyphTurns& turns, int glyph_index, int records) {
  int first = (glyph_index + 1) % 4;
  std::memcpy(turns.bytes + turns.size, kGlyphCycle.bytes + 2 * first, 2 * static_cast<size_t>(records));
  turns.size += 2 * records;
  if (turns.Room() == 0 || PendingBreak() != BreakKind::kNone) ShowGlyphs(turns);
  return (glyph_index + records) % 4;
}

// How many of the records next in the read buffer, at most `limit`, are
// deleted: up to the first kept one, and no further than the one in which a
// break came. Most of a big base is such runs: they are never copied.
int DeletedRunAhead(const RecordFile& base, int limit) {
  RecordsAhead ahead = RecordsAheadInBuffer(base);
  int end = std::min(ahead.count, limit);
  int run = 0;
  while (run < end && ahead.bytes[static_cast<size_t>(run) * kMsgRecordSize + msg_field::kDeleted] != 0) {
    ++run;
    if (PendingBreak() != BreakKind::kNone) break;
  }
  return run;
}

}  // namespace

void PackMessageBase() {
  ClearScreen();
  Show(std::string(kTitle) + "\r\n", PackStep::kTitle);
  Show(std::string(kUnderlineLength, kUnderlineGlyph) + "\r\n", PackStep::kUnderline);
  Show("\r\n", PackStep::kEmptyLine);

  LoadConfiguration();
  std::string dir(RecordText(ConfigRecord, config_field::kMessageDir, config_field::kMessageDirSize));
  const std::string base_name = dir + "\\MSGBASE.QVL";
  const std::string text_name = dir + "\\MSG.TXT";

  LockAndRecover(base_name, text_name);
  if (!FileExists(base_name)) Missing(base_name, 1, PackStep::kMissingBase);
  if (!FileExists(text_name)) Missing(text_name, 2, PackStep::kMissingText);
  Show("Compactando...\\", PackStep::kCompacting);

  PackFiles files;
  OpenRecordFile(files.base, base_name, kMsgRecordSize);
  CheckPackStep(PackStep::kOpenBase);
  SetRecordBuffer(files.base, kMsgRecordsPerBlock);
  OpenTextRead(files.text, text_name);
  HoldTextOnJumpBack(files.text);  // messages point anywhere in it: no host call per jump
  CheckPackStep(PackStep::kOpenText);
  CreateRecordFile(files.new_base, kNewBaseName, kMsgRecordSize);
  CheckPackStep(PackStep::kCreateNewBase);
  SetRecordBuffer(files.new_base, kMsgRecordsPerBlock);
  OpenTextWrite(files.new_text, kNewTextName);
  CheckPackStep(PackStep::kCreateNewText);
  SetTextBuffer(files.new_text, kTextBlock);

  int32_t new_number = 0;
  int32_t deleted_count = 0;
  long lines_written = 0;
  // On '|' though the screen shows a backslash: the first record turns it to '/'.
  int glyph_index = 0;
  MsgRecord scratch;
  GlyphTurns turns;
  while (!EndOfRecords(files.base)) {
    if (int run = DeletedRunAhead(files.base, turns.Room())) {
      SkipRecordsInBuffer(files.base, run);
      deleted_count += run;
      glyph_index = TurnGlyphs(turns, glyph_index, run);
      continue;
    }
    if (!RecordAheadInBuffer(files.base)) ShowGlyphs(turns);
    const MsgRecord& read = NextMsgRecord(files.base, scratch, PackLocation(PackStep::kReadRecord));
    if (MsgDeleted(read)) {
      ++deleted_count;
    } else {
      ShowGlyphs(turns);
      MsgRecord record = read;
      uint16_t start = MsgStartLine(record);
      int16_t count = MsgLineCount(record);
      // A StartLine the field cannot hold would give a base whose next pack
      // copies the wrong lines: stop here, the old pair kept.
      if (lines_written > kMaxStartLine) SetIoError(kDosRangeError);
      CheckPackStep(PackStep::kWriteRecord);
      SetMsgNumber(record, ++new_number);
      SetMsgStartLine(record, static_cast<uint16_t>(lines_written));
      WriteRecord(files.new_base, record.bytes);
      CheckPackStep(PackStep::kWriteRecord);
      lines_written += CopyLines(files, start, count);
    }
    glyph_index = TurnGlyphs(turns, glyph_index, 1);
  }
  ShowGlyphs(turns);
  Show("\r\n\r\n" + std::to_string(deleted_count) + " mensajes borrados.\r\n", PackStep::kCount);

  // The new pair must be on disk before it replaces anything.
  SyncRecordFile(files.new_base);
  CheckPackStep(PackStep::kSyncNewBase);
  SyncText(files.new_text);
  CheckPackStep(PackStep::kSyncNewText);
  CloseRecordFile(files.base);
  CheckPackStep(PackStep::kCloseBase);
  CloseText(files.text);
  CheckPackStep(PackStep::kCloseText);
  CloseRecordFile(files.new_base);
  CheckPackStep(PackStep::kCloseNewBase);
  CloseText(files.new_text);
  CheckPackStep(PackStep::kCloseNewText);

  ReplaceMessageBase(base_name, text_name, kNewBaseName, kNewTextName);
  Show("Listo.\r\n", PackStep::kDone);
  ExitProgram(0);
}
