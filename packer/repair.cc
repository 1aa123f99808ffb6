#include "packer/repair.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/open_file.h"
#include "common/process.h"
#include "packer/msg_record.h"
#include "packer/packer_steps.h"
#include "packer/recovery.h"
#include "packer/replace_base.h"
#include "packer/text_damage.h"
#include "packer/undo.h"

namespace {

constexpr char kCtrlZ = '\x1a';
constexpr size_t kCopyBlock = 65536;
constexpr int kRepairAttempts = 3;
// Of many Ctrl-Zs taken out, the screen names this many.
constexpr size_t kShownCtrlZs = 10;
constexpr size_t kShownRecords = 10;

void Show(std::string_view text, PackStep step) { ShowStep(text, PackLocation(step)); }

// A kept record whose text a Ctrl-Z hides: its number from 1, and the last
// hidden line it reaches.
struct HiddenFrom {
  long long record = 0;
  long long last_line = 0;
};

// What the look found to mend.
struct Plan {
  bool line_ends = false;       // LFs with no CR before them become CR LF
  long long last_hidden = -1;   // Ctrl-Zs on lines up to this one are taken out
  std::vector<HiddenFrom> hidden_from;
  bool any() const { return line_ends || last_hidden >= 0; }
};

// What the mending did, for the screen and the log.
struct Mended {
  long long line_ends = 0;
  struct TakenOut {
    long long offset = 0, line = 0;
  };
  std::vector<TakenOut> ctrl_zs;
};

// The pair open as it was found, closed however the repair ends.
struct HeldPair {
  int base = -1, text = -1;
  FileInfo base_as, text_as;
  ~HeldPair() {
    for (int fd : {base, text}) {
      if (fd >= 0) (void)host().Close(fd);  // read only: nothing to lose
    }
  }
};

// The working files this repair made: removed unless the replacement took
// them over.
struct MadeFiles {
  std::string base, text;
  bool taken = false;
  void Remove() {
    if (taken) return;
    taken = true;
    for (const std::string* path : {&base, &text}) {
      if (!path->empty()) (void)host().Unlink(*path);  // best effort: the next run removes it
    }
  }
  ~MadeFiles() { Remove(); }
};

int WriteAll(int fd, const char* bytes, size_t count) {
  const long n = WriteFully(fd, bytes, count);
  if (n < 0) return static_cast<int>(n);
  return static_cast<size_t>(n) < count ? -EIO : 0;  // a write that wrote nothing
}

Status HostStatus(long result, PackStep step, const std::string& path, HostStep kind) {
  return FailedStatus(DosCodeOf(result, kind), PackLocation(step), path, result);
}

// Reads the base for the kept records the damage reaches.
Status PlanRepair(int base_fd, const std::string& base_path, const TextScan& scan, Plan* plan) {
  const size_t block_size = static_cast<size_t>(kMsgRecordsPerBlock) * kMsgRecordSize;
  const auto block = std::make_unique_for_overwrite<char[]>(block_size);
  long long record = 0;
  for (long long at = 0;; at += static_cast<long long>(block_size)) {
    long long got = ReadFullyAt(base_fd, block.get(), block_size, at);
    if (got < 0) return HostStatus(got, PackStep::kScanReadBase, base_path, HostStep::kRead);
    for (long long offset = 0; offset + kMsgRecordSize <= got; offset += kMsgRecordSize) {
      ++record;
      if (block[static_cast<size_t>(offset) + msg_field::kDeleted] != 0) continue;
      MsgRecord kept;
      std::memcpy(kept.bytes, block.get() + offset, kMsgRecordSize);
      const uint16_t start = MsgStartLine(kept);
      const int16_t count = MsgLineCount(kept);
      if (ReachesLinesPastDosEnd(scan, start, count)) plan->line_ends = true;
      if (long long last = LastHiddenLineReached(scan, start, count); last >= 0) {
        plan->hidden_from.push_back({record, last});
        plan->last_hidden = std::max(plan->last_hidden, last);
      }
    }
    if (got < static_cast<long long>(block_size)) return OkStatus();
  }
}

// The text from `from` to `to` as the plan says. Lines are counted as the
// look counts them: ended by a CR and one LF right after it, every Ctrl-Z
// taken out.
Status WriteMended(int from, const std::string& from_path, int to, const std::string& to_path, const Plan& plan,
                   Mended* mended) {
  const auto in = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  std::string out;
  out.reserve(2 * kCopyBlock);
  long long line = 0;
  bool line_feed_due = false;
  bool readable = true;  // no Ctrl-Z left in place yet
  char last_written = 0;
  for (long long at = 0;;) {
    long long got = ReadFullyAt(from, in.get(), kCopyBlock, at);
    if (got < 0) return HostStatus(got, PackStep::kReadLine, from_path, HostStep::kRead);
    if (got == 0) break;
    for (long long i = 0; i < got; ++i) {
      const char c = in[i];
      if (c == kCtrlZ) {
        if (line <= plan.last_hidden) {
          mended->ctrl_zs.push_back({at + i, line});
          continue;
        }
        readable = false;
      } else if (line_feed_due) {
        line_feed_due = false;
        if (c == '\n') {
          out += c;
          last_written = c;
          continue;
        }
      }
      if (c == '\r') {
        ++line;
        line_feed_due = true;
      } else if (c == '\n' && plan.line_ends && readable && last_written != '\r') {
        out += '\r';
        ++mended->line_ends;
      }
      out += c;
      last_written = c;
    }
    if (int error = WriteAll(to, out.data(), out.size())) {
      return HostStatus(error, PackStep::kWriteLine, to_path, HostStep::kWrite);
    }
    out.clear();
    at += got;
  }
  return OkStatus();
}

Status CopyBase(int from, const std::string& from_path, int to, const std::string& to_path) {
  const auto block = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  for (long long at = 0;;) {
    long long got = ReadFullyAt(from, block.get(), kCopyBlock, at);
    if (got < 0) return HostStatus(got, PackStep::kReadRecord, from_path, HostStep::kRead);
    if (got == 0) return OkStatus();
    if (int error = WriteAll(to, block.get(), static_cast<size_t>(got))) {
      return HostStatus(error, PackStep::kWriteRecord, to_path, HostStep::kWrite);
    }
    at += got;
  }
}

// Makes a working file only this user may read, as the pack's.
Status MakeWorkFile(const char* dos_name, PackStep step, std::string* path, int* fd) {
  const mode_t mask = host().SetFileCreationMask(077);
  OpenedFile made = OpenDosFile(dos_name, OpenIntent::kCreateWrite);
  (void)host().SetFileCreationMask(mask);
  if (made.error) return FailedStatus(made.error, PackLocation(step), made.path, 0, made.reason.what);
  *path = made.path;
  *fd = made.fd;
  return OkStatus();
}

// Gives the working file the old file's owner and mode, makes it durable
// and closes it.
Status FinishWorkFile(int fd, const std::string& path, const FileInfo& old, int old_fd, PackStep sync,
                      PackStep close) {
  if (int error = GiveOldOwnership(fd, old, old_fd)) {
    (void)host().Close(fd);
    return HostStatus(error, PackStep::kGiveOwnership, path, HostStep::kOpen);
  }
  if (int error = host().Sync(fd)) {
    (void)host().Close(fd);
    return HostStatus(error, sync, path, HostStep::kWrite);
  }
  if (int error = host().Close(fd)) return HostStatus(error, close, path, HostStep::kWrite);
  return OkStatus();
}

std::string Numbers(const std::vector<long long>& numbers) {
  std::string line;
  for (size_t i = 0; i < numbers.size() && i < kShownRecords; ++i) {
    if (i > 0) line += i + 1 == numbers.size() ? " y " : ", ";
    line += std::to_string(numbers[i]);
  }
  if (numbers.size() > kShownRecords) line += " y " + std::to_string(numbers.size() - kShownRecords) + " m\xA0s";
  return line;
}

// The screen's lines of what was mended.
void ShowMended(const Plan& plan, const Mended& mended) {
  if (mended.line_ends > 0) {
    Show("Se cambiaron " + std::to_string(mended.line_ends) + " finales de l\xA1nea LF por CR LF.\r\n",
         PackStep::kRepaired);
  }
  for (size_t i = 0; i < mended.ctrl_zs.size() && i < kShownCtrlZs; ++i) {
    const Mended::TakenOut& z = mended.ctrl_zs[i];
    std::vector<long long> records;
    for (const HiddenFrom& h : plan.hidden_from) {
      if (h.last_line >= z.line) records.push_back(h.record);
    }
    std::string line = "Se quit\xA2 el Ctrl-Z de la posici\xA2n " + std::to_string(z.offset) + " (l\xA1nea " +
                       std::to_string(z.line) + ")";
    if (!records.empty()) {
      line += records.size() == 1 ? ", que ocultaba texto del registro " : ", que ocultaba texto de los registros ";
      line += Numbers(records);
    }
    Show(line + ".\r\n", PackStep::kRepaired);
  }
  if (mended.ctrl_zs.size() > kShownCtrlZs) {
    Show("Se quitaron " + std::to_string(mended.ctrl_zs.size() - kShownCtrlZs) + " Ctrl-Z m\xA0s.\r\n",
         PackStep::kRepaired);
  }
}

enum class Attempt { kDone, kSound, kChanged };

// One attempt: open the pair, look, mend into the working files, replace.
Attempt RepairOnce(const BoardNames& names, const PairFile& base, const PairFile& text, Status* status,
                   Plan* plan, Mended* mended) {
  HeldPair held;
  OpenedFile base_file = OpenDosFile(names.base, OpenIntent::kReadWrite);
  if (base_file.error) {
    *status = FailedStatus(base_file.error, PackLocation(PackStep::kOpenBase), base_file.path, 0, base_file.reason.what);
    return Attempt::kDone;
  }
  held.base = base_file.fd;
  OpenedFile text_file = OpenDosFile(names.text, OpenIntent::kRead);
  if (text_file.error) {
    *status = FailedStatus(text_file.error, PackLocation(PackStep::kOpenText), text_file.path, 0, text_file.reason.what);
    return Attempt::kDone;
  }
  held.text = text_file.fd;
  if (host().FileStat(held.base, &held.base_as) != 0 || host().FileStat(held.text, &held.text_as) != 0 ||
      FindPairFile(names.base).live != base.live || FindPairFile(names.text).live != text.live) {
    return Attempt::kChanged;
  }
  TextScan scan;
  DamageStep step = DamageStep::kNone;
  FailureReason reason;
  if (int code = ScanOpenText(text_file, scan, step, nullptr, &reason)) {
    *status = FailedStatus(code, PackDamageLocation(step), reason.path, 0, reason.what);
    return Attempt::kDone;
  }
  *plan = Plan();
  if (Status looked = PlanRepair(held.base, base_file.path, scan, plan); !looked.ok()) {
    *status = looked;
    return Attempt::kDone;
  }
  if (!plan->any()) return Attempt::kSound;

  MadeFiles made;
  int base_fd = -1, text_fd = -1;
  if (Status s = MakeWorkFile(kNewBaseName, PackStep::kCreateNewBase, &made.base, &base_fd); !s.ok()) {
    *status = s;
    return Attempt::kDone;
  }
  Status copied = CopyBase(held.base, base_file.path, base_fd, made.base);
  if (copied.ok()) copied = FinishWorkFile(base_fd, made.base, held.base_as, held.base, PackStep::kSyncNewBase,
                                           PackStep::kCloseNewBase);
  else (void)host().Close(base_fd);
  if (!copied.ok()) {
    *status = copied;
    return Attempt::kDone;
  }
  // Line ends a Ctrl-Z hid show once it is out: then the text is mended
  // again from the old one, the line ends with it. What the mended text
  // would still lose is refused, nothing changed.
  for (int round = 1;; ++round) {
    if (Status s = MakeWorkFile(kNewTextName, PackStep::kCreateNewText, &made.text, &text_fd); !s.ok()) {
      *status = s;
      return Attempt::kDone;
    }
    *mended = Mended();
    Status written = WriteMended(held.text, text_file.path, text_fd, made.text, *plan, mended);
    if (written.ok()) {
      written = FinishWorkFile(text_fd, made.text, held.text_as, held.text, PackStep::kSyncNewText,
                               PackStep::kCloseNewText);
    } else {
      (void)host().Close(text_fd);
    }
    if (!written.ok()) {
      *status = written;
      return Attempt::kDone;
    }
    TextDamage left = FindTextDamage(kNewBaseName, kNewTextName);
    if (left.code == 0) break;
    if (left.step == DamageStep::kDamaged && round == 1 && !plan->line_ends && LinuxLineEnds(left.scan)) {
      plan->line_ends = true;
      continue;
    }
    *status = left.step == DamageStep::kDamaged
                  ? FailedStatus(left.code, PackLocation(PackStep::kRepairLeft), text.live, 0,
                                 "mended, it would still be read wrong: " + left.words + "; nothing was changed")
                  : FailedStatus(left.code, PackLocation(PackStep::kRepairLeft), made.text);
    return Attempt::kDone;
  }

  ReplacedFile old_base{base, held.base, held.base_as, made.base, NameBeside(base, kBaseBackupName), false};
  ReplacedFile old_text{text, held.text, held.text_as, made.text, NameBeside(text, kTextBackupName), false};
  // As a pack's: the last moment a break ends the run, the old pair kept.
  if (BreakWaits()) {
    made.Remove();
    EndOnBreak();
  }
  // Noted as a --backup pack notes what it leaves, so that --undo puts the
  // damaged pair back.
  PackNote note;
  ReplaceResult result = ReplaceMessageBase(old_base, old_text, [&] {
    return NoteWhatThePackLeaves(old_base, old_text, &note, true);
  });
  if (result.rollback_cut) FinishCutRollBack(base, text);
  const bool replaced = result.outcome == ReplaceOutcome::kReplaced;
  SettlePackNote(base, note, replaced);
  if (replaced) made.taken = true;  // taken over, or removed
  if (result.outcome == ReplaceOutcome::kChanged) return Attempt::kChanged;
  *status = result.status;
  return Attempt::kDone;
}

}  // namespace

Status RepairMessageText(const BoardNames& names, const PairFile& base, const PairFile& text, std::string* log_what) {
  Show("Reparando " + LastPathComponent(text.name) + "...\r\n", PackStep::kRepaired);
  Plan plan;
  Mended mended;
  for (int attempt = 1;; ++attempt) {
    Status status;
    const Attempt outcome = RepairOnce(names, base, text, &status, &plan, &mended);
    if (outcome == Attempt::kSound) {
      Show("El texto est\xA0 sano: no se cambi\xA2 nada.\r\n", PackStep::kRepaired);
      *log_what = "repaired nothing: the text is sound";
      return OkStatus();
    }
    if (outcome == Attempt::kDone) {
      if (!status.ok()) return status;  // after a replacement, a step of the tidying up
      break;
    }
    if (attempt == kRepairAttempts) {
      return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kBaseChanged), base.live, 0,
                          "the message base kept changing while it was repaired: nothing changed");
    }
  }
  ShowMended(plan, mended);
  Show("El texto da\xA4" "ado qued\xA2 en " + std::string(kTextBackupName) + " y la base en " + kBaseBackupName +
           ".\r\n",
       PackStep::kRepaired);
  *log_what = "repaired: " + std::to_string(mended.line_ends) + " line ends made CR LF, " +
              std::to_string(mended.ctrl_zs.size()) + " Ctrl-Zs taken out, the damaged pair kept as .BAK";
  return OkStatus();
}
