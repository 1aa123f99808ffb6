#include "packer/board_lock.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/dos_error.h"
#include "common/host.h"

namespace {

int Lock(const std::string& dir) {
  int fd = host().LockDirectory(dir);
  if (fd >= 0) return 0;  // kept open: the lock lasts as long as the process
  // Nothing there to protect: the run reports the missing files.
  if (fd == -ENOENT || fd == -ENOTDIR) return 0;
  // Another packer holds the board: a sharing conflict, access denied.
  if (fd == -EWOULDBLOCK) return kDosAccessDenied;
  return DosCodeOf(fd, HostStep::kOpen);
}

}  // namespace

int LockBoard(const std::vector<std::string>& dirs) {
  std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>> found;
  for (const std::string& dir : dirs) {
    FileInfo info;
    if (host().Stat(dir, &info) != 0) continue;  // nothing there to protect
    found.push_back({{info.device, info.inode}, dir});
  }
  std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size(); ++i) {
    // A second lock on the same directory would conflict with the first.
    if (i > 0 && found[i].first == found[i - 1].first) continue;
    if (int code = Lock(found[i].second)) return code;
  }
  return 0;
}
