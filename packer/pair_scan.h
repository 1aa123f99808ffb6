#pragma once
// The pair read as a pack reads it, changing nothing: the base in file
// order (the deleted records passed over in runs), then the text once, in
// the read the pack's look for damage makes. What the check reports and
// what --if-frees forecasts both come from it, and the judge of a kept
// record says, for the scan and for the report alike, what a pack would
// make of it. A failing read gives its status at the check's location, its
// reason pending.

#include <cstdint>
#include <cstring>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_file.h"
#include "common/status.h"
#include "packer/board.h"
#include "packer/msg_record.h"
#include "packer/packer_steps.h"
#include "packer/text_damage.h"

inline constexpr long kBreakEvery = 4096;     // records or lines between two looks for a break
inline constexpr int kLineEndBytes = 2;       // the CR LF a pack writes after every line
// Two bytes after each 16-bit count that a wider format would use.
inline constexpr int kAfterStartLine = msg_field::kStartLine + 2;
inline constexpr int kAfterLineCount = msg_field::kLineCount + 2;

// The check's checked step: the code the file layer left pending, if any,
// at `step`. Its reason stays pending beside it for the fatal report.
Status Checked(CheckStep step);

// A kept record as the report judges it: its position (from 1) and the
// bytes from StartLine to the end of the record (StartLine, LineCount and
// the bytes after each).
inline constexpr int kJudgedFrom = msg_field::kStartLine;
struct KeptRecord {
  long long position;
  uint8_t judged[kMsgRecordSize - kJudgedFrom];
};
inline constexpr size_t kMaxKeptRemembered = (1 << 20) / sizeof(KeptRecord);  // about 1 MiB

// The kinds of record problem. Of each kind the report lists the first
// kShownPerKind and sums up the rest in one line, unless it lists all.
enum RecordProblem { kStopsPack, kNegativeCount, kPastText, kWideFields, kIncomplete, kRecordProblems };
inline constexpr long long kShownPerKind = 20;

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

Status OpenBase(BaseReader& reader, const std::string& name);
// The next kept record into `*record`, or an incomplete last record, or the
// end. A failing read gives its status.
Status NextKept(BaseReader& reader, BaseItem* item, const MsgRecord** record);
Status CloseBase(BaseReader& reader);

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
inline void PutOne(std::string& line, std::string_view text) { line += text; }

inline void PutOne(std::string& line, long long number) {
  char digits[24];
  line.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

template <typename... Pieces>
void Put(std::string& line, const Pieces&... pieces) {
  (PutOne(line, pieces), ...);
}

// "1 line", "2 lines".
inline void PutCount(std::string& line, long long n, std::string_view thing) { Put(line, n, " ", thing, n == 1 ? "" : "s"); }

inline void PutTextEnd(std::string& line, const TextFacts& text) {
  Put(line, text.ctrl_z ? "the Ctrl-Z of MSG.TXT (after " : "the end of MSG.TXT (");
  PutCount(line, text.lines, "line");
  Put(line, ")");
}

template <typename Found>
void JudgeKept(const MsgRecord& record, const TextFacts* text, Judge& judge, Found&& found) {
  const long long start = MsgStartLine(record);
  const long long count = MsgLineCount(record);
  // The pack stops at the first one; the records after it it never reaches.
  if (!judge.stop_found && !StartLineFits(judge.lines_written)) {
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

inline void DescribeIncomplete(std::string& line, long long left) {
  Put(line, "incomplete, ", left, " of ", kMsgRecordSize, " bytes: a pack ends with code 100 there");
}

// The pair, read as a pack reads it: the base, then the text once.
Status ScanPair(const BoardNames& names, BaseFacts& base, TextFacts& text);

inline long long PackedBaseBytes(const BaseFacts& base) { return base.kept * kMsgRecordSize; }
// Lines past the end of the text are copied as empty lines.
inline long long PackedTextBytes(const BaseFacts& base, const TextFacts& text) {
  return text.copied_bytes + (base.packed_lines - text.copied_lines) * kLineEndBytes;
}

// What a pack of the pair would make, from the scan (no line copied,
// nothing written): the bytes of the pair before and after. A read that
// fails gives its status at the check's location, its reason pending.
struct PackForecast {
  long long before = 0, after = 0;
};
Status ForecastPack(const BoardNames& names, PackForecast* forecast);
