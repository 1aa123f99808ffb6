/*
 * Starts a program as the user nobody by putting setpriv in front of it, behind a chain of checks
 * that ends in a real trial run. That trial goes through the same RunAsNobody call as any other
 * run, so an empty answer means the whole path worked once.
 */
#include "tests/support/as_nobody.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace {

std::string SetprivPath() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/setpriv";
    // An empty PATH entry, which a shell reads as the current directory, is passed over.
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

NobodyIds Nobody() {
  NobodyIds ids;
  if (const passwd* user = getpwnam("nobody")) ids.uid = user->pw_uid;
  if (const group* g = getgrnam("nogroup")) ids.gid = g->gr_gid;
  return ids;
}

std::string CannotRunAsNobody() {
  if (geteuid() != 0) return "only root can run a program as nobody";
  if (SetprivPath().empty()) return "setpriv (util-linux) is not installed";
  if (!getpwnam("nobody") || !getgrnam("nogroup")) return "no user nobody or group nogroup";
  TempDir probe;
  // Without this the trial would fail on the private directory alone.
  chmod(probe.path().c_str(), 0755);
  ProgramRun run = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--version"}, probe.path());
  if (run.status != 0) return "nobody cannot run the built program from a temporary directory here";
  return {};
}

ProgramRun RunAsNobody(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env) {
  // setpriv takes its own options first and hands on what follows the program's name, so args must
  // come last.
  std::vector<std::string> full = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program};
  full.insert(full.end(), args.begin(), args.end());
  return RunProgram(SetprivPath(), full, cwd, env);
}

void GiveTree(const std::string& dir, uid_t uid, gid_t gid) {
  // A failed ASSERT_EQ returns from this call only; the callers further up go on with their
  // remaining names.
  ASSERT_EQ(lchown(dir.c_str(), uid, gid), 0) << dir;
  for (const std::string& name : ListNames(dir)) {
    const std::string path = dir + "/" + name;
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    if (S_ISDIR(info.st_mode)) {
      GiveTree(path, uid, gid);
    } else {
      ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
    }
  }
}
