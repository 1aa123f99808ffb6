#include "packer/text_damage.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/open_file.h"
#include "common/text_file.h"
#include "packer/msg_record.h"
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

void CountLineFeeds(TextScan& scan, const char* from, const char* end, char before) {
  for (const char* at = from; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!at) break;
    ++scan.line_feeds;
    if ((at == from ? before : at[-1]) != '\r') ++scan.bare_line_feeds;
  }
}

// The lines by the line rule of text files (StepLine) as the blocks of the
// text come: a line is what comes before a CR, the CR ends it and takes one
// LF right after it; an LF anywhere else is a character of the line.
struct LineSplit {
  long long n = 0;                  // lines ended so far
  long long bytes = 0;              // of the line under way
  long long line_feeds_in_line = 0;
  bool open = false;                // the line under way has taken a byte
  bool after_cr = false;            // the block before ended with a line's CR
  long long line_feeds = 0;         // all LFs in lines so far: none comes right after a CR
  long long line_ends_with_lf = 0;  // CRs that took an LF
};

long long LineFeedsIn(const char* from, const char* end) {
  long long n = 0;
  for (const char* at = from; (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at))));
       ++at) {
    ++n;
  }
  return n;
}

// `from` to `end` holds no Ctrl-Z: the caller stops the text at the first.
void SplitLines(LineSplit& split, const char* from, const char* end, TextLines& lines) {
  std::string_view rest(from, static_cast<size_t>(end - from));
  while (!rest.empty()) {
    const bool line_feed_due = split.after_cr;
    const LineStep step = StepLine(rest, split.after_cr);
    if (line_feed_due) {  // only the LF that may follow the CR of the block before
      split.line_ends_with_lf += static_cast<long long>(step.used);
      rest.remove_prefix(step.used);
      continue;
    }
    if (step.taken > 0) {
      const long long feeds = LineFeedsIn(rest.data(), rest.data() + step.taken);
      split.bytes += static_cast<long long>(step.taken);
      split.line_feeds_in_line += feeds;
      split.line_feeds += feeds;
      split.open = true;
    }
    if (!step.ended && !split.after_cr) break;  // no CR: the line goes on in the next block
    lines.Line(split.n++, split.bytes, split.line_feeds_in_line);
    split.bytes = split.line_feeds_in_line = 0;
    split.open = false;
    if (step.used == step.taken + 2) ++split.line_ends_with_lf;
    rest.remove_prefix(step.used);
  }
}

// At the end of the data or the Ctrl-Z: a last line without a line end.
void EndLines(LineSplit& split, TextLines& lines) {
  split.after_cr = false;
  if (!split.open) return;
  lines.Line(split.n++, split.bytes, split.line_feeds_in_line);
  split.open = false;
}

// The second read, for a Ctrl-Z with text after it: the lines before it and
// in the whole file, counted by their CRs, as if every Ctrl-Z were an
// ordinary character. A line ends at a CR and one LF right after it; a last
// line without a line end counts too.
int CountLines(int fd, char* block, TextScan& scan, char after_ctrl_z) {
  long long crs = 0, crs_before_ctrl_z = 0;
  long long last_cr = -1;
  bool line_feed_after_last_cr = false;
  long long text_end = 0;  // past the last byte but a Ctrl-Z
  for (long long at = 0;;) {
    long long got = ReadFullyAt(fd, block, kTextScanBlock, at);
    if (got < 0) return DosCodeOf(got, HostStep::kRead);
    if (got == 0) break;
    const char* end = block + got;
    if (last_cr == at - 1 && at > 0) line_feed_after_last_cr = block[0] == '\n';
    for (const char* cr = block; cr < end; ++cr) {
      cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<size_t>(end - cr)));
      if (!cr) break;
      last_cr = at + (cr - block);
      ++crs;
      if (last_cr < scan.ctrl_z) ++crs_before_ctrl_z;
      line_feed_after_last_cr = cr + 1 < end && cr[1] == '\n';
    }
    for (const char* last = end; last > block; --last) {
      if (last[-1] != kCtrlZ) {
        text_end = at + (last - block);
        break;
      }
    }
    at += got;
  }
  const long long line_end = last_cr < 0 ? 0 : last_cr + 1 + (line_feed_after_last_cr ? 1 : 0);
  scan.lines = crs + (line_end < text_end ? 1 : 0);
  // The Ctrl-Z cuts the line its CRs before it say; when nothing but a CR
  // follows it there, the first line it hides is the next one.
  scan.first_hidden_line = crs_before_ctrl_z + (after_ctrl_z == '\r' ? 1 : 0);
  return 0;
}

void Put(std::string& words, long long number) { words += std::to_string(number); }

std::string LineFeeds(long long n) {
  return std::to_string(n) + (n == 1 ? " LF with no CR before it" : " LFs with no CR before them");
}

std::string DamageWords(const TextScan& scan, long long record, const MsgRecord& kept) {
  std::string words;
  if (LinuxLineEnds(scan)) {
    words = "Linux line ends (" + LineFeeds(scan.bare_line_feeds) + ", ";
    Put(words, scan.line_feeds - scan.bare_line_feeds);
    words += " CR LF): by the DOS line rules record ";
    Put(words, record);
    words += " and every kept message after it would get wrong or empty lines; convert it with unix2dos";
    return words;
  }
  words = "the Ctrl-Z at offset ";
  Put(words, scan.ctrl_z);
  words += " ends the readable text before lines of record ";
  Put(words, record);
  words += " (StartLine ";
  Put(words, MsgStartLine(kept));
  words += ", LineCount ";
  Put(words, MsgLineCount(kept));
  words += "), which would be packed as empty lines; remove that byte (0x1A)";
  return words;
}

}  // namespace

bool LinuxLineEnds(const TextScan& scan) {
  return scan.bare_line_feeds > scan.line_feeds - scan.bare_line_feeds;
}

bool ReachesHiddenLines(const TextScan& scan, uint16_t start_line, int16_t line_count) {
  return scan.text_after_ctrl_z && line_count > 0 && start_line < scan.lines &&
         start_line + line_count > scan.first_hidden_line;
}

bool DamagesMessage(const TextScan& scan, uint16_t start_line, int16_t line_count) {
  return line_count > 0 && (LinuxLineEnds(scan) || ReachesHiddenLines(scan, start_line, line_count));
}

int ScanText(std::string_view text_name, TextScan& scan, DamageStep& step, TextLines* lines,
             FailureReason* reason) {
  scan = TextScan();
  OpenedForLook text(text_name);
  if (text.file.error) {
    step = DamageStep::kOpenText;
    if (reason) *reason = text.file.reason;
    return text.file.error;
  }
  return ScanOpenText(text.file, scan, step, lines, reason);
}

int ScanOpenText(const OpenedFile& text, TextScan& scan, DamageStep& step, TextLines* lines,
                 FailureReason* reason) {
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
  const auto block = std::make_unique_for_overwrite<char[]>(kTextScanBlock);
  LineSplit split;
  char before = 0;        // the byte before the block
  char after_ctrl_z = 0;  // the first byte after the Ctrl-Z that is no Ctrl-Z
  for (long long at = 0; !scan.text_after_ctrl_z;) {
    long long got = ReadFullyAt(text.fd, block.get(), kTextScanBlock, at);
    if (got < 0) {
      step = DamageStep::kReadText;
      if (reason) *reason = HostFailure(text.path, got);
      return DosCodeOf(got, HostStep::kRead);
    }
    if (got == 0) break;
    const char* from = block.get();
    const char* end = from + got;
    if (scan.ctrl_z < 0) {
      const auto* ctrl_z = static_cast<const char*>(std::memchr(from, kCtrlZ, static_cast<size_t>(got)));
      const char* readable_end = ctrl_z ? ctrl_z : end;
      if (lines) {
        SplitLines(split, from, readable_end, *lines);
        scan.line_feeds = split.line_feeds + split.line_ends_with_lf;
        scan.bare_line_feeds = split.line_feeds;
      } else {
        CountLineFeeds(scan, from, readable_end, before);
      }
      if (ctrl_z) {
        scan.ctrl_z = at + (ctrl_z - from);
        from = ctrl_z + 1;
        if (lines) EndLines(split, *lines);
      }
    }
    if (scan.ctrl_z >= 0) {
      if (const char* text_after = FirstNotCtrlZ(from, end); text_after < end) {
        scan.text_after_ctrl_z = true;
        after_ctrl_z = *text_after;
      }
    }
    before = end[-1];
    at += got;
  }
  if (lines && scan.ctrl_z < 0) EndLines(split, *lines);
  if (!scan.text_after_ctrl_z) return 0;
  if (int code = CountLines(text.fd, block.get(), scan, after_ctrl_z)) {
    step = DamageStep::kReadText;
    return code;
  }
  return 0;
}

TextDamage FindTextDamage(std::string_view base_name, std::string_view text_name) {
  TextDamage damage;
  damage.code = ScanText(text_name, damage.scan, damage.step);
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

std::string DamageNote(const TextDamage& damage, std::string_view text_name) {
  return "qvlmsgpack: " + ResolveDosName(text_name).path + ": " + damage.words + "; nothing was changed";
}
