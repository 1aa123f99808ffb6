// A MSG.TXT the DOS line rules would read wrong for kept messages (Linux line
// ends, a Ctrl-Z in front of their text) is never packed: the built packer
// stops before it makes anything, with the report, a line in words and the
// old pair as it was; texts that only look alike still pack.

#include "packer/text_damage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "packer/check_base.h"
#include "packer/pack_message_base.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

// The start of the console as the built program writes it: cursor home and clear screen, the
// title, a bar of 15 half blocks (one for each character of "QVLMSGPACK V0.5") and an empty line.
// Both tests that use it compare the whole console, so one byte more or less here fails them.
std::string Header() {
  std::string underline;
  for (int i = 0; i < 15; ++i) underline += "\u2580";
  return "\x1b[H\x1b[2JQVLMSGPACK V0.5\r\n" + underline + "\r\n\r\n";
}

using Board = TestBoard;

// One board and what a pack must make of it. The messages become the MSGBASE.QVL bytes and the
// text goes into MSG.TXT unchanged, so a row has to keep its StartLine and LineCount values in
// step with the line ends in its text. `words` also picks the branch of the loop: a refusal with
// that exact line, or a normal pack when it is empty.
struct DamageCase {
  const char* what;
  std::vector<BoardMessage> messages;
  std::string text;
  std::string words;  // the line in words after "qvlmsgpack: MSGS/MSG.TXT: "; empty: it packs
};

TEST(TextDamageTest, ADamagedTextIsRefusedBeforeAnythingIsMadeAndALikeOnePacks) {
  // Each refusal in the table ends with this, so the hint is written once; the loop adds the
  // closing "nothing was changed" part after it.
  const std::string kMends = "; a qvlmsgpack --repair mends this";
  const std::vector<DamageCase> cases = {
      {"saved with Linux line ends",
       {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 2}},
       "Hola\nque tal\nadios\n",
       "Linux line ends (3 LFs with no CR before them, 0 CR LF): the DOS line rules read 1 line where it holds 3, so "
       "record 2 (StartLine 1, LineCount 2) and every kept message past those lines would be packed with empty "
       "lines, not its own" + kMends},
      {"Linux line ends with a few CR LF, only a late message kept",
       {{.start_line = 0, .line_count = 2, .deleted = 1}, {.start_line = 4, .line_count = 0},
        {.start_line = 5, .line_count = 1}},
       "a\nb\r\nc\nd\ne\r\nf\n",
       "Linux line ends (4 LFs with no CR before them, 2 CR LF): the DOS line rules read 3 lines where it holds 6, "
       "so record 3 (StartLine 5, LineCount 1) and every kept message past those lines would be packed with empty "
       "lines, not its own" + kMends},
      {"a Ctrl-Z typed into the first message hides the rest of its line and the next message",
       {{.start_line = 0, .line_count = 3}, {.start_line = 3, .line_count = 1}},
       "l0\r\nl1\x1al1 hidden\r\nl2 hidden\r\nl3 hidden\r\n",
       "the Ctrl-Z at offset 6 stands inside line 1, a line of record 1 (StartLine 0, LineCount 3): a pack keeps "
       "\"l1\" of that line, and the rest of it and every line after it would be packed as empty lines" + kMends},
      {"a Ctrl-Z in front of a later kept message, the messages before it whole",
       {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 1, .deleted = 1},
        {.start_line = 2, .line_count = 1}, {.start_line = 1, .line_count = 2}},
       "l0\r\n\x1al1\r\nl2\r\n",
       "the Ctrl-Z at offset 4 ends the readable text before lines of record 3 (StartLine 2, LineCount 1): "
       "a pack would give them, and every line after the Ctrl-Z, as empty lines" + kMends},
      {"a Ctrl-Z that ends a line, in front of the next message",
       {{.start_line = 1, .line_count = 1}, {.start_line = 2, .line_count = 1}},
       "l0\r\nl1\x1a\r\nl2\r\n",
       "the Ctrl-Z at offset 6 ends the readable text before lines of record 2 (StartLine 2, LineCount 1): "
       "a pack would give them, and every line after the Ctrl-Z, as empty lines" + kMends},
      // Texts that pack as they always did.
      {"CR LF text with a few stray LFs",
       {{.start_line = 0, .line_count = 2}, {.start_line = 2, .line_count = 2}},
       "a\nb\r\nc\r\nd\ne\r\nf\r\n", ""},
      {"CR-only line ends", {{.start_line = 1, .line_count = 2}}, "a\rb\rc\r", ""},
      {"Linux line ends, every message deleted",
       {{.start_line = 0, .line_count = 1, .deleted = 1}, {.start_line = 1, .line_count = 1, .deleted = 1}},
       "a\nb\n", ""},
      {"a Ctrl-Z before only deleted messages' lines",
       {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 2, .deleted = 1},
        {.start_line = 0, .line_count = 0}},
       "l0\r\n\x1al1\r\nl2\r\n", ""},
      {"a Ctrl-Z that ends a line, the message ending there",
       {{.start_line = 1, .line_count = 1}}, "l0\r\nl1\x1a\r\nl2\r\n", ""},
      {"a Ctrl-Z with text after it, a kept message past all of it",
       {{.start_line = 0, .line_count = 1}, {.start_line = 5, .line_count = 2}}, "l0\r\n\x1al1\r\n", ""},
      {"a Ctrl-Z at the end, messages past it",
       {{.start_line = 0, .line_count = 2}, {.start_line = 1, .line_count = 3}}, "l0\r\nl1\r\n\x1a", ""},
      {"Ctrl-Zs at the end", {{.start_line = 1, .line_count = 1}}, "l0\r\nl1\x1a\x1a\x1a", ""},
      {"a Ctrl-Z whose message's lines behind it lie past the end of the data",
       {{.start_line = 1, .line_count = 2}}, "ab\r\ncd\x1a\r\n", ""},
      {"an editor's padding at the end", {{.start_line = 0, .line_count = 3}}, "ab\r\ncd\r\n\x1a\x1a\r\n", ""},
      {"a Ctrl-Z before empty lines only", {{.start_line = 0, .line_count = 4}}, "ab\r\n\x1a\r\n\r\n", ""},
      {"what a pack wrote: one line holding two LFs", {{.start_line = 0, .line_count = 1}}, "a\nb\nc\r\n", ""},
      {"Linux line ends, the one message reaching every line", {{.start_line = 0, .line_count = 1}},
       "a\nb\nc\n", ""},
      {"a Ctrl-Z typed into a message, the next one kept",
       {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 1}}, "hello \x1a world\r\nnext\r\n",
       "the Ctrl-Z at offset 6 stands inside line 0, a line of record 1 (StartLine 0, LineCount 1): a pack keeps "
       "\"hello \" of that line, and the rest of it and every line after it would be packed as empty lines" + kMends},
      {"the same after the sysop deleted that message",
       {{.start_line = 0, .line_count = 1, .deleted = 1}, {.start_line = 1, .line_count = 1}},
       "hello \x1a world\r\nnext\r\n",
       "the Ctrl-Z at offset 6 ends the readable text before lines of record 2 (StartLine 1, LineCount 1): a pack "
       "would give them, and every line after the Ctrl-Z, as empty lines" + kMends},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = BaseBytes(c.messages);
    // Kept for the whole round: it lays the board, feeds the model pack, and is what a refused run
    // must leave byte for byte.
    Board board(base, c.text);
    ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), {}, board.root.path());
    // Checked before the branch because it holds for both results: a finished pack has removed its
    // staged and backup files, and a refused one never made them.
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir) << "no TMP1.TMP or TMP2.TMP";
    if (c.words.empty()) {
      EXPECT_EQ(run.status, 0) << run.console;
      // The expected pair comes from the test's own model of a pack, given the same bytes, so a
      // text that only looks damaged must pack with exactly the ordinary result.
      const PackedBoard packed = ModelPack(base, c.text);
      EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), packed.base);
      EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), packed.text);
      continue;
    }
    // The same number appears twice, as the exit status here and as the runtime error number in
    // the report on standard output.
    EXPECT_EQ(run.status, 13);
    EXPECT_EQ(run.out, "Runtime error 013 at 0002:0305.\r\n");
    // The program prints the resolved path, so the temporary directory is resolved too; otherwise
    // a symbolic link on the way to it would make the texts differ. Comparing for equality, not
    // searching, also proves that nothing else was written.
    EXPECT_EQ(run.console, Header() + "qvlmsgpack: " + std::filesystem::canonical(board.root.path()).string() +
                               "/MSGS/MSG.TXT: " + c.words + "; nothing was changed (looking the text over)\n")
        << "no \"Compactando...\": nothing was begun";
    EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
    EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), c.text);
  }
}

// Fails the n-th open of a file whose name ends in `name`, or the first read
// through that open.
class FailNth : public FaultHost {
 public:
  // `nth` counts from 1 and only over opens whose path ends in `name`. With `open` true that open
  // itself fails; with it false the open succeeds and the first read through its descriptor fails.
  FailNth(std::string name, int nth, bool open) : name_(std::move(name)), nth_(nth), open_(open) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    // The length test must come first: for a path shorter than the name the unsigned subtraction
    // would wrap round. Matching the end lets one name fit both a bare file name and a full path.
    const bool named =
        path.size() >= name_.size() && path.compare(path.size() - name_.size(), name_.size(), name_) == 0;
    // The && keeps other files from being counted: opens_ moves only for a path that matched. With
    // nth_ at 2 the first matching open passes, the second is chosen, and a third passes again.
    const bool chosen = named && ++opens_ == nth_;
    // Refused before the real open, so no descriptor exists that would need closing. The table
    // expects this error as runtime error 005, and the -EIO of a read as 161.
    if (chosen && open_) return -EACCES;
    int fd = FaultHost::Open(path, flags, mode);
    // Remembers the descriptor, since ReadAt gets no path and can tell the chosen file only by its
    // number.
    if (chosen) fd_ = fd;
    return fd;
  }
  long ReadAt(int fd, void* buffer, size_t count, long long offset) override {
    if (fd == fd_ && !open_) {
      // Forgotten before failing, so just one read fails, and a later file that is given the same
      // descriptor number is read normally.
      fd_ = -1;
      return -EIO;
    }
    return FaultHost::ReadAt(fd, buffer, count, offset);
  }

 private:
  std::string name_;
  int nth_;
  bool open_;
  int opens_ = 0;
  // No open descriptor is negative, so until the chosen open happens every read goes through.
  int fd_ = -1;
};

// Each row fails one step of the look, and the location in the report tells which: the four steps
// have their own numbers in a pack and four others in a check.
TEST(TextDamageTest, AFailingReadOfTheLookEndsWithItsOwnReportAndNothingMade) {
  // One kept message of one line is enough: with "l0\r\n" the look needs only the text, with
  // "l0\n" it goes on to the base.
  const std::string base = BaseBytes({{.start_line = 0, .line_count = 1}});
  struct FailureCase {
    const char* what;
    bool check;
    std::string text;  // LF-only: the base is read for the first record concerned
    const char* name;
    int nth_open;      // the look's open: the pack and the check look first; the base after the check's own read
    bool open;
    std::string out;
  };
  const std::vector<FailureCase> cases = {
      {"pack: opening the text", false, "l0\r\n", "MSG.TXT", 1, true, "Runtime error 005 at 0002:0301.\r\n"},
      {"pack: reading the text", false, "l0\r\n", "MSG.TXT", 1, false, "Runtime error 161 at 0002:0302.\r\n"},
      {"pack: opening the base", false, "l0\n", "MSGBASE.QVL", 1, true, "Runtime error 005 at 0002:0303.\r\n"},
      {"pack: reading the base", false, "l0\n", "MSGBASE.QVL", 1, false, "Runtime error 161 at 0002:0304.\r\n"},
      {"check: opening the text", true, "l0\r\n", "MSG.TXT", 1, true, "Runtime error 005 at 0002:0203.\r\n"},
      {"check: reading the text", true, "l0\r\n", "MSG.TXT", 1, false, "Runtime error 161 at 0002:0204.\r\n"},
      {"check: opening the base", true, "l0\n", "MSGBASE.QVL", 2, true, "Runtime error 005 at 0002:0202.\r\n"},
      {"check: reading the base", true, "l0\n", "MSGBASE.QVL", 2, false, "Runtime error 161 at 0002:0205.\r\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(base, c.text);
    // Made anew for each row, so the count of opens starts at zero.
    FailNth fault(c.name, c.nth_open, c.open);
    // The report ends the process, so the pack or check runs in a child, and its changed directory
    // and failing host do not reach the next row.
    ProgramRun run = RunInChild([&] {
      if (chdir(board.root.path().c_str()) != 0) _exit(98);
      ResetProcessStateForTest();
      SetHost(&fault);
      // The check returns its failure instead of ending the run, so the report has to be made here
      // from the code and location it gives. PackMessageBase needs no such step: it makes its
      // report itself.
      if (c.check) {
        // As the program's run ends the check.
        const CheckResult result = CheckMessageBase(false);
        if (!result.failure.ok()) FatalIoReport(result.failure.code, result.failure.location);
        ExitProgram(result.status);
      }
      PackMessageBase(PackerOptions());
    });
    EXPECT_EQ(run.out, c.out) << "the report alone";
    // The pack has written its header before it looks at the text, and the check writes nothing to
    // the console.
    EXPECT_EQ(run.console, c.check ? "" : Header());
    EXPECT_EQ(ReadFile(board.msgs() + "/MSGBASE.QVL"), base);
    EXPECT_EQ(ReadFile(board.msgs() + "/MSG.TXT"), c.text);
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

// Where the blocks the text is read in meet: a CR LF split between two, a
// Ctrl-Z at the last byte of one with the text after it in the next.
TEST(TextDamageTest, TheScanFollowsLinesAndTheCtrlZAcrossItsBlocks) {
  // The texts are built from the real block size, so the bytes under test stay on the block edges
  // if it changes, as long as it remains a multiple of 8, the length of one filling line.
  const size_t block = kTextScanBlock;
  struct ScanCase {
    const char* what;
    std::string text;
    TextScan scan;
  };
  // Lines of 8 bytes with CR LF: `filling` of them fill a block.
  const auto filling = static_cast<long long>(block / 8);
  std::string lines;
  while (lines.size() < block) lines += "abcdef\r\n";
  // The x's fill all but one byte of the first block, so the CR is its last byte and the LF the
  // first of the next. A scan that forgot the CR between blocks would count 2 bare LFs; only the
  // one after "y" is bare.
  const std::string split_line_end = std::string(block - 1, 'x') + "\r\ny\n";
  // Cutting the last LF puts the Ctrl-Z at offset block - 1. The LF after "more" is hidden and not
  // counted, which leaves filling - 1, and the second Ctrl-Z must not replace the offset of the
  // first.
  const std::string ctrl_z_last = lines.substr(0, block - 1) + "\x1a" + "more\r\n\x1a";
  // The second block holds nothing but Ctrl-Zs and the "x" comes in the third, so the scan has to
  // carry the first offset through a block without text before it can tell that text follows.
  const std::string ctrl_z_then_more_later = lines + std::string(block, '\x1a') + "x";
  // Fields a row leaves out keep TextScan's defaults and are compared as well. Line numbers count
  // from 0, so after `filling` whole lines the first hidden one is number `filling`, and `lines`,
  // which counts it too, is one more.
  const std::vector<ScanCase> cases = {
      {"a CR LF split between two blocks is no bare LF", split_line_end,
       {.line_feeds = 2, .bare_line_feeds = 1}},
      // The Ctrl-Z takes the place of the last LF: the last of the lines
      // that fill the block ends at its CR, and "more" is the first line it
      // hides.
      {"a Ctrl-Z at a block's last byte, text after it in the next", ctrl_z_last,
       {.line_feeds = filling - 1, .bare_line_feeds = 0, .ctrl_z = static_cast<long long>(block - 1),
        .text_after_ctrl_z = true, .first_hidden_line = filling, .lines = filling + 1}},
      {"Ctrl-Zs for a whole block, then text", ctrl_z_then_more_later,
       {.line_feeds = filling, .bare_line_feeds = 0, .ctrl_z = static_cast<long long>(block),
        .text_after_ctrl_z = true, .first_hidden_line = filling, .lines = filling + 1}},
      {"Ctrl-Zs at the end are no text", lines + "\x1a\x1a",
       {.line_feeds = filling, .ctrl_z = static_cast<long long>(block)}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    WorkingDir dir;
    WriteFile(dir / "MSG.TXT", c.text);
    // A fresh scan for each row, so nothing counted in one text can carry over to the next.
    TextScan scan;
    DamageStep step = DamageStep::kNone;
    // Stops the test on a failed read, since the counts below would then mean nothing.
    ASSERT_EQ(ScanText("MSG.TXT", scan, step), 0);
    EXPECT_EQ(scan.line_feeds, c.scan.line_feeds);
    EXPECT_EQ(scan.bare_line_feeds, c.scan.bare_line_feeds);
    EXPECT_EQ(scan.ctrl_z, c.scan.ctrl_z);
    EXPECT_EQ(scan.text_after_ctrl_z, c.scan.text_after_ctrl_z);
    EXPECT_EQ(scan.first_hidden_line, c.scan.first_hidden_line);
    EXPECT_EQ(scan.lines, c.scan.lines);
  }
}

}  // namespace
