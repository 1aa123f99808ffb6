/*
 * Flattens a directory tree into one map from relative name to a descriptive string, so that two
 * moments compare with ==; both entry points share the recursive walk and differ in the last flag,
 * which puts mode, size and times in place of the kind.
 */
#include "tests/support/dir_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace {

void Walk(const std::string& dir, const std::string& prefix, bool with_times, DirSnapshot* snapshot) {
  for (const std::string& name : ListNames(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream line;
    if (with_times) {
      line << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
           << st.st_mtim.tv_nsec << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec << " ";
    } else {
      line << (S_ISREG(st.st_mode) ? "file " : S_ISDIR(st.st_mode) ? "dir " : S_ISLNK(st.st_mode) ? "link " : "other ");
    }
    if (S_ISREG(st.st_mode)) line << ReadFile(path);
    if (S_ISLNK(st.st_mode)) {
      // readlink writes no terminator: the zeroed array and the byte held back end the string. Its
      // length goes in first, so a link to "a" reads "link 1a" in a Snapshot.
      char target[256] = {};
      line << readlink(path.c_str(), target, sizeof target - 1) << target;
    }
    (*snapshot)[prefix + name] = line.str();
    if (S_ISDIR(st.st_mode)) Walk(path, prefix + name + "/", with_times, snapshot);
  }
}

}  // namespace

DirSnapshot Snapshot(const std::string& dir) {
  DirSnapshot snapshot;
  Walk(dir, "", false, &snapshot);
  return snapshot;
}

DirSnapshot TreeState(const std::string& dir) {
  DirSnapshot snapshot;
  Walk(dir, "", true, &snapshot);
  return snapshot;
}
