#pragma once
// A host whose head starts to the disk (StartWriteback) are noted, and fail:
// a head start that fails must never be a failure of the writer.

#include <cerrno>
#include <utility>
#include <vector>

#include "common/host.h"

class WritebackHost : public HostWrapper {
 public:
  WritebackHost() : HostWrapper(Host::Real()) {}
  int StartWriteback(int, long long offset, long long bytes) override {
    sent.emplace_back(offset, bytes);
    return -ENOSYS;
  }
  using Sent = std::vector<std::pair<long long, long long>>;
  Sent sent;  // offset, bytes
};
