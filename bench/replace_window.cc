// How long a post can still be lost, and how long a BBS reading the board can
// see a new base beside the old text: the packer packs a generated board
// RUNS times in the directory given (the file system the board lives on
// matters: the renames and fsyncs are what is timed), and this prints, in
// microseconds (min, median, max):
//   - the last window: from the last look at the old pair (the first look at
//     the held base) to the end of the rename over MSG.TXT; a post whose
//     record lands in it is lost;
//   - between the renames: from the start of the rename over MSGBASE.QVL to
//     the end of the one over MSG.TXT.
//
//   replace_window [DIR [RUNS]]   (default: the current directory, 21 runs)

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/host.h"
#include "common/process.h"
#include "packer/pack_message_base.h"
#include "tests/support/board_fixture.h"

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Notes the clock at the calls that bound the two windows.
class TimingHost : public HostWrapper {
 public:
  explicit TimingHost(std::string record) : HostWrapper(Host::Real()), record_(std::move(record)) {}
  int SyncDirectory(const std::string& path) override {
    int result = HostWrapper::SyncDirectory(path);
    synced_ = true;  // the last look comes after the directories are synced
    return result;
  }
  int FileStat(int fd, FileInfo* info) override {
    if (synced_ && look_ns_ == 0) look_ns_ = MonotonicNs();
    return HostWrapper::FileStat(fd, info);
  }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    long long start = MonotonicNs();
    int result = HostWrapper::Rename(from, to, replace);
    if (look_ns_ != 0 && replace && first_rename_ns_ == 0) {
      first_rename_ns_ = start;
    } else if (first_rename_ns_ != 0 && replace && last_rename_ns_ == 0) {
      last_rename_ns_ = MonotonicNs();
    }
    return result;
  }
  [[noreturn]] void Exit(int status) override {
    WriteBytes(record_, std::to_string(status) + " " + std::to_string(last_rename_ns_ - look_ns_) + " " +
                       std::to_string(last_rename_ns_ - first_rename_ns_));
    HostWrapper::Exit(status);
  }

 private:
  std::string record_;
  bool synced_ = false;
  long long look_ns_ = 0, first_rename_ns_ = 0, last_rename_ns_ = 0;
};

void Print(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::printf("%-22s min %8.1f  median %8.1f  max %8.1f us\n", what, us.front(), us[us.size() / 2], us.back());
}

}  // namespace

int main(int argc, char** argv) {
  SetHost(Host::Real());
  std::string dir = argc > 1 ? argv[1] : ".";
  int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  std::string board = dir + "/replace_window_board";
  mkdir(board.c_str(), 0755);
  mkdir((board + "/MSGS").c_str(), 0755);
  WriteBytes(board + "/CONFIG.QVL", ConfigBytes("MSGS"));
  GeneratedBoard generated = SequentialBoard(2000, 15);
  std::vector<double> window, between;
  for (int i = 0; i < runs; ++i) {
    WriteBytes(board + "/MSGS/MSGBASE.QVL", generated.base);
    WriteBytes(board + "/MSGS/MSG.TXT", generated.text);
    std::string record = board + "/times";
    pid_t child = fork();
    if (child == 0) {
      if (chdir(board.c_str()) != 0) _exit(98);
      int null_fd = ::open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      TimingHost timing(record);
      SetHost(&timing);
      InstallBreakHandlers();
      PackMessageBase(PackerOptions());
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream in(record);
    long long code = -1, window_ns = 0, between_ns = 0;
    in >> code >> window_ns >> between_ns;
    if (code != 0) {
      std::fprintf(stderr, "run %d: the pack ended with %lld\n", i, code);
      return 1;
    }
    window.push_back(window_ns / 1000.0);
    between.push_back(between_ns / 1000.0);
  }
  std::system(("rm -rf '" + board + "'").c_str());
  std::printf("%d packs of 2,000 messages x 15 lines in %s:\n", runs, dir.c_str());
  Print("last look to rename:", window);
  Print("between the renames:", between);
  return 0;
}
