#include "packer/text_damage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/open_file.h"
#include "common/text_file.h"
#include "packer/msg_record.h"
#include "packer/pair_names.h"
#include "packer/packer_steps.h"

namespace {

constexpr char kCtrlZ = '\x1a';
constexpr size_t kBaseBlock = static_cast<size_t>(kMsgRecordsPerBlock) * kMsgRecordSize;

// A file open for the look, closed however the look ends.
struct OpenedForLook {
  explicit OpenedForLook(std::string_view name) : file(OpenDosFile(name, OpenIntent::kRead)) {}
  ~OpenedForLook() {
    if (file.fd >= 0) (void)host().Close(file.fd);  // read only: nothing to lose
  }
  OpenedForLook(const OpenedForLook&) = delete;
  OpenedForLook& operator=(const OpenedForLook&) = delete;
  OpenedFile file;
};

const char* FirstNotCtrlZ(const char* from, const char* end) {
  while (from < end && *from == kCtrlZ) ++from;
  return from;
}

// The readable text's lines by the DOS rules and by the LF reading, from its
// CRs, bare LFs and last two bytes: a line that the data ends in counts, by
// the DOS rules when it is not ended by a CR (and an LF right after it), by
// the LF reading when by no CR or LF.
void CountLines(TextScan& scan, const LineScan& bytes) {
  const bool dos_open =
      bytes.readable > 0 && bytes.last != '\r' && !(bytes.last == '\n' && bytes.before_last == '\r');
  const bool lf_open = bytes.readable > 0 && bytes.last != '\r' && bytes.last != '\n';
  scan.dos_lines = bytes.crs + (dos_open ? 1 : 0);
  scan.lf_lines = bytes.crs + bytes.bare_line_feeds + (lf_open ? 1 : 0);
}

void AddLine(std::vector<TextScan::LineRun>& runs, long long n) {
  if (!runs.empty() && runs.back().end == n) {
    ++runs.back().end;
  } else {
    runs.push_back({n, n + 1});
  }
}

// A second read of the text from its start, a block at a time into
// `block`: each byte and its offset to `take`, until it returns false or
// the data ends. 0, or the code of a failing read.
template <typename Take>
int ReadEachByte(int fd, char* block, Take take) {
  for (long long at = 0;;) {
    long long got = ReadFullyAt(fd, block, kTextScanBlock, at);
    if (got < 0) return DosCodeOf(got, HostStep::kRead);
    if (got == 0) return 0;
    for (long long i = 0; i < got; ++i) {
      if (!take(block[i], at + i)) return 0;
    }
    at += got;
  }
}

// The second read, for Linux line ends: the lines of the LF reading, up to
// the first Ctrl-Z, from the DOS rules' last on that hold a byte.
int LinesPastDosEnd(int fd, char* block, TextScan& scan) {
  long long n = 0;
  bool has_text = false;
  bool line_feed_due = false;
  const int code = ReadEachByte(fd, block, [&](char c, long long) {
    if (c == kCtrlZ) return false;
    if (line_feed_due) {
      line_feed_due = false;
      if (c == '\n') return true;
    }
    if (c == '\r' || c == '\n') {
      if (has_text && n >= scan.dos_lines) AddLine(scan.past_dos_end, n);
      ++n;
      has_text = false;
      line_feed_due = c == '\r';
      return true;
    }
    has_text = true;
    return true;
  });
  if (code != 0) return code;
  if (has_text && n >= scan.dos_lines) AddLine(scan.past_dos_end, n);
  return 0;
}

// The second read, for a Ctrl-Z with text after it: the lines of the whole
// file as if every Ctrl-Z were taken out. A line ends at a CR and one LF
// right after it; a last line without a line end counts too. From the
// Ctrl-Z's line on, a line holds hidden text when it holds a byte but a
// Ctrl-Z, that line itself only past the Ctrl-Z.
int HiddenLines(int fd, char* block, TextScan& scan) {
  long long n = 0;            // the line under way
  bool open = false;          // it holds a byte but a Ctrl-Z
  bool has_text = false;      // a byte but a Ctrl-Z past the first Ctrl-Z
  bool line_feed_due = false;
  auto end_line = [&] {
    if (has_text) AddLine(scan.hidden, n);
    ++n;
    open = has_text = false;
  };
  scan.ctrl_z_line = -1;
  const int code = ReadEachByte(fd, block, [&](char c, long long offset) {
    if (c == kCtrlZ) {
      if (offset == scan.ctrl_z) {
        scan.ctrl_z_line = n;
        has_text = false;  // what comes before it is read
      }
      return true;
    }
    if (line_feed_due) {
      line_feed_due = false;
      if (c == '\n') return true;
    }
    if (c == '\r') {
      if (offset < scan.ctrl_z) scan.kept_before_ctrl_z.clear();
      end_line();
      line_feed_due = true;
      return true;
    }
    if (offset < scan.ctrl_z && scan.kept_before_ctrl_z.size() <= kKeptShown) scan.kept_before_ctrl_z += c;
    open = true;
    if (scan.ctrl_z_line >= 0) has_text = true;
    return true;
  });
  if (code != 0) return code;
  if (open) end_line();
  scan.lines = n;
  scan.first_hidden_line = scan.hidden.empty() ? scan.lines : scan.hidden.front().first;
  return 0;
}

// The pack's look learns the lines for the pass too, as far as a message
// can reach, when the file's identity can be asked for.
// The look's room goes to the pass as its buffer.
char* StartLooking(int fd, LookedText& looked, LineScan& bytes) {
  looked = LookedText();
  looked.room = TakeReadRoom(kTextScanBlock);
  if (host().FileStat(fd, &looked.read_as) != 0) return looked.room.get();
  looked.index = std::make_unique<TextIndex>();
  looked.index->starts.reserve(kMaxReachableLines);  // taken from memory only as it is filled
  bytes.index = looked.index.get();
  bytes.index_lines = kMaxReachableLines;
  return looked.room.get();
}

// The lines learnt are the file's when it is still as it was when the read
// began.
void FinishLooking(int fd, LookedText& looked) {
  FileInfo now;
  if (!looked.index) return;
  if (host().FileStat(fd, &now) != 0 || !SameContentAsRead(looked.read_as, now)) looked.index.reset();
}

void Put(std::string& words, long long number) { words += std::to_string(number); }

std::string LineFeeds(long long n) {
  return std::to_string(n) + (n == 1 ? " LF with no CR before it" : " LFs with no CR before them");
}

void PutRecord(std::string& words, long long record, const MsgRecord& kept) {
  words += "record ";
  Put(words, record);
  words += " (StartLine ";
  Put(words, MsgStartLine(kept));
  words += ", LineCount ";
  Put(words, MsgLineCount(kept));
  words += ")";
}

constexpr char kMends[] = "; a qvlmsgpack --repair mends this";

std::string DamageWords(const TextScan& scan, long long record, const MsgRecord& kept) {
  std::string words;
  if (ReachesLinesPastDosEnd(scan, MsgStartLine(kept), MsgLineCount(kept))) {
    words = "Linux line ends (" + LineFeeds(scan.bare_line_feeds) + ", ";
    Put(words, scan.line_feeds - scan.bare_line_feeds);
    words += " CR LF): the DOS line rules read ";
    Put(words, scan.dos_lines);
    words += scan.dos_lines == 1 ? " line" : " lines";
    words += " where it holds ";
    Put(words, scan.lf_lines);
    words += ", so ";
    PutRecord(words, record, kept);
    words += " and every kept message past those lines would be packed with empty lines, not its own";
    return words + kMends;
  }
  words = "the Ctrl-Z at offset ";
  Put(words, scan.ctrl_z);
  if (!scan.kept_before_ctrl_z.empty() &&
      FirstHiddenLineReached(scan, MsgStartLine(kept), MsgLineCount(kept)) == scan.ctrl_z_line) {
    words += " stands inside line ";
    Put(words, scan.ctrl_z_line);
    words += ", a line of ";
    PutRecord(words, record, kept);
    std::string shown = scan.kept_before_ctrl_z.substr(0, kKeptShown);
    words += ": a pack keeps \"" + EscapeControls(shown) + (scan.kept_before_ctrl_z.size() > kKeptShown ? "...": "") +
             "\" of that line, and the rest of it and every line after it would be packed as empty lines";
    return words + kMends;
  }
  words += " ends the readable text before lines of ";
  PutRecord(words, record, kept);
  words += ": a pack would give them, and every line after the Ctrl-Z, as empty lines";
  return words + kMends;
}

}  // namespace

bool LinuxLineEnds(const TextScan& scan) {
  return scan.bare_line_feeds > scan.line_feeds - scan.bare_line_feeds;
}

namespace {

// The first line of `runs` from `start_line` on, before `start_line` +
// `line_count`; -1 when there is none.
long long FirstLineIn(const std::vector<TextScan::LineRun>& runs, uint16_t start_line, int16_t line_count) {
  if (line_count <= 0) return -1;
  const long long end = start_line + line_count;
  // The first run that ends past the message's first line.
  auto run = std::upper_bound(runs.begin(), runs.end(), static_cast<long long>(start_line),
                              [](long long line, const TextScan::LineRun& r) { return line < r.end; });
  if (run == runs.end() || run->first >= end) return -1;
  return std::max(run->first, static_cast<long long>(start_line));
}

}  // namespace

bool ReachesLinesPastDosEnd(const TextScan& scan, uint16_t start_line, int16_t line_count) {
  return LinuxLineEnds(scan) && FirstLineIn(scan.past_dos_end, start_line, line_count) >= 0;
}


long long FirstHiddenLineReached(const TextScan& scan, uint16_t start_line, int16_t line_count) {
  return scan.text_after_ctrl_z ? FirstLineIn(scan.hidden, start_line, line_count) : -1;
}

long long LastHiddenLineReached(const TextScan& scan, uint16_t start_line, int16_t line_count) {
  if (FirstHiddenLineReached(scan, start_line, line_count) < 0) return -1;
  const long long end = start_line + line_count;
  // The last run that starts before the message's end.
  auto run = std::lower_bound(scan.hidden.begin(), scan.hidden.end(), end,
                              [](const TextScan::LineRun& r, long long line) { return r.first < line; });
  --run;
  return std::min(run->end, end) - 1;
}

bool ReachesHiddenLines(const TextScan& scan, uint16_t start_line, int16_t line_count) {
  return FirstHiddenLineReached(scan, start_line, line_count) >= 0;
}

bool DamagesMessage(const TextScan& scan, uint16_t start_line, int16_t line_count) {
  return ReachesLinesPastDosEnd(scan, start_line, line_count) || ReachesHiddenLines(scan, start_line, line_count);
}

int ScanText(std::string_view text_name, TextScan& scan, DamageStep& step, TextLines* lines,
             FailureReason* reason, LookedText* looked) {
  scan = TextScan();
  OpenedForLook text(text_name);
  if (text.file.error) {
    step = DamageStep::kOpenText;
    if (reason) *reason = text.file.reason;
    return text.file.error;
  }
  return ScanOpenText(text.file, scan, step, lines, reason, looked);
}

int ScanOpenText(const OpenedFile& text, TextScan& scan, DamageStep& step, TextLines* lines,
                 FailureReason* reason, LookedText* looked) {
  scan = TextScan();
  if (lines) {
    FileInfo info;
    if (int result = host().FileStat(text.fd, &info); result != 0) {
      step = DamageStep::kOpenText;
      if (reason) *reason = HostFailure(text.path, result);
      return DosCodeOf(result, HostStep::kOpen);
    }
    scan.bytes = info.size;
  }
  LineScan bytes;
  bytes.told = lines;
  ReadRoom own;
  char* block = nullptr;
  if (looked) {
    block = StartLooking(text.fd, *looked, bytes);
  } else {
    own = TakeReadRoom(kTextScanBlock);
    block = own.get();
  }
  long long at = 0;
  while (!scan.text_after_ctrl_z) {
    long long got = ReadFullyAt(text.fd, block, kTextScanBlock, at);
    if (got < 0) {
      step = DamageStep::kReadText;
      if (reason) *reason = HostFailure(text.path, got);
      if (looked) *looked = LookedText();  // the block is not read into again
      return DosCodeOf(got, HostStep::kRead);
    }
    if (got == 0) break;
    const char* from = block;
    const char* end = from + got;
    if (bytes.ctrl_z < 0) {
      ScanBytes(bytes, from, static_cast<size_t>(got));
      if (bytes.ctrl_z >= 0) from += bytes.ctrl_z - at + 1;
    }
    if (bytes.ctrl_z >= 0 && FirstNotCtrlZ(from, end) < end) scan.text_after_ctrl_z = true;
    at += got;
  }
  EndScan(bytes);
  if (looked) FinishLooking(text.fd, *looked);
  scan.line_feeds = bytes.line_feeds;
  scan.bare_line_feeds = bytes.bare_line_feeds;
  scan.ctrl_z = bytes.ctrl_z;
  CountLines(scan, bytes);
  if (LinuxLineEnds(scan)) {
    if (int code = LinesPastDosEnd(text.fd, block, scan)) {
      step = DamageStep::kReadText;
      return code;
    }
  }
  if (!scan.text_after_ctrl_z) return 0;
  if (int code = HiddenLines(text.fd, block, scan)) {
    step = DamageStep::kReadText;
    return code;
  }
  return 0;
}

TextDamage FindTextDamage(std::string_view base_name, std::string_view text_name, LookedText* looked) {
  TextDamage damage;
  damage.code = ScanText(text_name, damage.scan, damage.step, nullptr, nullptr, looked);
  if (damage.code == 0) FindDamagedRecord(base_name, damage);
  return damage;
}

TextDamage FindTextDamage(const OpenedFile& base, const OpenedFile& text) {
  TextDamage damage;
  damage.code = ScanOpenText(text, damage.scan, damage.step);
  if (damage.code == 0) FindDamagedRecordIn(base, damage);
  return damage;
}

void FindDamagedRecord(std::string_view base_name, TextDamage& damage) {
  if (!LinuxLineEnds(damage.scan) && !damage.scan.text_after_ctrl_z) return;
  OpenedForLook base(base_name);
  if (base.file.error) {
    damage.step = DamageStep::kOpenBase;
    damage.code = base.file.error;
    return;
  }
  FindDamagedRecordIn(base.file, damage);
}

void FindDamagedRecordIn(const OpenedFile& base, TextDamage& damage) {
  if (!LinuxLineEnds(damage.scan) && !damage.scan.text_after_ctrl_z) return;
  const auto block = std::make_unique_for_overwrite<char[]>(kBaseBlock);
  long long record = 0;
  for (long long at = 0;; at += static_cast<long long>(kBaseBlock)) {
    long long got = ReadFullyAt(base.fd, block.get(), kBaseBlock, at);
    if (got < 0) {
      damage.step = DamageStep::kReadBase;
      damage.code = DosCodeOf(got, HostStep::kRead);
      return;
    }
    // An incomplete last record is the pack's to report (code 100).
    for (long long offset = 0; offset + kMsgRecordSize <= got; offset += kMsgRecordSize) {
      ++record;
      if (block[static_cast<size_t>(offset) + msg_field::kDeleted] != 0) continue;
      MsgRecord kept;
      std::memcpy(kept.bytes, block.get() + offset, kMsgRecordSize);
      if (!DamagesMessage(damage.scan, MsgStartLine(kept), MsgLineCount(kept))) continue;
      damage.code = kDosInvalidData;
      damage.step = DamageStep::kDamaged;
      damage.record = record;
      damage.words = DamageWords(damage.scan, record, kept);
      return;
    }
    if (got < static_cast<long long>(kBaseBlock)) return;
  }
}

IoLocation PackDamageLocation(DamageStep step) {
  switch (step) {
    case DamageStep::kOpenText: return PackLocation(PackStep::kScanOpenText);
    case DamageStep::kReadText: return PackLocation(PackStep::kScanReadText);
    case DamageStep::kOpenBase: return PackLocation(PackStep::kScanOpenBase);
    case DamageStep::kReadBase: return PackLocation(PackStep::kScanReadBase);
    case DamageStep::kDamaged:
    case DamageStep::kNone: break;
  }
  return PackLocation(PackStep::kDamagedText);
}

Status DamageRefusal(const TextDamage& damage, const std::string& text_path) {
  if (damage.code == 0) return OkStatus();
  if (damage.step == DamageStep::kDamaged) {
    return FailedStatus(damage.code, PackDamageLocation(damage.step), text_path, 0,
                        damage.words + "; nothing was changed");
  }
  return FailedStatus(damage.code, PackDamageLocation(damage.step));
}

