#include "packer/check_base.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/errorlevel.h"
#include "common/file_ops.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"
#include "common/process.h"
#include "common/record_file.h"
#include "common/text_file.h"
#include "packer/msg_record.h"
#include "packer/packer_steps.h"
#include "packer/pair_names.h"
#include "packer/preflight.h"
#include "packer/recovery.h"
#include "packer/text_damage.h"

namespace {

constexpr int kReportBlock = 65536;
constexpr long kBreakEvery = 4096;     // records or lines between two looks for a break
constexpr int kLineEndBytes = 2;       // the CR LF a pack writes after every line
// Two bytes after each 16-bit count that a wider format would use.
constexpr int kAfterStartLine = msg_field::kStartLine + 2;
constexpr int kAfterLineCount = msg_field::kLineCount + 2;

// A break takes effect at a console write, and the check makes none of its
// own: it gives a pending break an empty one.
void TakeBreak() {
  if (PendingBreak() != BreakKind::kNone) ConsoleWrite({});
}

void Check(CheckStep step) {
  CheckIo(CheckLocation(step));
}

// The report, on standard output.
TextFile report;

// `line` ends with its LF.
void SayLine(std::string_view line) {
  WriteText(report, line);
  Check(CheckStep::kReport);
}

void Say(std::string_view line) {
  WriteText(report, line);
  SayLine("\n");
}

void SayFigure(const char* name, long long value) { Say(std::string(name) + ": " + std::to_string(value)); }

[[noreturn]] void Finish(int status) {
  CloseText(report);
  Check(CheckStep::kReport);
  ExitProgram(status);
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
  long long furthest = 0;  // the end of the furthest text a kept message has
  // Records with each kind of problem. The first pass counts all but
  // kPastText, which needs the text: ends[n] kept messages end at line n
  // (as far as the furthest text), and those ending past it have it.
  long long problems[kRecordProblems] = {};
  // reach[n] - reach[n - 1]: how many more kept messages reach line n than
  // line n - 1; as far as the furthest text.
  std::vector<long long> reach;
  std::vector<long long> ends;
  // What the report needs of each kept record, remembered by the first pass
  // while it fits in kMaxKeptRemembered, so that the report need not read a
  // big base, most of it deleted, a second time.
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

// The LFs in a piece of a line: each one stands alone, since an LF after a
// CR ends the line.
long long CountLineFeeds(std::string_view piece) {
  long long n = 0;
  for (const char* at = piece.data(), *end = at + piece.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr; ++at) {
    ++n;
  }
  return n;
}

// Reads the text once; only the lines kept messages reach are looked into.
void ReadText(const std::string& name, const BaseFacts& base, TextFacts& facts) {
  TextFile text;
  OpenTextRead(text, name);
  FileInfo info;
  if (PendingIoError() == 0) {
    FailedHostCall(host().Stat(ResolveDosName(name).path, &info), HostStep::kOpen);
  }
  Check(CheckStep::kOpenText);
  facts.bytes = info.size;
  long long line_bytes = 0, line_feeds = 0;
  // A reached line is looked into where it lies in the read buffer.
  const std::function<void(std::string_view)> look = [&](std::string_view piece) {
    line_bytes += static_cast<long long>(piece.size());
    line_feeds += CountLineFeeds(piece);
  };
  long long reaching = 0;  // kept messages that reach the line
  // Every line takes at least one byte (a character or its CR): a read that
  // takes none is at the end of the data or at a Ctrl-Z.
  for (long long at = TextPosition(text);;) {
    const auto n = static_cast<size_t>(facts.lines);
    if (n < base.reach.size()) reaching += base.reach[n];
    if (reaching > 0) {
      line_bytes = line_feeds = 0;
      ReadLinePieces(text, look);
    } else {
      SkipLine(text);
    }
    Check(CheckStep::kReadLine);
    const long long next = TextPosition(text);
    if (next == at) break;
    at = next;
    if (reaching > 0) {
      ++facts.reached;
      if (reaching > 1) ++facts.shared;
      facts.bare_line_feeds += line_feeds;
      facts.copied_lines += reaching;
      facts.copied_bytes += reaching * (line_bytes + kLineEndBytes);
    }
    if (++facts.lines % kBreakEvery == 0) TakeBreak();
  }
  facts.ctrl_z = TextPosition(text) < facts.bytes;
  CloseText(text);
  Check(CheckStep::kClose);
}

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

// Kept messages whose lines run past the end of the text.
long long PastText(const BaseFacts& base, const TextFacts& text) {
  long long past = 0;
  for (size_t n = static_cast<size_t>(text.lines) + 1; n < base.ends.size(); ++n) past += base.ends[n];
  return past;
}

// One pass over the base. Without `text`, the first pass: it learns which
// lines the kept messages reach and counts the problems the text has no part
// in. With it, after the figures: it reports the problems, one line each (of
// each kind the first kShownPerKind and then a line for the rest, unless
// `list_all`), from the kept records the first pass remembered when it could
// keep them all, else from the base read again.
void ExamineBase(const std::string& name, const TextFacts* text, bool list_all, BaseFacts& facts) {
  const bool replay = text && facts.all_kept_remembered;
  long long totals[kRecordProblems];
  std::copy(std::begin(facts.problems), std::end(facts.problems), totals);
  // Lines yet to come before the report may stop reading.
  long long to_show = 0;
  for (long long total : totals) to_show += list_all ? total : std::min(total, kShownPerKind);
  std::vector<KeptRecord> remembered;
  long long incomplete_bytes = facts.incomplete_bytes;
  long long records = facts.records;
  RecordFile base;
  if (replay) {
    remembered.swap(facts.kept_records);
  } else {
    OpenRecordFileForReading(base, name, kMsgRecordSize);
    Check(CheckStep::kOpenBase);
    SetRecordBuffer(base, kMsgRecordsPerBlock);
    Check(CheckStep::kOpenBase);
  }

  facts = BaseFacts();
  facts.bytes = base.size;
  long long position = 0;
  std::string line;
  auto problem = [&](RecordProblem kind, auto&& describe) {
    const long long n = ++facts.problems[kind];
    if (!text || (!list_all && n > kShownPerKind)) return;
    line.clear();
    Put(line, "record ", position, ": ");
    describe(line);
    line += '\n';
    if (!list_all && n == kShownPerKind && totals[kind] > n) {
      const long long more = totals[kind] - n;
      Put(line, "... and ", GroupedNumber(more), " more record", more == 1 ? "" : "s", " with the same problem\n");
    }
    SayLine(line);
    --to_show;
  };
  long long lines_written = 0;
  bool stop_found = false;
  MsgRecord scratch;
  size_t next_remembered = 0;
  for (;;) {
    if (text && to_show <= 0) break;  // nothing more to show
    const MsgRecord* next = nullptr;
    long long left = 0;
    if (replay) {
      if (next_remembered == remembered.size()) {
        if (incomplete_bytes == 0) break;
        position = records + 1;
        left = incomplete_bytes;
      } else {
        const KeptRecord& kept = remembered[next_remembered++];
        position = kept.position;
        std::memcpy(scratch.bytes + kJudgedFrom, kept.judged, sizeof kept.judged);
        scratch.bytes[msg_field::kDeleted] = 0;
        next = &scratch;
      }
    } else {
      // Deleted records in a row in the read buffer, most of a big base:
      // counted in one pass, with one look for a break.
      if (const long long run = NextRecordsWhere(base, msg_field::kDeleted, true, kMsgRecordsPerBlock).count) {
        position += run;
        facts.records += run;
        facts.deleted += run;
        TakeBreak();
        continue;
      }
      if (EndOfRecords(base)) break;
      ++position;
      left = base.size - base.position;
      if (left >= kMsgRecordSize) next = &NextMsgRecord(base, scratch, CheckLocation(CheckStep::kReadRecord));
    }
    if (!next) {
      facts.incomplete_bytes = left;
      problem(kIncomplete, [&](std::string& l) {
        Put(l, "incomplete, ", left, " of ", kMsgRecordSize, " bytes: a pack ends with code 100 there");
      });
      break;
    }
    const MsgRecord& record = *next;
    ++facts.records;
    if (position % kBreakEvery == 0) TakeBreak();
    if (MsgDeleted(record)) {
      ++facts.deleted;
      continue;
    }
    if (!text) {
      if (facts.kept_records.size() < kMaxKeptRemembered) {
        KeptRecord kept{position, {}};
        std::memcpy(kept.judged, record.bytes + kJudgedFrom, sizeof kept.judged);
        facts.kept_records.push_back(kept);
      } else {
        facts.all_kept_remembered = false;
      }
    }
    ++facts.kept;
    const long long start = MsgStartLine(record);
    const long long count = MsgLineCount(record);

    // The pack stops at the first one; the records after it it never reaches.
    if (!stop_found && lines_written > kMaxStartLine) {
      stop_found = true;
      problem(kStopsPack, [&](std::string& l) {
        Put(l, "a pack would have to write StartLine ", lines_written, ", past ", kMaxStartLine,
            ": it stops here with code 201");
      });
    }
    if (count < 0) {
      problem(kNegativeCount,
              [&](std::string& l) { Put(l, "LineCount ", count, " is negative: a pack copies none of its lines"); });
    } else if (count > 0) {
      const long long end = start + count;  // at most 65535 + 32767
      facts.packed_lines += count;
      lines_written += count;
      if (!text) {
        if (static_cast<size_t>(end) >= facts.reach.size()) {
          facts.reach.resize(static_cast<size_t>(end) + 1);
          facts.ends.resize(static_cast<size_t>(end) + 1);
        }
        ++facts.reach[static_cast<size_t>(start)];
        --facts.reach[static_cast<size_t>(end)];
        ++facts.ends[static_cast<size_t>(end)];
        facts.furthest = std::max(facts.furthest, end);
      } else if (end > text->lines) {
        problem(kPastText, [&](std::string& l) {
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
      problem(kWideFields, [&](std::string& l) {
        Put(l, "bytes ", wide_start ? "145-146 after StartLine" : "", wide_start && wide_count ? " and " : "",
            wide_count ? "149-150 after LineCount" : "",
            " are not zero: the base may use wider fields, which a pack does not carry");
      });
    }
  }
  if (replay) return;
  CloseRecordFile(base);
  Check(CheckStep::kClose);
}

// The names a pack would find left over: those of an interrupted
// replacement (or of one under way: the check takes no lock) in the message
// directory, and working files in the working directory.
std::vector<std::string> LeftoverNames(const PairFile& base, const PairFile& text) {
  std::vector<std::string> lines;
  if (!base.error && !text.error) {
    Leftovers found = FindLeftovers(base, text);
    if (found.journal) {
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
          if (file == &text && own == &text.journal) continue;
          const std::string wanted = LastPathComponent(*own);
          for (const std::string& entry : entries) {
            if (!MatchesDosPattern(wanted, entry)) continue;
            lines.push_back(file->dir + "/" + entry +
                            (entry == wanted ? ": not made by a pack, and in the way of one: the next pack ends "
                                               "with code 5 until it is moved away"
                                             : ": not made by a pack: a pack leaves it alone"));
          }
        }
      }
    }
  }
  for (const char* work : {"TMP1.TMP", "TMP2.TMP"}) {
    HostPath path = ResolveDosName(work);
    FileInfo info;
    if (path.error || host().LinkStat(path.path, &info) != 0) continue;
    // By the rule the pack creates its working files with.
    if (CreateRefuses(info)) {
      lines.push_back(path.path + ": left by an earlier pack and read-only: the next pack ends with code 5 "
                      "when it creates it");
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
  PreflightInput input = PreflightInputFor(base, text, "TMP1.TMP", "TMP2.TMP");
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

}  // namespace

PackForecast ForecastPack(const std::string& base_name, const std::string& text_name) {
  BaseFacts base;
  ExamineBase(base_name, nullptr, false, base);
  TextFacts text;
  ReadText(text_name, base, text);
  PackForecast forecast;
  forecast.before = base.bytes + text.bytes;
  forecast.after = base.kept * kMsgRecordSize + text.copied_bytes + (base.packed_lines - text.copied_lines) * kLineEndBytes;
  forecast.deleted = base.deleted;
  return forecast;
}

void CheckMessageBase(bool list_all) {
  OpenTextWrite(report, "");
  SetTextBuffer(report, kReportBlock);
  // Without CONFIG.QVL the check ends as a pack does, without its log line.
  if (!FileExists("CONFIG.QVL")) ErrorlevelExit(2);
  LoadConfiguration();
  Check(CheckStep::kConfiguration);
  const std::string dir(RecordText(ConfigRecord, config_field::kMessageDir, config_field::kMessageDirSize));
  const std::string base_name = dir + "\\MSGBASE.QVL";
  const std::string text_name = dir + "\\MSG.TXT";

  // Looked for first, as a pack puts them right before it looks for the pair.
  const PairFile base_pair = FindPairFile(base_name);
  const PairFile text_pair = FindPairFile(text_name);
  const std::vector<std::string> leftovers = LeftoverNames(base_pair, text_pair);
  const bool base_found = FileExists(base_name);
  const bool text_found = FileExists(text_name);
  if (!base_found || !text_found) {
    const std::string& missing = base_found ? text_name : base_name;
    if (leftovers.empty()) {
      Say("NO SE ENCUENTRA " + missing + "!");
      Finish(base_found ? 2 : 1);
    }
    // A pack would first put right what the replacement left, which may
    // bring the missing file back.
    for (const std::string& line : leftovers) Say(line);
    bool recorded = !base_pair.error && !text_pair.error && FindLeftovers(base_pair, text_pair).journal;
    Say(missing + (recorded ? ": not found until the next pack puts the pair right"
                            : ": not found, and a pack ends with code 5 while names it makes are taken"));
    Finish(3);
  }

  BaseFacts base;
  ExamineBase(base_name, nullptr, list_all, base);
  TextFacts text;
  ReadText(text_name, base, text);
  base.problems[kPastText] = PastText(base, text);
  text.damage = FindTextDamage(base_name, text_name);
  if (text.damage.code != 0 && text.damage.step != DamageStep::kDamaged) {
    SetIoError(text.damage.code);
    Check(DamageCheckStep(text.damage.step));
  }
  const long long packed_base_bytes = base.kept * kMsgRecordSize;
  // Lines past the end of the text are copied as empty lines.
  const long long packed_text_bytes = text.copied_bytes + (base.packed_lines - text.copied_lines) * kLineEndBytes;
  SayFigure("records", base.records);
  SayFigure("deleted", base.deleted);
  SayFigure("kept", base.kept);
  SayFigure("base bytes", base.bytes);
  SayFigure("text lines", text.lines);
  SayFigure("text bytes", text.bytes);
  SayFigure("lines reached", text.reached);
  SayFigure("orphan lines", text.lines - text.reached);
  SayFigure("shared lines", text.shared);
  SayFigure("base bytes after a pack", packed_base_bytes);
  SayFigure("text lines after a pack", base.packed_lines);
  SayFigure("text bytes after a pack", packed_text_bytes);
  SayFigure("bytes a pack frees", base.bytes + text.bytes - packed_base_bytes - packed_text_bytes);
  // The pair --backup keeps and --undo puts back, when it is there.
  for (auto [file, name, figure] : {std::tuple{&base_pair, "MSGBASE.BAK", "backup base bytes"},
                                    std::tuple{&text_pair, "MSG.BAK", "backup text bytes"}}) {
    FileInfo kept;
    bool there = !file->error && host().LinkStat(NameBeside(*file, name), &kept) == 0 && kept.regular;
    if (there) {
      SayFigure(figure, kept.size);
    } else {
      Say(std::string(figure) + ": none");
    }
  }

  long long problems = 0;
  for (long long n : base.problems) problems += n;
  if (problems > 0) ExamineBase(base_name, &text, list_all, base);
  if (text.damage.step == DamageStep::kDamaged) {
    ++problems;
    Say(text_name + ": a pack stops with code " + std::to_string(text.damage.code) +
        " before it changes anything: " + text.damage.words);
  }
  // Linux line ends that damage the text are told above; stray LFs here.
  if (text.bare_line_feeds > 0 && !(text.damage.step == DamageStep::kDamaged && LinuxLineEnds(text.damage.scan))) {
    ++problems;
    std::string line = text_name + ": ";
    PutCount(line, text.bare_line_feeds, "bare line feed");
    Put(line, " (an LF with no CR before it): with LF-only line ends every text reads as one line");
    Say(line);
  }
  for (const std::string& line : leftovers) Say(line);
  problems += static_cast<long long>(leftovers.size());
  const std::vector<std::string> preflight = PreflightLines(base_pair, text_pair, packed_base_bytes, packed_text_bytes);
  for (const std::string& line : preflight) Say(line);
  problems += static_cast<long long>(preflight.size());
  Finish(problems > 0 ? 3 : 0);
}
