/*
 * Chooses the host that system calls go through, with helpers for their results. The installed
 * host and the front may be set in either order: each setter points the front at the installed
 * host and recomputes the cached choice.
 */
#include "common/host.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

namespace {

Host* installed = nullptr;     // nullptr: the real host
HostWrapper* front = nullptr;
Host* in_use = nullptr;        // front, or else installed

// This type lets a signal handler store the flag while other code reads it.
volatile sig_atomic_t break_waiting = 0;

Host* Installed() { return installed ? installed : Host::Real(); }

}  // namespace

Host& host() { return in_use ? *in_use : *Host::Real(); }

void SetHost(Host* replacement) {
  installed = replacement;
  if (front) front->target_ = Installed();
  in_use = front ? front : installed;
}

void SetHostFront(HostWrapper* wrapper) {
  front = wrapper;
  if (front) front->target_ = Installed();
  in_use = front ? front : installed;
}

void SetBreakWaiting(bool waiting) { break_waiting = waiting ? 1 : 0; }
bool BreakWaiting() { return break_waiting != 0; }

const char* HostErrorText(long result) {
  return result < 0 ? std::strerror(static_cast<int>(-result)) : "short write";
}

bool WriteWhole(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    long n = host().Write(fd, bytes.data() + done, bytes.size() - done);
    // Zero stops the loop too, which would otherwise spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool HostUser::InGroup(gid_t g) const {
  return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end();
}
