#include "packer/replace_base.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/file_ops.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "packer/pair_names.h"
#include "packer/packer_steps.h"

namespace {

// One file of the pair on its way to being replaced. The order of the steps
// is what recovery.cc relies on after a stop: both files are staged (base
// first) before any backup, both backed up before any rename over a live
// name, the base renamed before the text; a roll-back undoes it backwards.
struct Member {
  PairFile names;
  std::string work;          // the working file with the new content
  bool staged = false;
  bool work_moved = false;   // the working file itself became the staged file
  bool backed_up = false;
  bool backup_moved = false; // no hard links here: the old file itself moved to the backup name
  bool replaced = false;
};

constexpr int kMembers = 2;

// File systems that cannot hard-link a file (or not this one) answer so.
bool LinksUnsupported(int host_result) {
  return host_result == -EPERM || host_result == -EOPNOTSUPP || host_result == -EMLINK;
}

int SyncDirectories(Member* members) {
  if (int error = host().SyncDirectory(members[0].names.dir)) return error;
  if (members[1].names.dir == members[0].names.dir) return 0;
  return host().SyncDirectory(members[1].names.dir);
}

// The staged file goes back to being the working file, or away.
void Unstage(Member& m) {
  if (!m.staged) return;
  if (!m.work_moved || host().Rename(m.names.staged, m.work, /*replace=*/true) != 0) {
    (void)host().Unlink(m.names.staged);  // best effort: the next run removes it
  }
  m.staged = false;
}

void RestoreBackup(Member& m) {
  // Best effort, as the whole roll-back: the next run's recovery finishes it.
  if (m.backup_moved) {
    (void)host().Rename(m.names.backup, m.names.live, /*replace=*/true);
  } else if (m.backed_up) {
    (void)host().Unlink(m.names.backup);
  }
}

// Puts the old pair back under its names and removes what was staged, in
// the order that keeps every state in between one that recovery.cc reads
// right. Best effort: the failure being reported is the one that started it.
void RollBack(Member* members) {
  Member& base = members[0];
  Member& text = members[1];
  if (base.replaced) {
    // The base's staged file is gone: its backup goes first, so that a stop
    // from here on leaves the text staged without a base backup.
    (void)host().Rename(base.names.backup, base.names.live, /*replace=*/true);
    RestoreBackup(text);
  } else {
    RestoreBackup(text);
    RestoreBackup(base);
  }
  Unstage(text);
  Unstage(base);
  (void)SyncDirectories(members);
}

[[noreturn]] void Fail(Member* members, int code, PackStep step) {
  RollBack(members);
  SetIoError(code);
  FatalIoReport(code, PackLocation(step));
}

// Ends the run when the committed replacement cannot be tidied up: the new
// pair is complete by then, so nothing is rolled back, and the next run
// removes what is left.
void CheckCommitted(int host_result, HostStep kind, PackStep step) {
  if (host_result != -ENOENT && FailedHostCall(host_result, kind)) CheckPackStep(step);
}

// Copies the working file into the new staged file and makes the copy
// durable: for a working directory on another file system. 0 or a DOS code.
int CopyToStage(Member& m) {
  int in = host().Open(m.work, O_RDONLY, 0);
  if (in < 0) return DosCodeOf(in, HostStep::kOpen);
  int out = host().Open(m.names.staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (out < 0) {
    (void)host().Close(in);  // only read: nothing to lose
    return DosCodeOf(out, HostStep::kOpen);
  }
  m.staged = true;
  std::vector<char> buffer(1 << 16);
  int code = 0;
  for (;;) {
    long n = host().Read(in, buffer.data(), buffer.size());
    code = DosCodeOf(n, HostStep::kRead);
    if (n <= 0) break;
    for (long done = 0; done < n && code == 0;) {
      long written = host().Write(out, buffer.data() + done, static_cast<size_t>(n - done));
      code = written == 0 ? kDosDiskWriteShort : DosCodeOf(written, HostStep::kWrite);
      if (written > 0) done += written;
    }
    if (code) break;
  }
  if (code == 0) code = DosCodeOf(host().Sync(out), HostStep::kSync);
  int closed = DosCodeOf(host().Close(out), HostStep::kClose);
  (void)host().Close(in);  // only read: nothing to lose
  return code ? code : closed;
}

// The new content under the staged name, in the old file's directory: the
// working file moves there, so that no working file is ever another name of
// a live file.
int Stage(Member& m) {
  int error = RenameWithoutReplacing(m.work, m.names.staged);
  if (error == 0) {
    m.staged = m.work_moved = true;
    return 0;
  }
  if (error == -EXDEV) return CopyToStage(m);
  return DosCodeOf(error, HostStep::kRename);
}

int Backup(Member& m) {
  int error = host().Link(m.names.live, m.names.backup);
  if (error == 0) {
    m.backed_up = true;
    return 0;
  }
  if (LinksUnsupported(error)) {
    // The live name stays empty until the staged file is renamed onto it.
    error = RenameWithoutReplacing(m.names.live, m.names.backup);
    if (error == 0) {
      m.backed_up = m.backup_moved = true;
      return 0;
    }
  }
  return DosCodeOf(error, HostStep::kRename);
}

}  // namespace

void ReplaceMessageBase(std::string_view old_base, std::string_view old_text,
                        std::string_view new_base, std::string_view new_text) {
  HoldBreakSignals();
  Member members[kMembers];
  const std::string_view old_names[kMembers] = {old_base, old_text};
  const std::string_view new_names[kMembers] = {new_base, new_text};
  for (int i = 0; i < kMembers; ++i) {
    Member& m = members[i];
    m.names = FindPairFile(old_names[i]);
    HostPath work_file = ResolveDosName(new_names[i]);
    int error = m.names.error ? m.names.error : work_file.error;
    if (error) Fail(members, error, PackStep::kResolveNames);
    m.work = work_file.path;
  }

  // A read-only file is never erased or replaced, and two names for one file
  // are not a pair.
  if (members[0].names.live == members[1].names.live) Fail(members, kDosAccessDenied, PackStep::kCheckOld);
  for (Member& m : members) {
    FileInfo info;
    if (int error = host().Stat(m.names.live, &info)) {
      Fail(members, DosCodeOf(error, HostStep::kSearch), PackStep::kCheckOld);
    }
    if (!info.regular || !info.writable) Fail(members, kDosAccessDenied, PackStep::kCheckOld);
  }

  for (Member& m : members) {
    if (int code = Stage(m)) Fail(members, code, PackStep::kStage);
  }
  for (Member& m : members) {
    if (int code = Backup(m)) Fail(members, code, PackStep::kBackup);
  }
  // The staged files and the backups are on disk before any live name
  // changes: a stop after a rename finds the backups it needs. (A stop that
  // keeps a backup without its staged file finds nothing renamed yet.)
  if (int error = SyncDirectories(members)) {
    Fail(members, DosCodeOf(error, HostStep::kSync), PackStep::kBackup);
  }
  for (Member& m : members) {
    if (int error = host().Rename(m.names.staged, m.names.live, /*replace=*/true)) {
      Fail(members, DosCodeOf(error, HostStep::kRename), PackStep::kReplace);
    }
    m.staged = false;
    m.replaced = true;
  }

  // Both renames are done: the new pair stands. What fails from here on is
  // reported, and the next run finishes the tidying up.
  CheckCommitted(SyncDirectories(members), HostStep::kSync, PackStep::kSyncDirectory);
  for (Member& m : members) CheckCommitted(host().Unlink(m.names.backup), HostStep::kErase, PackStep::kRemoveBackup);
  for (Member& m : members) {
    if (!m.work_moved) CheckCommitted(host().Unlink(m.work), HostStep::kErase, PackStep::kRemoveWorkFile);
  }
  ReleaseBreakSignals();
}
