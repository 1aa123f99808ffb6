// Runs a command with its standard error on a pseudo-terminal made for it
// (its controlling terminal, as a shell's would be), or on /dev/null with
// --null, and reads everything the terminal is sent as fast as it comes,
// drawing nothing. Standard input and output are the caller's. Prints on
// its own standard error the wall time in microseconds from the start of
// the command to the end of its output, the bytes the terminal was sent,
// and the command's exit status:
//   pty_run [--null] COMMAND [ARG...]
// The packer's benchmark uses it for the console on a terminal: what a run
// costs when every byte it writes to the console must be taken.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

long long NowUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool to_null = argc > 1 && std::strcmp(argv[1], "--null") == 0;
  if (to_null) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: pty_run [--null] COMMAND [ARG...]\n");
    return 2;
  }
  // The figures go where standard error is now; the command's own standard
  // error is the terminal.
  int figures = dup(2);
  int saved_in = dup(0);
  int saved_out = dup(1);
  int terminal = -1;
  long long start = NowUs();
  pid_t child;
  if (to_null) {
    child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    }
  } else {
    child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
      // forkpty put the terminal on all three: the caller's standard
      // input and output go back.
      dup2(saved_in, 0);
      dup2(saved_out, 1);
    }
  }
  if (child < 0) {
    std::perror("pty_run: fork");
    return 2;
  }
  if (child == 0) {
    close(saved_in);
    close(saved_out);
    close(figures);
    execvp(argv[first], argv + first);
    std::perror("pty_run: exec");
    _exit(127);
  }
  long long bytes = 0;
  if (terminal >= 0) {
    static char buffer[1 << 16];
    for (;;) {
      ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n > 0) {
        bytes += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO: every end of the terminal's other side is closed
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  long long end = NowUs();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  dprintf(figures, "%lld %lld %d\n", end - start, bytes, code);
  return 0;
}
