#include "packer/run_as.h"

#include <algorithm>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_name.h"
#include "common/failure_reason.h"
#include "common/host.h"
#include "common/io_error.h"
#include "packer/packer_steps.h"

namespace {

// What the later look at the directories needs to know of the start.
struct Start {
  bool by_root_unnamed = false;  // root started the run and --user was not given
  uid_t working_dir_owner = 0;
};
Start start;

// A user's name for a line, or "uid N" when the database has none.
std::string NameOf(uid_t uid) {
  UserEntry entry;
  if (host().FindUserId(uid, &entry) == 0 && !entry.name.empty()) return EscapeControls(entry.name);
  return "uid " + std::to_string(uid);
}

// --user's value: a user's name, or else a uid in digits.
bool FindNamedUser(const std::string& user, UserEntry* entry) {
  if (host().FindUser(user, entry) == 0) return true;
  if (user.empty() || user.size() > 10 || user.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long long uid = std::stoull(user);
  if (uid >= static_cast<uid_t>(-1)) return false;
  if (host().FindUserId(static_cast<uid_t>(uid), entry) != 0) *entry = UserEntry{static_cast<uid_t>(uid), 0, {}};
  return true;
}

Status Refused(std::string path, FailureReason reason) {
  SetIoError(kDosAccessDenied, std::move(reason));
  Status status = FailedStatus(kDosAccessDenied, PackLocation(PackStep::kRunAs), std::move(path));
  status.reason_pending = true;
  return status;
}

std::vector<gid_t> Sorted(std::vector<gid_t> groups) {
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

// Groups, then the group, then the user: once the uid is not root's, no
// other id can be changed. Then the ids as the kernel has them, all three
// of each: a switch that did not take stops the run.
Status Become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& doing) {
  for (int step = 0; step < 3; ++step) {
    int error = step == 0 ? host().SetGroups(groups) : step == 1 ? host().SetGroupIds(gid) : host().SetUserIds(uid);
    if (error != 0) {
      FailureReason reason = HostFailure(".", error);
      reason.doing = doing;
      return Refused(".", std::move(reason));
    }
  }
  const ProcessIds ids = host().Ids();
  const HostUser now = host().CurrentUser();
  if (ids.real_uid != uid || ids.effective_uid != uid || ids.saved_uid != uid || ids.real_gid != gid ||
      ids.effective_gid != gid || ids.saved_gid != gid || Sorted(now.groups) != Sorted(groups)) {
    return Refused(".", {.path = PathFromRoot("."),
                         .what = "the system did not give the run these rights: nothing was opened",
                         .doing = doing});
  }
  return OkStatus();
}

}  // namespace

RunAs TakeRunIdentity(const std::string& user) {
  RunAs run;
  const uid_t self = host().Ids().effective_uid;
  FileInfo working_dir;
  const int looked = host().Stat(".", &working_dir);
  UserEntry target;
  bool known = true;
  if (!user.empty()) {
    if (!FindNamedUser(user, &target)) {
      run.usage_error = "--user: no such user: '" + EscapeControls(user) + "'";
      return run;
    }
    known = !target.name.empty();
    if (self != 0 && target.uid != self) {
      run.usage_error = "--user: only root may run with another user's rights";
      return run;
    }
    // A uid the database does not know takes the board's group: only its own board's.
    if (!known && target.uid != self && (looked != 0 || working_dir.owner != target.uid)) {
      run.usage_error = "--user: uid " + std::to_string(target.uid) +
                        " is no user of the system and does not own the working directory: its group is unknown";
      return run;
    }
  } else {
    if (self != 0) return run;
    if (looked != 0) {
      run.failure = Refused(".", HostFailure(".", looked));
      return run;
    }
    start = {true, working_dir.owner};
    if (working_dir.owner == 0) return run;
    known = host().FindUserId(working_dir.owner, &target) == 0;
    if (!known) target.uid = working_dir.owner;
  }
  if (target.uid == self) return run;
  // Without an entry: no groups of its own, and the board's group.
  const gid_t gid = known ? target.gid : working_dir.group;
  const std::vector<gid_t> groups = known ? host().GroupsOfUser(target.uid) : std::vector<gid_t>{};
  const std::string who = known ? EscapeControls(target.name) : "uid " + std::to_string(target.uid);
  const std::string why = user.empty() ? "the owner of the board's working directory" : "as --user asks";
  run.failure = Become(target.uid, gid, groups, "taking the rights of " + who + ", " + why);
  if (!run.failure.ok()) return run;
  run.hint = "qvlmsgpack: running as " + who + ", " + why;
  if (!known) {
    run.hint += " (a uid the user database does not know: group " + std::to_string(gid) + ", no other groups)";
  }
  return run;
}

Status RefuseAThirdUsersDirectory(const BoardNames& names, std::string_view log_path) {
  if (!start.by_root_unnamed) return OkStatus();
  const uid_t self = host().Ids().effective_uid;
  struct Looked {
    HostPath where;
    const char* what;
  };
  std::vector<Looked> dirs = {{ResolveDosName(names.base), "the message directory"}};
  if (!log_path.empty()) dirs.push_back({ResolveDosName(log_path), "the log's directory"});
  for (const Looked& dir : dirs) {
    FileInfo info;
    // One not there, or out of reach, is the run's own to report.
    if (dir.where.error || host().Stat(dir.where.dir, &info) != 0) continue;
    if (info.owner == self || info.owner == 0) continue;
    return Refused(dir.where.dir,
                   {.path = PathFromRoot(dir.where.dir),
                    .what = std::string(dir.what) + " is owned by " + NameOf(info.owner) +
                            ", the working directory by " + NameOf(start.working_dir_owner) +
                            ": give --user to say whose rights to run with",
                    .doing = {}});
  }
  return OkStatus();
}
