#pragma once
// A host double that knows the copy loop's descriptor of one file of the
// pair: the one opened, after "Compactando..." is on the console, under a
// name that ends in `name`. The pack looks the text over before that, so a
// test that acts on the copy's reads acts on those alone.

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
    if (copying_ && fd >= 0 && path.size() >= name_.size() &&
        path.compare(path.size() - name_.size(), name_.size(), name_) == 0) {
      copy_fd_ = fd;
    }
    return fd;
  }

 protected:
  // The copy loop's descriptor of the file, or -1 before it is open.
  int copy_fd() const { return copy_fd_; }

 private:
  std::string name_;
  bool copying_ = false;
  int copy_fd_ = -1;
};
