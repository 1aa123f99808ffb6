#include "packer/pack_message_base.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/activity_log.h"
#include "common/config.h"
#include "common/config_record.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/failure_reason.h"
#include "common/file_ops.h"
#include "common/hint.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/record_file.h"
#include "common/status.h"
#include "common/text_file.h"
#include "packer/board.h"
#include "packer/board_lock.h"
#include "packer/check_base.h"
#include "packer/message_text.h"
#include "packer/msg_record.h"
#include "packer/options.h"
#include "packer/packer_steps.h"
#include "packer/pair_names.h"
#include "packer/preflight.h"
#include "packer/recovery.h"
#include "packer/repair.h"
#include "packer/replace_base.h"
#include "packer/run_as.h"
#include "packer/text_damage.h"
#include "packer/undo.h"

namespace {

constexpr char kTitle[] = "QVLMSGPACK V0.5";
constexpr char kUnderlineGlyph = '\xDF';
constexpr int kUnderlineLength = 15;
// The indicator's glyphs: each turn goes back one column and shows the next.
constexpr std::string_view kGlyphs = "|/-\\";
// The base is read and TMP1.TMP written in blocks of kMsgRecordsPerBlock,
// TMP2.TMP in blocks of 64 KiB, instead of one host call per record or per
// 128 bytes: the pack's cost is its host calls.
constexpr int kTextBlock = 65536;

void Show(std::string_view text, PackStep step) { ShowStep(text, PackLocation(step)); }

// The files of one run, open through the copy loop.
struct PackFiles {
  RecordFile base, new_base;
  MessageText text;
  TextFile new_text;
};

// Copies `count` lines of the old text from line `start` on, whole: one
// longer than 255 characters is not cut. The text goes over in the pieces
// the read buffer holds, so that a line of any length needs no room of its
// own. Returns the number of lines written.
long CopyLines(PackFiles& files, uint16_t start, int16_t count) {
  bool write_failed = false;
  ReadMessageLines(files.text, start, count, [&](std::string_view piece) {
    WriteText(files.new_text, piece);
    write_failed = PendingIoError() != 0;
  });
  CheckPackStep(write_failed ? PackStep::kWriteLine : PackStep::kReadLine);
  return count > 0 ? count : 0;
}

// The report of a step that returned a failed status, and its reason in words.
[[noreturn]] void Fail(const Status& status) {
  FailureReason reason;
  if (status.host_result < 0) reason = HostFailure(status.path, status.host_result);
  if (!status.reason.empty()) {
    reason.path = status.path.empty() ? std::string() : PathFromRoot(status.path);
    reason.what = status.reason;  // words of its own, the system's among them where they count
  } else if (status.host_result >= 0) {
    reason.path = status.path.empty() ? std::string() : PathFromRoot(status.path);
    reason.what = DosCodeText(status.code);
  }
  SetIoError(status.code, reason);
  FatalIoReport(status.code, status.location);
}

// The pair as the run found it: the names of both files, and where links lead.
struct BoardPair {
  PairFile base, text;
};

// Finds the pair and the directories a run locks: the message directory,
// the working directory and those the pair's links lead to. False when
// there is nothing to lock: a failure that loading the configuration left
// (reported by the first write, as it always was), or no drive for the
// message directory (the base counts as missing).
bool FindBoard(const BoardNames& names, BoardPair& pair, std::vector<std::string>* dirs) {
  if (PendingIoError() != 0) return false;
  HostPath message_dir = ResolveDosName(names.base);
  if (message_dir.error) return false;
  pair.base = FindPairFile(names.base);
  pair.text = FindPairFile(names.text);
  *dirs = {message_dir.dir, "."};
  for (const PairFile* file : {&pair.base, &pair.text}) {
    if (!file->error) dirs->push_back(file->dir);
  }
  return true;
}

// Under the board's lock, puts right what an interrupted replacement left,
// before the existence checks: a stop can leave the base under a backup
// name only. Silent when there was nothing to do.
Status RecoverBoard(const BoardPair& pair) {
  if (pair.base.error || pair.text.error) return OkStatus();
  for (const PairFile* file : {&pair.base, &pair.text}) {
    if (Status status = CheckLinkOwners(*file, PackLocation(PackStep::kFollowLink)); !status.ok()) return status;
  }
  RecoveryResult result;
  if (Status status = RecoverInterruptedReplacement(pair.base, pair.text, &result); !status.ok()) return status;
  // The hidden names the replacement will make are free: it never takes
  // over or removes a file it did not make.
  for (const PairFile* file : {&pair.base, &pair.text}) {
    for (const std::string* name : {&file->staged, &file->backup, &file->journal}) {
      if (name == &pair.text.journal) continue;  // the record lies beside the base only
      FileInfo info;
      if (host().LinkStat(*name, &info) == 0) {
        return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kNameTaken), *name, 0,
                            "a file the packer did not make is where it puts the base while it replaces it: move it away");
      }
    }
  }
  if (result != RecoveryResult::kNothingToDo) SpeakUpConsole();  // --quiet shows this run
  if (result == RecoveryResult::kRestoredOldPair) {
    Show("Reemplazo interrumpido: se repuso la base anterior.\r\n", PackStep::kRecover);
  } else if (result == RecoveryResult::kCompletedNewPair) {
    Show("Reemplazo interrumpido: se complet\xA2 la base nueva.\r\n", PackStep::kRecover);
  }
  return OkStatus();
}

// The working files this run made: removed on every way out before the
// replacement takes them over, so that a failed or broken pack never leaves
// a disk full of them.
struct WorkFile {
  std::string path;
  FileInfo made;
};
struct WorkFiles {
  WorkFile files[2];
  bool armed = false;
  // While a pass writes them: closed, what waits unwritten dropped, before
  // they are removed (some file systems keep a removed open file under
  // another name until it is closed).
  RecordFile* new_base = nullptr;
  TextFile* new_text = nullptr;
};
WorkFiles work_files;

// Keeps work_files' view of a pass's open files no longer than the pass.
struct OpenWorkFiles {
  OpenWorkFiles(RecordFile& base, TextFile& text) {
    work_files.new_base = &base;
    work_files.new_text = &text;
  }
  ~OpenWorkFiles() { work_files.new_base = nullptr, work_files.new_text = nullptr; }
};

void RemoveWorkFiles() {
  if (!work_files.armed) return;
  work_files.armed = false;
  if (RecordFile* base = work_files.new_base; base && base->open) {
    base->waiting = 0;
    CloseRecordFile(*base);
  }
  if (TextFile* text = work_files.new_text; text && text->mode == TextMode::kWrite) {
    text->out_len = 0;
    CloseText(*text);
  }
  for (const WorkFile& file : work_files.files) {
    FileInfo now;
    // Only the file this run made: whatever else took the name stays.
    if (host().LinkStat(file.path, &now) == 0 && SameFile(now, file.made)) {
      (void)host().Unlink(file.path);  // best effort: the next run removes it
    }
  }
}

void NoteWorkFile(int index, const char* dos_name, int fd) {
  static bool hooked = false;
  if (!hooked) {
    AddExitHook(RemoveWorkFiles);
    hooked = true;
  }
  WorkFile& file = work_files.files[index];
  file.path = ResolveDosName(dos_name).path;
  if (host().FileStat(fd, &file.made) == 0) work_files.armed = true;
}

// Turns the indicator once for each of `records` records. A break is acted
// on after the last: in a run of deleted records it takes effect at the
// glyph of the run's last record.
void TurnGlyph(TurningGlyph& glyph, long records) {
  ShowTurns(glyph, records, PackLocation(PackStep::kGlyph));
}

constexpr int kPackAttempts = 3;

// What a pass did, for the screen and the log.
struct PassResult {
  ReplaceOutcome outcome = ReplaceOutcome::kFailed;
  Status status;  // not ok: the step that failed, for the run to report
  long long deleted = 0, kept = 0;
  long long old_base = 0, old_text = 0, new_base = 0, new_text = 0;
};

std::string Bytes(long long n) { return std::to_string(n); }

// Opens the old pair, sees that it is the pair the run found, unchanged
// (false, everything closed, when it is not: a post came in), and makes the
// working files. Every file step is checked.
bool OpenPass(const std::string& base_name, const std::string& text_name, const BoardPair& pair, PackFiles& files,
              ReplacedFile& old_base, ReplacedFile& old_text) {
  OpenRecordFile(files.base, base_name, kMsgRecordSize);
  CheckPackStep(PackStep::kOpenBase);
  SetRecordBuffer(files.base, kMsgRecordsPerBlock);
  OpenMessageText(files.text, text_name);
  CheckPackStep(PackStep::kOpenText);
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
    return false;
  }
  // The working files hold the board's messages: only this user may read them.
  mode_t mask = host().SetFileCreationMask(077);
  CreateRecordFile(files.new_base, kNewBaseName, kMsgRecordSize);
  if (files.new_base.open) NoteWorkFile(0, kNewBaseName, files.new_base.fd);
  if (PendingIoError() != 0) (void)host().SetFileCreationMask(mask);
  CheckPackStep(PackStep::kCreateNewBase);
  SetRecordBuffer(files.new_base, kMsgRecordsPerBlock);
  OpenTextWrite(files.new_text, kNewTextName);
  if (files.new_text.mode == TextMode::kWrite) NoteWorkFile(1, kNewTextName, files.new_text.fd);
  (void)host().SetFileCreationMask(mask);
  CheckPackStep(PackStep::kCreateNewText);
  SetTextBuffer(files.new_text, kTextBlock);
  return true;
}

// What the copy loop counted.
struct Copied {
  int32_t deleted = 0, kept = 0;
};

// The copy loop: every record of the old base, a deleted one counted, a kept
// one renumbered and written with its lines, the indicator turned for each.
// Every file step is checked.
Copied CopyKeptMessages(PackFiles& files) {
  int32_t new_number = 0;
  int32_t deleted_count = 0;
  long lines_written = 0;
  // On '|' though the screen shows a backslash: the first record turns it to '/'.
  TurningGlyph glyph{kGlyphs, 0};
  MsgRecord scratch;
  while (!EndOfRecords(files.base)) {
    // Most of a big base is runs of deleted records: never copied, and a
    // break looked for once a run.
    if (const RecordRun run = NextRecordsWhere(files.base, msg_field::kDeleted, true, kMsgRecordsPerBlock);
        run.count > 0) {
      deleted_count += run.count;
      TurnGlyph(glyph, run.count);
      continue;
    }
    MsgRecord& read = NextMsgRecord(files.base, scratch);
    CheckPackStep(PackStep::kReadRecord);
    if (MsgDeleted(read)) {
      ++deleted_count;
    } else {
      const uint16_t start = MsgStartLine(read);
      const int16_t count = MsgLineCount(read);
      // A StartLine the field cannot hold would give a base whose next pack
      // copies the wrong lines: stop here, the old pair kept.
      if (lines_written > kMaxStartLine) SetIoError(kStartLinePastLimitCode);
      CheckPackStep(PackStep::kWriteRecord);
      // Renumbered where it was read, and copied once, into TMP1.TMP's buffer.
      SetMsgNumber(read, ++new_number);
      SetMsgStartLine(read, static_cast<uint16_t>(lines_written));
      WriteRecord(files.new_base, read.bytes);
      CheckPackStep(PackStep::kWriteRecord);
      lines_written += CopyLines(files, start, count);
    }
    TurnGlyph(glyph, 1);
  }
  return {deleted_count, new_number};
}

// One pass over the pair: open, copy, count, and the replacement, with the
// files of `files` (fresh, and open until the run has reported a failure).
// The old files stay open until the replacement has looked at them a last
// time.
PassResult PackOnce(const std::string& base_name, const std::string& text_name, const BoardPair& pair,
                    PackFiles& files, bool backup) {
  PassResult pass;
  ReplacedFile old_base, old_text;
  if (!OpenPass(base_name, text_name, pair, files, old_base, old_text)) {
    pass.outcome = ReplaceOutcome::kChanged;
    return pass;
  }
  const Copied copied = CopyKeptMessages(files);

  // The new pair goes to disk as the old one is owned, before it replaces anything.
  for (auto [fd, old] : {std::pair{files.new_base.fd, &old_base}, std::pair{files.new_text.fd, &old_text}}) {
    if (int error = GiveOldOwnership(fd, old->read_as, old->held_fd)) {
      pass.status = FailedStatus(DosCodeOf(error, HostStep::kOpen), PackLocation(PackStep::kGiveOwnership),
                                 fd == files.new_base.fd ? work_files.files[0].path : work_files.files[1].path, error);
      return pass;
    }
  }
  SyncRecordFile(files.new_base);
  CheckPackStep(PackStep::kSyncNewBase);
  SyncText(files.new_text);
  CheckPackStep(PackStep::kSyncNewText);
  CloseRecordFile(files.new_base);
  CheckPackStep(PackStep::kCloseNewBase);
  CloseText(files.new_text);
  CheckPackStep(PackStep::kCloseNewText);

  pass.deleted = copied.deleted;
  pass.kept = copied.kept;
  pass.old_base = old_base.read_as.size;
  pass.old_text = old_text.read_as.size;
  FileInfo made;
  if (host().Stat(work_files.files[0].path, &made) == 0) pass.new_base = made.size;
  if (host().Stat(work_files.files[1].path, &made) == 0) pass.new_text = made.size;
  old_base.work = work_files.files[0].path;
  old_text.work = work_files.files[1].path;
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
  if (result.rollback_cut) FinishCutRollBack(pair.base, pair.text);
  const bool replaced = result.outcome == ReplaceOutcome::kReplaced;
  if (backup) SettlePackNote(pair.base, note, replaced);
  if (replaced && !backup) ForgetLastPack(pair.base);
  if (replaced) work_files.armed = false;  // taken over, or removed
  if (result.outcome == ReplaceOutcome::kFailed) {
    pass.status = result.status;
    return pass;
  }
  CloseRecordFile(files.base);
  CheckPackStep(PackStep::kCloseBase);
  CloseMessageText(files.text);
  CheckPackStep(PackStep::kCloseText);
  pass.status = result.status;  // not ok: replaced, and a step of the tidying up failed
  pass.outcome = result.outcome;
  return pass;
}

// --log: one line for the run in the board's log.
// A board without a LogPath has no log: nothing is written (the log's own
// rules would send the line to standard output, into a quiet cron job's mail).
bool HasLog() { return !RecordText(ConfigRecord, config_field::kLogPath, config_field::kLogPathSize).empty(); }

// A log that cannot be written changes nothing of how the run ends: one
// line on standard error says so, with `outcome`, what the run did.
void WriteLogLine(const std::string& what, const std::string& outcome) {
  if (std::optional<FailureReason> failure = AppendLogLine("QVLMSGPACK " + what)) {
    failure->doing += "; " + outcome;
    AddEndNote(std::move(*failure));
  }
}

void LogRun(const PackerOptions& options, const std::string& what, const char* outcome) {
  if (options.log && HasLog()) WriteLogLine(what, outcome);
}

// --log, on every end but the ones that logged what they did.
bool run_logged = false;
void LogFailedRun() {
  int status = EndingStatus();
  if (run_logged || status == 0 || status == kNotEnding) return;
  run_logged = true;
  if (!HasLog()) return;
  std::string what = status == 255 ? "broken off: nothing changed"
                                   : "failed, status " + std::to_string(status) + ", nothing changed";
  if (HasFailureReason() && status != 255) {
    std::string line = FailureReasonLine(CurrentFailureReason(), 0);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    what += ": " + line;
  }
  // The log is written past the failure being reported, which stays.
  WriteLogLine(what, status == 255 ? "the run was broken off" : "the run failed with status " + std::to_string(status));
}

// --if-frees: the check's scan of the pair tells what a pack would free,
// without a byte written. A pack that would free too little leaves the old
// pair as it is, says so, and the run ends there. A failed read of the scan
// gives its status at the check's location, its reason pending.
struct WorthIt {
  Status failure;
  bool too_little = false;
};
WorthIt WhetherItFreesEnough(const PackerOptions& options, const BoardNames& names) {
  PackForecast forecast;
  if (Status status = ForecastPack(names, &forecast); !status.ok()) return {status, false};
  long long frees = forecast.before - forecast.after;
  if (FreesEnough(options, frees, forecast.before)) return {};
  // Nothing is deleted: no count line. A pack that would grow the pair says so.
  const bool grows = frees < 0;
  Show("\r\n\r\nSe liberar\xA1" "an " + Bytes(frees) + " bytes" + (grows ? " (la base crecer\xA1" "a)" : "") +
           ", menos de lo pedido: la base queda como estaba.\r\n",
       PackStep::kTooLittle);
  run_logged = true;
  LogRun(options, "not packed: it would free " + Bytes(frees) + " of " + Bytes(forecast.before) + " bytes" +
                      (grows ? " (the pair would grow)" : "") + ", too little; nothing changed",
         "the base was not packed: too little to free");
  return {OkStatus(), true};
}

// A text the line rules would read wrong is refused before anything is
// made: code 13 with the words, or the code of a read that failed.
Status RefuseDamagedText(const BoardNames& names) {
  return DamageRefusal(FindTextDamage(names.base, names.text), ResolveDosName(names.text).path);
}

// What would stop the replacement, found before anything is made.
Status RefuseWhatStopsTheReplacement(const BoardPair& pair) {
  const PreflightProblems problems =
      FindPreflightProblems(PreflightInputFor(pair.base, pair.text, kNewBaseName, kNewTextName));
  if (problems.empty()) return OkStatus();
  const PreflightProblem& first = problems.front();
  return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kPreflight), first.path, -first.error, first.reason);
}

}  // namespace

void PackMessageBase(const PackerOptions& options) {
  ClearScreen();
  Show(std::string(kTitle) + "\r\n", PackStep::kTitle);
  Show(std::string(kUnderlineLength, kUnderlineGlyph) + "\r\n", PackStep::kUnderline);
  Show("\r\n", PackStep::kEmptyLine);

  LoadConfiguration();
  const BoardNames names = ConfiguredBoardNames();
  // Before the log is written to, on any end.
  if (PendingIoError() == 0) {
    std::string_view log = RecordText(ConfigRecord, config_field::kLogPath, config_field::kLogPathSize);
    if (!options.log) log = {};
    if (Status status = RefuseAThirdUsersDirectory(names, log); !status.ok()) {
      FatalIoReport(status.code, status.location);  // its reason pending
    }
  }

  if (options.log) AddExitHook(LogFailedRun);  // after a failure, the log says so
  // Keeps a second packer and the BBS off the board, then puts right what
  // an interrupted replacement left.
  BoardPair pair;
  if (std::vector<std::string> dirs; FindBoard(names, pair, &dirs)) {
    BoardLock lock = LockBoard(dirs, options.wait_seconds);
    if (lock.code) SetIoError(lock.code, lock.reason);
    CheckPackStep(PackStep::kLockBoard);
    if (Status status = RecoverBoard(pair); !status.ok()) Fail(status);
  }
  if (const MissingFile missing = FindMissingFile(names); missing.status != 0) {
    const PackStep step = missing.status == 1 ? PackStep::kMissingBase : PackStep::kMissingText;
    Show(MissingFileLine(missing), step);
    ExplainMissing(missing);
    ExitProgram(missing.status);
  }
  // --recover: the pair is whole, nothing packed.
  if (options.recover) {
    Show("Listo.\r\n", PackStep::kDone);
    ExitProgram(0);
  }
  // A failure that loading the configuration left is the next write's to
  // report, before these.
  if (PendingIoError() == 0) {
    // An undo packs nothing: it looks at the pair it puts back instead; a
    // repair mends what a pack would refuse.
    if (!options.repair) {
      Status looked = options.undo ? RefuseWhatTheUndoCannotTake(pair.base, pair.text) : RefuseDamagedText(names);
      if (!looked.ok()) Fail(looked);
    }
    if (Status status = RefuseWhatStopsTheReplacement(pair); !status.ok()) Fail(status);
    if ((options.backup || options.repair) && PendingIoError() == 0) {
      if (Status status = BackupNamesFree(pair.base, pair.text); !status.ok()) Fail(status);
    }
  }
  if (options.undo) {
    std::string done;
    if (Status status = UndoLastPack(pair.base, pair.text, &done); !status.ok()) Fail(status);
    run_logged = true;
    LogRun(options, done, "the last pack was undone");
    Show("Listo.\r\n", PackStep::kDone);
    ExitProgram(0);
  }
  if (options.repair) {
    std::string what;
    if (Status status = RepairMessageText(names, pair.base, pair.text, &what); !status.ok()) Fail(status);
    run_logged = true;
    LogRun(options, what, "the text was repaired");
    Show("Listo.\r\n", PackStep::kDone);
    ExitProgram(0);
  }
  Show("Compactando...\\", PackStep::kCompacting);
  if (options.if_frees_bytes >= 0 || options.if_frees_percent >= 0) {
    const WorthIt worth = WhetherItFreesEnough(options, names);
    if (!worth.failure.ok()) FatalIoReport(worth.failure.code, worth.failure.location);  // its reason pending
    if (worth.too_little) {
      Show("Listo.\r\n", PackStep::kDone);
      ExitProgram(0);
    }
  }

  PassResult pass;
  for (int attempt = 1;; ++attempt) {
    // On the heap: its buffers are large, and no room for them must end the
    // run with code 203, as a stack that cannot grow would not.
    auto files = std::make_unique<PackFiles>();
    OpenWorkFiles open_work_files(files->new_base, files->new_text);
    pass = PackOnce(names.base, names.text, pair, *files, options.backup);
    if (pass.outcome == ReplaceOutcome::kReplaced) break;
    if (!pass.status.ok()) Fail(pass.status);
    // A post came in while the pass ran: the old pair, with it, stays.
    RemoveWorkFiles();
    if (attempt == kPackAttempts) {
      Fail(FailedStatus(kDosAccessDenied, PackLocation(PackStep::kBaseChanged), pair.base.live, 0,
                        "the message base kept changing while it was packed: packed nothing"));
    }
    // Where the count line would have stood: nothing was deleted yet.
    Show("\r\n\r\nLa base cambi\xA2 mientras se compactaba: se empieza de nuevo.\r\nCompactando...\\",
         PackStep::kBaseChanged);
  }
  // Once per run, after the pass whose deletions are now the board's.
  Show("\r\n\r\n" + std::to_string(pass.deleted) + " mensajes borrados.\r\n", PackStep::kCount);
  if (!pass.status.ok()) Fail(pass.status);  // replaced, and a step of the tidying up failed
  const std::string figures = std::to_string(pass.deleted) + " deleted, " + std::to_string(pass.kept) + " kept, " +
                              Bytes(pass.old_base + pass.old_text) + " bytes before, " +
                              Bytes(pass.new_base + pass.new_text) + " after";
  run_logged = true;
  if (options.backup) {
    Show("La base anterior qued\xA2 en " + std::string(kBaseBackupName) + " y " + kTextBackupName + ".\r\n",
         PackStep::kKept);
  }
  LogRun(options, "packed: " + figures + (options.backup ? ", the old pair kept as .BAK" : ""), "the base was packed");
  Show("Listo.\r\n", PackStep::kDone);
  ExitProgram(0);
}
