#include "packer/replace_base.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "packer/packer_steps.h"

namespace {

// One file of the pair on its way to being replaced.
struct Member {
  std::string old_path;  // the old file, spelled as found on disk
  std::string dir;       // the directory that holds it
  std::string work;      // the working file with the new content
  std::string stage;     // the new content beside the old file, before the rename
  std::string backup;    // a second name of the old file: the way back
  bool staged = false;
  bool backed_up = false;
  bool backup_moved = false;  // no hard links here: the old file itself moved to the backup name
  bool replaced = false;
};

constexpr int kMembers = 2;

// File systems that cannot hard-link a file (or not this one) answer so.
bool LinksUnsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

void SyncDirectories(Member* members) {
  if (!members[0].dir.empty()) host().SyncDirectory(members[0].dir);
  if (!members[1].dir.empty() && members[1].dir != members[0].dir) host().SyncDirectory(members[1].dir);
}

// Puts every old file back under its name and removes what was staged. Best
// effort: the failure being reported is the one that started it.
void RollBack(Member* members) {
  for (int i = kMembers - 1; i >= 0; --i) {
    Member& m = members[i];
    if (m.replaced || m.backup_moved) {
      host().Rename(m.backup, m.old_path, /*replace=*/true);
    } else if (m.backed_up) {
      host().Unlink(m.backup);
    }
    if (m.staged) host().Unlink(m.stage);
  }
  SyncDirectories(members);
}

[[noreturn]] void Fail(Member* members, int code, PackStep step) {
  RollBack(members);
  SetIoError(code);
  FatalIoReport(code, PackLocation(step));
}

// Ends the run when the committed replacement cannot be tidied up: the new
// pair is complete by then, so nothing is rolled back.
void CheckCleanup(int host_result, PackStep step) {
  if (host_result == 0) return;
  int code = DosErrorFromErrno(-host_result, HostStep::kErase);
  SetIoError(code);
  CheckPackStep(step);
}

// Copies the working file into the new staging file and makes the copy
// durable: for a working directory on another file system. 0 or a DOS code.
int CopyToStage(Member& m) {
  int in = host().Open(m.work, O_RDONLY, 0);
  if (in < 0) return DosErrorFromErrno(-in, HostStep::kOpen);
  int out = host().Open(m.stage, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) {
    host().Close(in);
    return DosErrorFromErrno(-out, HostStep::kOpen);
  }
  m.staged = true;
  std::vector<char> buffer(1 << 16);
  int code = 0;
  for (;;) {
    long n = host().Read(in, buffer.data(), buffer.size());
    if (n < 0) code = DosErrorFromErrno(static_cast<int>(-n), HostStep::kRead);
    if (n <= 0) break;
    for (long done = 0; done < n && code == 0;) {
      long written = host().Write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (written < 0) code = DosErrorFromErrno(static_cast<int>(-written), HostStep::kWrite);
      if (written == 0) code = kDosDiskWriteShort;
      if (written > 0) done += written;
    }
    if (code) break;
  }
  if (code == 0) {
    if (int error = host().Sync(out)) code = DosErrorFromErrno(-error, HostStep::kSync);
  }
  if (int error = host().Close(out); error && code == 0) {
    code = DosErrorFromErrno(-error, HostStep::kClose);
  }
  host().Close(in);
  return code;
}

// The new content under the staging name, in the old file's directory.
int Stage(Member& m) {
  int error = host().Link(m.work, m.stage);
  if (error == 0) {
    m.staged = true;
    return 0;
  }
  if (error == -EXDEV || LinksUnsupported(-error)) return CopyToStage(m);
  return DosErrorFromErrno(-error, HostStep::kRename);
}

int Backup(Member& m) {
  int error = host().Link(m.old_path, m.backup);
  if (error == 0) {
    m.backed_up = true;
    return 0;
  }
  if (LinksUnsupported(-error)) {
    // The old name stays empty until the staged file is renamed onto it.
    error = host().Rename(m.old_path, m.backup, /*replace=*/false);
    if (error == 0) {
      m.backed_up = m.backup_moved = true;
      return 0;
    }
  }
  return DosErrorFromErrno(-error, HostStep::kRename);
}

}  // namespace

void ReplaceMessageBase(std::string_view old_base, std::string_view old_text,
                        std::string_view new_base, std::string_view new_text) {
  HoldBreakSignals();
  Member members[kMembers];
  const std::string_view old_names[kMembers] = {old_base, old_text};
  const std::string_view new_names[kMembers] = {new_base, new_text};
  for (int i = 0; i < kMembers; ++i) {
    HostPath old_file = ResolveDosName(old_names[i]);
    HostPath work_file = ResolveDosName(new_names[i]);
    int error = old_file.error ? old_file.error : work_file.error;
    if (error) Fail(members, error, PackStep::kResolveNames);
    Member& m = members[i];
    m.old_path = old_file.path;
    m.dir = old_file.dir;
    m.work = work_file.path;
    std::string hidden = m.dir + "/." + LastPathComponent(m.old_path);
    m.stage = hidden + ".new";
    m.backup = hidden + ".old";
  }

  // A read-only file is never erased or replaced, and two names for one file
  // are not a pair.
  if (members[0].old_path == members[1].old_path) Fail(members, kDosAccessDenied, PackStep::kCheckOld);
  for (Member& m : members) {
    FileInfo info;
    if (int error = host().Stat(m.old_path, &info)) {
      Fail(members, DosErrorFromErrno(-error, HostStep::kSearch), PackStep::kCheckOld);
    }
    if (!info.regular || !info.writable) Fail(members, kDosAccessDenied, PackStep::kCheckOld);
  }

  for (Member& m : members) {
    if (int code = Stage(m)) Fail(members, code, PackStep::kStage);
  }
  for (Member& m : members) {
    if (int code = Backup(m)) Fail(members, code, PackStep::kBackup);
  }
  for (Member& m : members) {
    if (int error = host().Rename(m.stage, m.old_path, /*replace=*/true)) {
      Fail(members, DosErrorFromErrno(-error, HostStep::kRename), PackStep::kReplace);
    }
    m.staged = false;
    m.replaced = true;
  }
  for (int i = 0; i < kMembers; ++i) {
    if (i == 1 && members[1].dir == members[0].dir) break;
    if (int error = host().SyncDirectory(members[i].dir)) {
      Fail(members, DosErrorFromErrno(-error, HostStep::kSync), PackStep::kSyncDirectory);
    }
  }

  // The new pair is in place and durable.
  for (Member& m : members) CheckCleanup(host().Unlink(m.backup), PackStep::kRemoveBackup);
  for (Member& m : members) CheckCleanup(host().Unlink(m.work), PackStep::kRemoveWorkFile);
  ReleaseBreakSignals();
}
