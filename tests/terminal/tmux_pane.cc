/*
 * Drives a private tmux server by running the tmux program once per action, with Tmux() adding the
 * server's socket to each call. The constructor starts a detached session, learns its terminal
 * device and waits for the prompt, so a pane that is ok() can be typed at straight away. Typing
 * returns without waiting for the shell's response, so callers follow it with WaitFor, which
 * captures the screen again on each poll.
 */
#include "tests/terminal/tmux_pane.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/test_support.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kPollStep = std::chrono::milliseconds(50);

// Checks `ready` before the deadline, so it runs at least once; the limit is tested only between
// calls, so a slow `ready` can overrun it.
bool PollUntil(const std::function<bool()>& ready) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace

std::string FindTmux() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/tmux";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TmuxPane::TmuxPane(const std::string& tmux, const std::string& dir) : tmux_(tmux) {
  // A server of its own: one that was just told to end may still be there.
  static int panes = 0;
  // The counter lasts for the whole process: a second pane in the same `dir` gets .tmux-2, not the
  // first one's socket.
  socket_ = dir + "/.tmux-" + std::to_string(++panes);
  // No user configuration; a plain prompt; UTF-8 whatever the caller's locale.
  Tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-c", dir,
        "env LC_ALL=C.UTF-8 PS1='$ ' bash --norc --noprofile"});
  std::string tty = Tmux({"display-message", "-p", "#{pane_tty}"});
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  tty_ = tty;
  std::vector<std::string> screen;
  // The prompt "$ " is matched as "$" because Screen() cuts trailing blanks. With no tty the wait
  // is skipped, sparing a failed start the full minute.
  ok_ = !tty_.empty() && WaitFor([](const std::vector<std::string>& s) { return HasRow(s, "$"); },
                                 &screen);
}

TmuxPane::~TmuxPane() { Tmux({"kill-server"}); }

std::string TmuxPane::Tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-S", socket_};
  all.insert(all.end(), args.begin(), args.end());
  // TMUX set by a surrounding tmux would make this one refuse to start.
  return RunProgram(tmux_, all, "/", {"TMUX="}).out;
}

void TmuxPane::TypeLine(const std::string& line) {
  // With -l the text goes in literally, so a line that reads "Enter" is not taken for the key; the
  // real Enter therefore needs its own call.
  Tmux({"send-keys", "-l", line});
  Tmux({"send-keys", "Enter"});
}

void TmuxPane::Press(const std::string& key) { Tmux({"send-keys", key}); }

std::vector<std::string> TmuxPane::Screen() const {
  std::istringstream text(Tmux({"capture-pane", "-p"}));
  std::vector<std::string> rows;
  std::string row;
  while (std::getline(text, row)) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // Blank rows are kept as empty strings, so an index into the result is a screen row.
    rows.push_back(row);
  }
  return rows;
}

bool TmuxPane::WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
                       std::vector<std::string>* screen) {
  return PollUntil([&] {
    *screen = Screen();
    return ready(*screen);
  });
}

bool HasRow(const std::vector<std::string>& screen, const std::string& text) {
  for (const std::string& row : screen) {
    if (row == text) return true;
  }
  return false;
}

std::string Rows(const std::vector<std::string>& screen) {
  std::string all;
  for (const std::string& row : screen) all += row + "\n";
  return all;
}

int Occurrences(const std::vector<std::string>& screen, const std::string& text) {
  int count = 0;
  for (const std::string& row : screen) {
    // Stepping by one counts overlapping matches: "aa" is found twice in "aaa". Text wrapped
    // across two rows is not found.
    for (size_t at = row.find(text); at != std::string::npos; at = row.find(text, at + 1)) ++count;
  }
  return count;
}

bool WaitForFile(const std::string& path) {
  return PollUntil([&] {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  });
}
