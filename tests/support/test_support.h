#pragma once
// Helpers shared by the tests: temporary board directories, running a built
// program as a sysop would (no controlling terminal, so the console goes to
// standard error), and a host double that fixes the clock or fails a chosen
// call.

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/host.h"
#include "common/process.h"
#include "tests/support/host_calls.h"

// Path of a program built beside the tests ("qvlmsgpack", "qvlplay").
std::string BuiltProgram(const std::string& name);

// A fresh directory, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Path of `relative` inside the directory.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// A TempDir that is the working directory while the object lives; the old
// one is restored afterwards.
class WorkingDir {
 public:
  WorkingDir();
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;
  const TempDir& dir() const { return dir_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& relative) const { return dir_ / relative; }

 private:
  TempDir dir_;
  std::string previous_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// A FIFO or a directory in place of whatever file `path` names: a name that
// is no longer a regular file.
void MakeFifo(const std::string& path);
void MakeDirectory(const std::string& path);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
// The POSIX access ACL of `path` as the system keeps it (the
// system.posix_acl_access attribute), or empty when it has none.
std::string AccessAcl(const std::string& path);
// Runs setfacl with `args` (no shell quoting needed); false when it fails,
// as it does on a file system that takes no ACLs.
bool SetFacl(const std::string& args);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& dir);
using Names = std::vector<std::string>;
// A packed board of the tests: the pair alone in its message directory, and
// only CONFIG.QVL and that directory where the packer ran.
inline const Names kPair = {"MSG.TXT", "MSGBASE.QVL"};
inline const Names kWorkingDir = {"CONFIG.QVL", "MSGS"};

struct ProgramRun {
  int status = -1;        // exit status, or 128 + signal
  std::string out;        // standard output
  std::string console;    // standard error: the console when there is no terminal
};

// Runs `program` in `cwd` with `args`, extra environment `env` (NAME=value)
// and no controlling terminal.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env = {});

// Redirects a file descriptor (1 or 2) into a temporary file while alive;
// Take() returns what was written since the last Take().
class CapturedStream {
 public:
  explicit CapturedStream(int fd);
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::string Take();

 private:
  int fd_;
  int saved_;
  int file_;
  long long taken_ = 0;
};

// Runs `body` in a forked child with standard output and standard error
// captured and no controlling terminal; the child ends with status 0 when
// `body` returns. For code that ends the program (the fatal report, breaks).
ProgramRun RunInChild(const std::function<void()>& body);

// In such a child, before a test raises `signal_number` to end it: no core
// file, the signal's default action (a shell's background job starts with
// SIGQUIT ignored), no exit hook yet and the break handlers in place, as a
// program started in the foreground.
void EndableBy(int signal_number);

// A pipe of `bytes` (one page at the least) whose buffer is full: a blocking
// write to it waits until ends[0] is read. Ends a child with 90 when no pipe
// can be made.
void FullPipe(int ends[2], int bytes = 4096);

// A host that passes every call to the real one, except that it can report a
// fixed time, run a fake monotonic clock, and fail the n-th call (from 1) of
// one kind with an errno value.
class FaultHost : public HostWrapper {
 public:
  explicit FaultHost(Host* target = Host::Real()) : HostWrapper(target) {}

  using Call = HostCall;

  void FailCall(Call call, int nth, int error) { failures_[call] = {nth, error, false}; }
  // Lets the n-th read or write (kRead, kWrite) move at most `bytes` bytes,
  // as a pipe, a full disk or a network file system may; every later one
  // too when `persistent`.
  void ShortenCall(Call call, int nth, size_t bytes, bool persistent = false) {
    shortened_[call] = {nth, bytes, persistent};
  }
  // Fails the n-th call of a kind and every later one, as a drive gone bad.
  void FailFrom(Call call, int nth, int error) { failures_[call] = {nth, error, true}; }
  void FixTime(const LocalTime& time) { fixed_time_ = time; has_fixed_time_ = true; }
  // A file system without hard links or renames that refuse to replace, as
  // FAT through FUSE: links fail with EPERM, such renames with EINVAL.
  void RefuseLinks() { refuse_links_ = true; }
  // Calls of a kind made so far.
  int Count(Call call) const;
  // Every file system has `bytes` free, as a nearly full disk.
  void ReportFreeSpace(long long bytes) { free_space_ = bytes; }

  // Runs a fake monotonic clock from `now_ns` on: MonotonicNs and
  // MonotonicMs read it, SetClockNs moves it, and SleepUntil moves it on to
  // the deadline at once and records the sleep. Signal masks still reach
  // the real host, so that a test can see what was blocked.
  void FakeClock(long long now_ns) { fake_clock_ = true; now_ns_ = now_ns; }
  void SetClockNs(long long now_ns) { now_ns_ = now_ns; }
  long long ClockNs() const { return now_ns_; }
  // Every sleep wakes `ns` after its deadline, as on a loaded machine.
  void OversleepBy(long long ns) { oversleep_ns_ = ns; }
  // The n-th sleep (from 1) wakes `ns` before its deadline, with a break of
  // `kind` pending unless it is kNone: a signal in the middle of a note.
  void WakeEarly(int nth, long long ns, BreakKind kind = BreakKind::kNone) {
    early_wakes_[nth] = {ns, kind};
  }
  struct Sleep {
    long long deadline_ns;
    sigset_t blocked;  // the mask in place when the sleep was asked for
    sigset_t asleep;   // the mask asked for while asleep
  };
  const std::vector<Sleep>& sleeps() const { return sleeps_; }

  int Open(const std::string& path, int flags, mode_t mode) override;
  long Read(int fd, void* buffer, size_t count) override;
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override;  // counts as kRead
  long Write(int fd, const void* buffer, size_t count) override;
  long long Seek(int fd, long long offset, int whence) override;
  int Truncate(int fd, long long size) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Stat(const std::string& path, FileInfo* info) override;      // counts as kStat
  int LinkStat(const std::string& path, FileInfo* info) override;  // counts as kStat
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override;
  int Rename(const std::string& from, const std::string& to, bool replace) override;
  int Link(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int SyncDirectory(const std::string& path) override;
  int LockDirectory(const std::string& path, const LockWait* wait) override;
  int FreeSpace(const std::string& path, long long* bytes) override;
  LocalTime Now() override;
  long long MonotonicMs() override;
  long long MonotonicNs() override;
  void SleepUntil(long long deadline_ns, const sigset_t& mask_asleep) override;
  // Tests never have a controlling terminal: the console goes to standard error.
  int OpenTerminal() override { return -ENXIO; }

 private:
  // -errno when this call is the one to fail, else 0.
  int Injected(Call call);
  // The byte count this call may move.
  size_t Shortened(Call call, size_t count) const;
  struct Failure { int nth; int error; bool persistent; };
  std::map<Call, Failure> failures_;
  struct Shortening { int nth; size_t bytes; bool persistent; };
  std::map<Call, Shortening> shortened_;
  std::map<Call, int> counts_;
  LocalTime fixed_time_{};
  bool has_fixed_time_ = false;
  bool refuse_links_ = false;
  long long free_space_ = -1;  // -1: the real file system's
  bool fake_clock_ = false;
  long long now_ns_ = 0;
  long long oversleep_ns_ = 0;
  struct EarlyWake { long long ns; BreakKind kind; };
  std::map<int, EarlyWake> early_wakes_;
  std::vector<Sleep> sleeps_;
};

// Every process-wide state of common/ back to how a program starts, through
// each module's own reset: no pending error, report, reason or end note, no
// break, hold or settled end, no exit hook or break action, zero-filled
// records, no buffered record file, no hint, the console closed with nothing
// held, and the real host. For a test, or a child that runs a program's
// whole flow.
void ResetProcessStateForTest();

// A test in a fresh working directory with the process-wide state reset
// around it: no pending error or break, zero-filled records, the console
// closed, and a FaultHost (no terminal; a clock tests may fix) as the host.
class ProcessStateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  WorkingDir dir_;
  FaultHost host_;
};
