#include "packer/board_lock.h"

#include <cerrno>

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

int LockBoard(const std::string& message_dir, const std::string& working_dir) {
  if (int code = Lock(message_dir)) return code;
  FileInfo message_info, working_info;
  // A second lock on the same directory would conflict with the first.
  if (host().Stat(message_dir, &message_info) == 0 && host().Stat(working_dir, &working_info) == 0 &&
      message_info.device == working_info.device && message_info.inode == working_info.inode) {
    return 0;
  }
  return Lock(working_dir);
}
