// The sample board of scripts/demo and the package: it packs as the model
// says, it holds every case its generator promises, and its text files kept
// their DOS line ends on the way through git.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/board_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Checks the sample board in the build tree from three sides: its records and text are decoded by
// hand to prove that each promised case is present, a copy is packed and compared with the model,
// and its top-level text files are scanned for bare line ends.
const std::string kBoard = std::string(QVL_BUILD_DIR) + "/sample-board";

// Reads two bytes, low byte first. The casts to uint8_t stop a signed char from spreading its sign
// bits over the other byte; FF FF still gives -1 through the final cast.
int16_t Field16(const std::string& record, size_t offset) {
  return static_cast<int16_t>(static_cast<uint8_t>(record[offset]) |
                              static_cast<uint8_t>(record[offset + 1]) << 8);
}

TEST(SampleBoard, HoldsEveryCaseItPromises) {
  const std::string base = ReadFile(kBoard + "/MSGS/MSGBASE.QVL");
  const std::string text = ReadFile(kBoard + "/MSGS/MSG.TXT");
  ASSERT_EQ(base.size() % kBoardRecordSize, 0u);
  const long text_lines = std::count(text.begin(), text.end(), '\n');

  std::set<int> flags;
  std::multiset<long> kept_lines;
  std::set<long> any_lines;
  bool empty_kept = false, out_of_order = false;
  long previous_start = -1;
  for (size_t at = 0; at < base.size(); at += kBoardRecordSize) {
    const std::string record = base.substr(at, kBoardRecordSize);
    const int16_t start = Field16(record, 143), count = Field16(record, 147);
    for (long n = start; n < start + count; ++n) any_lines.insert(n);
    flags.insert(static_cast<uint8_t>(record[139]));
    // Deleted records have already added their flag and lines; from here on only kept ones count,
    // so previous_start is the start of the last kept record.
    if (record[139] != 0) continue;
    for (long n = start; n < start + count; ++n) kept_lines.insert(n);
    empty_kept = empty_kept || count == 0;
    out_of_order = out_of_order || start < previous_start;
    previous_start = start;
  }
  EXPECT_EQ(flags, (std::set<int>{0, 1, 2, 255})) << "deleted flags 1, 2 and 255";
  EXPECT_TRUE(empty_kept) << "a kept message without lines";
  EXPECT_TRUE(out_of_order) << "a text that lies before the previous record's";
  bool shared = false;
  for (long n : kept_lines) shared = shared || kept_lines.count(n) > 1;
  EXPECT_TRUE(shared) << "two kept messages sharing lines";
  // A set counts a shared line once, so a size below the number of line feeds means at least one
  // line belongs to no record, deleted ones included.
  EXPECT_LT(static_cast<long>(any_lines.size()), text_lines) << "lines no message reaches";
  EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
      << "a line in code page 437";
}

TEST(SampleBoard, PacksAsTheModelSays) {
  TempDir dir;
  std::filesystem::copy(kBoard, dir.path(), std::filesystem::copy_options::recursive);
  // Worked out before the packer runs, because the run replaces the two files read here.
  const PackedBoard model =
      ModelPack(ReadFile(dir / "MSGS/MSGBASE.QVL"), ReadFile(dir / "MSGS/MSG.TXT"));
  // Every case a pack handles, and nothing wrong with it.
  ProgramRun check = RunProgram(BuiltProgram("qvlmsgpack"), {"--check"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out;
  ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), {}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.console.find("\r\n" + std::to_string(model.deleted) + " mensajes borrados.\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir / "MSGS/MSGBASE.QVL"), model.base);
  EXPECT_EQ(ReadFile(dir / "MSGS/MSG.TXT"), model.text);
}

TEST(SampleBoard, TextFilesKeepDosLineEnds) {
  bool language_file = false;
  for (const auto& entry : std::filesystem::directory_iterator(kBoard)) {
    const std::string name = entry.path().filename();
    if (name == "CONFIG.QVL" || !entry.is_regular_file()) continue;
    language_file = language_file || name == "LANG.QVL";
    const std::string bytes = ReadFile(entry.path());
    // With fewer than two bytes, size() - 2 below would wrap around and substr would throw.
    ASSERT_GE(bytes.size(), 2u) << name;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << name;
    for (size_t i = 0; i < bytes.size(); ++i) {
      // The index tests also keep the neighbour lookups in range: a line feed at byte 0 or a
      // carriage return at the last byte counts as bare.
      bool bare_lf = bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
      bool bare_cr = bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
      ASSERT_FALSE(bare_lf || bare_cr) << name << " at byte " << i;
    }
  }
  // Fails when the loop met no language file, so an empty directory cannot pass.
  EXPECT_TRUE(language_file);
}

}  // namespace
