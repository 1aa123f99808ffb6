/*
 * Makes one fresh directory per process and writes input files into it. `scratch` stays empty
 * until that directory is entered, so EnterScratchDirectory must run before WriteScratchFile,
 * which would otherwise build its paths from the root.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/host.h"

namespace {

std::string scratch;

}  // namespace

void EnterScratchDirectory() {
  if (!scratch.empty()) return;
  SetHost(Host::Real());
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvl-fuzz-XXXXXX";
  // mkdtemp fills in the X's within `pattern` itself, so `scratch` later gets the finished name.
  if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
    std::perror("fuzz scratch directory");
    std::abort();
  }
  scratch = pattern;
}

const std::string& ScratchDirectory() { return scratch; }

void WriteScratchFile(const std::string& name, std::string_view bytes) {
  std::string path = scratch + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  // One write may take only part of the bytes.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}
