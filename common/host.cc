/*
 * Holds the pointers behind host() and the loops that finish a transfer over several calls.
 * SetHost and SetHostFront may come in either order, since each sets the front's target and in_use
 * again. The loops call host() on every pass, so a front sees each partial read or write.
 */
#include "common/host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

Host* installed = nullptr;
HostWrapper* front = nullptr;
Host* in_use = nullptr;  // front, or else installed

}  // namespace

Host& host() {
  if (!in_use) std::abort();  // a program that installed no host
  return *in_use;
}

void SetHost(Host* replacement) {
  installed = replacement;
  if (front) front->target_ = installed;
  in_use = front ? front : installed;
}

void ResetHostForTest() {
  // With the front gone first, SetHost leaves that wrapper's target as it was.
  SetHostFront(nullptr);
  SetHost(nullptr);
  SetBreakWaiting(false);
}

void SetHostFront(HostWrapper* wrapper) {
  front = wrapper;
  if (front) front->target_ = installed;
  in_use = front ? front : installed;
}

const char* HostErrorText(long result) {
  return result < 0 ? std::strerror(static_cast<int>(-result)) : "short write";
}

long ReadFully(int fd, void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    long n = host().Read(fd, bytes + done, count - done);
    if (n < 0) return n;
    // End of data is no error: asked for 100 with 70 left, reads of 50, 20 and 0 return 70.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long ReadFullyAt(int fd, void* buffer, size_t count, long long offset) {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    long n = host().ReadAt(fd, bytes + done, count - done, offset + static_cast<long long>(done));
    if (n < 0) return n;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long WriteFully(int fd, const void* bytes, size_t count, uint64_t* written) {
  const auto* from = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < count) {
    long n = host().Write(fd, from + done, count - done);
    // A write of 0 bytes ends the loop too, which would otherwise spin; earlier bytes are already
    // counted in *written.
    if (n <= 0) return n;
    done += static_cast<size_t>(n);
    if (written) *written += static_cast<uint64_t>(n);
  }
  return static_cast<long>(count);
}

bool MayWrite(const std::string& path, const FileInfo& info) {
  // Root passes Access even without write bits, so info.writable is what keeps such a file
  // read-only.
  return info.writable && host().Access(path, W_OK) == 0;
}

bool WriteWhole(int fd, std::string_view bytes) {
  return WriteFully(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

bool HostUser::InGroup(gid_t g) const {
  return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end();
}
