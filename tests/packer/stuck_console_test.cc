// The built packer with its console on a pipe nobody reads (a cron job's
// reader that stopped, a pager left waiting): once the pipe is full every
// console write waits, and a break must still end the run, with the old pair
// kept.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kPipeBytes = 4096;

// The packer running in `cwd`, standard output into `out_path`, standard
// error a one-page pipe whose reading end the test holds and does not read.
struct StuckRun {
  pid_t pid = -1;
  int console = -1;

  StuckRun(const std::string& cwd, const std::string& out_path) {
    int ends[2];
    if (pipe(ends) != 0) return;
    fcntl(ends[0], F_SETPIPE_SZ, kPipeBytes);
    std::string program = BuiltProgram("qvlmsgpack");
    pid = fork();
    if (pid == 0) {
      setsid();  // no controlling terminal
      int null_in = open("/dev/null", O_RDONLY);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null_in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
      dup2(null_in, 0);
      dup2(out, 1);
      dup2(ends[1], 2);
      close(ends[0]);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    console = ends[0];
  }
  ~StuckRun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (console >= 0) close(console);
  }

  // Whether the packer went to sleep with text in the pipe and stayed asleep
  // while nothing more came (it waits in its console write), within a few
  // seconds. It never sleeps otherwise.
  bool WaitUntilStuck() {
    int still = 0;
    int last_queued = -1;
    for (int i = 0; i < 500 && still < 20; ++i) {
      int queued = 0;
      ioctl(console, FIONREAD, &queued);
      still = queued > 0 && queued == last_queued && State() == 'S' ? still + 1 : 0;
      last_queued = queued;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return still >= 20;
  }

  char State() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t after_name = line.rfind(')');
    return after_name == std::string::npos || after_name + 2 >= line.size() ? '?' : line[after_name + 2];
  }

  // The exit status (128 + signal after one), or -1 when the packer still
  // runs after `seconds`; then it is killed.
  int WaitForEnd(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // What the console got, once the packer has ended.
  std::string Console() {
    std::string text;
    char buffer[4096];
    fcntl(console, F_SETFL, O_NONBLOCK);
    for (long n; (n = read(console, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
};

TEST(StuckConsoleTest, ABreakEndsAPackWhoseConsoleWaitsOnAFullPipe) {
  // Enough records for the glyphs to fill the pipe many times over.
  GeneratedBoard board = SequentialBoard(60000, 1);
  const struct {
    const char* what;
    int signal_number;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    LayBoard(root.path(), board.base, board.text);
    TempDir outside;
    StuckRun run(root.path(), outside / "out");
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.WaitUntilStuck()) << "the packer never filled its console";
    kill(run.pid, c.signal_number);
    int status = run.WaitForEnd(10);
    ASSERT_NE(status, -1) << "the break did not end a console write that waits";
    EXPECT_EQ(status, 255);
    EXPECT_EQ(ReadFile(outside / "out"), "") << "a break gives no fatal report";
    EXPECT_TRUE(ReadFile(root / "MSGS/MSGBASE.QVL") == board.base) << "the old base is kept";
    EXPECT_TRUE(ReadFile(root / "MSGS/MSG.TXT") == board.text) << "the old text is kept";
    std::string console = run.Console();
    EXPECT_EQ(console.find("^C"), std::string::npos) << "nothing is written to a console that waits";
    EXPECT_EQ(console.find("Listo."), std::string::npos);
  }
}

}  // namespace
