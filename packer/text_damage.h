#pragma once
// Text that a pack would damage. Read by the DOS line rules, MSG.TXT can
// give a kept message empty lines, or only part of a line, where the file
// holds its own text:
//   - line ends saved or sent as LF only (more LFs with no CR before them
//     than CR LF pairs, before any Ctrl-Z), and a kept message that reaches
//     a line holding text that the LF reading (a bare LF ends a line too)
//     finds past the DOS rules' last line: they read the file as one line,
//     or a few;
//   - a Ctrl-Z with text after it (one typed into a message): the readable
//     text ends there, and a kept message that reaches a line that holds
//     text past it (its own line's rest, or a later line) loses that text.
// Such a text is never packed: the pack stops before it makes anything, and
// qvlmsgpack --check reports it, both by the rules here; qvlmsgpack
// --repair mends it (repair.h). Nothing a pack writes is ever damaged: its
// lines all end with CR LF, hold no Ctrl-Z, and every kept message lies
// within them, whatever LFs a line holds. Lines past the end of the data
// lose nothing, nor do Ctrl-Zs with only empty lines or Ctrl-Zs after them
// (DOS's own end of a file, an editor's padding).
//
// Cost: one read of the text, one scan of its bytes for their CRs, LFs and
// first Ctrl-Z (line_scan.h), which the check shares to learn the text's
// lines (TextLines) and the pack's pass to learn where they start
// (LookedText). Only a Ctrl-Z with text after it costs a second read, for
// the lines it hides; and only a damaged text a read of the base, up to the
// first kept record the damage reaches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "common/open_file.h"
#include "common/status.h"
#include "packer/line_scan.h"
#include "packer/message_text.h"

// The text is read this many bytes per host call: the pass's room for it,
// which the pack's look hands over.
constexpr size_t kTextScanBlock = kMessageTextRoom;

struct TextScan {
  long long line_feeds = 0;       // before the first Ctrl-Z
  long long bare_line_feeds = 0;  // of those, the ones with no CR before them
  long long ctrl_z = -1;          // offset of the first Ctrl-Z; -1: none
  bool text_after_ctrl_z = false; // something but Ctrl-Zs follows it
  // With text after the Ctrl-Z, lines from 0 as the StartLines count them,
  // every Ctrl-Z taken out: the first line that holds text past the Ctrl-Z,
  // and the lines the file holds (trailing Ctrl-Zs aside).
  long long first_hidden_line = 0;
  long long lines = 0;
  long long bytes = 0;  // with TextLines: the file's size when it was opened
  // The lines before the first Ctrl-Z (or of the whole data): by the DOS
  // rules, and by the LF reading, where a bare LF ends a line as well.
  long long dos_lines = 0;
  long long lf_lines = 0;
  // With text after the Ctrl-Z: the line it stands in, the first bytes of
  // that line before it (at most kKeptShown), and the lines from there on
  // that hold text it hides, as runs [first, end) in order.
  long long ctrl_z_line = 0;
  std::string kept_before_ctrl_z = {};
  struct LineRun {
    long long first = 0, end = 0;
  };
  std::vector<LineRun> hidden = {};
  // With Linux line ends: the lines the LF reading finds from the DOS
  // rules' last on that hold text, as runs in order.
  std::vector<LineRun> past_dos_end = {};
};

// Of the line a Ctrl-Z cuts, what a reason line shows.
constexpr size_t kKeptShown = 40;

// More bare LFs than CR LF: Linux line ends.
bool LinuxLineEnds(const TextScan& scan);
// Whether, with Linux line ends, a kept message at `start_line` with
// `line_count` lines reaches a line the LF reading finds past the DOS
// rules' last.
bool ReachesLinesPastDosEnd(const TextScan& scan, uint16_t start_line, int16_t line_count);
// The first and the last line the Ctrl-Z hides that such a message reaches;
// -1 when it reaches none.
long long FirstHiddenLineReached(const TextScan& scan, uint16_t start_line, int16_t line_count);
long long LastHiddenLineReached(const TextScan& scan, uint16_t start_line, int16_t line_count);
bool ReachesHiddenLines(const TextScan& scan, uint16_t start_line, int16_t line_count);
// Whether the DOS rules give that kept message wrong lines from text that is
// there: either of the two above.
bool DamagesMessage(const TextScan& scan, uint16_t start_line, int16_t line_count);

// Where a look at the pair stopped, for the caller's report location.
enum class DamageStep { kNone, kOpenText, kReadText, kOpenBase, kReadBase, kDamaged };

struct TextDamage {
  int code = 0;  // 0: the text packs as it is; else the DOS code to end with
  DamageStep step = DamageStep::kNone;
  TextScan scan;
  // With kDamaged: the first kept record (from 1, in file order) the rules
  // damage, and one line in words: what is wrong, that record, the fix.
  long long record = 0;
  std::string words;
};

// Reads the text of `text_name` through (the DOS name) into `scan`, telling
// `lines` of each line when it is given. Returns 0, or the DOS code of a
// failing read with `step` set and, when `reason` is given, the host path
// and the system's words there.
// `lines`, when given, is told of each line by the DOS line rules
// (common/text_file.h), up to the end of the data or the first Ctrl-Z. With
// `looked`, the line starts are learnt for the pass too, kept when the file
// did not change meanwhile (else no index), and the room read into is left
// there for the pass's buffer.
int ScanText(std::string_view text_name, TextScan& scan, DamageStep& step, TextLines* lines = nullptr,
             FailureReason* reason = nullptr, LookedText* looked = nullptr);
// The same of a text open already (it stays open), `text.path` in the reason.
int ScanOpenText(const OpenedFile& text, TextScan& scan, DamageStep& step, TextLines* lines = nullptr,
                 FailureReason* reason = nullptr, LookedText* looked = nullptr);

// Scans the text and, where the rules above could damage a message, reads
// the base of `base_name` for the first kept record they damage. Code 13
// (invalid data) at kDamaged when there is one; a read that fails gives its
// own code and step; 0 otherwise. Unchecked: no error is left pending.
// `looked` as ScanText has it.
TextDamage FindTextDamage(std::string_view base_name, std::string_view text_name, LookedText* looked = nullptr);
// The same of a pair open already (they stay open): the .BAK pair --undo
// puts back, known by its host paths.
TextDamage FindTextDamage(const OpenedFile& base, const OpenedFile& text);
// The second half of it, for a scan made already (`damage.scan`, code 0).
void FindDamagedRecord(std::string_view base_name, TextDamage& damage);
void FindDamagedRecordIn(const OpenedFile& base, TextDamage& damage);

// The report locations of the pack's look (0002:0301 to 0305).
IoLocation PackDamageLocation(DamageStep step);

// The pack's refusal of a damaged text at `text_path` (host path): code 13
// with the words, or the code and step of a read that failed; ok when
// `damage` found nothing.
Status DamageRefusal(const TextDamage& damage, const std::string& text_path);

