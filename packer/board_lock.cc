#include "packer/board_lock.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "common/console.h"
#include "common/dos_error.h"
#include "common/host.h"
#include "common/process.h"

namespace {

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  int fd = host().Open(path, O_RDONLY, 0);
  if (fd < 0) return bytes;
  constexpr size_t kBlock = 4096;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kBlock);
    long n = ReadFully(fd, bytes.data() + at, kBlock);
    bytes.resize(at + static_cast<size_t>(std::max(n, 0L)));
    if (n < static_cast<long>(kBlock)) break;
  }
  (void)host().Close(fd);  // read only
  return bytes;
}

std::string ProcessName(long pid) {
  std::string name = ReadWhole("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string Waited(long long wait_seconds) {
  return wait_seconds > 0 ? " after " + std::to_string(wait_seconds) + " s" : "";
}

BoardLock Lock(const std::string& dir, long long deadline_ns, long long wait_seconds) {
  int fd;
  if (wait_seconds > 0) {
    // The break signals wait while the lock is tried, and end the sleeps
    // between tries at once (the mask before lets them through).
    Host::LockWait wait{.deadline_ns = deadline_ns, .mask_asleep = {}};
    host().BlockSignals(BreakSignalSet(), &wait.mask_asleep);
    do {
      fd = host().LockDirectory(dir, &wait);
    } while (fd == -EINTR && PendingBreak() == BreakKind::kNone);
    host().SetSignalMask(wait.mask_asleep);
    if (fd == -EINTR) EndOnPendingBreak();
  } else {
    fd = host().LockDirectory(dir);
  }
  if (fd >= 0) return {};  // kept open: the lock lasts as long as the process
  // Nothing there to protect: the run reports the missing files.
  if (fd == -ENOENT || fd == -ENOTDIR) return {};
  std::string shown = PathFromRoot(dir);
  if (fd == -EWOULDBLOCK) {
    // Another packer or a BBS node holds the board: a sharing conflict, access denied.
    std::string holder = LockHolder(dir);
    std::string what = "locked by " + (holder.empty() ? "another process" : holder) + Waited(wait_seconds);
    return {.code = kDosAccessDenied, .reason = {.path = shown, .what = what, .doing = {}}};
  }
  const char* doing = "opening the directory to lock the board";
  return {.code = DosCodeOf(fd, HostStep::kOpen), .reason = {.path = shown, .what = HostErrorText(fd), .doing = doing}};
}

}  // namespace

std::string LockHolder(const std::string& path) {
  FileInfo info;
  if (host().Stat(path, &info) != 0) return {};
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(info.device), minor(info.device),
                static_cast<unsigned long long>(info.inode));
  // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->".
  std::istringstream locks(ReadWhole("/proc/locks"));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, device;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> advisory >> mode >> pid >> device) || device != wanted) continue;
    std::string name = pid > 0 ? ProcessName(pid) : "";
    std::string who = pid > 0 ? "PID " + std::to_string(pid) + (name.empty() ? "" : ", " + name) : "";
    std::string held_by = who.empty() ? "" : " (" + who + ")";
    if (mode != "WRITE") return "a shared lock" + held_by;
    return (name == "qvlmsgpack" ? "another packer" : "an exclusive lock") + held_by;
  }
  return {};
}

BoardLock LockBoard(const std::vector<std::string>& dirs, long long wait_seconds) {
  long long deadline_ns = host().MonotonicNs() + wait_seconds * 1000000000LL;
  std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>> found;
  for (const std::string& dir : dirs) {
    // A path given twice is one directory, looked at once.
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.second == dir; })) continue;
    FileInfo info;
    // Not there: locked as it is, the run finds its files missing.
    if (host().Stat(dir, &info) != 0) {
      found.push_back({{0, 0}, dir});
      continue;
    }
    found.push_back({{info.device, info.inode}, dir});
  }
  std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size(); ++i) {
    // A second lock on the same directory would conflict with the first.
    if (i > 0 && found[i].first == found[i - 1].first && found[i].first.second != 0) continue;
    if (BoardLock lock = Lock(found[i].second, deadline_ns, wait_seconds); lock.code) return lock;
  }
  return {};
}
