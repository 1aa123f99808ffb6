// A name that the packer found to be a file and that is something else when
// it opens it a moment later (a FIFO, a directory): the run ends at that
// open with code 5, at once, the old base untouched. The pack runs in a
// child with an alarm, so that an open that waits fails the test instead of
// hanging it.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/host.h"
#include "packer/pack_message_base.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

// Puts `make` under `name` just before the first open of it.
class SwappingHost : public HostWrapper {
 public:
  SwappingHost(std::string name, void (*make)(const std::string&))
      : HostWrapper(Host::Real()), name_(std::move(name)), make_(make) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    bool match = path.size() >= name_.size() && path.compare(path.size() - name_.size(), name_.size(), name_) == 0;
    if (match && make_) {
      make_(path);
      make_ = nullptr;
    }
    return HostWrapper::Open(path, flags, mode);
  }
  int OpenTerminal() override { return -ENXIO; }

 private:
  std::string name_;
  void (*make_)(const std::string&);
};

TEST(LiveNameSwapTest, ANameThatIsNoLongerAFileAtItsOpenEndsWithCode5) {
  const struct {
    const char* what;
    const char* name;
    void (*make)(const std::string&);
    const char* report;
  } cases[] = {
      {"MSG.TXT a FIFO", "/MSG.TXT", MakeFifo, "Runtime error 005 at 0002:0301.\r\n"},
      {"MSGBASE.QVL a FIFO", "/MSGBASE.QVL", MakeFifo, "Runtime error 005 at 0002:0007.\r\n"},
      {"MSG.TXT a directory", "/MSG.TXT", MakeDirectory, "Runtime error 005 at 0002:0301.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    LayBoard(root.path(), SmallBoardBase(), SmallBoardText());
    ProgramRun run = RunInChild([&] {
      alarm(10);
      ResetProcessStateForTest();
      if (chdir(root.path().c_str()) != 0) _exit(126);
      SwappingHost swapping(c.name, c.make);
      SetHost(&swapping);
      PackMessageBase(PackerOptions());
    });
    EXPECT_EQ(run.status, 5) << (run.status == 128 + SIGALRM ? "the open waited" : "");
    EXPECT_EQ(run.out, c.report);
    if (std::string(c.name) == "/MSG.TXT") {
      EXPECT_TRUE(ReadFile(root / "MSGS/MSGBASE.QVL") == SmallBoardBase()) << "the base is untouched";
    } else {
      EXPECT_TRUE(ReadFile(root / "MSGS/MSG.TXT") == SmallBoardText()) << "the text is untouched";
    }
  }
}

}  // namespace
