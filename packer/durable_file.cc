/*
 * Takes one new file through create, write, sync and close, then syncs its directory; the first
 * failure decides the result.
 */
#include "packer/durable_file.h"

#include <fcntl.h>

#include <cerrno>

#include "common/host.h"
#include "packer/pair_names.h"

int WriteNewFileDurably(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = host().Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return fd;
  long written = WriteFully(fd, bytes.data(), bytes.size());
  int error = written < 0 ? static_cast<int>(written)
              : static_cast<size_t>(written) < bytes.size() ? -ENOSPC
                                                            : host().Sync(fd);
  // Closed even after a failed write, whose error is then kept.
  int closed = host().Close(fd);
  if (error == 0) error = closed;
  if (error == 0) error = host().SyncDirectory(DirectoryOf(path));
  // Removes only a file made here: a name already taken returned at the open.
  if (error != 0) (void)host().Unlink(path);
  return error;
}
