#include "packer/pair_scan.h"

#include <cstring>
#include <string>

#include "common/console.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/record_file.h"
#include "common/status.h"
#include "packer/board.h"
#include "packer/msg_record.h"
#include "packer/packer_steps.h"
#include "packer/text_damage.h"

// The check's checked step: the code the file layer left pending, if any,
// at `step`. Its reason stays pending beside it for the fatal report.
Status Checked(CheckStep step) { return PendingStatus(CheckLocation(step)); }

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

namespace {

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

}  // namespace

// The pair, read as a pack reads it: the base, then the text once.
Status ScanPair(const BoardNames& names, BaseFacts& base, TextFacts& text) {
  if (Status status = ScanBase(names.base, base); !status.ok()) return status;
  if (Status status = ScanTextFacts(names, base, text); !status.ok()) return status;
  base.problems[kPastText] = PastText(base, text);
  return OkStatus();
}

Status ForecastPack(const BoardNames& names, PackForecast* forecast) {
  BaseFacts base;
  TextFacts text;
  if (Status status = ScanPair(names, base, text); !status.ok()) return status;
  forecast->before = base.bytes + text.bytes;
  forecast->after = PackedBaseBytes(base) + PackedTextBytes(base, text);
  return OkStatus();
}
