#include "packer/carry_over.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "common/text_file.h"
#include "packer/msg_record.h"

namespace {

constexpr long long kBlock = 1 << 16;

struct Found {
  FileInfo base_live, base_staged, text_live, text_staged, text_backup;
};

Found Look(const PairFile& base, const PairFile& text) {
  Found f;
  (void)host().LinkStat(base.live, &f.base_live);  // a missing name has exists false
  (void)host().LinkStat(base.staged, &f.base_staged);
  (void)host().LinkStat(text.live, &f.text_live);
  (void)host().LinkStat(text.staged, &f.text_staged);
  (void)host().LinkStat(text.backup, &f.text_backup);
  return f;
}

int OpenToRead(const std::string& path) { return host().Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0); }

// `length` bytes of the file from `offset` on. 0 or -errno.
int ReadRange(const std::string& path, long long offset, long long length, std::string* bytes) {
  bytes->assign(static_cast<size_t>(length), '\0');
  int fd = OpenToRead(path);
  if (fd < 0) return fd;
  const long got = ReadFullyAt(fd, bytes->data(), static_cast<size_t>(length), offset);
  const int error = got < 0 ? static_cast<int>(got) : got < length ? -EIO : 0;  // shorter than it was found
  (void)host().Close(fd);  // only read: nothing to lose
  return error;
}

// The lines of the first `size` bytes of a text by the line rules, a last
// one without its line end counted; `*mark` whether a Ctrl-Z stands among
// them. 0 or -errno.
int CountLines(const std::string& path, long long size, long long* lines, bool* mark) {
  *lines = 0;
  *mark = false;
  int fd = OpenToRead(path);
  if (fd < 0) return fd;
  std::string block(kBlock, '\0');
  bool after_cr = false, open = false;
  int error = 0;
  for (long long at = 0; at < size && error == 0 && !*mark;) {
    long n = host().ReadAt(fd, block.data(), static_cast<size_t>(std::min(kBlock, size - at)), at);
    if (n <= 0) {
      error = n == 0 ? -EIO : static_cast<int>(n);
      break;
    }
    at += n;
    std::string_view rest(block.data(), static_cast<size_t>(n));
    *mark = rest.find(kTextEndMark) != std::string_view::npos;
    while (!rest.empty() && !*mark) {
      const LineStep step = StepLine(rest, after_cr);
      rest.remove_prefix(step.used);
      open = !step.ended;
      if (step.ended) ++*lines;
    }
  }
  if (open) ++*lines;
  (void)host().Close(fd);  // only read: nothing to lose
  return error;
}

int WriteAll(int fd, const std::string& bytes) {
  const long n = WriteFully(fd, bytes.data(), bytes.size());
  if (n < 0) return static_cast<int>(n);
  return static_cast<size_t>(n) < bytes.size() ? -ENOSPC : 0;  // a write that wrote nothing
}

// Writes `bytes` at `offset` of the file (cut there first when `cut`) and
// makes them durable. 0 or -errno.
int WriteAt(const std::string& path, int flags, long long offset, const std::string& bytes, bool cut) {
  int fd = host().Open(path, O_WRONLY | O_NOFOLLOW | flags, 0600);
  if (fd < 0) return fd;
  int error = cut ? host().Truncate(fd, offset) : 0;
  if (error == 0) {
    long long at = host().Seek(fd, offset, SEEK_SET);
    error = at < 0 ? static_cast<int>(at) : 0;
  }
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0) error = host().Sync(fd);
  int closed = host().Close(fd);
  return error ? error : closed;
}

// What the nodes added, as the completed pair takes it: the added records
// with their StartLines moved, and the added lines.
struct Added {
  bool any = false;
  std::string records, lines;
  std::string refusal;
};

Added FindAdded(const PairFile& base, const PairFile& text, const JournalMember& jb, const JournalMember& jt,
                const Found& f, int* error, std::string* path) {
  Added added;
  *error = 0;
  auto refuse = [&](std::string why) {
    added.refusal = std::move(why);
    return added;
  };
  auto unread = [&](const std::string& where) {
    *path = where;
    return added;
  };
  const long long records = f.base_live.size - jb.new_size;
  // The old text is under its live name, or only under its backup name
  // where it could not be linked there.
  const bool old_live = IsOldFile(jt, f.text_live);
  const FileInfo& old_text = old_live ? f.text_live : f.text_backup;
  const std::string& old_path = old_live ? text.live : text.backup;
  const long long lines = IsOldFile(jt, old_text) && jt.old_size >= 0 ? old_text.size - jt.old_size : 0;
  added.any = records > 0 || lines > 0;
  if (!added.any) return added;
  if (jt.old_size < 0) {
    return refuse("posts were added to the new base, and this record of an earlier version of the packer notes "
                  "no size of the old text to tell its added lines by");
  }
  if (records % kMsgRecordSize != 0) return refuse("the last record added to the new base is cut off");
  if (lines < 0) return refuse("the old text is shorter than when it was packed");
  long long old_lines = 0, new_lines = 0;
  bool old_mark = false, new_mark = false;
  if ((*error = CountLines(old_path, jt.old_size, &old_lines, &old_mark))) return unread(old_path);
  if ((*error = CountLines(text.staged, jt.new_size, &new_lines, &new_mark))) return unread(text.staged);
  if (old_mark || new_mark) {
    return refuse("posts were added after a Ctrl-Z, which ends the text they were added to");
  }
  if (lines > 0) {
    std::string end;
    if ((*error = ReadRange(old_path, jt.old_size - std::min(2LL, jt.old_size), std::min(2LL, jt.old_size), &end))) {
      return unread(old_path);
    }
    if (!end.empty() && end != "\r\n") {
      return refuse("lines were added to the old text after a last line without its line end: where they begin "
                    "is not sure");
    }
    if ((*error = ReadRange(old_path, jt.old_size, lines, &added.lines))) return unread(old_path);
  }
  if ((*error = ReadRange(base.live, jb.new_size, records, &added.records))) return unread(base.live);
  const auto moved_by = static_cast<uint16_t>(new_lines - old_lines);
  for (long long at = 0; at < records; at += kMsgRecordSize) {
    MsgRecord record;
    added.records.copy(reinterpret_cast<char*>(record.bytes), kMsgRecordSize, static_cast<size_t>(at));
    if (MsgLineCount(record) > 0 && MsgStartLine(record) < old_lines) {
      return refuse("a record added to the new base points at lines the old text held before the pack, which "
                    "the new text holds elsewhere");
    }
    SetMsgStartLine(record, static_cast<uint16_t>(MsgStartLine(record) + moved_by));
    added.records.replace(static_cast<size_t>(at), kMsgRecordSize, reinterpret_cast<const char*>(record.bytes),
                          kMsgRecordSize);
  }
  return added;
}

}  // namespace

CarryOverPlan PlanCarryOver(const PairFile& base, const PairFile& text, const JournalMember& jb,
                            const JournalMember& jt) {
  CarryOverPlan plan;
  const Found f = Look(base, text);
  if (!f.text_staged.exists) {
    // The new text took its name: what is left is writing the staged
    // records over the ones they were moved from. Records a node added
    // after them were placed by the new text already.
    plan.needed = f.base_staged.exists;
    if (plan.needed && (f.base_staged.size > f.base_live.size - jb.new_size ||
                        f.base_staged.size % kMsgRecordSize != 0)) {
      plan.refusal = "the records staged to be carried over are not those added to the new base";
    }
    return plan;
  }
  int error = 0;
  std::string path;
  const Added added = FindAdded(base, text, jb, jt, f, &error, &path);
  plan.needed = added.any || f.base_staged.exists || f.text_staged.size != jt.new_size;
  if (error) plan.refusal = "what was added could not be read (" + path + ")";
  if (!added.refusal.empty()) plan.refusal = added.refusal;
  return plan;
}

int CarryOver(const PairFile& base, const PairFile& text, const JournalMember& jb, const JournalMember& jt,
              std::string* path) {
  Found f = Look(base, text);
  auto failed = [&](int error, const std::string& where) {
    *path = where;
    return error;
  };
  if (f.text_staged.exists) {
    int error = 0;
    const Added added = FindAdded(base, text, jb, jt, f, &error, path);
    if (error) return error;
    if (!added.refusal.empty()) return failed(-EINVAL, base.journal);  // planned: not reached
    if ((error = WriteAt(base.staged, O_CREAT | O_TRUNC, 0, added.records, false))) return failed(error, base.staged);
    if ((error = host().SyncDirectory(base.dir))) return failed(error, base.dir);
    if ((error = WriteAt(text.staged, 0, jt.new_size, added.lines, true))) return failed(error, text.staged);
    if ((error = host().Rename(text.staged, text.live, /*replace=*/true))) return failed(error, text.live);
    if ((error = SyncDirectories(base, text))) return failed(error, text.dir);
  }
  std::string records;
  f = Look(base, text);
  if (int error = ReadRange(base.staged, 0, f.base_staged.size, &records)) return failed(error, base.staged);
  if (int error = WriteAt(base.live, 0, jb.new_size, records, false)) return failed(error, base.live);
  // Made durable by the recovery's next fsync, with the backups' removal: a
  // stop before it leaves the staged records, which the next recovery
  // writes over the same ones again.
  if (int error = host().Unlink(base.staged)) return failed(error, base.staged);
  return 0;
}
