#pragma once
// The one layer through which the programs reach the operating system. Host
// is the interface; the real host (common/real_host.h) makes the system
// calls; each program installs it first thing (SetHost), and tests install
// a double (see tests/support) to fix the clock or make a chosen call fail:
// a HostWrapper around the real host, or around another double, that
// changes only the calls it overrides. The host calls nothing
// above it: a higher layer that must act before certain calls stands in front
// of the installed host (SetHostFront).
//
// Calls return 0 or a byte count on success and -errno on failure; EINTR is
// retried inside the real host except where noted, and except while a break
// waits to be acted on (SetBreakWaiting): then the call returns -EINTR. A file
// call's result must be looked at (common/io_error.h turns a failure into its
// DOS code); one ignored on purpose is cast to void with the reason.

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

struct LocalTime {
  int year, month, day, hour, minute, second;
};

struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  bool writable = true;   // false when no write permission bit is set: the DOS read-only attribute
                          // (whether this process may write the file: MayWrite)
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

// A user as the system's user database has it.
struct UserEntry {
  uid_t uid = 0;
  gid_t gid = 0;      // the user's own group
  std::string name;
};

// The ids of this process, each kind all three (getresuid, getresgid).
struct ProcessIds {
  uid_t real_uid = 0, effective_uid = 0, saved_uid = 0;
  gid_t real_gid = 0, effective_gid = 0, saved_gid = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // The real host: the system calls themselves (common/real_host.h).
  static Host* Real();

  [[nodiscard]] virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  [[nodiscard]] virtual long Read(int fd, void* buffer, size_t count) = 0;
  // Reads at `offset` without moving the descriptor's position.
  [[nodiscard]] virtual long ReadAt(int fd, void* buffer, size_t count, long long offset) = 0;
  [[nodiscard]] virtual long Write(int fd, const void* buffer, size_t count) = 0;
  // Waits at most `timeout_ms` until a write to `fd` can go ahead (poll):
  // 1 when it can, 0 when the time ran out, or -errno. Never retried.
  virtual int WaitForRoom(int fd, int timeout_ms) = 0;
  // Takes O_NONBLOCK off an open descriptor.
  [[nodiscard]] virtual int SetBlocking(int fd) = 0;
  [[nodiscard]] virtual long long Seek(int fd, long long offset, int whence) = 0;
  [[nodiscard]] virtual int Truncate(int fd, long long size) = 0;
  [[nodiscard]] virtual int Sync(int fd) = 0;
  // Starts writing `bytes` of `fd` from `offset` on to the disk, without
  // waiting for them (sync_file_range): a Sync later has less to wait for.
  // 0 or -errno.
  virtual int StartWriteback(int fd, long long offset, long long bytes) = 0;
  [[nodiscard]] virtual int Close(int fd) = 0;

  // Info follows symbolic links. Returns 0 or -errno (info.exists false).
  virtual int Stat(const std::string& path, FileInfo* info) = 0;
  // As Stat, about the name itself: a symbolic link is not followed.
  virtual int LinkStat(const std::string& path, FileInfo* info) = 0;
  // As Stat, about an open descriptor.
  virtual int FileStat(int fd, FileInfo* info) = 0;
  // Whether this process, as its effective user, may access `path` with
  // `mode` (R_OK, W_OK, X_OK): 0 or -errno.
  virtual int Access(const std::string& path, int mode) = 0;
  // Bytes free to this user on the file system holding `path`.
  virtual int FreeSpace(const std::string& path, long long* bytes) = 0;
  virtual HostUser CurrentUser() = 0;
  // Owner, group and permission bits of an open file (fchown, fchmod).
  [[nodiscard]] virtual int ChangeOwner(int fd, uid_t owner, gid_t group) = 0;
  [[nodiscard]] virtual int ChangeMode(int fd, mode_t mode) = 0;
  // An extended attribute of an open file (the POSIX ACL is one): the value,
  // or -ENODATA when the file has none.
  virtual int GetAttribute(int fd, const char* name, std::string* value) = 0;
  [[nodiscard]] virtual int SetAttribute(int fd, const char* name, const std::string& value) = 0;
  // Removes it: 0, or -ENODATA when the file has none (a file system that
  // keeps no such attributes has none).
  [[nodiscard]] virtual int RemoveAttribute(int fd, const char* name) = 0;
  // What a symbolic link holds (not resolved).
  virtual int ReadLink(const std::string& path, std::string* target) = 0;
  // The groups of another user, as the system's user database has them.
  virtual std::vector<gid_t> GroupsOfUser(uid_t uid) = 0;
  // The user database's entry of a user by name, or by uid: 0, or -ENOENT
  // when there is none.
  virtual int FindUser(const std::string& name, UserEntry* entry) = 0;
  virtual int FindUserId(uid_t uid, UserEntry* entry) = 0;
  virtual ProcessIds Ids() = 0;
  // Taking on another user's identity, in this order: the supplementary
  // groups (setgroups), then the real, effective and saved group
  // (setresgid), then the three user ids (setresuid). 0 or -errno.
  [[nodiscard]] virtual int SetGroups(const std::vector<gid_t>& groups) = 0;
  [[nodiscard]] virtual int SetGroupIds(gid_t gid) = 0;
  [[nodiscard]] virtual int SetUserIds(uid_t uid) = 0;
  // The file-creation mask (umask); returns the one before.
  virtual mode_t SetFileCreationMask(mode_t mask) = 0;
  // The path with every symbolic link, "." and ".." resolved.
  virtual int RealPath(const std::string& path, std::string* resolved) = 0;
  virtual int ListDirectory(const std::string& path, std::vector<std::string>* names) = 0;
  // With replace false the call fails with -EEXIST when `to` exists, and
  // with -EINVAL on file systems that cannot rename without replacing
  // (see RenameWithoutReplacing in file_ops.h for the fallback).
  [[nodiscard]] virtual int Rename(const std::string& from, const std::string& to, bool replace) = 0;
  [[nodiscard]] virtual int Link(const std::string& from, const std::string& to) = 0;
  [[nodiscard]] virtual int Unlink(const std::string& path) = 0;
  [[nodiscard]] virtual int SyncDirectory(const std::string& path) = 0;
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
  [[nodiscard]] virtual int LockDirectory(const std::string& path, const LockWait* wait = nullptr) = 0;
  // The working directory becomes `path` (chdir).
  [[nodiscard]] virtual int ChangeDirectory(const std::string& path) = 0;

  virtual LocalTime Now() = 0;
  virtual const char* GetEnv(const char* name) = 0;

  // Milliseconds of a monotonic clock, to the kernel's tick (a few ms):
  // cheap enough for the console to read as it writes.
  virtual long long MonotonicMs() = 0;
  // Nanoseconds of the same clock, as precise as the kernel keeps it: the
  // player's note deadlines.
  virtual long long MonotonicNs() = 0;
  // Sleeps until MonotonicNs reaches `deadline_ns`, with the signal mask
  // `mask_asleep` in place only while it sleeps (the switch is atomic: a
  // signal blocked before the call that `mask_asleep` lets through ends the
  // sleep at once, even one that came before it). May end early, on a
  // signal or not: the caller reads the clock again. Never retried.
  virtual void SleepUntil(long long deadline_ns, const sigset_t& mask_asleep) = 0;
  // Adds `signals` to the blocked ones; `previous` gets the mask before.
  virtual void BlockSignals(const sigset_t& signals, sigset_t* previous) = 0;
  // Takes `signals` off the blocked ones.
  virtual void UnblockSignals(const sigset_t& signals) = 0;
  virtual void SetSignalMask(const sigset_t& mask) = 0;
  // Sets what a signal does (sigaction); `previous`, when given, gets what
  // it did before. 0 or -errno. Safe in a signal handler, as is RaiseSignal,
  // which sends a signal to this process (raise).
  virtual int SetSignalAction(int signal_number, const struct sigaction& action,
                              struct sigaction* previous) = 0;
  virtual void RaiseSignal(int signal_number) = 0;

  // The terminal standard error is on, for the console: a descriptor of it
  // (the caller closes it), or -errno (-ENOTTY when standard error is no
  // terminal). Then: discard its pending input; read and set its modes
  // (safe in a signal handler); whether this process's group is its
  // foreground group (the one its keys signal).
  virtual int OpenTerminal() = 0;
  virtual void FlushTerminalInput(int fd) = 0;
  virtual int GetTerminalModes(int fd, termios* modes) = 0;
  virtual int SetTerminalModes(int fd, const termios& modes) = 0;
  virtual bool TerminalInForeground(int fd) = 0;

  // Whether the open device `fd` sounds tones as the PC speaker does: an
  // input device (it answers EVIOCGSND) that lists SND_TONE among its sounds.
  virtual bool SoundsTones(int fd) = 0;

  [[noreturn]] virtual void Exit(int status) = 0;
};

// Passes every call to the target given at construction. A double derives
// from it, wrapping the real host or another double, and overrides only the
// calls it changes; one that must reach nothing real derives from Host
// itself, and the compiler names every call it leaves out.
class HostWrapper : public Host {
 public:
  // `target` is not owned; a double wraps the real host or another double,
  // never host(), which may be a front that leads back to it.
  explicit HostWrapper(Host* target) : target_(target) {}
  Host* target() const { return target_; }

  int Open(const std::string& path, int flags, mode_t mode) override {
    return target_->Open(path, flags, mode);
  }
  long Read(int fd, void* buffer, size_t count) override {
    return target_->Read(fd, buffer, count);
  }
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override {
    return target_->ReadAt(fd, buffer, count, offset);
  }
  long Write(int fd, const void* buffer, size_t count) override {
    return target_->Write(fd, buffer, count);
  }
  int WaitForRoom(int fd, int timeout_ms) override { return target_->WaitForRoom(fd, timeout_ms); }
  int SetBlocking(int fd) override { return target_->SetBlocking(fd); }
  long long Seek(int fd, long long offset, int whence) override {
    return target_->Seek(fd, offset, whence);
  }
  int Truncate(int fd, long long size) override { return target_->Truncate(fd, size); }
  int Sync(int fd) override { return target_->Sync(fd); }
  int StartWriteback(int fd, long long offset, long long bytes) override {
    return target_->StartWriteback(fd, offset, bytes);
  }
  int Close(int fd) override { return target_->Close(fd); }
  int Stat(const std::string& path, FileInfo* info) override { return target_->Stat(path, info); }
  int LinkStat(const std::string& path, FileInfo* info) override {
    return target_->LinkStat(path, info);
  }
  int FileStat(int fd, FileInfo* info) override { return target_->FileStat(fd, info); }
  int Access(const std::string& path, int mode) override { return target_->Access(path, mode); }
  int FreeSpace(const std::string& path, long long* bytes) override {
    return target_->FreeSpace(path, bytes);
  }
  HostUser CurrentUser() override { return target_->CurrentUser(); }
  int ChangeOwner(int fd, uid_t owner, gid_t group) override {
    return target_->ChangeOwner(fd, owner, group);
  }
  int ChangeMode(int fd, mode_t mode) override { return target_->ChangeMode(fd, mode); }
  int GetAttribute(int fd, const char* name, std::string* value) override {
    return target_->GetAttribute(fd, name, value);
  }
  int SetAttribute(int fd, const char* name, const std::string& value) override {
    return target_->SetAttribute(fd, name, value);
  }
  int RemoveAttribute(int fd, const char* name) override { return target_->RemoveAttribute(fd, name); }
  int ReadLink(const std::string& path, std::string* target) override {
    return target_->ReadLink(path, target);
  }
  std::vector<gid_t> GroupsOfUser(uid_t uid) override { return target_->GroupsOfUser(uid); }
  int FindUser(const std::string& name, UserEntry* entry) override { return target_->FindUser(name, entry); }
  int FindUserId(uid_t uid, UserEntry* entry) override { return target_->FindUserId(uid, entry); }
  ProcessIds Ids() override { return target_->Ids(); }
  int SetGroups(const std::vector<gid_t>& groups) override { return target_->SetGroups(groups); }
  int SetGroupIds(gid_t gid) override { return target_->SetGroupIds(gid); }
  int SetUserIds(uid_t uid) override { return target_->SetUserIds(uid); }
  mode_t SetFileCreationMask(mode_t mask) override { return target_->SetFileCreationMask(mask); }
  int RealPath(const std::string& path, std::string* resolved) override {
    return target_->RealPath(path, resolved);
  }
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return target_->ListDirectory(path, names);
  }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    return target_->Rename(from, to, replace);
  }
  int Link(const std::string& from, const std::string& to) override {
    return target_->Link(from, to);
  }
  int Unlink(const std::string& path) override { return target_->Unlink(path); }
  int SyncDirectory(const std::string& path) override { return target_->SyncDirectory(path); }
  int LockDirectory(const std::string& path, const LockWait* wait) override {
    return target_->LockDirectory(path, wait);
  }
  int ChangeDirectory(const std::string& path) override { return target_->ChangeDirectory(path); }
  LocalTime Now() override { return target_->Now(); }
  const char* GetEnv(const char* name) override { return target_->GetEnv(name); }
  long long MonotonicMs() override { return target_->MonotonicMs(); }
  long long MonotonicNs() override { return target_->MonotonicNs(); }
  void SleepUntil(long long deadline_ns, const sigset_t& mask_asleep) override {
    target_->SleepUntil(deadline_ns, mask_asleep);
  }
  void BlockSignals(const sigset_t& signals, sigset_t* previous) override {
    target_->BlockSignals(signals, previous);
  }
  void UnblockSignals(const sigset_t& signals) override { target_->UnblockSignals(signals); }
  void SetSignalMask(const sigset_t& mask) override { target_->SetSignalMask(mask); }
  int SetSignalAction(int signal_number, const struct sigaction& action,
                      struct sigaction* previous) override {
    return target_->SetSignalAction(signal_number, action, previous);
  }
  void RaiseSignal(int signal_number) override { target_->RaiseSignal(signal_number); }
  int OpenTerminal() override { return target_->OpenTerminal(); }
  void FlushTerminalInput(int fd) override { target_->FlushTerminalInput(fd); }
  int GetTerminalModes(int fd, termios* modes) override {
    return target_->GetTerminalModes(fd, modes);
  }
  int SetTerminalModes(int fd, const termios& modes) override {
    return target_->SetTerminalModes(fd, modes);
  }
  bool TerminalInForeground(int fd) override { return target_->TerminalInForeground(fd); }
  bool SoundsTones(int fd) override { return target_->SoundsTones(fd); }
  [[noreturn]] void Exit(int status) override {
    target_->Exit(status);
    std::abort();  // a target whose Exit returned
  }

 private:
  friend void SetHost(Host* replacement);
  friend void SetHostFront(HostWrapper* front);
  Host* target_;
};

// The host in use: the installed one, seen through the front when there is
// one. A program installs the real host first thing (SetHost(Host::Real())),
// a test its double; none installed, the process aborts.
Host& host();
// Installs `replacement` (nullptr: none). Not owned.
void SetHost(Host* replacement);
// Puts `front` before the installed host, whichever it is now or later
// (nullptr takes it away): host() is then `front`, and its target is kept
// the installed host. Not owned. The console writes out the text it has
// gathered through one (common/console.h).
void SetHostFront(HostWrapper* front);

// Only for tests: no host installed, no front, no break waiting.
void ResetHostForTest();

// Whether a break waits to be acted on: set by the break signals' handlers
// and whatever holds them off (common/process.h), read by the real host,
// whose calls then give way instead of retrying (above). Safe in a signal
// handler.
void SetBreakWaiting(bool waiting);
bool BreakWaiting();

// A host call's failing result in the system's words, for a message: the
// text of -errno; a result of 0 or more (a write that wrote less than it
// was given) is "short write".
const char* HostErrorText(long result);

// Reads through host() until `count` bytes or the end of the data, as many
// reads as it takes: the bytes read, or the failing -errno (what was read
// before it stays in `buffer`). ReadFullyAt reads from `offset` on.
long ReadFully(int fd, void* buffer, size_t count);
long ReadFullyAt(int fd, void* buffer, size_t count, long long offset);
// Writes all `count` bytes to `fd` through host(), as many writes as it
// takes: `count`, or the result of the first write that wrote nothing (0, or
// -errno). `*written`, when given, grows by every byte that went out.
long WriteFully(int fd, const void* bytes, size_t count, uint64_t* written = nullptr);
// Whether this process may write the regular file `info` describes (a Stat
// of `path`): a write permission bit set, and the system's own answer
// (Access W_OK) agreeing, as a write would meet it. Only where the answer is
// read: a look at a name for anything else makes no write look.
bool MayWrite(const std::string& path, const FileInfo& info);

// WriteFully, for the programs' last words, --help and usage lines, which
// have nowhere to report a failure: whether all went out.
bool WriteWhole(int fd, std::string_view bytes);
