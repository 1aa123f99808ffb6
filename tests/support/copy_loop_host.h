#pragma once
// A host double that knows the copy loop's descriptor of one file of the
// pair: the one opened, once the copy loop has begun, under a name that ends
// in `name`. The copy loop begins with "Compactando..." on the console, or,
// with the console held (--quiet), with the old base opened for writing,
// which nothing before it does. The pack looks the text over before that,
// so a test that acts on the copy's reads acts on those alone.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "tests/support/test_support.h"

class CopyLoopHost : public FaultHost {
 public:
  explicit CopyLoopHost(std::string name) : name_(std::move(name)) {}

  long Write(int fd, const void* buffer, size_t count) override {
    const std::string_view text(static_cast<const char*>(buffer), count);
    if (fd == 2 && text.find("Compactando") != std::string_view::npos) copying_ = true;
    return FaultHost::Write(fd, buffer, count);
  }
  int Open(const std::string& path, int flags, mode_t mode) override {
    int fd = FaultHost::Open(path, flags, mode);
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDWR && EndsInName(path)) copying_ = true;
    if (copying_ && fd >= 0 && EndsInName(path)) copy_fd_ = fd;
    return fd;
  }

 protected:
  // The copy loop's descriptor of the file, or -1 before it is open.
  int copy_fd() const { return copy_fd_; }

 private:
  bool EndsInName(const std::string& path) const {
    return path.size() >= name_.size() && path.compare(path.size() - name_.size(), name_.size(), name_) == 0;
  }
  std::string name_;
  bool copying_ = false;
  int copy_fd_ = -1;
};

// At the n-th read (kRead, with ReadAt) or write (kWrite) of the copy loop's
// file, from 1: the call fails with `error`, or, with `signal_number`
// instead, goes through with that signal raised first, as a break that
// comes while the loop is at a given record.
class AtCopyCall : public CopyLoopHost {
 public:
  AtCopyCall(std::string name, HostCall call, int nth, int error, int signal_number = 0)
      : CopyLoopHost(std::move(name)), call_(call), nth_(nth), error_(error), signal_(signal_number) {}
  long Read(int fd, void* buffer, size_t count) override {
    if (Acts(fd, HostCall::kRead)) return -error_;
    return CopyLoopHost::Read(fd, buffer, count);
  }
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override {
    if (Acts(fd, HostCall::kRead)) return -error_;
    return CopyLoopHost::ReadAt(fd, buffer, count, offset);
  }
  long Write(int fd, const void* buffer, size_t count) override {
    if (Acts(fd, HostCall::kWrite)) return -error_;
    return CopyLoopHost::Write(fd, buffer, count);
  }

 private:
  // True when the call fails; a signal is raised and the call made.
  bool Acts(int fd, HostCall call) {
    if (call != call_ || fd != copy_fd() || ++calls_ != nth_) return false;
    if (signal_ == 0) return true;
    kill(getpid(), signal_);
    return false;
  }
  HostCall call_;
  int nth_, error_, signal_;
  int calls_ = 0;
};

// Raises `signal_number` at the n-th read (from 1) of the copy loop's file.
class BreakAtCopyRead : public AtCopyCall {
 public:
  BreakAtCopyRead(std::string name, int nth, int signal_number = SIGINT)
      : AtCopyCall(std::move(name), HostCall::kRead, nth, 0, signal_number) {}
};
