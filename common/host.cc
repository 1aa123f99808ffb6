#include "common/host.h"

#include <algorithm>
#include <cstring>

namespace {

Host* installed = nullptr;  // nullptr: the real host

}  // namespace

Host& host() { return installed ? *installed : *Host::Real(); }
void SetHost(Host* replacement) { installed = replacement; }

const char* HostErrorText(long result) {
  return result < 0 ? std::strerror(static_cast<int>(-result)) : "short write";
}

bool HostUser::InGroup(gid_t g) const {
  return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end();
}
