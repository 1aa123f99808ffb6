/*
 * Gives tests temporary directories, file helpers, child processes with captured output, and a
 * host double that can fail, shorten or fake calls. A call on the double is first counted and
 * perhaps failed by the plan for its kind, and otherwise goes on to the wrapped host. Captured
 * children are read to the end of both streams before they are waited for. The fixture resets the
 * process-wide state around each test, so that one test's host, console or records do not reach
 * the next.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/console.h"
#include "common/hint.h"
#include "common/io_error.h"
#include "common/language.h"
#include "common/process.h"
#include "common/record_file.h"

std::string BuiltProgram(const std::string& name) { return std::string(QVL_BUILD_DIR) + "/" + name; }

namespace {

// Uses lstat, so a symbolic link is itself removed and the tree it points to is left alone.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken away the directory's permissions; without them its names could be
    // neither listed nor unlinked.
    chmod(path.c_str(), 0700);
    for (const std::string& name : ListNames(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Reads until end of file, or an error other than an interrupted call. On a pipe the end comes
// only once every copy of the write end is closed.
std::string ReadAllFrom(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Where temporary test files go: $TMPDIR, or the system's default.
std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : P_tmpdir;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TemporaryBase() + "/qvl-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
  path_ = buffer.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

WorkingDir::WorkingDir() {
  std::error_code error;
  previous_ = std::filesystem::current_path(error).string();
  std::filesystem::current_path(dir_.path(), error);
  if (error) ADD_FAILURE() << "cannot enter " << dir_.path() << ": " << error.message();
}

// Leaves the temporary directory before the member `dir_` is destroyed, which happens after this
// body and removes it. The working directory belongs to the whole process, so threads share the
// change.
WorkingDir::~WorkingDir() {
  std::error_code error;
  if (!previous_.empty()) std::filesystem::current_path(previous_, error);
  if (error) ADD_FAILURE() << "cannot return to " << previous_ << ": " << error.message();
}

void MakeFifo(const std::string& path) {
  // mkfifo fails on a name that exists, so a file already there goes first.
  unlink(path.c_str());
  mkfifo(path.c_str(), 0666);
}

void MakeDirectory(const std::string& path) {
  unlink(path.c_str());
  mkdir(path.c_str(), 0777);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A file that is missing or cannot be opened reads as an empty string; PathExists tells it from an
// empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat, so a symbolic link with no target still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// Empty when there is no ACL, and also when the call fails, as it does for a value longer than the
// buffer.
std::string AccessAcl(const std::string& path) {
  char value[1024];
  ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

// The shell parses `args`, so paths with spaces need quoting. The result is false too when setfacl
// is not installed.
bool SetFacl(const std::string& args) { return std::system(("setfacl " + args + " 2>/dev/null").c_str()) == 0; }

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Forks; the child runs `child` with its standard output and error on pipes
// and no controlling terminal, and ends with status 0 if `child` returns.
ProgramRun ForkAndCapture(const std::function<void()>& child) {
  ProgramRun run;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    child();
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written a second time. Output the child itself left in stdio buffers is
    // lost too.
    _exit(0);
  }
  // The parent's own copies of the write ends must go, or the reads below would never see the end
  // of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::string err_text;
  // Both pipes are drained at once. Read one after the other, a child that filled the second pipe
  // would block while the parent still waited on the first.
  std::thread err_reader([&] { err_text = ReadAllFrom(err_pipe[0]); });
  run.out = ReadAllFrom(out_pipe[0]);
  err_reader.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.console = err_text;
  // A death by signal is reported as shells do: SIGTERM, 15, gives 143, which an ordinary exit
  // with 143 would give as well.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

ProgramRun RunInChild(const std::function<void()>& body) { return ForkAndCapture(body); }

// Runs in the forked child, so the directory and environment changes never touch the test process.
// `env` adds to or replaces inherited settings. Status 126 means `cwd` could not be entered, 127
// that the program could not be started.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env) {
  return ForkAndCapture([&] {
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it is given, hence a copy that is never freed; execv replaces the
    // process soon after.
    for (const std::string& setting : env) putenv(strdup(setting.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  });
}

// Sends the descriptor into a file whose name is removed at once, so nothing is left behind. A
// file, unlike a pipe, does not block the writer when nobody reads.
CapturedStream::CapturedStream(int fd) : fd_(fd) {
  std::string pattern = TemporaryBase() + "/qvl-capture-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  file_ = mkstemp(name.data());
  unlink(name.data());
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

CapturedStream::~CapturedStream() {
  dup2(saved_, fd_);
  close(saved_);
  close(file_);
}

// Returns what was written since the previous call: with 10 bytes taken and the end at 25, it
// reads 15 from offset 10. Text still in a stdio buffer is not there yet, so the writer must flush
// first.
std::string CapturedStream::Take() {
  std::string data;
  // `fd_` shares this file offset, so it is left at the end, where the next write belongs; pread
  // then reads without moving it.
  off_t end = lseek(file_, 0, SEEK_END);
  if (end > taken_) {
    data.resize(static_cast<size_t>(end - taken_));
    ssize_t n = pread(file_, data.data(), data.size(), taken_);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  taken_ = end;
  return data;
}

int FaultHost::Count(Call call) const {
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

// Counts the call, failed or not, and returns a negative error if the plan hits it, else 0. With
// `nth` 2, call 1 passes and call 2 fails; call 3 fails only if the failure is persistent.
int FaultHost::Injected(Call call) {
  int count = ++counts_[call];
  auto it = failures_.find(call);
  if (it == failures_.end()) return 0;
  const Failure& failure = it->second;
  if (count == failure.nth || (failure.persistent && count > failure.nth)) return -failure.error;
  return 0;
}

// Must follow Injected in the same call, whose count it compares with `nth`. The minimum means a
// request is never lengthened.
size_t FaultHost::Shortened(Call call, size_t count) const {
  auto it = shortened_.find(call);
  if (it == shortened_.end()) return count;
  const Shortening& cut = it->second;
  int made = Count(call);  // this call already counted
  if (made == cut.nth || (cut.persistent && made > cut.nth)) return std::min(count, cut.bytes);
  return count;
}

int FaultHost::Open(const std::string& path, int flags, mode_t mode) {
  if (int e = Injected(Call::kOpen)) return e;
  return HostWrapper::Open(path, flags, mode);
}
long FaultHost::Read(int fd, void* buffer, size_t count) {
  if (int e = Injected(Call::kRead)) return e;
  return HostWrapper::Read(fd, buffer, Shortened(Call::kRead, count));
}
// Shares its count with Read, so the nth read may be either kind.
long FaultHost::ReadAt(int fd, void* buffer, size_t count, long long offset) {
  if (int e = Injected(Call::kRead)) return e;
  return HostWrapper::ReadAt(fd, buffer, Shortened(Call::kRead, count), offset);
}
long FaultHost::Write(int fd, const void* buffer, size_t count) {
  if (int e = Injected(Call::kWrite)) return e;
  return HostWrapper::Write(fd, buffer, Shortened(Call::kWrite, count));
}
long long FaultHost::Seek(int fd, long long offset, int whence) {
  if (int e = Injected(Call::kSeek)) return e;
  return HostWrapper::Seek(fd, offset, whence);
}
int FaultHost::Truncate(int fd, long long size) {
  if (int e = Injected(Call::kTruncate)) return e;
  return HostWrapper::Truncate(fd, size);
}
int FaultHost::Sync(int fd) {
  if (int e = Injected(Call::kSync)) return e;
  return HostWrapper::Sync(fd);
}
int FaultHost::Close(int fd) {
  if (int e = Injected(Call::kClose)) {
    (void)HostWrapper::Close(fd);  // the descriptor is gone whatever close reports
    return e;
  }
  return HostWrapper::Close(fd);
}
int FaultHost::Stat(const std::string& path, FileInfo* info) {
  if (int e = Injected(Call::kStat)) {
    *info = FileInfo();
    return e;
  }
  return HostWrapper::Stat(path, info);
}
int FaultHost::LinkStat(const std::string& path, FileInfo* info) {
  if (int e = Injected(Call::kStat)) {
    *info = FileInfo();
    return e;
  }
  return HostWrapper::LinkStat(path, info);
}
int FaultHost::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  if (int e = Injected(Call::kList)) return e;
  return HostWrapper::ListDirectory(path, names);
}
int FaultHost::Rename(const std::string& from, const std::string& to, bool replace) {
  if (int e = Injected(Call::kRename)) return e;
  // Acts like a file system that supports neither a no-replace rename nor hard links: the first
  // gets EINVAL, a link EPERM. An injected error takes precedence.
  if (refuse_links_ && !replace) return -EINVAL;
  return HostWrapper::Rename(from, to, replace);
}
int FaultHost::Link(const std::string& from, const std::string& to) {
  if (int e = Injected(Call::kLink)) return e;
  if (refuse_links_) return -EPERM;
  return HostWrapper::Link(from, to);
}
int FaultHost::Unlink(const std::string& path) {
  if (int e = Injected(Call::kUnlink)) return e;
  return HostWrapper::Unlink(path);
}
int FaultHost::SyncDirectory(const std::string& path) {
  if (int e = Injected(Call::kSyncDirectory)) return e;
  return HostWrapper::SyncDirectory(path);
}
int FaultHost::LockDirectory(const std::string& path, const LockWait* wait) {
  if (int e = Injected(Call::kLock)) return e;
  return HostWrapper::LockDirectory(path, wait);
}
int FaultHost::FreeSpace(const std::string& path, long long* bytes) {
  // A negative setting means none was given, so 0 can stand for a full disk.
  if (free_space_ < 0) return HostWrapper::FreeSpace(path, bytes);
  *bytes = free_space_;
  return 0;
}
LocalTime FaultHost::Now() { return has_fixed_time_ ? fixed_time_ : HostWrapper::Now(); }
long long FaultHost::MonotonicMs() { return fake_clock_ ? now_ns_ / 1000000 : HostWrapper::MonotonicMs(); }
long long FaultHost::MonotonicNs() { return fake_clock_ ? now_ns_ : HostWrapper::MonotonicNs(); }

// With the fake clock nothing sleeps: the call is recorded and the clock jumps. For a deadline of
// 5000 and an oversleep of 200 it reads 5200; an early wake by 300 gives 4700 instead, without the
// oversleep.
void FaultHost::SleepUntil(long long deadline_ns, const sigset_t& mask_asleep) {
  if (!fake_clock_) return HostWrapper::SleepUntil(deadline_ns, mask_asleep);
  Sleep sleep{deadline_ns, {}, mask_asleep};
  // A null new set changes nothing and only reads the mask in force on entry.
  pthread_sigmask(SIG_BLOCK, nullptr, &sleep.blocked);
  sleeps_.push_back(sleep);
  long long wake = deadline_ns + oversleep_ns_;
  // The sleep was just added, so early wakes are keyed from 1 for the first sleep.
  auto early = early_wakes_.find(static_cast<int>(sleeps_.size()));
  if (early != early_wakes_.end()) {
    wake = deadline_ns - early->second.ns;
    if (early->second.kind != BreakKind::kNone) RaiseBreakForTest(early->second.kind);
  }
  // The clock never runs backwards, even if the deadline has already passed.
  now_ns_ = std::max(now_ns_, wake);
}

// Leaves a pipe so full that the next write blocks. Failure ends the process, so call it in a
// child.
void FullPipe(int ends[2], int bytes) {
  if (pipe(ends) != 0) _exit(90);
  fcntl(ends[1], F_SETPIPE_SZ, bytes);
  // Non-blocking while filling, so the write that no longer fits fails instead of hanging;
  // blocking mode is restored afterwards.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  char byte = 'x';
  while (write(ends[1], &byte, 1) == 1) {
  }
  fcntl(ends[1], F_SETFL, 0);
}

void EndableBy(int signal_number) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // A signal ignored by the parent stays ignored in a forked child, so the default action is put
  // back before the handlers are installed.
  signal(signal_number, SIG_DFL);
  ClearExitHooksForTest();
  InstallBreakHandlers();
}

void ResetProcessStateForTest() {
  // The console first: closing it goes through the host and the exit hooks.
  ResetConsoleForTest();
  ResetProcessForTest();
  ResetHostForTest();
  SetHost(Host::Real());
  ResetIoErrorForTest();
  ResetFailureReasonsForTest();
  ResetRecordsForTest();
  ResetRecordFilesForTest();
  ResetLanguageForTest();
  ClearHintsForTest();
}

void ProcessStateTest::SetUp() {
  // The reset installs the real host, so the fixture's own must be set after it.
  ResetProcessStateForTest();
  SetHost(&host_);
}

// Puts the real host back while `host_` still exists, so no pointer to a destroyed double remains.
void ProcessStateTest::TearDown() { ResetProcessStateForTest(); }
