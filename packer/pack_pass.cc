#include "packer/pack_pass.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/file_ops.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/record_file.h"
#include "common/status.h"
#include "common/text_file.h"
#include "packer/board.h"
#include "packer/message_text.h"
#include "packer/msg_record.h"
#include "packer/packer_steps.h"
#include "packer/pair_names.h"
#include "packer/recovery.h"
#include "packer/replace_base.h"
#include "packer/undo.h"

namespace {

// The indicator's glyphs: each turn goes back one column and shows the next.
constexpr std::string_view kGlyphs = "|/-\\";
// The base is read and TMP1.TMP written in blocks of kMsgRecordsPerBlock,
// TMP2.TMP in blocks of 64 KiB, instead of one host call per record or per
// 128 bytes: the pack's cost is its host calls.
constexpr int kTextBlock = 65536;
// The new pair goes on to the disk as it is written, 1 MiB at a time, so
// that its fsyncs wait for less.
constexpr long long kWriteback = 1 << 20;

Status PendingAt(PackStep step) { return PendingStatus(PackLocation(step)); }

// Copies `count` lines of the old text from line `start` on, whole: one
// longer than 255 characters is not cut. The text goes over in the pieces
// the read buffer holds, so that a line of any length needs no room of its
// own. Adds the number of lines written to `lines_written`.
Status CopyLines(PackFiles& files, uint16_t start, int16_t count, long* lines_written) {
  if (count <= 0) return OkStatus();  // nothing read or written
  bool write_failed = false;
  ReadMessageLines(files.text, start, count, [&](std::string_view piece) {
    WriteText(files.new_text, piece);
    write_failed = PendingIoError() != 0;
  });
  if (PendingIoError() != 0) return PendingAt(write_failed ? PackStep::kWriteLine : PackStep::kReadLine);
  *lines_written += count;
  return OkStatus();
}

// `path`: the one its create resolved.
void NoteWorkFile(WorkFiles& work, int index, const std::string& path, int fd) {
  if (work.end_hook) AddExitHook(work.end_hook);
  WorkFile& file = work.files[index];
  file.path = path;
  if (host().FileStat(fd, &file.made) == 0) work.armed = true;
}

// Turns the indicator once for each of `records` records. A break is acted
// on after the last: for records passed over together it takes effect at
// the glyph of the last of them, which ends where a break was found waiting.
void TurnGlyph(TurningGlyph& glyph, long records) {
  ShowTurns(glyph, records, PackLocation(PackStep::kGlyph));
}

// Opens the old pair, sees that it is the pair the run found, unchanged
// (`*changed`, everything closed, when it is not: a post came in), and
// makes the working files.
Status OpenPass(const std::string& base_name, const std::string& text_name, const FoundPair& pair, PackFiles& files,
                WorkFiles& work, ReplacedFile& old_base, ReplacedFile& old_text, bool* changed) {
  OpenRecordFile(files.base, base_name, kMsgRecordSize);
  if (Status status = PendingAt(PackStep::kOpenBase); !status.ok()) return status;
  SetRecordBuffer(files.base, kMsgRecordsPerBlock);
  OpenMessageText(files.text, text_name, std::move(files.looked.room));
  if (Status status = PendingAt(PackStep::kOpenText); !status.ok()) return status;
  old_base = {pair.base, files.base.fd, {}, {}, {}, false};
  old_text = {pair.text, files.text.fd, {}, {}, {}, false};
  // What was opened is what the names led to at the start, and the base's
  // size is the one its records are read up to; or the pass starts again.
  if (host().FileStat(old_base.held_fd, &old_base.read_as) != 0 ||
      host().FileStat(old_text.held_fd, &old_text.read_as) != 0 || old_base.read_as.size != files.base.size ||
      FindPairFile(base_name).live != pair.base.live || FindPairFile(text_name).live != pair.text.live ||
      !StillAsRead(old_base) || !StillAsRead(old_text)) {
    CloseRecordFile(files.base);
    CloseMessageText(files.text);
    *changed = true;
    return OkStatus();
  }
  if (files.looked.index && SameContentAsRead(files.looked.read_as, old_text.read_as) &&
      files.text.sized_at == files.looked.read_as.size) {
    AdoptLookedLines(files.text, *files.looked.index);
  }
  files.looked = LookedText();  // what the pass does not adopt takes no room
  // The working files hold the board's messages: only this user may read them.
  mode_t mask = host().SetFileCreationMask(077);
  CreateRecordFile(files.new_base, kNewBaseName, kMsgRecordSize);
  if (files.new_base.open) NoteWorkFile(work, 0, files.new_base.path, files.new_base.fd);
  if (PendingIoError() != 0) (void)host().SetFileCreationMask(mask);
  if (Status status = PendingAt(PackStep::kCreateNewBase); !status.ok()) return status;
  SetRecordBuffer(files.new_base, kMsgRecordsPerBlock);
  StartWritebackEvery(files.new_base, kWriteback);
  OpenTextWrite(files.new_text, kNewTextName);
  if (files.new_text.mode == TextMode::kWrite) NoteWorkFile(work, 1, files.new_text.path, files.new_text.fd);
  (void)host().SetFileCreationMask(mask);
  if (Status status = PendingAt(PackStep::kCreateNewText); !status.ok()) return status;
  SetTextBuffer(files.new_text, kTextBlock);
  StartWritebackEvery(files.new_text, kWriteback);
  return OkStatus();
}

// The records that lie whole in the base's read-ahead buffer, deleted ones
// and (with `copy_kept`) kept ones without lines while TMP1.TMP's buffer has
// room, in one loop: no host call, so nothing in it can fail, and the caller
// turns the indicator once for all it passed over (returned). Each kept one
// is copied into TMP1.TMP's buffer, renumbered and pointed at `start_line`
// there. A waiting break stops it after a kept record or a run of deleted
// ones, where the loop record by record looked for one.
int CopyPlainRecords(PackFiles& files, bool copy_kept, uint16_t start_line, int32_t* new_number,
                     int32_t* deleted_count) {
  const RecordRun ahead = RecordsAhead(files.base);
  const RecordRun room = copy_kept ? RecordRoom(files.new_base) : RecordRun{};
  const auto record_at = [](char* bytes, int index) {
    return reinterpret_cast<MsgRecord*>(bytes + static_cast<ptrdiff_t>(index) * kMsgRecordSize);
  };
  int at = 0;
  int put = 0;
  while (at < ahead.count) {
    if (MsgDeleted(*record_at(ahead.bytes, at))) {
      const int first = at;
      do ++at;
      while (at < ahead.count && MsgDeleted(*record_at(ahead.bytes, at)));
      *deleted_count += at - first;
    } else {
      const MsgRecord& read = *record_at(ahead.bytes, at);
      if (put == room.count || MsgLineCount(read) > 0) break;
      MsgRecord& copy = *record_at(room.bytes, put);
      copy = read;
      SetMsgNumber(copy, ++*new_number);
      SetMsgStartLine(copy, start_line);
      ++put;
      ++at;
    }
    if (PendingBreak() != BreakKind::kNone) break;
  }
  PassRecords(files.base, at);
  PutRecords(files.new_base, put);
  return at;
}

// The copy loop: every record of the old base, a deleted one counted, a kept
// one renumbered and written with its lines, the indicator turned for each.
// The turns of records passed over together are shown together, before the
// next step that can fail: a failure's screen shows the turns of the records
// before it and no more.
Status CopyKeptMessages(PackFiles& files, PassResult* pass) {
  int32_t new_number = 0;
  int32_t deleted_count = 0;
  long lines_written = 0;
  // On '|' though the screen shows a backslash: the first record turns it to '/'.
  TurningGlyph glyph{kGlyphs, 0};
  MsgRecord scratch;
  while (!EndOfRecords(files.base)) {
    // Most records of a big base lie whole in the read-ahead buffer and need
    // no host call of their own.
    if (const int passed = CopyPlainRecords(files, StartLineFits(lines_written),
                                            static_cast<uint16_t>(lines_written), &new_number, &deleted_count);
        passed > 0) {
      TurnGlyph(glyph, passed);
      continue;
    }
    MsgRecord& read = NextMsgRecord(files.base, scratch);
    if (PendingIoError() != 0) return PendingAt(PackStep::kReadRecord);
    if (MsgDeleted(read)) {
      ++deleted_count;
    } else {
      const uint16_t start = MsgStartLine(read);
      const int16_t count = MsgLineCount(read);
      // A StartLine the field cannot hold would give a base whose next pack
      // copies the wrong lines: stop here, the old pair kept.
      if (!StartLineFits(lines_written)) SetIoError(kStartLinePastLimitCode);
      if (PendingIoError() != 0) return PendingAt(PackStep::kWriteRecord);
      // Renumbered where it was read, and copied once, into TMP1.TMP's buffer.
      SetMsgNumber(read, ++new_number);
      SetMsgStartLine(read, static_cast<uint16_t>(lines_written));
      WriteRecord(files.new_base, read.bytes);
      if (PendingIoError() != 0) return PendingAt(PackStep::kWriteRecord);
      if (Status status = CopyLines(files, start, count, &lines_written); !status.ok()) return status;
    }
    TurnGlyph(glyph, 1);
  }
  if (Status status = PendingAt(PackStep::kReadLine); !status.ok()) return status;
  pass->deleted = deleted_count;
  pass->kept = new_number;
  return OkStatus();
}

// The new pair, owned as the old one is, made durable and closed, before it
// replaces anything.
Status FinishNewPair(PackFiles& files, const WorkFiles& work, const ReplacedFile& old_base,
                     const ReplacedFile& old_text) {
  for (auto [fd, old] : {std::pair{files.new_base.fd, &old_base}, std::pair{files.new_text.fd, &old_text}}) {
    if (int error = GiveOldOwnership(fd, old->read_as, old->held_fd)) {
      return FailedStatus(DosCodeOf(error, HostStep::kOpen), PackLocation(PackStep::kGiveOwnership),
                          fd == files.new_base.fd ? work.files[0].path : work.files[1].path, error);
    }
  }
  // What both have written out goes on to the disk together: the base's
  // fsync then waits for the text's bytes too, not the one after the other.
  StartWritebackOfWritten(files.new_text);
  StartWritebackOfWritten(files.new_base);
  SyncRecordFile(files.new_base);
  if (Status status = PendingAt(PackStep::kSyncNewBase); !status.ok()) return status;
  SyncText(files.new_text);
  if (Status status = PendingAt(PackStep::kSyncNewText); !status.ok()) return status;
  CloseRecordFile(files.new_base);
  if (Status status = PendingAt(PackStep::kCloseNewBase); !status.ok()) return status;
  CloseText(files.new_text);
  return PendingAt(PackStep::kCloseNewText);
}

}  // namespace

void RemoveWorkFiles(WorkFiles& work) {
  if (!work.armed) return;
  work.armed = false;
  if (RecordFile* base = work.new_base; base && base->open) {
    base->waiting = 0;
    CloseRecordFile(*base);
  }
  if (TextFile* text = work.new_text; text && text->mode == TextMode::kWrite) {
    text->out_len = 0;
    CloseText(*text);
  }
  for (const WorkFile& file : work.files) {
    FileInfo now;
    // Only the file this run made: whatever else took the name stays.
    if (host().LinkStat(file.path, &now) == 0 && SameFile(now, file.made)) {
      (void)host().Unlink(file.path);  // best effort: the next run removes it
    }
  }
}

Status PackOnce(const std::string& base_name, const std::string& text_name, const FoundPair& pair, bool backup,
                PackFiles& files, WorkFiles& work, PassResult* pass) {
  ReplacedFile old_base, old_text;
  bool changed = false;
  Status opened = [&] {
    SharedListings together;  // the working files are made a moment apart
    return OpenPass(base_name, text_name, pair, files, work, old_base, old_text, &changed);
  }();
  if (!opened.ok() || changed) {
    pass->outcome = changed ? ReplaceOutcome::kChanged : ReplaceOutcome::kFailed;
    return opened;
  }
  if (Status status = CopyKeptMessages(files, pass); !status.ok()) return status;
  if (Status status = FinishNewPair(files, work, old_base, old_text); !status.ok()) return status;

  pass->old_base = old_base.read_as.size;
  pass->old_text = old_text.read_as.size;
  old_base.work = work.files[0].path;
  old_text.work = work.files[1].path;
  if (backup) {
    old_base.keep_as = NameBeside(pair.base, kBaseBackupName);
    old_text.keep_as = NameBeside(pair.text, kTextBackupName);
  }
  // The last moment a break ends the run, the old pair kept: from here on
  // it waits for the replacement, and once the new pair stands, for the
  // run's end.
  if (BreakWaits()) EndOnBreak();
  // --backup notes what it leaves for --undo, durably with the replacement;
  // a pack without it leaves no .BAK pair that --undo could take for its own.
  PackNote note;
  ReplaceResult result = ReplaceMessageBase(old_base, old_text, [&] {
    return backup ? NoteWhatThePackLeaves(old_base, old_text, &note) : OkStatus();
  });
  pass->new_base = result.new_base;
  pass->new_text = result.new_text;
  if (result.rollback_cut) FinishCutRollBack(pair.base, pair.text);
  const bool replaced = result.outcome == ReplaceOutcome::kReplaced;
  if (backup) SettlePackNote(pair.base, note, replaced);
  if (replaced && !backup) ForgetLastPack(pair.base);
  if (replaced) work.armed = false;  // taken over, or removed
  if (result.outcome == ReplaceOutcome::kFailed) return result.status;
  CloseRecordFile(files.base);
  if (Status status = PendingAt(PackStep::kCloseBase); !status.ok()) return status;
  CloseMessageText(files.text);
  if (Status status = PendingAt(PackStep::kCloseText); !status.ok()) return status;
  pass->outcome = result.outcome;
  return result.status;  // not ok: replaced, and a step of the tidying up failed
}
