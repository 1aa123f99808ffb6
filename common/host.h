#pragma once
// The one layer through which the programs reach the operating system. The
// real host makes the system calls; tests install a double (see
// tests/support) to fix the clock or make a chosen call fail.
//
// Calls return 0 or a byte count on success and -errno on failure; EINTR is
// retried inside the real host except where noted, and except while a break
// waits to be acted on (SetBreakWaits): then the call returns -EINTR. A file
// call's result must be looked at (common/io_error.h turns a failure into its
// DOS code); one ignored on purpose is cast to void with the reason.

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

struct LocalTime {
  int year, month, day, hour, minute, second;
};

struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  bool writable = true;   // false when no write permission bit is set: the DOS read-only attribute
  bool symlink = false;   // only from LinkStat: the name itself is a symbolic link
  long long size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;           // permission bits with set-id and sticky: st_mode & 07777
  long long modified_ns = 0; // modification time
  unsigned long links = 0;   // hard links to the file
};

// Who this process acts as, for what it may do to a file.
struct HostUser {
  uid_t uid = 0;                 // effective user
  gid_t gid = 0;                 // effective group
  std::vector<gid_t> groups;     // supplementary groups
  bool InGroup(gid_t g) const;
};

class Host {
 public:
  virtual ~Host() = default;

  [[nodiscard]] virtual int Open(const std::string& path, int flags, mode_t mode);
  [[nodiscard]] virtual long Read(int fd, void* buffer, size_t count);
  // Reads at `offset` without moving the descriptor's position.
  [[nodiscard]] virtual long ReadAt(int fd, void* buffer, size_t count, long long offset);
  [[nodiscard]] virtual long Write(int fd, const void* buffer, size_t count);
  // Waits at most `timeout_ms` until a write to `fd` can go ahead (poll):
  // 1 when it can, 0 when the time ran out, or -errno. Never retried.
  virtual int WaitForRoom(int fd, int timeout_ms);
  // Takes O_NONBLOCK off an open descriptor.
  [[nodiscard]] virtual int SetBlocking(int fd);
  [[nodiscard]] virtual long long Seek(int fd, long long offset, int whence);
  [[nodiscard]] virtual int Truncate(int fd, long long size);
  [[nodiscard]] virtual int Sync(int fd);
  [[nodiscard]] virtual int Close(int fd);

  // Info follows symbolic links. Returns 0 or -errno (info.exists false).
  virtual int Stat(const std::string& path, FileInfo* info);
  // As Stat, about the name itself: a symbolic link is not followed.
  virtual int LinkStat(const std::string& path, FileInfo* info);
  // As Stat, about an open descriptor.
  virtual int FileStat(int fd, FileInfo* info);
  // Whether this process, as its effective user, may access `path` with
  // `mode` (R_OK, W_OK, X_OK): 0 or -errno.
  virtual int Access(const std::string& path, int mode);
  // Bytes free to this user on the file system holding `path`.
  virtual int FreeSpace(const std::string& path, long long* bytes);
  virtual HostUser CurrentUser();
  // Owner, group and permission bits of an open file (fchown, fchmod).
  [[nodiscard]] virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
  [[nodiscard]] virtual int ChangeMode(int fd, mode_t mode);
  // An extended attribute of an open file (the POSIX ACL is one): the value,
  // or -ENODATA when the file has none.
  virtual int GetAttribute(int fd, const char* name, std::string* value);
  [[nodiscard]] virtual int SetAttribute(int fd, const char* name, const std::string& value);
  // What a symbolic link holds (not resolved).
  virtual int ReadLink(const std::string& path, std::string* target);
  // The groups of another user, as the system's user database has them.
  virtual std::vector<gid_t> GroupsOfUser(uid_t uid);
  // The file-creation mask (umask); returns the one before.
  virtual mode_t SetFileCreationMask(mode_t mask);
  // The path with every symbolic link, "." and ".." resolved.
  virtual int RealPath(const std::string& path, std::string* resolved);
  virtual int ListDirectory(const std::string& path, std::vector<std::string>* names);
  // With replace false the call fails with -EEXIST when `to` exists, and
  // with -EINVAL on file systems that cannot rename without replacing
  // (see RenameWithoutReplacing in file_ops.h for the fallback).
  [[nodiscard]] virtual int Rename(const std::string& from, const std::string& to, bool replace);
  [[nodiscard]] virtual int Link(const std::string& from, const std::string& to);
  [[nodiscard]] virtual int Unlink(const std::string& path);
  [[nodiscard]] virtual int SyncDirectory(const std::string& path);
  // Takes the kernel's exclusive lock on a directory: a descriptor, kept
  // open for the rest of the run (the kernel drops the lock when the process
  // ends, however it ends), or -errno; -EWOULDBLOCK when another process
  // holds a lock on it, exclusive or shared. Without `wait` it does not wait;
  // with it, it tries again until MonotonicNs reaches wait->deadline_ns,
  // asleep between tries with wait->mask_asleep in place (as SleepUntil): a
  // signal that mask lets through ends the wait at once with -EINTR.
  struct LockWait {
    long long deadline_ns;
    sigset_t mask_asleep;
  };
  [[nodiscard]] virtual int LockDirectory(const std::string& path, const LockWait* wait = nullptr);
  // The working directory becomes `path` (chdir).
  [[nodiscard]] virtual int ChangeDirectory(const std::string& path);

  virtual LocalTime Now();
  virtual const char* GetEnv(const char* name);

  // Milliseconds of a monotonic clock, to the kernel's tick (a few ms):
  // cheap enough for the console to read as it writes.
  virtual long long MonotonicMs();
  // Nanoseconds of the same clock, as precise as the kernel keeps it: the
  // player's note deadlines.
  virtual long long MonotonicNs();
  // Sleeps until MonotonicNs reaches `deadline_ns`, with the signal mask
  // `mask_asleep` in place only while it sleeps (the switch is atomic: a
  // signal blocked before the call that `mask_asleep` lets through ends the
  // sleep at once, even one that came before it). May end early, on a
  // signal or not: the caller reads the clock again. Never retried.
  virtual void SleepUntil(long long deadline_ns, const sigset_t& mask_asleep);
  // Adds `signals` to the blocked ones; `previous` gets the mask before.
  virtual void BlockSignals(const sigset_t& signals, sigset_t* previous);
  // Takes `signals` off the blocked ones.
  virtual void UnblockSignals(const sigset_t& signals);
  virtual void SetSignalMask(const sigset_t& mask);

  // The terminal standard error is on, for the console: a descriptor of it
  // (the caller closes it), or -errno (-ENOTTY when standard error is no
  // terminal). Then: discard its pending input; read and set its modes
  // (safe in a signal handler); whether this process's group is its
  // foreground group (the one its keys signal).
  virtual int OpenTerminal();
  virtual void FlushTerminalInput(int fd);
  virtual int GetTerminalModes(int fd, termios* modes);
  virtual int SetTerminalModes(int fd, const termios& modes);
  virtual bool TerminalInForeground(int fd);

  [[noreturn]] virtual void Exit(int status);
};

// The host in use; the real one unless a test installed another.
Host& host();
// Installs `replacement` (nullptr restores the real host). Not owned.
void SetHost(Host* replacement);

// A host call's failing result in the system's words, for a message: the
// text of -errno; a result of 0 or more (a write that wrote less than it
// was given) is "short write".
const char* HostErrorText(long result);

// Run by the real host before each call that can wait on a device: with
// `slow` true before opens, writes and fsyncs (which may wait long, or put
// output on a screen), false before reads. The console writes out the text
// it has gathered there (see common/console.h).
void SetBeforeDeviceCall(void (*hook)(bool slow));

// Set by whoever handles the break signals: true while a break waits to be
// acted on, so that an interrupted call returns -EINTR instead of waiting on.
void SetBreakWaits(bool (*waits)());
