#pragma once
// A sound device for tests that records what the player asks of it, as a
// timeline of tokens: "T440" a tone, "W100" a wait, "S" silence, "F" finish,
// "X" stop. It never sleeps. Waits honour a pending break like the real
// devices, and `break_at_wait` raises a break of `break_kind` during the
// n-th wait (from 1), as a Ctrl-C in the middle of that note would;
// `fail_at_wait` fails that wait with `failure`, and `fail_at_finish` the
// finish, as a WAV file that cannot be written.

#include <unistd.h>

#include <string>

#include "common/process.h"
#include "player/sound_device.h"

class RecordingSound : public SoundDevice {
 public:
  // With `echo_fd` >= 0 every token is also written there as it happens, so
  // that a child process that ends the program leaves its timeline behind.
  explicit RecordingSound(int echo_fd = -1) : echo_fd_(echo_fd) {}

  void Tone(unsigned hz) override { Record("T" + std::to_string(hz)); }
  void Silence() override { Record("S"); }
  bool Wait(unsigned ms) override {
    if (PendingBreak() != BreakKind::kNone || !status_.ok()) return false;
    Record("W" + std::to_string(ms));
    if (++waits_ == break_at_wait) {
      RaiseBreakForTest(break_kind);
      return false;
    }
    if (waits_ == fail_at_wait) {
      status_ = failure;
      return false;
    }
    return true;
  }
  void Finish() override {
    Record("F");
    if (fail_at_finish) status_ = failure;
  }
  void Stop() override { Record("X"); }
  Status status() const override { return status_; }
  std::string problem() const override { return status_.ok() ? "" : "recording failed"; }

  std::string timeline;  // tokens separated by single spaces
  int break_at_wait = 0;
  BreakKind break_kind = BreakKind::kKey;
  int fail_at_wait = 0;
  bool fail_at_finish = false;
  Status failure;

 private:
  void Record(const std::string& token) {
    if (!timeline.empty()) timeline += ' ';
    timeline += token;
    if (echo_fd_ >= 0) {
      std::string line = token + " ";
      ssize_t ignored = write(echo_fd_, line.data(), line.size());
      (void)ignored;
    }
  }

  int echo_fd_;
  int waits_ = 0;
  Status status_;
};
