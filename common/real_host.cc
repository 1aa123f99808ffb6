/*
 * Carries out the host calls with Linux system calls and turns a failure into a negative error
 * number, so a caller reads the result and not errno. Most calls go through Retry, which repeats
 * one cut short by a signal until a break waits. That flag is set from outside through
 * SetBreakWaiting, also from within signal handlers. Calls with a time limit or another way of
 * reporting errors have their own loops or none.
 */
#include "common/real_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>

namespace {

// Kept here, where the calls give way to it, so that the real host calls
// nothing of the seam's own file.
volatile sig_atomic_t break_waiting = 0;

// Retries a call interrupted by a signal: the break handlers only set a flag,
// so an interrupted file call has not failed. A break that waits to be acted
// on ends the retries: the call may wait for ever (a pipe nobody reads, a
// FIFO), and the break must take effect.
template <typename Call>
auto Retry(Call call) {
  // The flag is looked at only after a failed call, so one that succeeds keeps its result even
  // while a break waits. Otherwise the caller gets -EINTR.
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR || BreakWaiting()) {
      return static_cast<decltype(result)>(-errno);
    }
  }
}

RealHost real_host;

}  // namespace

Host* Host::Real() { return &real_host; }

// Runs inside signal handlers too, so it may do no more than store the flag. The handler has
// finished by the time the interrupted call returns, so Retry sees the new value.
void SetBreakWaiting(bool waiting) { break_waiting = waiting ? 1 : 0; }
bool BreakWaiting() { return break_waiting != 0; }

// O_CLOEXEC goes on with the open itself, so no program started later inherits the descriptor.
// `mode` counts only when the flags create a file, and the creation mask is taken off it.
int RealHost::Open(const std::string& path, int flags, mode_t mode) {
  return Retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

long RealHost::Read(int fd, void* buffer, size_t count) {
  return Retry([&] { return static_cast<long>(::read(fd, buffer, count)); });
}

// Leaves the descriptor's own position alone, unlike Seek followed by Read.
long RealHost::ReadAt(int fd, void* buffer, size_t count, long long offset) {
  return Retry([&] { return static_cast<long>(::pread(fd, buffer, count, static_cast<off_t>(offset))); });
}

// A signal that comes after some bytes went out gives a short count, not an error: the caller has
// to deal with the rest.
long RealHost::Write(int fd, const void* buffer, size_t count) {
  return Retry([&] { return static_cast<long>(::write(fd, buffer, count)); });
}

long long RealHost::Seek(int fd, long long offset, int whence) {
  return Retry([&] { return static_cast<long long>(::lseek(fd, static_cast<off_t>(offset), whence)); });
}

// Without Retry, since each repeat would start the full timeout again: any signal gives -EINTR. 0
// means the time ran out. 1 can also mean an error or hang-up on the descriptor, which the next
// write then reports.
int RealHost::WaitForRoom(int fd, int timeout_ms) {
  pollfd wanted{fd, POLLOUT, 0};
  int ready = ::poll(&wanted, 1, timeout_ms);
  return ready < 0 ? -errno : ready;
}

int RealHost::SetBlocking(int fd) {
  // One call: FIONBIO changes O_NONBLOCK alone, where F_SETFL needs the
  // other flags read first.
  int blocking = 0;
  return Retry([&] { return ::ioctl(fd, FIONBIO, &blocking); });
}

int RealHost::Truncate(int fd, long long size) {
  return Retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

int RealHost::Sync(int fd) {
  return Retry([&] { return ::fsync(fd); });
}

// Only starts the writing of the range and covers no metadata, so Sync is still needed before the
// data counts as durable. A `bytes` of 0 means up to the end of the file.
int RealHost::StartWriteback(int fd, long long offset, long long bytes) {
  return Retry([&] {
    return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
  });
}

// An interrupted close counts as done, while an error such as -EIO, which may be a late write
// failure, goes to the caller.
int RealHost::Close(int fd) {
  // A close is never retried: the descriptor is gone whatever it returns.
  return ::close(fd) < 0 && errno != EINTR ? -errno : 0;
}

namespace {

// `writable` is the bits alone: the write look is MayWrite's, made only
// where its answer is read.
int FillInfo(const struct stat& st, FileInfo* info) {
  info->exists = true;
  info->symlink = S_ISLNK(st.st_mode);
  info->regular = S_ISREG(st.st_mode);
  info->directory = S_ISDIR(st.st_mode);
  // One write bit of the three is enough, whoever asks: 0444 gives false, 0200 true.
  info->writable = (st.st_mode & 0222) != 0;
  info->size = st.st_size;
  info->device = st.st_dev;
  info->inode = st.st_ino;
  info->owner = st.st_uid;
  info->group = st.st_gid;
  // Drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644.
  info->mode = st.st_mode & 07777;
  info->modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  info->links = st.st_nlink;
  return 0;
}

}  // namespace

// Follows symbolic links, so `symlink` is false here. The info is reset first: after a failure it
// holds the defaults, not an earlier file's values.
int RealHost::Stat(const std::string& path, FileInfo* info) {
  *info = FileInfo();
  struct stat st;
  if (int error = Retry([&] { return ::stat(path.c_str(), &st); })) return error;
  return FillInfo(st, info);
}

int RealHost::LinkStat(const std::string& path, FileInfo* info) {
  *info = FileInfo();
  struct stat st;
  if (int error = Retry([&] { return ::lstat(path.c_str(), &st); })) return error;
  return FillInfo(st, info);
}

// Describes the file that was opened, even if its name now stands for another one.
int RealHost::FileStat(int fd, FileInfo* info) {
  *info = FileInfo();
  struct stat st;
  if (int error = Retry([&] { return ::fstat(fd, &st); })) return error;
  return FillInfo(st, info);
}

// AT_EACCESS checks with the effective ids, which an open uses as well; plain access would take
// the real ones.
int RealHost::Access(const std::string& path, int mode) {
  return Retry([&] { return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS); });
}

int RealHost::FreeSpace(const std::string& path, long long* bytes) {
  struct statvfs fs;
  if (int error = Retry([&] { return ::statvfs(path.c_str(), &fs); })) return error;
  *bytes = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  return 0;
}

HostUser RealHost::CurrentUser() {
  HostUser user;
  user.uid = ::geteuid();
  user.gid = ::getegid();
  int count = ::getgroups(0, nullptr);
  if (count > 0) {
    user.groups.resize(static_cast<size_t>(count));
    count = ::getgroups(count, user.groups.data());
    // The second call can return fewer groups than counted, or fail if the list has grown; a
    // failure leaves the list empty.
    user.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  }
  return user;
}

// The kernel may clear the setuid and setgid bits here, so a mode that must last is set after the
// owner.
int RealHost::ChangeOwner(int fd, uid_t owner, gid_t group) {
  return Retry([&] { return ::fchown(fd, owner, group); });
}

int RealHost::ChangeMode(int fd, mode_t mode) {
  return Retry([&] { return ::fchmod(fd, mode); });
}

int RealHost::GetAttribute(int fd, const char* name, std::string* value) {
  value->clear();
  for (;;) {
    long size = Retry([&] { return static_cast<long>(::fgetxattr(fd, name, nullptr, 0)); });
    // A file system without attributes answers as if this one were missing, so callers have one
    // case to handle.
    if (size < 0) return static_cast<int>(size == -ENOTSUP ? -ENODATA : size);
    value->resize(static_cast<size_t>(size));
    long got = Retry([&] { return static_cast<long>(::fgetxattr(fd, name, value->data(), value->size())); });
    if (got == -ERANGE) continue;  // it grew meanwhile
    if (got < 0) return static_cast<int>(got);
    // It may have shrunk between the two calls: sized for 20 bytes but 12 read, it is cut to 12.
    value->resize(static_cast<size_t>(got));
    return 0;
  }
}

int RealHost::SetAttribute(int fd, const char* name, const std::string& value) {
  return Retry([&] { return ::fsetxattr(fd, name, value.data(), value.size(), 0); });
}

int RealHost::RemoveAttribute(int fd, const char* name) {
  int result = Retry([&] { return ::fremovexattr(fd, name); });
  return result == -ENOTSUP ? -ENODATA : result;
}

int RealHost::ReadLink(const std::string& path, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    long n = Retry([&] { return static_cast<long>(::readlink(path.c_str(), buffer.data(), buffer.size())); });
    if (n < 0) return static_cast<int>(n);
    // readlink cuts a long target without saying so, hence a full buffer proves nothing: 255 bytes
    // are accepted at once, 256 are read again with room for 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      *target = buffer;
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<gid_t> RealHost::GroupsOfUser(uid_t uid) {
  std::vector<gid_t> groups;
  std::vector<char> scratch(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) != 0 || !found) return groups;
  int count = 64;
  groups.resize(static_cast<size_t>(count));
  // When 64 places are too few, `count` comes back as the number needed, say 90, and the second
  // call gets that many. If that fails too, the list is empty.
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<size_t>(count));
  return groups;
}

namespace {

// getpwnam_r or getpwuid_r through `lookup`, into `entry`.
template <typename Lookup>
int FindEntry(Lookup lookup, UserEntry* entry) {
  std::vector<char> scratch(16384);
  struct passwd found_entry;
  struct passwd* found = nullptr;
  for (;;) {
    int error = lookup(&found_entry, scratch.data(), scratch.size(), &found);
    // Doubles from 16 KiB up to 1 MiB, six times at most; after that -ERANGE goes to the caller.
    // These lookups return their error instead of setting errno, so Retry does not fit.
    if (error == ERANGE && scratch.size() < (1u << 20)) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    if (error != 0) return -error;
    // A name or id that is not there is no error to the library: it returns 0 and a null pointer.
    if (!found) return -ENOENT;
    *entry = UserEntry{found->pw_uid, found->pw_gid, found->pw_name};
    return 0;
  }
}

}  // namespace

int RealHost::FindUser(const std::string& name, UserEntry* entry) {
  return FindEntry([&](passwd* e, char* b, size_t n, passwd** f) { return ::getpwnam_r(name.c_str(), e, b, n, f); },
                   entry);
}

int RealHost::FindUserId(uid_t uid, UserEntry* entry) {
  return FindEntry([&](passwd* e, char* b, size_t n, passwd** f) { return ::getpwuid_r(uid, e, b, n, f); }, entry);
}

ProcessIds RealHost::Ids() {
  ProcessIds ids;
  (void)::getresuid(&ids.real_uid, &ids.effective_uid, &ids.saved_uid);  // fails only on bad pointers
  (void)::getresgid(&ids.real_gid, &ids.effective_gid, &ids.saved_gid);
  return ids;
}

// To give up root, call this first, then SetGroupIds, then SetUserIds: without root's user id the
// kernel normally refuses the other two.
int RealHost::SetGroups(const std::vector<gid_t>& groups) {
  return ::setgroups(groups.size(), groups.data()) < 0 ? -errno : 0;
}

int RealHost::SetGroupIds(gid_t gid) { return ::setresgid(gid, gid, gid) < 0 ? -errno : 0; }

// Sets the saved id as well, so the process cannot switch back to the old one.
int RealHost::SetUserIds(uid_t uid) { return ::setresuid(uid, uid, uid) < 0 ? -errno : 0; }

mode_t RealHost::SetFileCreationMask(mode_t mask) { return ::umask(mask); }

int RealHost::RealPath(const std::string& path, std::string* resolved) {
  char* result = nullptr;
  for (;;) {
    // With a null buffer the library allocates the result, which is freed below once copied.
    result = ::realpath(path.c_str(), nullptr);
    if (result || errno != EINTR) break;
  }
  if (!result) return -errno;
  *resolved = result;
  ::free(result);
  return 0;
}

int RealHost::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = nullptr;
  for (;;) {
    dir = ::opendir(path.c_str());
    if (dir || errno != EINTR) break;
  }
  if (!dir) return -errno;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  // Taken before closedir, which may change errno. After an error the names read so far stay in
  // the list.
  int error = errno;
  ::closedir(dir);
  return error ? -error : 0;
}

int RealHost::Rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return Retry([&] { return ::rename(from.c_str(), to.c_str()); });
  // The kernel checks and renames in one step, so a file that appears at `to` meanwhile gives
  // -EEXIST and is not overwritten.
  int result = Retry([&] {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  });
  // A file system that lacks the flag answers EINVAL; a kernel without the call is made to look
  // the same.
  return result == -ENOSYS ? -EINVAL : result;
}

int RealHost::Link(const std::string& from, const std::string& to) {
  return Retry([&] { return ::link(from.c_str(), to.c_str()); });
}

int RealHost::Unlink(const std::string& path) {
  return Retry([&] { return ::unlink(path.c_str()); });
}

// Makes a rename, link or removal in the directory durable: syncing a file does not cover its
// name.
int RealHost::SyncDirectory(const std::string& path) {
  int fd = Retry([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fd;
  int result = Retry([&] { return ::fsync(fd); });
  ::close(fd);
  return result;
}

int RealHost::LockDirectory(const std::string& path, const LockWait* wait) {
  // Tried again every few milliseconds rather than a blocking flock, which
  // no deadline and no atomic signal mask can end.
  constexpr long long kRetryNs = 20000000;
  int fd = Retry([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fd;
  for (;;) {
    int error = Retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    // The descriptor is the lock: it holds until the caller closes it.
    if (error == 0) return fd;
    // With no `wait` nothing remains, so there is a single try and -EWOULDBLOCK if another holds
    // the lock.
    long long remaining = wait ? wait->deadline_ns - MonotonicNs() : 0;
    if (error != -EWOULDBLOCK || remaining <= 0) {
      ::close(fd);
      return error;
    }
    // With 50 ms left the naps are about 20, 20 and 10 ms, and one more try follows the last.
    long long nap = std::min(remaining, kRetryNs);
    timespec timeout{static_cast<time_t>(nap / 1000000000LL), static_cast<long>(nap % 1000000000LL)};
    // Polls nothing and only sleeps. The mask changes in one step with the sleep, so a signal
    // blocked until now ends the nap instead of slipping in just before it.
    if (::ppoll(nullptr, 0, &timeout, &wait->mask_asleep) < 0 && errno == EINTR) {
      ::close(fd);
      return -EINTR;
    }
  }
}

int RealHost::ChangeDirectory(const std::string& path) {
  return Retry([&] { return ::chdir(path.c_str()); });
}

LocalTime RealHost::Now() {
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

const char* RealHost::GetEnv(const char* name) { return ::getenv(name); }

// The coarse clock is cheap to read but moves only with the kernel's tick, so short spans need
// MonotonicNs. 12 s and 345678901 ns give 12345.
long long RealHost::MonotonicMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long RealHost::MonotonicNs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void RealHost::SleepUntil(long long deadline_ns, const sigset_t& mask_asleep) {
  // ppoll's timeout is relative, but the caller's loop reckons it again from
  // its fixed deadline after every wake-up, so no error adds up.
  long long remaining = deadline_ns - MonotonicNs();
  // Past the deadline the mask is not changed either, so blocked signals stay pending. A signal
  // can also end the sleep early, hence the caller's loop.
  if (remaining <= 0) return;
  timespec timeout{static_cast<time_t>(remaining / 1000000000LL),
                   static_cast<long>(remaining % 1000000000LL)};
  ::ppoll(nullptr, 0, &timeout, &mask_asleep);
}

void RealHost::BlockSignals(const sigset_t& signals, sigset_t* previous) {
  ::pthread_sigmask(SIG_BLOCK, &signals, previous);
}

// A pending signal is delivered before this returns, which is what OnStop relies on for its stop.
void RealHost::UnblockSignals(const sigset_t& signals) { ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr); }

void RealHost::SetSignalMask(const sigset_t& mask) { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }

int RealHost::SetSignalAction(int signal_number, const struct sigaction& action,
                              struct sigaction* previous) {
  return ::sigaction(signal_number, &action, previous) < 0 ? -errno : 0;
}

void RealHost::RaiseSignal(int signal_number) { ::raise(signal_number); }

int RealHost::OpenTerminal() {
  if (!::isatty(2)) return -ENOTTY;
  // A number from 3 up keeps the copy off the standard descriptors, even if one of them is closed.
  return Retry([] { return ::fcntl(2, F_DUPFD_CLOEXEC, 3); });
}

void RealHost::FlushTerminalInput(int fd) { ::tcflush(fd, TCIFLUSH); }

int RealHost::GetTerminalModes(int fd, termios* modes) {
  return ::tcgetattr(fd, modes) < 0 ? -errno : 0;
}

int RealHost::SetTerminalModes(int fd, const termios& modes) {
  return Retry([&] { return ::tcsetattr(fd, TCSANOW, &modes); });
}

// On a descriptor that is no terminal tcgetpgrp gives -1, which matches no group: false.
bool RealHost::TerminalInForeground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

bool RealHost::SoundsTones(int fd) {
  unsigned long state[1] = {};
  if (::ioctl(fd, EVIOCGSND(sizeof state), state) < 0) return false;
  unsigned long sounds[1] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) < 0) return false;
  // Bit n stands for sound code n; SND_TONE is 2, so the mask is 4.
  return (sounds[0] & (1UL << SND_TONE)) != 0;
}

// Skips atexit handlers, static destructors and the flushing of stdio, so ExitProgram runs its
// hooks before coming here.
void RealHost::Exit(int status) { ::_exit(status); }
