/*
 * Declares the Host implementation as a single final class whose public members are overrides:
 * file and directory calls, users and groups, signals, clocks, the terminal and process exit. It
 * declares no fields of its own, so what a call works on comes in as arguments: a descriptor, a
 * path, or an out pointer for the answer. The record and text file code reaches a host through
 * host() and hands the results to FailedHostCall, so a failure is told by the return value.
 */
#pragma once
// The host that makes the system calls (Host::Real()): the one each
// program's main installs, the one a test's double wraps, and the keeper of
// the waiting break its calls give way to. What each call does is
// documented in common/host.h.

#include "common/host.h"

// Final, so a double has to hold a Host and forward to it instead of deriving from this class;
// override makes a signature that drifts from Host's fail to compile.
class RealHost final : public Host {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override;
  long Read(int fd, void* buffer, size_t count) override;
  // Takes the offset with the call: the text reader passes its own running offset for a named
  // file, while the standard stream, which may be a pipe without offsets, goes through Read.
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override;
  long Write(int fd, const void* buffer, size_t count) override;
  int WaitForRoom(int fd, int timeout_ms) override;
  int SetBlocking(int fd) override;
  // The result is the new offset, so CutEndMarks gets a file's size by seeking 0 bytes from
  // SEEK_END.
  long long Seek(int fd, long long offset, int whence) override;
  int Truncate(int fd, long long size) override;
  int Sync(int fd) override;
  int StartWriteback(int fd, long long offset, long long bytes) override;
  int Close(int fd) override;
  int Stat(const std::string& path, FileInfo* info) override;
  int LinkStat(const std::string& path, FileInfo* info) override;
  int FileStat(int fd, FileInfo* info) override;
  int Access(const std::string& path, int mode) override;
  int FreeSpace(const std::string& path, long long* bytes) override;
  HostUser CurrentUser() override;
  int ChangeOwner(int fd, uid_t owner, gid_t group) override;
  int ChangeMode(int fd, mode_t mode) override;
  int GetAttribute(int fd, const char* name, std::string* value) override;
  int SetAttribute(int fd, const char* name, const std::string& value) override;
  int RemoveAttribute(int fd, const char* name) override;
  int ReadLink(const std::string& path, std::string* target) override;
  std::vector<gid_t> GroupsOfUser(uid_t uid) override;
  int FindUser(const std::string& name, UserEntry* entry) override;
  int FindUserId(uid_t uid, UserEntry* entry) override;
  ProcessIds Ids() override;
  int SetGroups(const std::vector<gid_t>& groups) override;
  int SetGroupIds(gid_t gid) override;
  int SetUserIds(uid_t uid) override;
  mode_t SetFileCreationMask(mode_t mask) override;
  int RealPath(const std::string& path, std::string* resolved) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  int Link(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int SyncDirectory(const std::string& path) override;
  int LockDirectory(const std::string& path, const LockWait* wait) override;
  int ChangeDirectory(const std::string& path) override;
  LocalTime Now() override;
  const char* GetEnv(const char* name) override;
  long long MonotonicMs() override;
  long long MonotonicNs() override;
  void SleepUntil(long long deadline_ns, const sigset_t& mask_asleep) override;
  void BlockSignals(const sigset_t& signals, sigset_t* previous) override;
  void UnblockSignals(const sigset_t& signals) override;
  void SetSignalMask(const sigset_t& mask) override;
  int SetSignalAction(int signal_number, const struct sigaction& action,
                      struct sigaction* previous) override;
  void RaiseSignal(int signal_number) override;
  int OpenTerminal() override;
  void FlushTerminalInput(int fd) override;
  int GetTerminalModes(int fd, termios* modes) override;
  int SetTerminalModes(int fd, const termios& modes) override;
  bool TerminalInForeground(int fd) override;
  bool SoundsTones(int fd) override;
  [[noreturn]] void Exit(int status) override;
};
