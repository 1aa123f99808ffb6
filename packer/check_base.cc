#include "packer/check_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/failure_reason.h"
#include "common/file_ops.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"
#include "common/process.h"
#include "common/record_file.h"
#include "common/text_file.h"
#include "packer/board.h"
#include "packer/msg_record.h"
#include "packer/packer_steps.h"
#include "packer/pair_names.h"
#include "packer/preflight.h"
#include "packer/recovery.h"
#include "packer/run_as.h"
#include "packer/text_damage.h"

namespace {

constexpr int kReportBlock = 65536;
constexpr long kBreakEvery = 4096;     // records or lines between two looks for a break
constexpr int kLineEndBytes = 2;       // the CR LF a pack writes after every line
// Two bytes after each 16-bit count that a wider format would use.
constexpr int kAfterStartLine = msg_field::kStartLine + 2;
constexpr int kAfterLineCount = msg_field::kLineCount + 2;

// The check's checked step: the code the file layer left pending, if any,
// at `step`. Its reason stays pending beside it for the fatal report.
Status Checked(CheckStep step) {
  const int code = PendingIoError();
  return code == 0 ? OkStatus() : FailedStatus(code, CheckLocation(step));
}

// The report, on standard output. A failing write ends it: the first
// failure is kept, and nothing more is written.
struct Report {
  TextFile out;
  Status status;
  bool ok() const { return status.ok(); }
};

// A DOS name as the screen shows it, every byte as its glyph.
std::string ShownName(std::string_view dos_name) { return Cp437ToGlyphs(dos_name); }

// `line` ends with its LF.
void SayLine(Report& report, std::string_view line) {
  if (!report.ok()) return;
  WriteText(report.out, line);
  report.status = Checked(CheckStep::kReport);
}

// No byte of a name in `line` acts on a terminal: a DOS name is put in as
// its glyphs (ShownName), a host path is escaped here.
void Say(Report& report, std::string_view line) {
  if (!report.ok()) return;
  WriteText(report.out, EscapeControls(line));
  SayLine(report, "\n");
}

void SayFigure(Report& report, const char* name, long long value) {
  Say(report, std::string(name) + ": " + std::to_string(value));
}

// A kept record as the report judges it: its position (from 1) and the
// bytes from StartLine to the end of the record (StartLine, LineCount and
// the bytes after each).
constexpr int kJudgedFrom = msg_field::kStartLine;
struct KeptRecord {
  long long position;
  uint8_t judged[kMsgRecordSize - kJudgedFrom];
};
constexpr size_t kMaxKeptRemembered = (1 << 20) / sizeof(KeptRecord);  // about 1 MiB

// The kinds of record problem. Of each kind the report lists the first
// kShownPerKind and sums up the rest in one line, unless it lists all.
enum RecordProblem { kStopsPack, kNegativeCount, kPastText, kWideFields, kIncomplete, kRecordProblems };
constexpr long long kShownPerKind = 20;

// What MSGBASE.QVL holds, and what a pack of it would write.
struct BaseFacts {
  long long records = 0, deleted = 0, kept = 0;
  long long bytes = 0;
  long long packed_lines = 0;
  // Records with each kind of problem. The scan counts all but kPastText,
  // which needs the text: ends[n] kept messages end at line n (as far as the
  // furthest text), and those ending past it have it.
  long long problems[kRecordProblems] = {};
  // reach[n] - reach[n - 1]: how many more kept messages reach line n than
  // line n - 1; as far as the furthest text.
  std::vector<long long> reach;
  std::vector<long long> ends;
  // What the report needs of each kept record, remembered by the scan while
  // it fits in kMaxKeptRemembered, so that the report need not read a big
  // base, most of it deleted, a second time.
  std::vector<KeptRecord> kept_records;
  bool all_kept_remembered = true;
  long long incomplete_bytes = 0;  // of an incomplete last record
};

// What MSG.TXT holds, read by the line rules of common/text_file.h, and what
// a pack copies of it.
struct TextFacts {
  long long lines = 0;            // up to the end of the data or a Ctrl-Z
  long long bytes = 0;            // the whole file
  bool ctrl_z = false;            // the readable text ends at a Ctrl-Z
  long long reached = 0, shared = 0;
  long long bare_line_feeds = 0;  // in the lines kept messages reach
  // Every copy a pack writes of a line the text has, each with its CR LF.
  long long copied_lines = 0, copied_bytes = 0;
  // What the pack's own look at the text finds: where it would stop.
  TextDamage damage;
};

// The base read in file order: the deleted records counted in runs, as the
// pack passes over them (one look at one byte each, a look for a break a
// run), the kept ones handed out one at a time.
struct BaseReader {
  BaseReader() = default;
  BaseReader(const BaseReader&) = delete;
  BaseReader& operator=(const BaseReader&) = delete;
  // Left open by a failure: closed without a word, the failure stays the one to report.
  ~BaseReader() {
    if (file.open) (void)host().Close(file.fd);  // read only: nothing to lose
  }
  RecordFile file;
  long long position = 0;  // of the record last handed out, from 1
  long long deleted = 0;
  MsgRecord scratch;
};

enum class BaseItem { kKept, kIncomplete, kEnd };

Status OpenBase(BaseReader& reader, const std::string& name) {
  OpenRecordFileForReading(reader.file, name, kMsgRecordSize);
  if (Status status = Checked(CheckStep::kOpenBase); !status.ok()) return status;
  SetRecordBuffer(reader.file, kMsgRecordsPerBlock);
  return Checked(CheckStep::kOpenBase);
}

// The next kept record into `*record`, or an incomplete last record, or the
// end. A failing read gives its status.
Status NextKept(BaseReader& reader, BaseItem* item, const MsgRecord** record) {
  RecordFile& file = reader.file;
  for (;;) {
    if (const int run = NextRecordsWhere(file, msg_field::kDeleted, true, kMsgRecordsPerBlock).count) {
      reader.position += run;
      reader.deleted += run;
      EndOnPendingBreak();
      continue;
    }
    if (EndOfRecords(file)) {
      *item = BaseItem::kEnd;
      return OkStatus();
    }
    ++reader.position;
    if (file.size - file.position < kMsgRecordSize) {
      *item = BaseItem::kIncomplete;
      return OkStatus();
    }
    const MsgRecord* next = &NextMsgRecord(file, reader.scratch);
    if (Status status = Checked(CheckStep::kReadRecord); !status.ok()) return status;
    if (reader.position % kBreakEvery == 0) EndOnPendingBreak();
    if (MsgDeleted(*next)) {
      ++reader.deleted;
      continue;
    }
    *item = BaseItem::kKept;
    *record = next;
    return OkStatus();
  }
}

Status CloseBase(BaseReader& reader) {
  CloseRecordFile(reader.file);
  return Checked(CheckStep::kClose);
}

// The judging of the kept records in file order, the same in the scan and
// in the report: `found(kind, describe)` for each problem of `record` at
// `position`, where `describe(line)` appends its words. Without `text` (the
// scan) lines past the text are not judged.
struct Judge {
  long long lines_written = 0;  // by a pack, before the record
  bool stop_found = false;
};

// Appends texts and numbers to a report line: a base with a problem on
// every record gives a line per record, built without an allocation each.
void PutOne(std::string& line, std::string_view text) { line += text; }

void PutOne(std::string& line, long long number) {
  char digits[24];
  line.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

template <typename... Pieces>
void Put(std::string& line, const Pieces&... pieces) {
  (PutOne(line, pieces), ...);
}

// "1 line", "2 lines".
void PutCount(std::string& line, long long n, std::string_view thing) { Put(line, n, " ", thing, n == 1 ? "" : "s"); }

void PutTextEnd(std::string& line, const TextFacts& text) {
  Put(line, text.ctrl_z ? "the Ctrl-Z of MSG.TXT (after " : "the end of MSG.TXT (");
  PutCount(line, text.lines, "line");
  Put(line, ")");
}

template <typename Found>
void JudgeKept(const MsgRecord& record, const TextFacts* text, Judge& judge, Found&& found) {
  const long long start = MsgStartLine(record);
  const long long count = MsgLineCount(record);
  // The pack stops at the first one; the records after it it never reaches.
  if (!judge.stop_found && judge.lines_written > kMaxStartLine) {
    judge.stop_found = true;
    found(kStopsPack, [&](std::string& l) {
      Put(l, "a pack would have to write StartLine ", judge.lines_written, ", past ", kMaxStartLine,
          ": it stops here with code ", static_cast<long long>(kStartLinePastLimitCode));
    });
  }
  if (count < 0) {
    found(kNegativeCount,
          [&](std::string& l) { Put(l, "LineCount ", count, " is negative: a pack copies none of its lines"); });
  } else if (count > 0) {
    const long long end = start + count;  // at most 65535 + 32767
    judge.lines_written += count;
    if (text && end > text->lines) {
      found(kPastText, [&](std::string& l) {
        Put(l, "StartLine ", start, " + LineCount ", count, " runs past ");
        PutTextEnd(l, *text);
        if (ReachesHiddenLines(text->damage.scan, MsgStartLine(record), MsgLineCount(record))) {
          Put(l, " into the text after it: a pack stops before it changes anything");
          return;
        }
        Put(l, ": a pack gives it ");
        PutCount(l, std::min(count, end - text->lines), "empty line");
      });
    }
  }
  // One problem, whichever of the two fields it shows in.
  const bool wide_start = MsgU16(record, kAfterStartLine) != 0;
  const bool wide_count = MsgU16(record, kAfterLineCount) != 0;
  if (wide_start || wide_count) {
    found(kWideFields, [&](std::string& l) {
      Put(l, "bytes ", wide_start ? "145-146 after StartLine" : "", wide_start && wide_count ? " and " : "",
          wide_count ? "149-150 after LineCount" : "",
          " are not zero: the base may use wider fields, which a pack does not carry");
    });
  }
}

void DescribeIncomplete(std::string& line, long long left) {
  Put(line, "incomplete, ", left, " of ", kMsgRecordSize, " bytes: a pack ends with code 100 there");
}

// The scan of the base: the figures, the lines the kept messages reach and
// the problems the text has no part in, and the kept records remembered.
Status ScanBase(const std::string& name, BaseFacts& facts) {
  BaseReader reader;
  if (Status status = OpenBase(reader, name); !status.ok()) return status;
  facts.bytes = reader.file.size;
  Judge judge;
  auto count = [&](RecordProblem kind, auto&&) { ++facts.problems[kind]; };
  for (;;) {
    BaseItem item;
    const MsgRecord* record = nullptr;
    if (Status status = NextKept(reader, &item, &record); !status.ok()) return status;
    if (item == BaseItem::kEnd) break;
    if (item == BaseItem::kIncomplete) {
      facts.incomplete_bytes = reader.file.size - reader.file.position;
      ++facts.problems[kIncomplete];
      break;
    }
    if (facts.kept_records.size() < kMaxKeptRemembered) {
      KeptRecord kept{reader.position, {}};
      std::memcpy(kept.judged, record->bytes + kJudgedFrom, sizeof kept.judged);
      facts.kept_records.push_back(kept);
    } else {
      facts.all_kept_remembered = false;
    }
    ++facts.kept;
    const long long start = MsgStartLine(*record);
    const long long lines = MsgLineCount(*record);
    if (lines > 0) {
      const auto end = static_cast<size_t>(start + lines);
      facts.packed_lines += lines;
      if (end >= facts.reach.size()) {
        facts.reach.resize(end + 1);
        facts.ends.resize(end + 1);
      }
      ++facts.reach[static_cast<size_t>(start)];
      --facts.reach[end];
      ++facts.ends[end];
    }
    JudgeKept(*record, nullptr, judge, count);
  }
  facts.deleted = reader.deleted;
  facts.records = facts.kept + facts.deleted;
  return CloseBase(reader);
}

// The check's look at each line of the text, in the read the pack's look
// for damage makes: which lines kept messages reach, and what a pack copies.
class ReachedLines : public TextLines {
 public:
  ReachedLines(const BaseFacts& base, TextFacts& facts) : base_(base), facts_(facts) {}
  void Line(long long n, long long bytes, long long line_feeds) override {
    if (static_cast<size_t>(n) < base_.reach.size()) reaching_ += base_.reach[static_cast<size_t>(n)];
    if (reaching_ > 0) {
      ++facts_.reached;
      if (reaching_ > 1) ++facts_.shared;
      facts_.bare_line_feeds += line_feeds;
      facts_.copied_lines += reaching_;
      facts_.copied_bytes += reaching_ * (bytes + kLineEndBytes);
    }
    if (++facts_.lines % kBreakEvery == 0) EndOnPendingBreak();
  }

 private:
  const BaseFacts& base_;
  TextFacts& facts_;
  long long reaching_ = 0;  // kept messages that reach the line
};

// The check's step for a failing read of the pack's look at the pair.
CheckStep DamageCheckStep(DamageStep step) {
  switch (step) {
    case DamageStep::kOpenText: return CheckStep::kOpenText;
    case DamageStep::kOpenBase: return CheckStep::kOpenBase;
    case DamageStep::kReadBase: return CheckStep::kReadRecord;
    case DamageStep::kReadText:
    case DamageStep::kDamaged:
    case DamageStep::kNone: break;
  }
  return CheckStep::kReadLine;
}

// The scan of the text: one read, shared with the pack's look for damage;
// for a damaged text, the base up to the first kept record concerned.
Status ScanTextFacts(const BoardNames& names, const BaseFacts& base, TextFacts& facts) {
  ReachedLines lines(base, facts);
  TextDamage& damage = facts.damage;
  FailureReason reason;
  damage.code = ScanText(names.text, damage.scan, damage.step, &lines, &reason);
  if (damage.code == 0) {
    facts.bytes = damage.scan.bytes;
    facts.ctrl_z = damage.scan.ctrl_z >= 0;
    FindDamagedRecord(names.base, damage);
  }
  if (damage.code == 0 || damage.step == DamageStep::kDamaged) return OkStatus();
  // A failure of the first read keeps its reason, as a text file's would.
  if (damage.step == DamageStep::kOpenText || !reason.what.empty()) {
    SetIoError(damage.code, reason);
  } else {
    SetIoError(damage.code);
  }
  return Checked(DamageCheckStep(damage.step));
}

// Kept messages whose lines run past the end of the text.
long long PastText(const BaseFacts& base, const TextFacts& text) {
  long long past = 0;
  for (size_t n = static_cast<size_t>(text.lines) + 1; n < base.ends.size(); ++n) past += base.ends[n];
  return past;
}

// The report's record problems, one line each (of each kind the first
// kShownPerKind and then a line for the rest, unless `list_all`), from the
// kept records the scan remembered when it could keep them all, else from
// the base read again as far as the last line to show.
Status ReportRecordProblems(Report& report, const std::string& name, BaseFacts& facts, const TextFacts& text,
                            bool list_all) {
  long long to_show = 0;
  for (long long total : facts.problems) to_show += list_all ? total : std::min(total, kShownPerKind);
  if (to_show == 0) return OkStatus();
  long long shown[kRecordProblems] = {};
  long long position = 0;
  std::string line;
  auto found = [&](RecordProblem kind, auto&& describe) {
    const long long n = ++shown[kind];
    if (!list_all && n > kShownPerKind) return;
    line.clear();
    Put(line, "record ", position, ": ");
    describe(line);
    line += '\n';
    if (!list_all && n == kShownPerKind && facts.problems[kind] > n) {
      const long long more = facts.problems[kind] - n;
      Put(line, "... and ", GroupedNumber(more), " more record", more == 1 ? "" : "s", " with the same problem\n");
    }
    SayLine(report, line);
    --to_show;
  };
  auto incomplete = [&](long long left) { found(kIncomplete, [&](std::string& l) { DescribeIncomplete(l, left); }); };
  Judge judge;
  if (facts.all_kept_remembered) {
    MsgRecord record;
    for (const KeptRecord& kept : facts.kept_records) {
      if (to_show <= 0 || !report.ok()) return report.status;
      position = kept.position;
      std::memcpy(record.bytes + kJudgedFrom, kept.judged, sizeof kept.judged);
      JudgeKept(record, &text, judge, found);
    }
    if (facts.incomplete_bytes > 0 && to_show > 0) {
      position = facts.records + 1;
      incomplete(facts.incomplete_bytes);
    }
    return report.status;
  }
  BaseReader reader;
  if (Status status = OpenBase(reader, name); !status.ok()) return status;
  while (to_show > 0 && report.ok()) {
    BaseItem item;
    const MsgRecord* record = nullptr;
    if (Status status = NextKept(reader, &item, &record); !status.ok()) return status;
    if (item == BaseItem::kEnd) break;
    position = reader.position;
    if (item == BaseItem::kIncomplete) {
      incomplete(reader.file.size - reader.file.position);
      break;
    }
    JudgeKept(*record, &text, judge, found);
  }
  if (!report.ok()) return report.status;
  return CloseBase(reader);
}

// The names a pack would find left over: those of an interrupted
// replacement (or of one under way: the check takes no lock) in the message
// directory, and working files in the working directory.
std::vector<std::string> LeftoverNames(const PairFile& base, const PairFile& text) {
  std::vector<std::string> lines;
  if (!base.error && !text.error) {
    Leftovers found = FindLeftovers(base, text);
    const RecoveryPlan plan = found.journal ? PlanRecovery(base, text) : RecoveryPlan();
    if (plan.action == RecoveryAction::kRefuse) {
      // What recovery refuses, it says so at its own location, as the pack will.
      const Status& refusal = plan.refusal;
      std::string why = refusal.reason.empty() ? HostErrorText(refusal.host_result) : refusal.reason;
      char location[16];
      std::snprintf(location, sizeof location, "%04X:%04X", refusal.location >> 16, refusal.location & 0xFFFF);
      lines.push_back(refusal.path + ": " + why + ": the next pack ends with code 5 at " + location +
                      " and changes nothing");
    } else if (found.journal) {
      const char* kInterrupted = ": left by an interrupted replacement: the next pack puts the pair right first";
      lines.push_back(base.journal + kInterrupted);
      if (found.base_staged) lines.push_back(base.staged + kInterrupted);
      if (found.base_backup) lines.push_back(base.backup + kInterrupted);
      if (found.text_staged) lines.push_back(text.staged + kInterrupted);
      if (found.text_backup) lines.push_back(text.backup + kInterrupted);
    } else {
      // Hidden names no replacement recorded, in any letter case: a pack
      // leaves them alone, and will not start while one takes its own names.
      for (const PairFile* file : {&base, &text}) {
        std::vector<std::string> entries;
        (void)host().ListDirectory(file->dir, &entries);  // an unreadable directory: nothing listed
        for (const std::string* own : {&file->staged, &file->backup, &file->journal}) {
          if (own == &text.journal) continue;  // the record lies beside the base only
          const std::string wanted = LastPathComponent(*own);
          for (const std::string& entry : entries) {
            if (!MatchesDosPattern(wanted, entry)) continue;
            lines.push_back(file->dir + "/" + entry +
                            (entry == wanted ? ": not made by a pack, and in the way of one: the next pack ends "
                                               "with code 5 at 0002:001C until it is moved away"
                                             : ": not made by a pack: a pack leaves it alone"));
          }
        }
      }
    }
  }
  for (const char* work : {kNewBaseName, kNewTextName}) {
    HostPath path = ResolveDosName(work);
    FileInfo info;
    if (path.error || host().LinkStat(path.path, &info) != 0) continue;
    // By the rule the pack creates its working files with.
    if (CreateRefuses(info)) {
      lines.push_back(path.path + ": left by an earlier pack and read-only: the next pack ends with code 5 "
                      "when it creates it");
    } else if (const uid_t user = host().CurrentUser().uid; info.owner != user && !info.symlink) {
      // A root run killed before its working files got their owner leaves them root's.
      FileInfo dir;
      const bool removable = host().Stat(path.dir, &dir) == 0 && host().Access(path.dir, W_OK | X_OK) == 0 &&
                             !((dir.mode & S_ISVTX) && dir.owner != user);
      lines.push_back(path.path + ": a working file of uid " + std::to_string(info.owner) + " left by an earlier pack" +
                      (removable ? ": the next pack removes it and makes its own"
                                 : ", which this user may not remove: the next pack ends with code 5 when it creates it"));
    } else {
      lines.push_back(path.path + ": a working file left by an earlier pack: the next pack replaces it");
    }
  }
  return lines;
}

// What would stop a pack at the replacement of the pair, with what it does
// to the pack.
std::vector<std::string> PreflightLines(const PairFile& base, const PairFile& text, long long new_base_bytes,
                                        long long new_text_bytes) {
  std::vector<std::string> lines;
  if (base.error || text.error) return lines;
  PreflightInput input = PreflightInputFor(base, text, kNewBaseName, kNewTextName);
  input.base.new_size = new_base_bytes;
  input.text.new_size = new_text_bytes;
  for (const PreflightProblem& p : FindPreflightProblems(input)) {
    const char* outcome = p.kind == PreflightKind::kFreeSpace
                              ? ": a pack would run out of room (code 101), the old pair kept"
                              : ": a pack would stop with code 5 before it changes anything";
    lines.push_back(p.path + ": " + p.reason + outcome);
  }
  return lines;
}

// What the check finds on the board, before it reports any of it.
struct BoardScan {
  BoardNames names;
  PairFile base_pair, text_pair;
  std::vector<std::string> leftovers;
  MissingFile missing;
  BaseFacts base;
  TextFacts text;
  long long packed_base_bytes = 0, packed_text_bytes = 0;
  long long backup_bytes[2] = {-1, -1};  // the .BAK pair's base and text; -1: none
  std::vector<std::string> preflight;
};

// The pair, read as a pack reads it: the base, then the text once.
Status ScanPair(const BoardNames& names, BaseFacts& base, TextFacts& text) {
  if (Status status = ScanBase(names.base, base); !status.ok()) return status;
  if (Status status = ScanTextFacts(names, base, text); !status.ok()) return status;
  base.problems[kPastText] = PastText(base, text);
  return OkStatus();
}

long long PackedBaseBytes(const BaseFacts& base) { return base.kept * kMsgRecordSize; }
// Lines past the end of the text are copied as empty lines.
long long PackedTextBytes(const BaseFacts& base, const TextFacts& text) {
  return text.copied_bytes + (base.packed_lines - text.copied_lines) * kLineEndBytes;
}

// Everything the report tells, changing nothing. With a file of the pair
// missing it stops at the leftovers.
Status ScanBoard(BoardScan& scan) {
  // Looked for first, as a pack puts them right before it looks for the pair.
  scan.base_pair = FindPairFile(scan.names.base);
  scan.text_pair = FindPairFile(scan.names.text);
  scan.leftovers = LeftoverNames(scan.base_pair, scan.text_pair);
  scan.missing = FindMissingFile(scan.names);
  if (scan.missing.status != 0) return OkStatus();
  if (Status status = ScanPair(scan.names, scan.base, scan.text); !status.ok()) return status;
  scan.packed_base_bytes = PackedBaseBytes(scan.base);
  scan.packed_text_bytes = PackedTextBytes(scan.base, scan.text);
  // The pair --backup keeps and --undo puts back, when it is there.
  int n = 0;
  for (auto [file, name] : {std::pair{&scan.base_pair, kBaseBackupName}, std::pair{&scan.text_pair, kTextBackupName}}) {
    FileInfo kept;
    if (!file->error && host().LinkStat(NameBeside(*file, name), &kept) == 0 && kept.regular) {
      scan.backup_bytes[n] = kept.size;
    }
    ++n;
  }
  scan.preflight = PreflightLines(scan.base_pair, scan.text_pair, scan.packed_base_bytes, scan.packed_text_bytes);
  return OkStatus();
}

// A file of the pair missing: the pack's line, or, where an interrupted
// replacement left names that the next pack puts right first, those.
int ReportMissing(Report& report, const BoardScan& scan) {
  const std::string& missing = scan.missing.name;
  if (scan.leftovers.empty()) {
    Say(report, ShownName(MissingFileLine(scan.missing)));
    ExplainMissing(scan.missing);
    return scan.missing.status;
  }
  // A pack would first put right what the replacement left, which may
  // bring the missing file back.
  for (const std::string& line : scan.leftovers) Say(report, line);
  const bool recorded = !scan.base_pair.error && !scan.text_pair.error &&
                        FindLeftovers(scan.base_pair, scan.text_pair).journal &&
                        PlanRecovery(scan.base_pair, scan.text_pair).action != RecoveryAction::kRefuse;
  Say(report, ShownName(missing) + (recorded ? ": not found until the next pack puts the pair right"
                                  : ": not found, and a pack ends with code 5 while names it makes are taken"));
  return 3;
}

// The report of what the scan found; `*exit_status` 0 without a problem, 3
// with one. A failing write, or a read of the base again, gives its status.
Status ReportBoard(Report& report, BoardScan& scan, bool list_all, int* exit_status) {
  if (scan.missing.status != 0) {
    *exit_status = ReportMissing(report, scan);
    return report.status;
  }
  const BaseFacts& base = scan.base;
  const TextFacts& text = scan.text;
  SayFigure(report, "records", base.records);
  SayFigure(report, "deleted", base.deleted);
  SayFigure(report, "kept", base.kept);
  SayFigure(report, "base bytes", base.bytes);
  SayFigure(report, "text lines", text.lines);
  SayFigure(report, "text bytes", text.bytes);
  SayFigure(report, "lines reached", text.reached);
  SayFigure(report, "orphan lines", text.lines - text.reached);
  SayFigure(report, "shared lines", text.shared);
  SayFigure(report, "base bytes after a pack", scan.packed_base_bytes);
  SayFigure(report, "text lines after a pack", base.packed_lines);
  SayFigure(report, "text bytes after a pack", scan.packed_text_bytes);
  SayFigure(report, "bytes a pack frees", base.bytes + text.bytes - scan.packed_base_bytes - scan.packed_text_bytes);
  for (auto [bytes, figure] : {std::pair{scan.backup_bytes[0], "backup base bytes"},
                               std::pair{scan.backup_bytes[1], "backup text bytes"}}) {
    if (bytes >= 0) {
      SayFigure(report, figure, bytes);
    } else {
      Say(report, std::string(figure) + ": none");
    }
  }

  long long problems = 0;
  for (long long n : base.problems) problems += n;
  if (Status status = ReportRecordProblems(report, scan.names.base, scan.base, text, list_all); !status.ok()) {
    return status;
  }
  if (text.damage.step == DamageStep::kDamaged) {
    ++problems;
    Say(report, ShownName(scan.names.text) + ": a pack stops with code " + std::to_string(text.damage.code) +
                    " before it changes anything: " + text.damage.words);
  }
  // Linux line ends that damage the text are told above; stray LFs here.
  if (text.bare_line_feeds > 0 && !(text.damage.step == DamageStep::kDamaged && LinuxLineEnds(text.damage.scan))) {
    ++problems;
    std::string line = ShownName(scan.names.text) + ": ";
    PutCount(line, text.bare_line_feeds, "bare line feed");
    Put(line, " (an LF with no CR before it): with LF-only line ends every text reads as one line");
    Say(report, line);
  }
  for (const std::string& line : scan.leftovers) Say(report, line);
  problems += static_cast<long long>(scan.leftovers.size());
  for (const std::string& line : scan.preflight) Say(report, line);
  problems += static_cast<long long>(scan.preflight.size());
  *exit_status = problems > 0 ? 3 : 0;
  return report.status;
}

CheckResult Ended(Report& report, int status) {
  CloseText(report.out);
  if (report.ok()) report.status = Checked(CheckStep::kReport);
  return {.status = status, .failure = report.status, .no_configuration = false};
}

CheckResult Failed(Report& report, Status failure) {
  report.out.out_len = 0;  // a report cut short is not written
  CloseText(report.out);
  return {.status = failure.code, .failure = std::move(failure), .no_configuration = false};
}

}  // namespace

Status ForecastPack(const BoardNames& names, PackForecast* forecast) {
  BaseFacts base;
  TextFacts text;
  if (Status status = ScanPair(names, base, text); !status.ok()) return status;
  forecast->before = base.bytes + text.bytes;
  forecast->after = PackedBaseBytes(base) + PackedTextBytes(base, text);
  return OkStatus();
}

CheckResult CheckMessageBase(bool list_all) {
  Report report;
  OpenTextWrite(report.out, "");
  SetTextBuffer(report.out, kReportBlock);
  // Without CONFIG.QVL the check ends as a pack does, without its log line.
  if (!FileExists("CONFIG.QVL")) {
    ExplainMissingConfiguration();
    CloseText(report.out);
    return {.status = 2, .failure = {}, .no_configuration = true};
  }
  LoadConfiguration();
  if (Status status = Checked(CheckStep::kConfiguration); !status.ok()) return Failed(report, status);
  BoardScan scan;
  scan.names = ConfiguredBoardNames();
  if (Status status = RefuseAThirdUsersDirectory(scan.names, {}); !status.ok()) return Failed(report, status);
  if (Status status = ScanBoard(scan); !status.ok()) return Failed(report, status);
  int exit_status = 0;
  if (Status status = ReportBoard(report, scan, list_all, &exit_status); !status.ok()) return Failed(report, status);
  return Ended(report, exit_status);
}
