// A preloaded library that makes one file call of a program fail, or stops the
// program there, for the fault-injection suite. It counts, per kind, the calls
// that touch a file under one directory (a path under it, or a descriptor or
// directory stream opened there) and acts at the n-th call of one kind.
// Calls on anything else (the console on descriptors 1 and 2, libraries) pass
// through uncounted.
//
//   QVL_FAULT_ROOT=DIR            the directory whose files are watched (absolute, no links)
//   QVL_FAULT_COUNTS=FILE         rewrites FILE with "KIND COUNT" lines after every watched call
//   QVL_FAULT=KIND:N:ACTION       acts at the N-th (from 1) watched call of KIND
//   QVL_FAULT_PAUSED=FILE         ACTION pause: creates FILE, waits until
//   QVL_FAULT_RESUME=FILE           FILE appears, then makes the call
//
// KIND: a name of tests/support/host_calls.h (open, read, write, ..., lock); a
// directory's fsync counts as sync, and sync-directory stays 0.
// ACTION: eio enospc eacces exdev eperm (the call fails with that error; a
// close still closes), short (a write writes half), before / after (the
// process ends with status 99 before or after the call), kill (SIGKILL; a
// write first writes half), pause.
//
// Written in C: the interposed functions are declared by libc's headers, and
// their definitions must match them exactly.

#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "tests/support/host_calls.h"

// The list in host_calls.h is expanded twice, here into enumerators and below into strings. Both
// keep the list's order, so kKindNames[k] is the name of kind k, and kKinds, placed last, is the
// number of kinds.
#define KIND_CONSTANT(id, name) id,
enum Kind { QVL_HOST_CALLS(KIND_CONSTANT) kKinds };
#undef KIND_CONSTANT
#define KIND_NAME(id, name) name,
static const char* const kKindNames[kKinds] = {QVL_HOST_CALLS(KIND_NAME)};
#undef KIND_NAME

// kNone has to stay first: the zeroed `state` starts with it, and Setup reads a remaining kNone as
// an action name it did not find.
enum Action { kNone, kFail, kShort, kBefore, kAfter, kKill, kPause };

// Zero is a valid kind, so `kind` starts at -1. Without a plan no counted kind equals it and the
// library only counts.
static struct {
  int ready;
  char root[PATH_MAX];
  size_t root_length;
  // These three keep the pointers getenv returned, not copies of the text.
  const char* counts_file;
  const char* paused_file;
  const char* resume_file;
  int kind;     // of the planned fault, or -1
  // Compared with the count after it went up, so 1 means the first call.
  long nth;
  int action;
  int error;    // for kFail
  long counts[kKinds];
} state = {.kind = -1};

// Descriptors and directory streams opened under the root.
enum { kMaxFds = 4096, kMaxDirs = 64 };
// Indexed by descriptor number. Descriptors from kMaxFds up are treated as unwatched.
static unsigned char watched_fd[kMaxFds];
// A NULL entry is a free slot.
static DIR* watched_dir[kMaxDirs];

// The functions of libc behind the interposed ones.
static void* Next(const char* name) {
  // RTLD_NEXT searches the libraries loaded after this one. A plain lookup could find the wrapper
  // defined here, which would then call itself.
  void* fn = dlsym(RTLD_NEXT, name);
  if (!fn) {
    static const char message[] = "fault shim: a libc function is missing\n";
    // A raw system call, because write() is itself interposed here and would come back to Next.
    // Status 98 marks an error of the set-up, apart from the 99 of a planned end.
    syscall(SYS_write, 2, message, sizeof message - 1);
    syscall(SYS_exit_group, 98);
  }
  return fn;
}
// Declares real_NAME with the type from libc's header and looks it up on the first call. The
// address is copied with memcpy because ISO C defines no conversion from an object pointer to a
// function pointer.
#define REAL(name) \
  static __typeof__(&name) real_##name; \
  if (!real_##name) { void* p_ = Next(#name); memcpy(&real_##name, &p_, sizeof p_); }

// exit_group ends all threads at once, with no atexit handlers and no flush of stdio buffers, so
// what the program still held in memory is lost as in a crash.
static void Die(int status) { syscall(SYS_exit_group, status); }

// The name ends at a colon and not at a NUL, hence the length. Comparing the lengths too keeps
// "sync" from matching the start of "sync-directory".
static int ParseKind(const char* text, size_t length) {
  for (int k = 0; k < kKinds; ++k) {
    if (strlen(kKindNames[k]) == length && strncmp(text, kKindNames[k], length) == 0) return k;
  }
  return -1;
}

// Runs on the first PathWatched call. The wrappers that take only a descriptor or a stream need
// not call it: nothing gets marked as watched before a path was checked.
static void Setup(void) {
  if (state.ready) return;
  state.ready = 1;
  const char* root = getenv("QVL_FAULT_ROOT");
  // An unset, empty or overlong root leaves root_length 0, which PathWatched takes as nothing
  // being watched.
  if (root && *root && strlen(root) < sizeof state.root) {
    strcpy(state.root, root);
    // Trailing slashes are cut so that UnderRoot finds the separator right at root_length:
    // "/tmp/b/" becomes "/tmp/b", length 6.
    state.root_length = strlen(root);
    while (state.root_length > 1 && state.root[state.root_length - 1] == '/') state.root[--state.root_length] = 0;
  }
  state.counts_file = getenv("QVL_FAULT_COUNTS");
  state.paused_file = getenv("QVL_FAULT_PAUSED");
  state.resume_file = getenv("QVL_FAULT_RESUME");
  const char* plan = getenv("QVL_FAULT");
  // No plan is the normal case of a counting run.
  if (!plan) return;
  // For "read:3:eio" the kind is the 4 characters before the first colon, strtol reads 3 and stops
  // at the second colon, and the action is the text after it.
  const char* colon = strchr(plan, ':');
  const char* colon2 = colon ? strchr(colon + 1, ':') : NULL;
  if (!colon2) return;
  state.kind = ParseKind(plan, (size_t)(colon - plan));
  state.nth = strtol(colon + 1, NULL, 10);
  const char* action = colon2 + 1;
  static const struct { const char* name; int action; int error; } kActions[] = {
      {"eio", kFail, EIO},   {"enospc", kFail, ENOSPC}, {"eacces", kFail, EACCES},
      {"exdev", kFail, EXDEV}, {"eperm", kFail, EPERM},  {"short", kShort, 0},
      {"before", kBefore, 0}, {"after", kAfter, 0},      {"kill", kKill, 0},
      {"pause", kPause, 0}};
  for (size_t i = 0; i < sizeof kActions / sizeof kActions[0]; ++i) {
    if (strcmp(action, kActions[i].name) == 0) {
      state.action = kActions[i].action;
      state.error = kActions[i].error;
    }
  }
  // Ending here keeps a misspelt kind or action from passing as a run in which nothing was
  // planned.
  if (state.kind < 0 || state.action == kNone) {
    static const char message[] = "fault shim: bad QVL_FAULT\n";
    syscall(SYS_write, 2, message, sizeof message - 1);
    Die(98);
  }
}

static int UnderRoot(const char* path) {
  // The character after the prefix decides: with root "/tmp/board", "/tmp/board/MSGS" and the root
  // itself match, "/tmp/board2" does not. Reading it stays within the string, since an equal
  // prefix means the path is at least that long.
  return strncmp(path, state.root, state.root_length) == 0 &&
         (path[state.root_length] == '/' || path[state.root_length] == 0);
}

// The range check comes before the index, so -1 from a failed open and the negative AT_FDCWD are
// simply unwatched.
static int FdWatched(int fd) { return fd >= 0 && fd < kMaxFds && watched_fd[fd]; }

// Whether `path` (relative to `dirfd`) names something under the root.
static int PathWatched(int dirfd, const char* path) {
  Setup();
  if (!state.root_length || !path) return 0;
  // An absolute path makes the kernel ignore `dirfd`, so only the text counts.
  if (path[0] == '/') return UnderRoot(path);
  // A relative path belongs to the root if its directory descriptor was opened there.
  if (dirfd != AT_FDCWD) return FdWatched(dirfd);
  char cwd[PATH_MAX];
  // Asked anew for each relative path, because the program may change directory between calls. The
  // directory alone decides; the path is not joined to it.
  if (syscall(SYS_getcwd, cwd, sizeof cwd) < 0) return 0;
  return UnderRoot(cwd);
}

// Numbers out of range are ignored, so callers may pass the result of a failed call as it is.
static void Watch(int fd, int on) {
  if (fd >= 0 && fd < kMaxFds) watched_fd[fd] = (unsigned char)on;
}

// The whole file is rewritten each time, so it is complete up to the last watched call even if the
// process is killed right after. The raw system calls keep this work out of the counts and out of
// the wrappers.
static void WriteCounts(void) {
  if (!state.counts_file) return;
  char text[512];
  size_t length = 0;
  for (int k = 0; k < kKinds; ++k) {
    int n = snprintf(text + length, sizeof text - length, "%s %ld\n", kKindNames[k], state.counts[k]);
    if (n > 0) length += (size_t)n;
  }
  int fd = (int)syscall(SYS_openat, AT_FDCWD, state.counts_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The counts are lost then, but the program under test goes on undisturbed.
  if (fd < 0) return;
  syscall(SYS_write, fd, text, length);
  syscall(SYS_close, fd);
}

// The paused file is created before the wait starts: whoever sees it knows that the planned call
// has been reached and not yet made.
static void Pause(void) {
  if (!state.paused_file || !state.resume_file) Die(98);
  int fd = (int)syscall(SYS_openat, AT_FDCWD, state.paused_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Die(98);
  syscall(SYS_close, fd);
  // 2,000,000 ns, a look every 2 ms. There is no time limit; the wait lasts until the resume file
  // appears.
  struct timespec step = {0, 2000000};
  while (syscall(SYS_faccessat, AT_FDCWD, state.resume_file, F_OK) != 0) nanosleep(&step, NULL);
}

// Counts a watched call of `kind`; returns the action to take for it.
static int Count(int kind) {
  // Counted and written before anything is done about it, so the planned call is included: after
  // "write:3:before" the file says 3 although the third write was not made.
  long n = ++state.counts[kind];
  WriteCounts();
  // Counts only go up, so a plan acts at one call at most.
  if (kind != state.kind || n != state.nth) return kNone;
  switch (state.action) {
    case kBefore:
      Die(99);
      break;
    case kPause:
      Pause();
      // The wait was the whole action; the call then runs like an unplanned one.
      return kNone;
    case kKill:
      // Other kinds die before their call. A write is let through, so that WriteLength can halve
      // it and Finish can kill the process with the torn data in the file.
      if (kind != kWrite) raise(SIGKILL);
      break;
  }
  // What is left for the wrapper to carry out: kFail, kAfter, kShort, or kKill for a write. kShort
  // has no effect on a kind other than write.
  return state.action;
}

// After a call whose planned action takes effect once it is made.
static void Finish(int action) {
  // The real call has been made by now, so its effect stays although the program does not see the
  // result.
  if (action == kAfter) Die(99);
  if (action == kKill) raise(SIGKILL);
}

// Returns from the wrapper that uses it. Placed ahead of the real call it leaves the file
// untouched; wrappers that return a pointer spell out the same with NULL.
#define FAIL_IF(action)          \
  if ((action) == kFail) {       \
    errno = state.error;         \
    return -1;                   \
  }

// Every open variant ends here and goes through libc's openat, so one counter covers them all.
// `via_at` is 0 for the variants without a directory descriptor.
static int OpenCommon(int dirfd, const char* path, int flags, mode_t mode, int via_at) {
  REAL(openat);
  int watch = PathWatched(dirfd, path);
  int action = watch ? Count(kOpen) : kNone;
  FAIL_IF(action);
  int fd = real_openat(via_at ? dirfd : AT_FDCWD, path, flags, mode);
  // From here on, calls on this descriptor are counted without looking at a path again.
  if (watch) Watch(fd, 1);
  Finish(action);
  return fd;
}

static mode_t ModeArgument(int flags, va_list args) {
  // The caller passes a mode only with these flags; reading it otherwise would fetch an argument
  // that is not there. __O_TMPFILE is the bare bit: O_TMPFILE also contains O_DIRECTORY and would
  // match a plain directory open.
  return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon(AT_FDCWD, path, flags, mode, 0);
}

// Programs built for large files can bind to the 64 names, so each pair needs both symbols, or
// such calls would go past the counters.
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon(AT_FDCWD, path, flags, mode, 0);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon(dirfd, path, flags, mode, 1);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenCommon(dirfd, path, flags, mode, 1);
}

// glibc's fortified headers turn an open without a mode into these names when the flags are not
// known at compile time. No mode was given, so 0 is passed.
int __open_2(const char* path, int flags) { return OpenCommon(AT_FDCWD, path, flags, 0, 0); }
int __open64_2(const char* path, int flags) { return OpenCommon(AT_FDCWD, path, flags, 0, 0); }
int __openat_2(int dirfd, const char* path, int flags) { return OpenCommon(dirfd, path, flags, 0, 1); }
int __openat64_2(int dirfd, const char* path, int flags) { return OpenCommon(dirfd, path, flags, 0, 1); }

// creat is by definition open with these three flags, so it counts as an open.
int creat(const char* path, mode_t mode) {
  return OpenCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 0);
}
int creat64(const char* path, mode_t mode) {
  return OpenCommon(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 0);
}

ssize_t read(int fd, void* buffer, size_t count) {
  REAL(read);
  // A planned error returns before libc is called, so neither the buffer nor the file position
  // changes.
  int action = FdWatched(fd) ? Count(kRead) : kNone;
  FAIL_IF(action);
  ssize_t result = real_read(fd, buffer, count);
  Finish(action);
  return result;
}

// Counted together with read: a plan for the n-th read may land on either of them.
static ssize_t PreadCommon(int fd, void* buffer, size_t count, off_t offset) {
  REAL(pread64);
  int action = FdWatched(fd) ? Count(kRead) : kNone;
  FAIL_IF(action);
  ssize_t result = real_pread64(fd, buffer, count, offset);
  Finish(action);
  return result;
}
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return PreadCommon(fd, buffer, count, offset); }
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) { return PreadCommon(fd, buffer, count, offset); }

// A write under a planned short write or kill writes half of its bytes.
static size_t WriteLength(int action, size_t count) {
  // 65536 bytes become 32768, 7 become 3, and a single byte becomes 0. After a short write the
  // caller gets the smaller result and has to write the rest itself.
  return action == kShort || action == kKill ? count / 2 : count;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  REAL(write);
  int action = FdWatched(fd) ? Count(kWrite) : kNone;
  FAIL_IF(action);
  ssize_t result = real_write(fd, buffer, WriteLength(action, count));
  Finish(action);
  return result;
}

// Shares the write counter, and with it the halving for a short write or a kill.
static ssize_t PwriteCommon(int fd, const void* buffer, size_t count, off_t offset) {
  REAL(pwrite64);
  int action = FdWatched(fd) ? Count(kWrite) : kNone;
  FAIL_IF(action);
  ssize_t result = real_pwrite64(fd, buffer, WriteLength(action, count), offset);
  Finish(action);
  return result;
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return PwriteCommon(fd, buffer, count, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return PwriteCommon(fd, buffer, count, offset);
}

static off_t SeekCommon(int fd, off_t offset, int whence) {
  REAL(lseek64);
  // A seek that only asks for the position counts too, since `whence` and `offset` are not looked
  // at.
  int action = FdWatched(fd) ? Count(kSeek) : kNone;
  FAIL_IF(action);
  off_t result = real_lseek64(fd, offset, whence);
  Finish(action);
  return result;
}
off_t lseek(int fd, off_t offset, int whence) { return SeekCommon(fd, offset, whence); }
off_t lseek64(int fd, off_t offset, int whence) { return SeekCommon(fd, offset, whence); }

static int TruncateCommon(int fd, off_t length) {
  REAL(ftruncate64);
  int action = FdWatched(fd) ? Count(kTruncate) : kNone;
  FAIL_IF(action);
  int result = real_ftruncate64(fd, length);
  Finish(action);
  return result;
}
int ftruncate(int fd, off_t length) { return TruncateCommon(fd, length); }
int ftruncate64(int fd, off_t length) { return TruncateCommon(fd, length); }

// Both calls share one counter. The descriptor alone does not tell a file from a directory here,
// which is why both count as kSync.
static int SyncCommon(int fd, int data_only) {
  REAL(fsync);
  REAL(fdatasync);
  int action = FdWatched(fd) ? Count(kSync) : kNone;
  FAIL_IF(action);
  int result = data_only ? real_fdatasync(fd) : real_fsync(fd);
  Finish(action);
  return result;
}
int fsync(int fd) { return SyncCommon(fd, 0); }
int fdatasync(int fd) { return SyncCommon(fd, 1); }

int close(int fd) {
  REAL(close);
  int watched = FdWatched(fd);
  int action = watched ? Count(kClose) : kNone;
  // Cleared before the real close: once that is done, another thread's open may get the same
  // number and mark it, and a late clear would wipe that mark.
  if (watched) Watch(fd, 0);
  int result = real_close(fd);
  FAIL_IF(action);  // the descriptor is gone all the same
  Finish(action);
  return result;
}

// With AT_EMPTY_PATH and an empty path the call is about the descriptor itself, so that one
// decides.
static int StatPath(int dirfd, const char* path, int empty_path_fd) {
  return PathWatched(dirfd, path) || (empty_path_fd && path && !*path && FdWatched(dirfd));
}

// A macro because `call` has to be pasted in after the planned error is handled. As a function
// argument it would run before the count.
#define STAT_BODY(call, watched)                 \
  int action = (watched) ? Count(kStat) : kNone; \
  FAIL_IF(action);                               \
  int result = call;                             \
  Finish(action);                                \
  return result;

int stat(const char* path, struct stat* buf) {
  REAL(stat);
  STAT_BODY(real_stat(path, buf), PathWatched(AT_FDCWD, path));
}
int stat64(const char* path, struct stat64* buf) {
  REAL(stat64);
  STAT_BODY(real_stat64(path, buf), PathWatched(AT_FDCWD, path));
}
int lstat(const char* path, struct stat* buf) {
  REAL(lstat);
  STAT_BODY(real_lstat(path, buf), PathWatched(AT_FDCWD, path));
}
int lstat64(const char* path, struct stat64* buf) {
  REAL(lstat64);
  STAT_BODY(real_lstat64(path, buf), PathWatched(AT_FDCWD, path));
}
int fstat(int fd, struct stat* buf) {
  REAL(fstat);
  STAT_BODY(real_fstat(fd, buf), FdWatched(fd));
}
int fstat64(int fd, struct stat64* buf) {
  REAL(fstat64);
  STAT_BODY(real_fstat64(fd, buf), FdWatched(fd));
}
int fstatat(int dirfd, const char* path, struct stat* buf, int flags) {
  REAL(fstatat);
  STAT_BODY(real_fstatat(dirfd, path, buf, flags), StatPath(dirfd, path, flags & AT_EMPTY_PATH));
}
int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) {
  REAL(fstatat64);
  STAT_BODY(real_fstatat64(dirfd, path, buf, flags), StatPath(dirfd, path, flags & AT_EMPTY_PATH));
}
int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf) {
  REAL(statx);
  STAT_BODY(real_statx(dirfd, path, flags, mask, buf), StatPath(dirfd, path, flags & AT_EMPTY_PATH));
}
// Asks about a path without opening it, so it shares the stat counter.
int access(const char* path, int mode) {
  REAL(access);
  STAT_BODY(real_access(path, mode), PathWatched(AT_FDCWD, path));
}
int faccessat(int dirfd, const char* path, int mode, int flags) {
  REAL(faccessat);
  STAT_BODY(real_faccessat(dirfd, path, mode, flags), PathWatched(dirfd, path));
}
char* realpath(const char* path, char* resolved) {
  REAL(realpath);
  // One count for the whole resolution, however many components the path has.
  int action = PathWatched(AT_FDCWD, path) ? Count(kStat) : kNone;
  if (action == kFail) {
    errno = state.error;
    return NULL;
  }
  char* result = real_realpath(path, resolved);
  Finish(action);
  return result;
}

static void WatchDir(DIR* dir, int on) {
  // Switching on takes the first free slot, switching off empties the slot that holds `dir`. If
  // all kMaxDirs slots are taken, the stream stays unwatched.
  for (int i = 0; i < kMaxDirs; ++i) {
    if (on ? watched_dir[i] == NULL : watched_dir[i] == dir) {
      watched_dir[i] = on ? dir : NULL;
      return;
    }
  }
}

static int DirWatched(DIR* dir) {
  // NULL has to be ruled out first, or it would match a free slot.
  for (int i = 0; dir && i < kMaxDirs; ++i) {
    if (watched_dir[i] == dir) return 1;
  }
  return 0;
}

DIR* opendir(const char* path) {
  REAL(opendir);
  int watch = PathWatched(AT_FDCWD, path);
  // Opening and reading share kList. Listing a directory of two files with opendir takes one call
  // to open, four for the entries with "." and "..", and one that returns the end: six in all.
  int action = watch ? Count(kList) : kNone;
  if (action == kFail) {
    errno = state.error;
    return NULL;
  }
  DIR* dir = real_opendir(path);
  if (watch && dir) WatchDir(dir, 1);
  Finish(action);
  return dir;
}

DIR* fdopendir(int fd) {
  REAL(fdopendir);
  int watch = FdWatched(fd);
  int action = watch ? Count(kList) : kNone;
  if (action == kFail) {
    errno = state.error;
    return NULL;
  }
  DIR* dir = real_fdopendir(fd);
  // If libc refuses, the descriptor still belongs to the caller and stays watched.
  if (watch && dir) {
    WatchDir(dir, 1);
    Watch(fd, 0);  // the stream owns it now; closedir closes it inside libc
  }
  Finish(action);
  return dir;
}

// The void pointer lets one body serve both entry types. NULL with errno set is how readdir
// reports an error; at the end of the directory errno is left alone.
#define READDIR_BODY(call)                                \
  int action = DirWatched(dir) ? Count(kList) : kNone;    \
  if (action == kFail) {                                  \
    errno = state.error;                                  \
    return NULL;                                          \
  }                                                       \
  void* result = call;                                    \
  Finish(action);                                         \
  return result;

struct dirent* readdir(DIR* dir) {
  REAL(readdir);
  READDIR_BODY(real_readdir(dir));
}
struct dirent64* readdir64(DIR* dir) {
  REAL(readdir64);
  READDIR_BODY(real_readdir64(dir));
}

int closedir(DIR* dir) {
  REAL(closedir);
  int watched = DirWatched(dir);
  int action = watched ? Count(kClose) : kNone;
  // The slot is emptied before the stream is freed, as a later opendir may get the same address.
  // As in close, a planned error is reported only after the real call.
  if (watched) WatchDir(dir, 0);
  int result = real_closedir(dir);
  FAIL_IF(action);
  Finish(action);
  return result;
}

// One call is one count, even with both paths under the root; a single watched path is enough, so
// moves into and out of the directory are seen. The macro form delays `call` as in STAT_BODY.
#define TWO_PATH_BODY(kind, call, watched)      \
  int action = (watched) ? Count(kind) : kNone; \
  FAIL_IF(action);                              \
  int result = call;                            \
  Finish(action);                               \
  return result;

int rename(const char* from, const char* to) {
  REAL(rename);
  TWO_PATH_BODY(kRename, real_rename(from, to), PathWatched(AT_FDCWD, from) || PathWatched(AT_FDCWD, to));
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  TWO_PATH_BODY(kRename, real_renameat(from_dir, from, to_dir, to),
                PathWatched(from_dir, from) || PathWatched(to_dir, to));
}
// All three rename forms share one counter; the flags go through unchanged.
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  TWO_PATH_BODY(kRename, real_renameat2(from_dir, from, to_dir, to, flags),
                PathWatched(from_dir, from) || PathWatched(to_dir, to));
}
int link(const char* from, const char* to) {
  REAL(link);
  TWO_PATH_BODY(kLink, real_link(from, to), PathWatched(AT_FDCWD, from) || PathWatched(AT_FDCWD, to));
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(linkat);
  TWO_PATH_BODY(kLink, real_linkat(from_dir, from, to_dir, to, flags),
                PathWatched(from_dir, from) || PathWatched(to_dir, to));
}
int unlink(const char* path) {
  REAL(unlink);
  TWO_PATH_BODY(kUnlink, real_unlink(path), PathWatched(AT_FDCWD, path));
}
// A directory removed with AT_REMOVEDIR counts as an unlink as well.
int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  TWO_PATH_BODY(kUnlink, real_unlinkat(dirfd, path, flags), PathWatched(dirfd, path));
}

// Shares kLock with the locking commands of fcntl, so a plan for "lock" holds whichever of the two
// the program uses.
int flock(int fd, int operation) {
  REAL(flock);
  int action = FdWatched(fd) ? Count(kLock) : kNone;
  FAIL_IF(action);
  int result = real_flock(fd, operation);
  Finish(action);
  return result;
}

// Releasing a lock uses the same commands as taking it and therefore counts. F_GETLK only asks and
// does not.
static int IsLockCommand(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}

// REAL cannot be used, as the name to look up comes from the caller. The pointer is looked up once
// and then serves both wrappers.
static int FcntlCommon(const char* name, int fd, int command, void* argument) {
  static int (*real_fcntl)(int, int, ...);
  if (!real_fcntl) {
    void* p = Next(name);
    memcpy(&real_fcntl, &p, sizeof p);
  }
  int lock = IsLockCommand(command);
  int action = lock && FdWatched(fd) ? Count(kLock) : kNone;
  FAIL_IF(action);
  int result = real_fcntl(fd, command, argument);
  // A duplicate refers to the same open file, so it is watched too, and closing it counts as a
  // close of its own.
  if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) {
    if (result >= 0 && FdWatched(fd)) Watch(result, 1);
  }
  Finish(action);
  return result;
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  // Its type depends on the command: a number, a pointer to a lock, or nothing. It is taken as a
  // pointer-sized value and handed on without being looked at.
  void* argument = va_arg(args, void*);
  va_end(args);
  return FcntlCommon("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return FcntlCommon("fcntl64", fd, command, argument);
}

// Duplicating is not counted and cannot be made to fail; it only passes the mark on. `result`
// comes from a call already made.
static int DupCommon(int fd, int result) {
  if (result >= 0 && FdWatched(fd)) Watch(result, 1);
  return result;
}
int dup(int fd) {
  REAL(dup);
  return DupCommon(fd, real_dup(fd));
}
