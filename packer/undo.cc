#include "packer/undo.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "packer/board.h"
#include "packer/msg_record.h"
#include "packer/packer_steps.h"
#include "packer/recovery.h"
#include "packer/text_damage.h"

namespace {

Status Refused(const std::string& path, std::string reason) {
  return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kUndoRefused), path, 0, std::move(reason));
}

// The live file of the pair that `kept` (from LinkStat) is a second name
// of, as a reason names it, or empty.
std::string LiveFileNamed(const FileInfo& kept, const PairFile& base, const PairFile& text) {
  for (const PairFile* file : {&base, &text}) {
    FileInfo live;
    if (host().Stat(file->live, &live) == 0 && SameFile(live, kept)) return PathFromRoot(file->live);
  }
  return {};
}

// A file of the undo, open for reading until the undo is over.
struct Held {
  std::string path;
  int fd = -1;
  FileInfo info;  // as opened
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd >= 0) (void)host().Close(fd);  // only read: nothing to lose
  }
  // 0 or -errno; never waits on what is no file.
  int Open(const std::string& at) {
    path = at;
    fd = host().Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) return fd;
    if (int error = host().FileStat(fd, &info)) return error;
    return info.regular ? 0 : -EINVAL;
  }
};

// The live pair and the .BAK pair, open.
struct UndoFiles {
  Held base, text, kept_base, kept_text;
};

Status OpenUndoFiles(const PairFile& base, const PairFile& text, UndoFiles* files) {
  const std::string kept_base = NameBeside(base, kBaseBackupName);
  const std::string kept_text = NameBeside(text, kTextBackupName);
  FileInfo base_info, text_info;
  bool has_base = host().LinkStat(kept_base, &base_info) == 0 && base_info.regular;
  bool has_text = host().LinkStat(kept_text, &text_info) == 0 && text_info.regular;
  if (!has_base || !has_text) {
    return FailedStatus(kDosFileNotFound, PackLocation(PackStep::kUndoMissing), has_base ? kept_text : kept_base, 0,
                        has_base || has_text ? "only half of the backup pair is there: nothing changed"
                                             : "no backup pair to put back: nothing changed");
  }
  // The replacement would rename a file over another name of itself: the
  // kernel does nothing, and the names are left half done.
  for (auto [kept, info] : {std::pair{&kept_base, &base_info}, std::pair{&kept_text, &text_info}}) {
    if (std::string live = LiveFileNamed(*info, base, text); !live.empty()) {
      return Refused(*kept, "a second name of " + live + ", not a backup of it: nothing to put back");
    }
  }
  struct Opening {
    Held* held;
    const std::string* path;
    PackStep step;
  };
  for (const Opening& o : {Opening{&files->base, &base.live, PackStep::kOpenBase},
                           Opening{&files->text, &text.live, PackStep::kOpenText},
                           Opening{&files->kept_base, &kept_base, PackStep::kUndoMissing},
                           Opening{&files->kept_text, &kept_text, PackStep::kUndoMissing}}) {
    if (int error = o.held->Open(*o.path)) {
      return FailedStatus(DosCodeOf(error, HostStep::kOpen), PackLocation(o.step), *o.path, error);
    }
  }
  return OkStatus();
}

std::string Counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why the live file `now` is not the one the pack left, or empty.
std::string NotAsLeft(const NotedFile& left, const FileInfo& now, bool is_base) {
  const std::string what = is_base ? "base" : "text";
  if (now.device != left.device || now.inode != left.inode) {
    return "not the " + what + " the last --backup pack left: a later pack or another program replaced it; " +
           "undoing would lose what it holds";
  }
  if (now.size == left.size && now.modified_ns == left.modified_ns) return {};
  const long long more = now.size - left.size;
  if (is_base && more > 0 && more % kMsgRecordSize == 0) {
    const long long n = more / kMsgRecordSize;
    return "the base has " + Counted(n, "message", "messages") + " more than the pack left: undoing would lose " +
           (n == 1 ? "it" : "them");
  }
  if (!is_base && more > 0) {
    return "the text has " + Counted(more, "byte", "bytes") + " more than the pack left: undoing would lose them";
  }
  return "the " + what + " changed since the pack left it: undoing would lose the change";
}

// Why the .BAK file `now` is not the one the pack kept, or empty.
std::string NotAsKept(const NotedFile& kept, const FileInfo& now) {
  const char* lose = ": undoing would put back another pair than the one it replaced";
  if (now.device != kept.device || now.inode != kept.inode) {
    return std::string("not the file the last --backup pack kept here") + lose;
  }
  if (now.size == kept.size && now.modified_ns == kept.modified_ns) return {};
  return std::string("changed since the last --backup pack kept it here") + lose;
}

// Both pairs as the note of the last --backup pack has them, each file as
// `files` holds it; else the refusal that says what changed.
Status AsNoted(const PairFile& base, const UndoFiles& files) {
  UndoNote note;
  if (int error = ReadUndoNote(base.undo_note, &note)) {
    if (error == -ENOENT) {
      return Refused(base.undo_note, "not there: the last pack was made without --backup, or it was undone already");
    }
    if (error == -EINVAL) return Refused(base.undo_note, "not a note of what a --backup pack left: left alone");
    return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kUndoRefused), base.undo_note, error);
  }
  const std::pair<const Held*, std::string> why[] = {
      {&files.base, NotAsLeft(note.base, files.base.info, true)},
      {&files.text, NotAsLeft(note.text, files.text.info, false)},
      {&files.kept_base, NotAsKept(note.kept_base, files.kept_base.info)},
      {&files.kept_text, NotAsKept(note.kept_text, files.kept_text.info)},
  };
  for (const auto& [held, reason] : why) {
    if (!reason.empty()) return Refused(held->path, reason);
  }
  return OkStatus();
}

// Looks again at the files under their names, after a replacement that
// found the pair changed: the refusal that says how.
Status AsNotedNow(const PairFile& base, UndoFiles& files) {
  for (Held* held : {&files.base, &files.text, &files.kept_base, &files.kept_text}) {
    (void)host().Stat(held->path, &held->info);  // a name gone is not as noted
  }
  Status status = AsNoted(base, files);
  if (!status.ok()) return status;
  return Refused(base.live, "the pair changed while it was undone");
}

}  // namespace

Status BackupNamesFree(const PairFile& base, const PairFile& text) {
  for (auto [file, name] : {std::pair{&base, kBaseBackupName}, std::pair{&text, kTextBackupName}}) {
    FileInfo there;
    std::string kept = NameBeside(*file, name);
    if (host().LinkStat(kept, &there) != 0) continue;
    if (!there.regular || there.symlink) {
      return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kNameTaken), kept, 0,
                          "not a file: --backup keeps the old pair under this name; move it away");
    }
    // A rename over another name of the same file does nothing: the old
    // file would stay under its hidden name.
    if (std::string live = LiveFileNamed(there, base, text); !live.empty()) {
      return FailedStatus(kDosAccessDenied, PackLocation(PackStep::kNameTaken), kept, 0,
                          "a second name of " + live + ": --backup keeps the old pair under this name; remove it");
    }
  }
  return OkStatus();
}

Status NoteWhatThePackLeaves(const ReplacedFile& base, const ReplacedFile& text, PackNote* note, bool repaired) {
  const std::string& path = base.names.undo_note;
  FileInfo left_base, left_text;
  for (auto [staged, info] : {std::pair{&base.names.staged, &left_base}, std::pair{&text.names.staged, &left_text}}) {
    if (int error = host().LinkStat(*staged, info)) {
      return FailedStatus(DosCodeOf(error, HostStep::kSearch), PackLocation(PackStep::kUndoNote), *staged, error);
    }
  }
  // The old files keep their device, inode, size and time under the .BAK names.
  const UndoNote left{NoteOf(left_base), NoteOf(left_text), NoteOf(base.read_as), NoteOf(text.read_as), repaired};
  note->had_before = ReadUndoNote(path, &note->before) == 0;
  note->written = true;
  if (int error = WriteUndoNote(path, left)) {
    return FailedStatus(DosCodeOf(error, HostStep::kWrite), PackLocation(PackStep::kUndoNote), path, error);
  }
  return OkStatus();
}

void SettlePackNote(const PairFile& base, const PackNote& note, bool replaced) {
  if (replaced || !note.written) return;
  // Best effort: the note this pack wrote names files that no live name holds.
  (void)(note.had_before ? WriteUndoNote(base.undo_note, note.before) : RemoveUndoNote(base.undo_note));
}

void ForgetLastPack(const PairFile& base) {
  // Best effort: a note left names a pair that is no longer under the live
  // names (the new pair's files were made while it stood), so it never
  // matches.
  (void)RemoveUndoNote(base.undo_note);
}

Status RefuseWhatTheUndoCannotTake(const PairFile& base, const PairFile& text) {
  UndoFiles files;
  if (Status status = OpenUndoFiles(base, text, &files); !status.ok()) return status;
  if (Status status = AsNoted(base, files); !status.ok()) return status;
  if (UndoNote note; ReadUndoNote(base.undo_note, &note) == 0 && note.repaired) return OkStatus();
  // What it puts back is looked at as a pack looks at its text, not the live one.
  OpenedFile kept_base{files.kept_base.fd, 0, files.kept_base.path, {}};
  OpenedFile kept_text{files.kept_text.fd, 0, files.kept_text.path, {}};
  return DamageRefusal(FindTextDamage(kept_base, kept_text), files.kept_text.path);
}

Status UndoLastPack(const PairFile& base, const PairFile& text, std::string* log_line) {
  UndoFiles files;
  if (Status status = OpenUndoFiles(base, text, &files); !status.ok()) return status;
  if (Status status = AsNoted(base, files); !status.ok()) return status;
  ShowStep("Deshaciendo la \xA3ltima compactaci\xA2n...\r\n", PackLocation(PackStep::kUndone));

  // The pair put back is owned as the live pair is; should the undo not go
  // through, the .BAK files get their own back.
  struct Owned {
    Held* kept;
    const Held* live;
    Ownership own;
  } owned[] = {{&files.kept_base, &files.base, {}}, {&files.kept_text, &files.text, {}}};
  auto give_back = [&] {
    for (const Owned& o : owned) (void)GiveOwnership(o.kept->fd, o.own);  // best effort: the failure is reported
  };
  for (Owned& o : owned) {
    if (int error = ReadOwnership(o.kept->fd, &o.own)) {
      return FailedStatus(DosCodeOf(error, HostStep::kOpen), PackLocation(PackStep::kGiveOwnership), o.kept->path,
                          error);
    }
  }
  for (Owned& o : owned) {
    int error = GiveOldOwnership(o.kept->fd, o.live->info, o.live->fd);
    if (error == 0) error = host().Sync(o.kept->fd);
    if (error) {
      give_back();
      return FailedStatus(DosCodeOf(error, HostStep::kOpen), PackLocation(PackStep::kGiveOwnership), o.kept->path,
                          error);
    }
  }

  ReplacedFile old_base{base, files.base.fd, files.base.info, files.kept_base.path, files.kept_base.path, true};
  ReplacedFile old_text{text, files.text.fd, files.text.info, files.kept_text.path, files.kept_text.path, true};
  ReplaceResult result = ReplaceMessageBase(old_base, old_text);
  if (result.rollback_cut) FinishCutRollBack(base, text);
  if (result.outcome != ReplaceOutcome::kReplaced) {
    give_back();
    return result.outcome == ReplaceOutcome::kFailed ? result.status : AsNotedNow(base, files);
  }
  // Best effort: a note left names the pairs the other way round now, and never matches.
  (void)RemoveUndoNote(base.undo_note);
  if (!result.status.ok()) return result.status;  // put back; a step of the tidying up failed
  ShowStep("Se repuso la base de " + std::string(kBaseBackupName) + " y " + kTextBackupName +
               "; la que hab\xA1" "a qued\xA2 en su lugar.\r\n",
           PackLocation(PackStep::kUndone));
  *log_line = "undone: " + LastPathComponent(files.kept_base.path) + " and " + LastPathComponent(files.kept_text.path) +
              " put back, the pair they replaced kept under those names";
  return OkStatus();
}
