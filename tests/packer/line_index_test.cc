// Lines by number: each one, in any order of asking, is byte for byte what
// reading from the start would give, and the index grows only as far as asked.

#include "packer/line_index.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/io_error.h"
#include "common/text_file.h"
#include "tests/support/test_support.h"

namespace {

// Line n as its pieces put together; `largest` gets the largest piece.
std::string LineAt(LineIndex& index, TextFile& file, long n, size_t* largest = nullptr) {
  std::string line;
  // The pieces arrive in order and are only joined here, so an empty result means that no piece
  // came: an empty line, a line past the end, or a failed read.
  ReadLineAt(index, file, n, [&](std::string_view piece) {
    EXPECT_FALSE(piece.empty()) << "an empty piece is no piece";
    line += piece;
    // The maximum carries over from call to call, so a caller that starts it at 0 ends with the
    // largest piece of all the lines it asked for.
    if (largest) *largest = std::max(*largest, piece.size());
  });
  return line;
}

class LineIndexTest : public ProcessStateTest {
 protected:

  // Line n of MSG.TXT read the slow way: n lines skipped from the start, one read.
  static std::string FromStart(long n) {
    TextFile file;
    OpenTextRead(file, "MSG.TXT");
    std::string line;
    // Reads n + 1 lines and keeps the last: for n = 2, three reads, the third returned.
    for (long k = 0; k <= n; ++k) ReadWholeLine(file, line);
    CloseText(file);
    return line;
  }

};

struct TextCase {
  const char* what;
  std::string bytes;
  // May exceed the lines the text has, so that asking past the end is compared too: "one\r\ntwo"
  // holds two lines and is asked for four.
  long lines_to_ask;  // lines 0 .. lines_to_ask - 1
};

std::vector<TextCase> Texts() {
  std::string long_lines;  // lines across and longer than the 16 KiB input buffer
  // Lengths run 1, 4001, 8001 up to 44001; from i = 5 (20001 bytes) a single line outgrows the
  // buffer.
  for (int i = 0; i < 12; ++i) long_lines += std::string(static_cast<size_t>(4000 * i + 1), 'a' + i) + "\r\n";
  // The CR is the last byte of the first full buffer and the LF the first byte of the next.
  std::string split_line_end = std::string(kTextInputBufferSize - 1, 'x') + "\r\nnext\r\n";
  std::string split_held_block;  // a CR LF across the first block a held text is read in
  while (split_held_block.size() < static_cast<size_t>(kTextHeldBlock) - 200) split_held_block += std::string(98, 'h') + "\r\n";
  // The loop stops 101 to 200 bytes short of the block's end, so the unsigned subtraction cannot
  // wrap: 100 to 199 bytes of 'y' put the CR on the block's last byte and the LF in the next
  // block.
  split_held_block += std::string(kTextHeldBlock - 1 - split_held_block.size(), 'y') + "\r\nnext\r\n";
  return {
      {"plain lines", "one\r\ntwo\r\nthree\r\n", 6},
      {"a last line without a line end", "one\r\ntwo", 4},
      {"lone LF, lone CR, CR CR LF", "a\nb\r\nc\rd\r\r\ne\n\r\n", 8},
      {"Ctrl-Z ends the text, never consumed", "a\r\nb\x1a" "c\r\nd\r\n", 6},
      {"Ctrl-Z at the start", "\x1a" "a\r\n", 3},
      {"empty file", "", 3},
      {"long lines across the input buffer", long_lines, 14},
      {"CR LF split by the input buffer", split_line_end, 4},
      {"CR LF split by a held block", split_held_block, 2630},
  };
}

TEST_F(LineIndexTest, EveryLineInAnyOrderIsWhatReadingFromTheStartGives) {
  for (const TextCase& c : Texts()) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "MSG.TXT", c.bytes);
    std::vector<std::string> expected;
    for (long n = 0; n < c.lines_to_ask; ++n) expected.push_back(FromStart(n));

    std::vector<long> forward, backward, shuffled;
    for (long n = 0; n < c.lines_to_ask; ++n) forward.push_back(n);
    backward.assign(forward.rbegin(), forward.rend());
    shuffled = forward;
    shuffled.insert(shuffled.end(), forward.begin(), forward.end());  // each line twice
    // The fixed seed repeats the same order on each run, so a failure can be reproduced.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

    for (bool held : {false, true}) {
      for (const std::vector<long>* order : {&forward, &backward, &shuffled}) {
        TextFile file;
        OpenTextRead(file, "MSG.TXT");
        if (held) HoldTextOnJumpBack(file);
        // A new file and index for each order, so that nothing learned in one order helps the
        // next.
        LineIndex index;
        size_t largest = 0;
        for (long n : *order) {
          // Compared inside EXPECT_TRUE so that a failure does not print lines of up to 44001
          // bytes.
          EXPECT_TRUE(LineAt(index, file, n, &largest) == expected[static_cast<size_t>(n)])
              << "line " << n << (held ? ", held in memory" : "");
        }
        if (!held) {
          EXPECT_LE(largest, sizeof file.in) << "a line comes in pieces of the read buffer, never copied whole";
        }
        CloseText(file);
        EXPECT_EQ(PendingIoError(), 0);
      }
    }
  }
}

TEST_F(LineIndexTest, LearnsOnlyAsFarAsAskedAndStopsAtTheEnd) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + "\r\n";
  WriteFile(dir_ / "MSG.TXT", text);
  TextFile file;
  OpenTextRead(file, "MSG.TXT");
  LineIndex index;
  EXPECT_EQ(LineAt(index, file, 10), "line 10");
  EXPECT_EQ(index.starts.size(), 11u);
  EXPECT_EQ(LineAt(index, file, 3), "line 3");
  EXPECT_EQ(index.starts.size(), 11u);
  EXPECT_EQ(LineAt(index, file, kMaxReachableLines - 1), "");
  EXPECT_EQ(index.starts.size(), 1000u) << "nothing is kept for the empty lines past the end";
  EXPECT_TRUE(index.ended);
  CloseText(file);
}

TEST_F(LineIndexTest, AFailingReadStaysPendingAndIsNotTheEnd) {
  WriteFile(dir_ / "MSG.TXT", "a\r\nb\r\nc\r\n");
  FaultHost fault;
  SetHost(&fault);
  fault.FailCall(FaultHost::Call::kRead, 1, EIO);
  TextFile file;
  OpenTextRead(file, "MSG.TXT");
  LineIndex index;
  // A failed read gives the same empty text as a line past the end; only the pending error and
  // `ended` tell them apart.
  EXPECT_EQ(LineAt(index, file, 2), "");
  EXPECT_EQ(PendingIoError(), kDosReadFault);
  EXPECT_FALSE(index.ended);
  // The host is reset while `fault` still exists, since it is a local of this test.
  SetHost(nullptr);
  CloseText(file);
}

}  // namespace
