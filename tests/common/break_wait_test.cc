// Calls that can wait for ever: a break ends them, a file that is no regular
// file is never waited on, and memory running out ends with the fatal report.
// Each case runs in a child with an alarm, so that a call that hangs fails
// the test instead of hanging it.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/console.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/open_file.h"
#include "common/out_of_memory.h"
#include "common/process.h"
#include "tests/support/test_support.h"

namespace {

constexpr unsigned kAlarmSeconds = 10;
constexpr int kPipeBytes = 4096;
const int kAlarmStatus = 128 + SIGALRM;

// After `delay`, from a thread that blocks every signal (so that the signal
// goes to the main thread, into its call), sends `signal_number`; then, after
// `drain_after` when it is not zero, reads the pipe so that a waiting write
// can finish.
std::thread SignalLater(int signal_number, std::chrono::milliseconds delay, int drain_fd = -1,
                        std::chrono::milliseconds drain_after = {}) {
  return std::thread([=] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::this_thread::sleep_for(delay);
    kill(getpid(), signal_number);
    if (drain_fd < 0) return;
    std::this_thread::sleep_for(drain_after);
    char buffer[2 * kPipeBytes];  // what filled the pipe and what waited to be written
    for (long got = 0, n = 0; got < static_cast<long>(sizeof buffer); got += n) {
      n = read(drain_fd, buffer, sizeof buffer - static_cast<size_t>(got));
      if (n <= 0) return;
    }
  });
}

const char* BreakName(BreakKind kind) {
  return kind == BreakKind::kKey ? "key" : kind == BreakKind::kSignal ? "signal" : "none";
}

struct WaitCase {
  const char* what;
  int signal_number;
  bool read;  // a read of an empty pipe, else a write to a full one
  const char* expected;
};

TEST(BreakWaitTest, ACallThatWaitsGivesWayToABreak) {
  const WaitCase cases[] = {
      {"SIGTERM in a write", SIGTERM, false, "result -EINTR, break signal"},
      {"SIGHUP in a write", SIGHUP, false, "result -EINTR, break signal"},
      {"SIGINT in a write", SIGINT, false, "result -EINTR, break key"},
      {"SIGTERM in a read", SIGTERM, true, "result -EINTR, break signal"},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run = RunInChild([&] {
      alarm(kAlarmSeconds);
      InstallBreakHandlers();
      int ends[2];  // the read is of an empty pipe whose writer stays open
      if (c.read && pipe(ends) != 0) _exit(90);
      if (!c.read) FullPipe(ends);
      std::thread later = SignalLater(c.signal_number, std::chrono::milliseconds(100));
      char buffer[kPipeBytes] = {};
      long result = c.read ? host().Read(ends[0], buffer, sizeof buffer)
                           : host().Write(ends[1], buffer, sizeof buffer);
      later.join();
      std::printf("result %s, break %s", result == -EINTR ? "-EINTR" : std::to_string(result).c_str(),
                  BreakName(PendingBreak()));
      std::fflush(stdout);
    });
    EXPECT_EQ(run.status, 0) << (run.status == kAlarmStatus ? "the call went on waiting" : "");
    EXPECT_EQ(run.out, c.expected);
  }
}

TEST(BreakWaitTest, WhileHeldABreakInterruptsNothingAndWaitsForTheRelease) {
  ProgramRun run = RunInChild([] {
    alarm(kAlarmSeconds);
    InstallBreakHandlers();
    int ends[2];
    FullPipe(ends);
    HoldBreakSignals();
    std::thread later =
        SignalLater(SIGTERM, std::chrono::milliseconds(100), ends[0], std::chrono::milliseconds(200));
    char buffer[kPipeBytes] = {};
    long result = host().Write(ends[1], buffer, sizeof buffer);
    later.join();
    std::printf("wrote %ld, break %s", result, BreakName(PendingBreak()));
    ReleaseBreakSignals();
    std::printf(", after the release %s", BreakName(PendingBreak()));
    std::fflush(stdout);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "wrote 4096, break none, after the release signal");
}

TEST(BreakWaitTest, AConsoleWriteThatWaitsEndsAtTheBreakAndWritesNothingMore) {
  // 0: the break came before the write, and no signal comes to end it.
  for (int signal_number : {SIGTERM, SIGINT, 0}) {
    SCOPED_TRACE(signal_number);
    ProgramRun run = RunInChild([&] {
      alarm(kAlarmSeconds);
      int ends[2];
      FullPipe(ends);
      dup2(ends[1], 2);
      OpenConsole();
      InstallBreakHandlers();
      // Anything written after the break would wait on the full pipe: the
      // "^C", the line end of the exit, a note.
      AddExitHook([] { ConsoleWriteNote("a note"); });
      if (signal_number != 0) {
        std::thread later = SignalLater(signal_number, std::chrono::milliseconds(100));
        later.detach();
      } else {
        RaiseBreakForTest(BreakKind::kKey);
      }
      ConsoleWrite(std::string(kPipeBytes, 'x'));
      std::printf("the write returned");
    });
    EXPECT_EQ(run.status, 255) << (run.status == kAlarmStatus ? "the console went on waiting" : "");
    EXPECT_EQ(run.out, "");
  }
}

TEST(BreakWaitTest, AFileStepThatGaveWayEndsAsAtAConsoleWrite) {
  // The console can still be written: the text waiting in it shows, then
  // the "^C" of the break key; a signal the system raised shows none.
  const struct {
    int signal_number;
    const char* console;
  } cases[] = {{SIGINT, "waiting text^C\r\n"}, {SIGTERM, "waiting text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_number);
    ProgramRun run = RunInChild([&] {
      alarm(kAlarmSeconds);
      OpenConsole();
      InstallBreakHandlers();
      for (int i = 0; i < 20; ++i) ConsoleWrite("");  // past the writes that go out at once
      ConsoleWrite("waiting text");
      int ends[2];  // an empty pipe whose writer stays open: the read waits
      if (pipe(ends) != 0) _exit(90);
      std::thread later = SignalLater(c.signal_number, std::chrono::milliseconds(100));
      later.detach();
      char buffer[16];
      FailedHostCall(host().Read(ends[0], buffer, sizeof buffer), HostStep::kRead);
      std::printf("the step went on, code %d", PendingIoError());
    });
    EXPECT_EQ(run.status, 255) << (run.status == kAlarmStatus ? "the read went on waiting" : "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.console, c.console);
  }
}

// A host that, when a file is opened, first puts something else under its
// name: the open of a name that was looked at a moment before.
class SwappingHost : public HostWrapper {
 public:
  SwappingHost() : HostWrapper(Host::Real()) {}
  std::string name;
  void (*swap)(const std::string& path) = nullptr;
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (swap && path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
      swap(path);
    }
    return HostWrapper::Open(path, flags, mode);
  }
};

struct NonRegular {
  const char* what;
  void (*make)(const std::string& path);
};

void MakeDevice(const std::string& path) {
  unlink(path.c_str());
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) _exit(91);  // as /dev/null
}

TEST(BreakWaitTest, AFileThatIsNoRegularFileGivesCode5AtOnce) {
  const NonRegular kinds[] = {{"a FIFO", MakeFifo}, {"a directory", MakeDirectory}, {"a device", MakeDevice}};
  const struct {
    const char* what;
    OpenIntent intent;
  } intents[] = {{"read", OpenIntent::kRead},
                 {"read and write", OpenIntent::kReadWrite},
                 {"create", OpenIntent::kCreateWrite},
                 {"create, read too", OpenIntent::kCreateReadWrite}};
  for (const NonRegular& kind : kinds) {
    if (kind.make == MakeDevice && geteuid() != 0) {
      std::printf("(no device node: making one needs root)\n");
      continue;
    }
    for (const auto& intent : intents) {
      for (bool swapped : {false, true}) {
        SCOPED_TRACE(std::string(kind.what) + ", " + intent.what + (swapped ? ", put there at the open" : ""));
        TempDir dir;
        std::string path = dir / "MSG.TXT";
        ProgramRun run = RunInChild([&] {
          alarm(kAlarmSeconds);
          WriteFile(path, "a\r\n");
          SwappingHost swapping;
          swapping.name = "/MSG.TXT";
          if (swapped) {
            swapping.swap = kind.make;
          } else {
            kind.make(path);
          }
          SetHost(&swapping);
          OpenedFile opened = OpenDosFile(path, intent.intent);
          SetHost(Host::Real());
          std::printf("fd %d, code %d", opened.fd, opened.error);
          std::fflush(stdout);
        });
        EXPECT_EQ(run.status, 0) << (run.status == kAlarmStatus ? "the open waited" : "");
        EXPECT_EQ(run.out, "fd -1, code 5");
      }
    }
  }
}

TEST(BreakWaitTest, ARegularFileOpensBlocking) {
  TempDir dir;
  WriteFile(dir / "MSG.TXT", "a\r\n");
  OpenedFile opened = OpenDosFile(dir / "MSG.TXT", OpenIntent::kRead);
  ASSERT_GE(opened.fd, 0);
  EXPECT_EQ(fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0);
  close(opened.fd);
}

// Room for what the process has mapped now and `extra` bytes more.
void LimitAddressSpace(size_t extra) {
  FILE* status = std::fopen("/proc/self/status", "r");
  long long size_kib = 0;
  char line[256];
  while (status && std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmSize: %lld kB", &size_kib) == 1) break;
  }
  if (status) std::fclose(status);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size_kib) * 1024 + extra;
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(92);
}

char* volatile sink;  // an allocation nobody uses may be left out

TEST(OutOfMemoryTest, EndsWithTheFatalReportAfterTheExitHooks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
  const struct {
    const char* what;
    void (*allocate)();
  } cases[] = {
      {"new", [] { sink = new char[size_t{1} << 30]; }},
      {"nothrow new", [] { sink = new (std::nothrow) char[size_t{1} << 30]; }},
      {"a growing string", [] {
         std::string grown;
         for (;;) grown.append(size_t{1} << 20, 'g');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run = RunInChild([&] {
      alarm(kAlarmSeconds);
      OpenConsole();
      AddExitHook([] { (void)!write(1, "hook ran\n", 9); });
      EndOnOutOfMemory();
      ConsoleWrite("before");
      LimitAddressSpace(size_t{16} << 20);
      c.allocate();
      std::printf("allocated");
    });
    EXPECT_EQ(run.status, 203);
    EXPECT_EQ(run.out, "hook ran\nRuntime error 203 at 0001:0001.\r\n");
    EXPECT_EQ(run.console, "before");
  }
}

}  // namespace
