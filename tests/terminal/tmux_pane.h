#pragma once
// A real terminal for end-to-end tests: a tmux server of the test's own
// (its socket in a temporary directory) with one 80x25 pane running an
// interactive shell, typed at with send-keys and read with capture-pane.

#include <functional>
#include <string>
#include <vector>

// The tmux program on PATH, or "" when there is none.
std::string FindTmux();

class TmuxPane {
 public:
  // Starts the server and a shell whose working directory is `dir`.
  TmuxPane(const std::string& tmux, const std::string& dir);
  ~TmuxPane();  // ends the server it started
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool ok() const { return ok_; }
  // Types `line` as it is, then Enter.
  void TypeLine(const std::string& line);
  // A key by tmux's name for it: "C-c", "C-z".
  void Press(const std::string& key);
  // The pane's rows, trailing blanks cut.
  std::vector<std::string> Screen() const;
  // Polls the screen until `ready` holds, for up to a minute (the machine may
  // be slow); true when it did. `screen` gets the last one seen.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
               std::vector<std::string>* screen);
  // The pane's terminal device, for reading its modes from outside.
  const std::string& tty() const { return tty_; }

 private:
  std::string Tmux(const std::vector<std::string>& args) const;

  std::string tmux_;
  std::string socket_;
  std::string tty_;
  bool ok_ = false;
};

// True when `screen` holds a row that is exactly `text`.
bool HasRow(const std::vector<std::string>& screen, const std::string& text);
// The rows joined by line ends, for failure messages.
std::string Rows(const std::vector<std::string>& screen);
// How many times `text` appears on the screen.
int Occurrences(const std::vector<std::string>& screen, const std::string& text);
// Polls, as WaitFor does, until `path` exists.
bool WaitForFile(const std::string& path);
