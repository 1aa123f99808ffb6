// A MSG.TXT that another program cuts short while the pack reads it: when
// the reads reach the cut, the run ends with the fatal report and the message
// directory keeps the old base and the text as it was left, wherever the cut
// falls and whether the text was read straight on or held in memory. The
// pass takes the lines the damage look learnt when the file is unchanged,
// and still reads their bytes: a cut then is found by those reads; a text
// changed since the look has its lines learnt again.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/console.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/text_file.h"
#include "packer/message_text.h"
#include "packer/pack_message_base.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/copy_loop_host.h"
#include "tests/support/test_support.h"

namespace {

// The cut comes at the pass's second look at the open text's size, once it
// has taken the lines the look learnt.
constexpr long long kAfterTheCopy = -2;

// A later modification time: what the look read is not what the pass opened.
void Touch(const std::string& path) {
  struct stat now;
  if (stat(path.c_str(), &now) != 0) _exit(96);
  const timespec times[2] = {now.st_atim, {now.st_mtim.tv_sec + 1, now.st_mtim.tv_nsec}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) _exit(96);
}

// Cuts MSG.TXT to `cut_to` bytes just before the first read of it at or past
// offset `at`, or, with `at` -1, before the first read that goes back to an
// offset before the one read last: as another program would. Only the copy's
// reads count, those after "Compactando..." (the pack looks the text through
// before); for them, the text is touched as the pass opens it, so that the
// pass reads it. With kAfterTheCopy, the cut comes at the pass's second look
// at the open text's size, after the copy.
class CuttingHost : public CopyLoopHost {
 public:
  CuttingHost(std::string path, long long at, long long cut_to)
      : CopyLoopHost("MSG.TXT"), path_(std::move(path)), at_(at), cut_to_(cut_to) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    int fd = CopyLoopHost::Open(path, flags, mode);
    if (fd >= 0 && fd == copy_fd() && at_ != kAfterTheCopy) Touch(path_);
    return fd;
  }
  int FileStat(int fd, FileInfo* info) override {
    if (fd == copy_fd() && at_ == kAfterTheCopy && !cut_ && ++stats_ == 2) {
      cut_ = true;
      if (truncate(path_.c_str(), cut_to_) != 0) return -EIO;
    }
    return CopyLoopHost::FileStat(fd, info);
  }
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override {
    if (fd == copy_fd() && !cut_ && at_ != kAfterTheCopy && (at_ >= 0 ? offset >= at_ : offset < last_offset_)) {
      cut_ = true;
      if (truncate(path_.c_str(), cut_to_) != 0) return -EIO;
    }
    if (fd == copy_fd()) last_offset_ = offset;
    return FaultHost::ReadAt(fd, buffer, count, offset);
  }

 private:
  std::string path_;
  long long at_, cut_to_;
  long long last_offset_ = 0;
  int stats_ = 0;
  bool cut_ = false;
};

TEST(CutTextTest, ACutBeforeTheLinesAMessageNeedsEndsWithCode100AndTheOldPairKept) {
  // Lines of 100 bytes over four blocks of a held text.
  std::vector<std::string> lines;
  for (long n = 0; n * 100 < 4L * kMessageTextHeldBlock; ++n) lines.push_back(std::string(98, 'a' + n % 26));
  const auto last = static_cast<uint16_t>(lines.size() - 1);
  const std::string text = TextBytes(lines);
  const auto size = static_cast<long long>(text.size());
  // The kept messages read the text straight on to its end ...
  const std::string on = BaseBytes({{.start_line = 0, .line_count = 3, .seed = 1},
                                    {.start_line = 5, .line_count = 2, .deleted = 1, .seed = 2},
                                    {.start_line = static_cast<uint16_t>(last - 2), .line_count = 3, .seed = 3}});
  // ... or go back to its start from there, which holds the text in memory.
  const std::string back = BaseBytes({{.start_line = static_cast<uint16_t>(last - 2), .line_count = 3, .seed = 1},
                                      {.start_line = 5, .line_count = 2, .deleted = 1, .seed = 2},
                                      {.start_line = 0, .line_count = 3, .seed = 3}});
  struct CutCase {
    const char* what;
    const std::string& base;
    long long at;  // the read it comes before; -1: the first read back
    long long cut_to;
    int status;
  };
  const std::vector<CutCase> cases = {
      {"emptied before the first read", on, 0, 0, 100},
      {"cut inside the first block read, before the next", on, 1, kMessageTextBlock / 2, 100},
      {"cut in the middle of a line of the third held block", on, 2 * kMessageTextHeldBlock, 2 * kMessageTextHeldBlock + 50, 100},
      {"the last line's LF cut off", on, 3 * kMessageTextHeldBlock, size - 1, 100},
      {"held, then emptied", back, -1, 0, 100},
      {"held, then cut inside a line the last message needs", back, -1, 150, 100},
      {"held, then cut past every line still needed", back, -1, 300, 0},
      {"the look's lines taken, emptied", on, kAfterTheCopy, 0, 100},
      {"the look's lines taken, cut inside a line the last message takes", back, kAfterTheCopy, 150, 100},
      {"the look's lines taken, cut past the lines the last message takes", back, kAfterTheCopy, 300, 100},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    LayBoard(root.path(), c.base, text);
    CuttingHost cutting(root / "MSGS/MSG.TXT", c.at, c.cut_to);
    ProgramRun run = RunInChild([&] {
      if (chdir(root.path().c_str()) != 0) _exit(98);
      ResetProcessStateForTest();
      SetHost(&cutting);
      PackMessageBase(PackerOptions());
    });
    EXPECT_EQ(run.status, c.status) << run.console;
    EXPECT_EQ(ListNames(root / "MSGS"), (std::vector<std::string>{"MSG.TXT", "MSGBASE.QVL"}));
    if (c.status == 100) {
      EXPECT_EQ(run.out, "Runtime error 100 at 0002:000D.\r\n");
      EXPECT_EQ(ReadFile(root / "MSGS/MSGBASE.QVL"), c.base);
      EXPECT_EQ(ReadFile(root / "MSGS/MSG.TXT"), text.substr(0, static_cast<size_t>(c.cut_to)));
    } else {
      // The cut came after every line the pass needed: the last look saw
      // the text changed, and the pass that followed packed what is there.
      EXPECT_NE(run.console.find("se empieza de nuevo"), std::string::npos) << run.console;
      const PackedBoard packed = ModelPack(c.base, text.substr(0, static_cast<size_t>(c.cut_to)));
      EXPECT_EQ(ReadFile(root / "MSGS/MSGBASE.QVL"), packed.base);
      EXPECT_EQ(ReadFile(root / "MSGS/MSG.TXT"), packed.text);
    }
  }
}

// Rewrites MSG.TXT in place as the pass opens it, after the look read it.
class RewritingHost : public CopyLoopHost {
 public:
  RewritingHost(std::string path, std::string bytes) : CopyLoopHost("MSG.TXT"), path_(std::move(path)), bytes_(std::move(bytes)) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    int fd = CopyLoopHost::Open(path, flags, mode);
    if (fd < 0 || fd != copy_fd() || rewritten_) return fd;
    rewritten_ = true;
    int out = open(path_.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0 || write(out, bytes_.data(), bytes_.size()) != static_cast<ssize_t>(bytes_.size())) _exit(95);
    close(out);
    Touch(path_);  // a time of its own, though the clock may not have moved on
    return fd;
  }

 private:
  std::string path_, bytes_;
  bool rewritten_ = false;
};

TEST(CutTextTest, ATextChangedBetweenTheLookAndThePassIsReadAgain) {
  std::vector<std::string> lines;
  for (long n = 0; n < 40; ++n) lines.push_back(std::string(30, 'a' + n % 26));
  const std::string text = TextBytes(lines);
  const std::string base = BaseBytes({{.start_line = 30, .line_count = 4, .seed = 1},
                                      {.start_line = 10, .line_count = 2, .deleted = 1, .seed = 2},
                                      {.start_line = 2, .line_count = 5, .seed = 3}});
  std::string same_size = text;
  std::replace(same_size.begin(), same_size.end(), 'c', 'Z');
  // Line 1 five bytes shorter, line 2 five longer: the lines the look learnt
  // would start the kept message at line 2 five bytes late.
  std::vector<std::string> moved_lines = lines;
  moved_lines[1].resize(25);
  moved_lines[2] += "moved";
  const std::string moved = TextBytes(moved_lines);
  struct ChangeCase {
    const char* what;
    std::string now;
  };
  const std::vector<ChangeCase> cases = {
      {"rewritten, the same size", same_size},
      {"rewritten, the same size, a line end moved", moved},
      {"rewritten and grown", same_size + TextBytes({"a line more"})},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    LayBoard(root.path(), base, text);
    RewritingHost rewriting(root / "MSGS/MSG.TXT", c.now);
    ProgramRun run = RunInChild([&] {
      if (chdir(root.path().c_str()) != 0) _exit(98);
      ResetProcessStateForTest();
      SetHost(&rewriting);
      PackMessageBase(PackerOptions());
    });
    ASSERT_EQ(run.status, 0) << run.console;
    const PackedBoard packed = ModelPack(base, c.now);
    EXPECT_EQ(ReadFile(root / "MSGS/MSGBASE.QVL"), packed.base);
    EXPECT_EQ(ReadFile(root / "MSGS/MSG.TXT"), packed.text);
    EXPECT_NE(ModelPack(base, text).text, packed.text);  // the look's copy would give this
  }
}

}  // namespace
