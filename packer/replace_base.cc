#include "packer/replace_base.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/file_ops.h"
#include "common/process.h"
#include "packer/packer_steps.h"
#include "packer/replace_journal.h"

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// One file of the pair on its way to being replaced. The order of the steps
// is what recovery.cc relies on after a stop: the record first, both files
// staged (base first) before any backup, both backed up before any rename
// over a live name, the base renamed before the text; a roll-back undoes it
// backwards and removes the record last.
struct Member {
  const ReplacedFile* file = nullptr;
  const PairFile& names() const { return file->names; }
  bool staged = false;
  bool work_moved = false;   // the working file itself became the staged file
  bool backed_up = false;
  bool backup_moved = false; // no hard links here: the old file itself moved to the backup name
  bool replaced = false;
};

struct Replacement {
  Member base, text;
  const BeforeLastLook* before_last_look = nullptr;
  bool journal_written = false;
  bool rollback_cut = false;
  long long new_sizes[2] = {0, 0};  // base, text: as recorded
};

// File systems that cannot hard-link a file (or not this one) answer so.
bool LinksUnsupported(int host_result) {
  return host_result == -EPERM || host_result == -EOPNOTSUPP || host_result == -EMLINK;
}

int SyncDirectories(const Replacement& r) { return SyncDirectories(r.base.names(), r.text.names()); }

// The staged file goes back to being the working file, or away (never a
// new content that must outlive the roll-back: --undo's .BAK pair). False
// when it is still staged.
bool Unstage(Member& m) {
  if (!m.staged) return true;
  bool back = m.work_moved && host().Rename(m.names().staged, m.file->work, /*replace=*/true) == 0;
  if (!back && (m.file->work_kept || host().Unlink(m.names().staged) != 0)) return false;
  m.staged = false;
  return true;
}

bool RestoreBackup(Member& m) {
  if (m.backup_moved) return host().Rename(m.names().backup, m.names().live, /*replace=*/true) == 0;
  if (m.backed_up) return host().Unlink(m.names().backup) == 0;
  return true;
}

// Puts the old pair back under its names and removes what was staged, in
// the order that keeps every state in between one that recovery.cc reads
// right, and the record last, once all else is done: a roll-back cut short
// leaves the record for the next run's recovery to finish it. Best effort:
// the failure being reported is the one that started it. False when it was
// cut short.
bool RollBack(Replacement& r) {
  bool done = true;
  if (r.base.replaced) {
    // A new content that must outlive the roll-back goes back first.
    if (r.base.file->work_kept) {
      if (host().Link(r.base.names().live, r.base.file->work) != 0) {
        done = host().Rename(r.base.names().live, r.base.file->work, /*replace=*/false) == 0;
      }
      done = done && SyncDirectories(r) == 0;  // on disk before the old base takes the live name
    }
    // The base's staged file is gone: its backup goes first, so that a stop
    // from here on leaves the text staged without a base backup.
    done = done && host().Rename(r.base.names().backup, r.base.names().live, /*replace=*/true) == 0;
    // The old base is back on disk before the text's backup goes.
    (void)SyncDirectories(r);
    done = RestoreBackup(r.text) && done;
  } else {
    done = RestoreBackup(r.text) && done;
    done = RestoreBackup(r.base) && done;
  }
  done = Unstage(r.text) && done;
  done = Unstage(r.base) && done;
  if (done && SyncDirectories(r) == 0 && r.journal_written && host().Unlink(r.base.names().journal) == 0) {
    (void)host().SyncDirectory(r.base.names().dir);  // a record left over is one recovery reads right
  }
  return done;
}

ReplaceResult RollBackAndFail(Replacement& r, int code, PackStep step, const std::string& path = {}, long host_result = 0) {
  r.rollback_cut = !RollBack(r);
  return {ReplaceOutcome::kFailed, FailedStatus(code, PackLocation(step), path, host_result), r.rollback_cut};
}

ReplaceResult RollBackFailedCall(Replacement& r, long host_result, HostStep kind, PackStep step, const std::string& path) {
  return RollBackAndFail(r, DosCodeOf(host_result, kind), step, path, host_result);
}

// Copies the working file into the new staged file, gives it the old file's
// owner and mode and makes it durable: for a working directory on another
// file system. 0 or -errno.
int CopyToStage(Member& m) {
  // Never waits on what took the working file's name: a FIFO is no file.
  int in = host().Open(m.file->work, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (in < 0) return in;
  FileInfo work;
  if (int error = host().FileStat(in, &work); error || !work.regular) {
    (void)host().Close(in);  // only read: nothing to lose
    return error ? error : -EACCES;
  }
  int out = host().Open(m.names().staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (out < 0) {
    (void)host().Close(in);  // only read: nothing to lose
    return out;
  }
  m.staged = true;
  std::vector<char> buffer(1 << 16);
  int error = 0;
  for (;;) {
    long n = host().Read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      error = static_cast<int>(n);
      break;
    }
    long written = WriteFully(out, buffer.data(), static_cast<size_t>(n));
    if (written != n) {
      error = written == 0 ? -ENOSPC : static_cast<int>(written);
      break;
    }
  }
  if (error == 0) error = GiveOldOwnership(out, m.file->read_as, m.file->held_fd);
  if (error == 0) error = host().Sync(out);
  int closed = host().Close(out);
  (void)host().Close(in);  // only read: nothing to lose
  return error ? error : closed;
}

// The new content under the staged name, in the old file's directory: the
// working file moves there, so that no working file is ever another name of
// a live file. 0 or -errno.
int Stage(Member& m) {
  int error = RenameWithoutReplacing(m.file->work, m.names().staged);
  if (error == 0) {
    m.staged = m.work_moved = true;
    return 0;
  }
  if (error == -EXDEV) return CopyToStage(m);
  return error;
}

int Backup(Member& m) {
  int error = host().Link(m.names().live, m.names().backup);
  if (error == 0) {
    m.backed_up = true;
    return 0;
  }
  if (LinksUnsupported(error)) {
    // The live name stays empty until the staged file is renamed onto it.
    error = RenameWithoutReplacing(m.names().live, m.names().backup);
    if (error == 0) {
      m.backed_up = m.backup_moved = true;
      return 0;
    }
  }
  return error;
}

// `live`: the live name just looked at. The name the board gives is looked
// at only where it is another path (a link to the live file).
bool StillAsReadLive(const ReplacedFile& file, const FileInfo& live) {
  FileInfo held, named;
  return host().FileStat(file.held_fd, &held) == 0 && SameContentAsRead(file.read_as, held) &&
         SameFile(file.read_as, live) &&
         (file.names.name == file.names.live ||
          (host().Stat(file.names.name, &named) == 0 && SameFile(file.read_as, named)));
}

// Where no hard link could be made, the old file itself has moved to its
// backup name: it is looked for there (such file systems have no links).
bool StillAsReadNow(const Member& m) {
  if (!m.backup_moved) return StillAsRead(*m.file);
  FileInfo held, moved;
  return host().FileStat(m.file->held_fd, &held) == 0 && SameContentAsRead(m.file->read_as, held) &&
         host().Stat(m.names().backup, &moved) == 0 && SameFile(m.file->read_as, moved);
}

// `dir`: the live file's directory as looked at, -errno when it could not be.
JournalMember Recorded(const ReplacedFile& f, int dir_error, const FileInfo& dir) {
  JournalMember m;
  m.live = f.names.live;
  m.staged = f.names.staged;
  m.backup = f.names.backup;
  m.keep_as = f.keep_as;
  // A scratch working file is dropped on a roll-back: only the .BAK pair an
  // undo puts back is a name recovery may give the new content back.
  if (f.work_kept) m.work = f.work;
  m.old_device = f.read_as.device;
  m.old_inode = f.read_as.inode;
  m.old_owner = f.read_as.owner;
  m.old_size = f.read_as.size;
  FileInfo work;
  if (host().Stat(f.work, &work) == 0) {
    m.new_device = work.device;
    m.new_size = work.size;
    m.new_owner = work.owner;
    // A working file on another file system is staged as a copy: known by its size.
    if (dir_error == 0 && dir.device == work.device) m.new_inode = work.inode;
  }
  return m;
}

ReplaceResult Replace(Replacement& r) {
  const ReplacedFile& base = *r.base.file;
  const ReplacedFile& text = *r.text.file;
  // A read-only file is never replaced, and two names for one file are not a pair.
  if (base.names.live == text.names.live || SameFile(base.read_as, text.read_as)) {
    return RollBackAndFail(r, kDosAccessDenied, PackStep::kCheckOld, text.names.live);
  }
  FileInfo live[2];
  for (Member* m : {&r.base, &r.text}) {
    FileInfo& info = live[m == &r.text];
    if (int error = host().Stat(m->names().live, &info)) {
      return RollBackFailedCall(r, error, HostStep::kSearch, PackStep::kCheckOld, m->names().live);
    }
    if (!info.regular || !MayWrite(m->names().live, info)) return RollBackAndFail(r, kDosAccessDenied, PackStep::kCheckOld, m->names().live);
  }
  if (!StillAsReadLive(base, live[0]) || !StillAsReadLive(text, live[1])) return {ReplaceOutcome::kChanged, {}};

  // One look at a directory that holds both files.
  FileInfo base_dir, text_dir;
  const int base_dir_error = host().Stat(base.names.dir, &base_dir);
  int text_dir_error = base_dir_error;
  text_dir = base_dir;
  if (text.names.dir != base.names.dir) text_dir_error = host().Stat(text.names.dir, &text_dir);
  Journal journal{Recorded(base, base_dir_error, base_dir), Recorded(text, text_dir_error, text_dir)};
  r.new_sizes[0] = journal.base.new_size;
  r.new_sizes[1] = journal.text.new_size;
  if (int error = WriteJournal(base.names.journal, journal)) {
    return RollBackFailedCall(r, error, HostStep::kWrite, PackStep::kWriteJournal, base.names.journal);
  }
  r.journal_written = true;
  for (Member* m : {&r.base, &r.text}) {
    if (int error = Stage(*m)) return RollBackFailedCall(r, error, HostStep::kRename, PackStep::kStage, m->names().staged);
  }
  for (Member* m : {&r.base, &r.text}) {
    if (int error = Backup(*m)) return RollBackFailedCall(r, error, HostStep::kRename, PackStep::kBackup, m->names().backup);
  }
  // The staged files and the backups are on disk before any live name
  // changes: a stop after a rename finds the backups it needs.
  if (int error = SyncDirectories(r)) {
    return RollBackFailedCall(r, error, HostStep::kSync, PackStep::kBackup, base.names.dir);
  }
  if (*r.before_last_look) {
    if (Status status = (*r.before_last_look)(); !status.ok()) {
      r.rollback_cut = !RollBack(r);
      return {ReplaceOutcome::kFailed, status, r.rollback_cut};
    }
  }
  // The last look: a post that came in while the pack ran is not lost.
  if (!StillAsReadNow(r.base) || !StillAsReadNow(r.text)) {
    // Packing again needs the old pair back under its names.
    if (!RollBack(r)) {
      return {ReplaceOutcome::kFailed,
              FailedStatus(kDosGeneralFailure, PackLocation(PackStep::kBackup), base.names.dir, 0,
                           "the old pair could not be put back for a new pass: the next run puts it right"),
              true};
    }
    return {ReplaceOutcome::kChanged, {}};
  }
  for (Member* m : {&r.base, &r.text}) {
    if (int error = host().Rename(m->names().staged, m->names().live, /*replace=*/true)) {
      return RollBackFailedCall(r, error, HostStep::kRename, PackStep::kReplace, m->names().live);
    }
    m->staged = false;
    m->replaced = true;
  }
  return {ReplaceOutcome::kReplaced, {}};
}

// The committed replacement's tidying up: the new pair is complete by then,
// so nothing is rolled back, and the next run removes what is left.
Status Tidy(Replacement& r) {
  auto failed = [](int error, HostStep kind, PackStep step, const std::string& path) {
    return FailedStatus(DosCodeOf(error, kind), PackLocation(step), path, error);
  };
  // The renames over the live names are made durable with the backups'
  // removal: a stop in between leaves the record, and where the removal
  // reached an old file, recovery completes the new pair from its staged
  // files (recovery.h).
  for (Member* m : {&r.base, &r.text}) {
    // The old file goes, or stays under the name the run keeps it as.
    const std::string& keep = m->file->keep_as;
    int error = keep.empty() ? host().Unlink(m->names().backup) : KeepBackupAs(m->names().backup, keep);
    if (error && error != -ENOENT) return failed(error, HostStep::kErase, PackStep::kRemoveBackup, m->names().backup);
  }
  for (Member* m : {&r.base, &r.text}) {
    if (m->work_moved) continue;
    int error = host().Unlink(m->file->work);
    if (error && error != -ENOENT) return failed(error, HostStep::kErase, PackStep::kRemoveWorkFile, m->file->work);
  }
  // The backups are gone before the record goes: a stop in between finds
  // the record and the new pair, and only removes the record. Its removal
  // needs no fsync for the same reason.
  if (int error = SyncDirectories(r)) return failed(error, HostStep::kSync, PackStep::kSyncDirectory, r.base.names().dir);
  if (int error = host().Unlink(r.base.names().journal); error && error != -ENOENT) {
    return failed(error, HostStep::kErase, PackStep::kRemoveJournal, r.base.names().journal);
  }
  return OkStatus();
}

}  // namespace

bool StillAsRead(const ReplacedFile& file) {
  FileInfo live;
  return host().Stat(file.names.live, &live) == 0 && StillAsReadLive(file, live);
}

int ReadOwnership(int fd, Ownership* ownership) {
  FileInfo info;
  if (int error = host().FileStat(fd, &info)) return error;
  *ownership = {info.owner, info.group, info.mode, false, {}};
  int error = host().GetAttribute(fd, kAccessAcl, &ownership->acl);
  if (error == -ENODATA) return 0;
  ownership->has_acl = error == 0;
  return error;
}

int GiveOwnership(int fd, const Ownership& wanted) {
  FileInfo now;
  if (int error = host().FileStat(fd, &now)) return error;
  // The owner first: a change of owner clears the set-id bits.
  bool bits_changed = false;
  if (now.owner != wanted.owner || now.group != wanted.group) {
    if (int error = host().ChangeOwner(fd, wanted.owner, wanted.group)) return error;
    bits_changed = true;
  }
  // The access ACL next, as the old file has it or none: a default ACL of
  // the directory the file was made in never reaches the pair. Setting one
  // changes the permission bits, which come last; removing one leaves them.
  if (wanted.has_acl) {
    if (int error = host().SetAttribute(fd, kAccessAcl, wanted.acl)) return error;
    bits_changed = true;
  } else if (int error = host().RemoveAttribute(fd, kAccessAcl); error && error != -ENODATA) {
    return error;
  }
  if (bits_changed) {
    if (int error = host().FileStat(fd, &now)) return error;
  }
  // Only what differs: a file system that keeps no owners or modes (FAT)
  // refuses to change them, and has them the same for every file.
  if (now.mode != wanted.mode) return host().ChangeMode(fd, wanted.mode);
  return 0;
}

int GiveOldOwnership(int fd, const FileInfo& old, int old_fd) {
  Ownership wanted{old.owner, old.group, old.mode, false, {}};
  int error = host().GetAttribute(old_fd, kAccessAcl, &wanted.acl);
  if (error && error != -ENODATA) return error;
  wanted.has_acl = error == 0;
  return GiveOwnership(fd, wanted);
}

ReplaceResult ReplaceMessageBase(const ReplacedFile& base, const ReplacedFile& text,
                                 const BeforeLastLook& before_last_look) {
  HoldBreakSignals();
  Replacement r;
  r.base.file = &base;
  r.text.file = &text;
  r.before_last_look = &before_last_look;
  ReplaceResult result = Replace(r);
  result.new_base = r.new_sizes[0];
  result.new_text = r.new_sizes[1];
  if (result.outcome == ReplaceOutcome::kReplaced) result.status = Tidy(r);
  // Once the new pair stands the run has succeeded: no break that comes
  // now, or came while they were held, turns that into a failure.
  if (result.outcome == ReplaceOutcome::kReplaced) SettleEnd();
  ReleaseBreakSignals();
  return result;
}
