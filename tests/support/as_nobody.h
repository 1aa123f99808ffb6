#pragma once
// Running a built program as the unprivileged user nobody (group nogroup, no
// other groups) through setpriv, for what a sysop without root may do on a
// board. Only root can switch users: the tests that need it skip otherwise.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct NobodyIds {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Why programs cannot run as nobody here (not root, no setpriv, no such
// user, the built program out of nobody's reach), or empty when they can.
std::string CannotRunAsNobody();
NobodyIds Nobody();

// RunProgram as nobody, with extra environment `env`. `cwd` and the files
// the program needs must be within nobody's reach: a TempDir is private to
// its owner until opened up.
ProgramRun RunAsNobody(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env = {});

// Gives `dir` and everything below it to `uid`:`gid`, links themselves and
// not what they point to: a board as its user would hold it.
void GiveTree(const std::string& dir, uid_t uid, gid_t gid);
