// The built packer under an address-space limit (setrlimit RLIMIT_AS before
// exec, as `ulimit -v` sets it): memory running out ends the run with the
// fatal report, code 203, the old pair kept; and a line longer than the
// limit is copied whole, since a line goes over in pieces.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

constexpr long long kMiB = 1024 * 1024;

// The packer run in `cwd` with at most `bytes` of address space; an alarm
// ends it should it hang.
ProgramRun PackLimited(const std::string& cwd, long long bytes) {
  const std::string program = BuiltProgram("qvlmsgpack");
  return RunInChild([&] {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    alarm(60);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
}

using Board = TestBoard;

TEST(MemoryLimitTest, UnderAnyLimitAPackEndsDoneOrWithCode203AndTheOldPair) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
  const std::string base = SmallBoardBase();
  const std::string text = SmallBoardText();
  const PackedBoard packed = ModelPack(base, text);
  int out_of_memory = 0;
  bool done = false;
  // From a limit too small to load the program up to one it packs in.
  for (long long limit = 2 * kMiB; limit <= 256 * kMiB && !done; limit += kMiB / 4) {
    SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KiB");
    Board board(base, text);
    ProgramRun run = PackLimited(board.root.path(), limit);
    if (run.status == 127) continue;  // the loader found no room for the libraries
    if (run.status == 0) {
      done = true;
      EXPECT_TRUE(board.Holds(packed.base, packed.text)) << "a pack that ended well has packed";
      continue;
    }
    ASSERT_EQ(run.status, 203) << "never an abort, a core dump or another code:\n" << run.console;
    EXPECT_EQ(run.out, "Runtime error 203 at 0001:0001.\r\n");
    EXPECT_TRUE(board.Holds(base, text)) << "the old pair is kept";
    ++out_of_memory;
  }
  EXPECT_TRUE(done) << "no limit let the pack through";
  EXPECT_GT(out_of_memory, 0) << "no limit ran the packer out of memory";
}

TEST(MemoryLimitTest, ALineLongerThanTheLimitIsCopiedWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
  constexpr long long kLine = 64 * kMiB;
  constexpr long long kLimit = 40 * kMiB;
  static_assert(kLimit < kLine);
  const std::string text = TextBytes({"first", std::string(static_cast<size_t>(kLine), 'L'), "last"});
  // All three lines, a deleted one, then the long line again: a jump back,
  // which would hold the text in memory were there room for it.
  const std::string base = BaseBytes({{.start_line = 0, .line_count = 3},
                                      {.start_line = 1, .line_count = 1, .deleted = 1},
                                      {.start_line = 1, .line_count = 1}});
  const PackedBoard packed = ModelPack(base, text);
  Board board(base, text);
  ProgramRun run = PackLimited(board.root.path(), kLimit);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(board.Holds(packed.base, packed.text)) << "the new pair is the whole lines, byte for byte";
}

}  // namespace
