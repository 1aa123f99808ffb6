// Text lines: the reading rules, the output buffer, appending, standard streams.

#include "common/host.h"
#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/io_error.h"
#include "tests/support/test_support.h"
#include "tests/support/writeback_host.h"

namespace {

// Text goes in as bytes and comes out as lines, or the other way round, and is checked against
// expected lines, file contents and pending I/O codes. The readers are held against each other:
// ReadLines goes through a TextFile, LinesInBlocks applies StepLine to a string, and both must cut
// the same lines. On the output side the disk file is looked at between writes, which tells what
// still waits in the buffer. Tests that install a host put the real one back before it goes out of
// scope.
class TextFileTest : public ProcessStateTest {
 protected:

  // Reads `reads` lines of capacity `capacity` from a file holding `bytes`,
  // noting the end-of-text test before each read.
  std::vector<std::string> ReadLines(const std::string& bytes, int capacity, int reads,
                                     std::vector<bool>* ends = nullptr) {
    WriteFile(dir_ / "LINES.TXT", bytes);
    TextFile file;
    OpenTextRead(file, "LINES.TXT");
    std::vector<std::string> lines;
    BoundedString line(capacity);
    // The caller fixes the count, which may run past the end of the text; such reads give empty
    // lines and leave no code.
    for (int i = 0; i < reads; ++i) {
      if (ends) ends->push_back(EndOfText(file));
      ReadLine(file, line);
      lines.push_back(line.str());
    }
    CloseText(file);
    return lines;
  }

};

// The number of `lines` is also the number of reads, so the empty strings that end a case say what
// reading past the end gives.
struct LineCase {
  const char* what;
  std::string bytes;
  int capacity;
  std::vector<std::string> lines;
};

TEST_F(TextFileTest, ReadsLinesByTheLineRules) {
  const std::string exact(10, 'x');
  // In "ab\r\r\nab" the first CR ends "ab"; a LF belongs only to the CR just before it, so the
  // second CR ends an empty line and takes the LF along. With capacity 3, "abcdef" gives "abc" and
  // the rest is dropped, but the Ctrl-Z beyond it still ends the text, so "gh" is not read.
  const std::vector<LineCase> cases = {
      {"line of exactly N", exact + "\r\nnext\r\n", 10, {exact, "next", ""}},
      {"line of N + 10 is cut", std::string(20, 'y') + "\r\nnext\r\n", 10,
       {std::string(10, 'y'), "next", ""}},
      {"lone LF is a character", "abc\ndef\r\nghi", 255, {"abc\ndef", "ghi", ""}},
      {"CR CR LF is an empty line", "ab\r\r\nab", 255, {"ab", "", "ab"}},
      {"lone CR ends a line", "ab\rcd", 255, {"ab", "cd", ""}},
      {"last line without line end", "one\r\ntwo", 255, {"one", "two", "", ""}},
      {"Ctrl-Z ends the text for ever", "one\r\n\x1Atwo\r\n", 255, {"one", "", "", ""}},
      {"Ctrl-Z inside a line", "ab\x1A" "cd\r\nef\r\n", 255, {"ab", "", ""}},
      {"Ctrl-Z past the capacity", "abcdef\x1Agh\r\nij", 3, {"abc", "", ""}},
      {"CR then Ctrl-Z", "ab\r\x1A\ncd", 255, {"ab", "", ""}},
      {"empty file", "", 255, {"", ""}},
      {"binary bytes are characters", std::string("\0\x01\xFF\n", 4) + "\r\n", 255,
       {std::string("\0\x01\xFF\n", 4), ""}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(ReadLines(c.bytes, c.capacity, static_cast<int>(c.lines.size())), c.lines) << c.what;
    EXPECT_EQ(PendingIoError(), 0) << c.what;
  }
}

// The rules a step at a time, as a reader of its own blocks uses them: the
// same lines whatever blocks the bytes come in, one byte each or larger.
std::vector<std::string> LinesInBlocks(const std::string& bytes, size_t block, size_t reads) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t i = 0; i < reads; ++i) {
    std::string line;
    // Carries a CR met at the end of one block into the next step, where a LF may still belong to
    // it. A new line starts without one.
    bool after_cr = false;
    while (at < bytes.size()) {
      // Rounds down to the block's start: with blocks of 4 and `at` 6 the block starts at 4, and
      // the step sees bytes 6 and 7.
      const size_t block_start = at / block * block;
      const std::string_view at_hand =
          std::string_view(bytes).substr(at, std::min(bytes.size(), block_start + block) - at);
      const LineStep step = StepLine(at_hand, after_cr);
      // `taken` counts the line's characters and `used` adds the line end: "ab\r\n" in one block
      // has 2 taken and 4 used. A Ctrl-Z is left unused, so each later line ends there again,
      // empty.
      EXPECT_LE(step.taken, step.used);
      EXPECT_LE(step.used, at_hand.size());
      line.append(at_hand.substr(0, step.taken));
      at += step.used;
      if (step.ended) break;
    }
    lines.push_back(line);
  }
  return lines;
}

// A line ends at its first CR or Ctrl-Z wherever it lies, among bytes that
// differ from them by one bit or by one.
TEST_F(TextFileTest, ALineEndsAtItsFirstCrOrCtrlZAtAnyOffset) {
  for (char filler : {'x', '\x8D', '\x9A', '\x0C', '\x0E', '\x19', '\x1B', '\x00', '\xFF'}) {
    for (char stop : {'\r', '\x1A'}) {
      std::string text;
      std::vector<size_t> lengths;
      // The lines lie back to back, so with CR the line of length n starts at n * (n + 1) / 2,
      // length 3 at byte 6. Starts and ends thus fall at many different offsets.
      for (size_t length = 0; length <= 200; ++length) {
        lengths.push_back(length);
        text += std::string(length, filler) + stop + (stop == '\r' ? "" : "\r");
      }
      WriteFile(dir_ / "STOPS.TXT", text);
      TextFile file;
      OpenTextRead(file, "STOPS.TXT");
      for (size_t length : lengths) {
        std::string line;
        ReadWholeLine(file, line);
        ASSERT_EQ(line, std::string(length, filler)) << "filler " << int(filler) << ", stop " << int(stop);
        if (stop == '\x1A') break;  // the text ends at the first Ctrl-Z
      }
      CloseText(file);
      // With Ctrl-Z the loop above checks only the empty first line, so a stop far inside, at 250
      // of 300, is tried by itself for both.
      std::string lone(300, filler);
      lone[250] = stop;
      EXPECT_EQ(LinesInBlocks(lone, lone.size(), 1).front(), std::string(250, filler));
    }
  }
}

TEST_F(TextFileTest, TheRulesStepByStepGiveTheSameLinesInAnyBlocks) {
  const std::vector<std::string> texts = {
      "ab\r\r\ncd\nef\r\ngh\rij\r\n", "one\r\ntw\x1Ao\r\nthree\r\n", "one\r\x1A\ntwo\r\n",
      "one\r\ntwo", "one\r\ntwo\r", "\x1A", "", "\r\n\r\n\n\r", "x\r\n\x1A\x1A",
  };
  for (const std::string& text : texts) {
    const std::vector<std::string> whole = ReadLines(text, 255, 8);
    // Sizes from one byte to more than the whole text. In "one\r\x1A\ntwo" blocks of 4 put the CR
    // last in one block and the Ctrl-Z first in the next.
    for (size_t block = 1; block <= text.size() + 1; ++block) {
      EXPECT_EQ(LinesInBlocks(text, block, 8), whole) << testing::PrintToString(text) << " in blocks of " << block;
    }
  }
}

TEST_F(TextFileTest, LinesLongerThanTheInputBlockReadWhole) {
  // Longer than two blocks and moved off a block's start by the line before it, so the line has to
  // be put together across blocks.
  std::string long_line(kTextInputBufferSize * 2 + 7, 'q');
  WriteFile(dir_ / "LONG.TXT", "a\r\n" + long_line + "\r\nb\r\n");
  TextFile file;
  OpenTextRead(file, "LONG.TXT");
  std::string line;
  ReadWholeLine(file, line);
  EXPECT_EQ(line, "a");
  ReadWholeLine(file, line);
  EXPECT_EQ(line, long_line);
  ReadWholeLine(file, line);
  EXPECT_EQ(line, "b");
  EXPECT_TRUE(EndOfText(file));
  CloseText(file);
}

TEST_F(TextFileTest, EndOfTextTurnsTrueAtCtrlZAndAtTheEnd) {
  std::vector<bool> ends;
  ReadLines("one\r\n\x1Atwo\r\n", 255, 3, &ends);
  // The test looks ahead: it is true before the second read, where the Ctrl-Z stands, and stays
  // so. Below, "two" has no line end but is still a line, so only the third is true.
  EXPECT_EQ(ends, (std::vector<bool>{false, true, true}));
  ends.clear();
  ReadLines("one\r\ntwo", 255, 3, &ends);
  EXPECT_EQ(ends, (std::vector<bool>{false, false, true}));
}

// Line ends and lines that fall across the input blocks read as whole
// lines and in pieces alike, each line starting where the one before ended.
TEST_F(TextFileTest, LinesAcrossInputBlocksReadWholeAndInPieces) {
  auto across = [](const std::string& end) {
    // One byte short of a block, so the CR is the block's last byte and the LF, Ctrl-Z or `z` the
    // next block's first.
    return std::string(kTextInputBufferSize - 1, 'x') + end + "after\r\nlast";
  };
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"CR LF across a block", across("\r\n")},
      {"CR then Ctrl-Z across a block", across("\r\x1A")},
      {"CR then a character across a block", across("\rz")},
      {"a line longer than two blocks", "a\r\n" + std::string(2 * kTextInputBufferSize + 5, 'l') + "\r\nb\r\n"},
  };
  for (const auto& [what, bytes] : texts) {
    SCOPED_TRACE(what);
    WriteFile(dir_ / "T.TXT", bytes);
    std::vector<std::vector<std::string>> readings;
    for (bool pieces : {false, true}) {
      TextFile file;
      OpenTextRead(file, "T.TXT");
      std::vector<std::string> lines;
      for (int i = 0; i < 5; ++i) {
        std::string line;
        if (pieces) {
          ReadLinePieces(file, [&](std::string_view piece) { line += piece; });
        } else {
          ReadWholeLine(file, line);
        }
        lines.push_back(line);
      }
      CloseText(file);
      readings.push_back(lines);
    }
    EXPECT_EQ(readings[0], readings[1]);
    EXPECT_EQ(readings[0], LinesInBlocks(bytes, bytes.size(), 5));
    EXPECT_EQ(PendingIoError(), 0);
  }
}

TEST_F(TextFileTest, ALineInPiecesEndsAtAPieceWhoseTakingFailed) {
  // A line over several input blocks, its pieces taken by a writer that
  // fails at the first: nothing more of the file is read for it.
  WriteFile(dir_ / "T.TXT", std::string(4 * kTextInputBufferSize, 'l') + "\r\nnext\r\n");
  TextFile file;
  OpenTextRead(file, "T.TXT");
  int pieces = 0;
  ReadLinePieces(file, [&](std::string_view) {
    ++pieces;
    SetIoError(kDosDiskWriteShort);
  });
  // The code set inside the callback ends the line: one piece was given out and one read made,
  // though the line fills four blocks.
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(host_.Count(FaultHost::Call::kRead), 1);
  CloseText(file);
}

TEST_F(TextFileTest, ThePositionIsWhereTheNextLineStarts) {
  WriteFile(dir_ / "POS.TXT", "zero\r\none\ntwo\r\r\n\x1Athree");
  TextFile file;
  OpenTextRead(file, "POS.TXT");
  std::vector<long long> starts;
  for (int i = 0; i < 4; ++i) {
    starts.push_back(TextPosition(file));
    SkipLine(file);
  }
  // Positions count bytes used by lines, not bytes read ahead: "zero" and CR LF take 6; "one\ntwo"
  // and its lone CR take 8, to 14; the empty line's CR LF ends at 16, where the Ctrl-Z holds the
  // position.
  EXPECT_EQ(starts, (std::vector<long long>{0, 6, 14, 16}));
  EXPECT_EQ(TextPosition(file), 16) << "a Ctrl-Z is never consumed";
  CloseText(file);
}

TEST_F(TextFileTest, OutputGoesOutIn128ByteBlocks) {
  TextFile file;
  OpenTextWrite(file, "OUT.TXT");
  WriteText(file, std::string(127, 'a'));
  EXPECT_EQ(ReadFile(dir_ / "OUT.TXT").size(), 0u) << "127 bytes stay in the buffer";
  WriteText(file, "bc");
  EXPECT_EQ(ReadFile(dir_ / "OUT.TXT").size(), 128u) << "the 128th byte writes the block out";
  WriteLine(file, "d");
  CloseText(file);
  EXPECT_EQ(ReadFile(dir_ / "OUT.TXT"), std::string(127, 'a') + "bcd\r\n");
}

TEST_F(TextFileTest, ALargerBufferGoesOutWhenFullOrAtClose) {
  TextFile file;
  OpenTextWrite(file, "BIG.TXT");
  WriteText(file, "head");
  SetTextBuffer(file, 1000);
  EXPECT_EQ(ReadFile(dir_ / "BIG.TXT"), "head") << "what waited went out first";
  WriteText(file, std::string(999, 'b'));
  EXPECT_EQ(ReadFile(dir_ / "BIG.TXT").size(), 4u);
  // Makes 1001 bytes waiting: 1000 go out after the 4 of the head, and the "d" stays for the
  // close.
  WriteText(file, "cd");
  EXPECT_EQ(ReadFile(dir_ / "BIG.TXT").size(), 1004u);
  CloseText(file);
  EXPECT_EQ(ReadFile(dir_ / "BIG.TXT"), "head" + std::string(999, 'b') + "cd");
}

// Notes the stretches sent on to the disk and fails each, as a file system
// without the call.
TEST_F(TextFileTest, WrittenStretchesGoOnToTheDiskOnlyWhenAskedAndNeverFail) {
  WritebackHost host;
  SetHost(&host);
  TextFile file;
  OpenTextWrite(file, "WB.TXT");
  SetTextBuffer(file, 1000);
  StartWritebackEvery(file, 2500);
  // Blocks of 1000 go out. The interval of 2500 is first passed at 3000 and again at 6000; at 7000
  // only 1000 more are out, and 500 bytes wait.
  WriteText(file, std::string(7500, 'w'));
  using Sent = WritebackHost::Sent;
  EXPECT_EQ(host.sent, (Sent{{0, 3000}, {3000, 3000}})) << "from the last one sent to the block written out";
  WriteText(file, std::string(700, 'w'));
  StartWritebackOfWritten(file);
  EXPECT_EQ(host.sent, (Sent{{0, 3000}, {3000, 3000}, {6000, 2000}}))
      << "all written out goes on when asked, what still waits in the buffer not";
  StartWritebackOfWritten(file);
  EXPECT_EQ(host.sent.size(), 3u) << "nothing new written out: nothing sent";
  CloseText(file);
  EXPECT_EQ(PendingIoError(), 0) << "a head start that fails is no failure";
  EXPECT_EQ(host.sent.size(), 3u) << "the 200 bytes after are the sync's or nobody's";
  EXPECT_EQ(ReadFile(dir_ / "WB.TXT"), std::string(8200, 'w'));
  // Opened without StartWritebackEvery: neither the old interval nor the request below sends
  // anything on.
  OpenTextWrite(file, "WB.TXT");
  SetTextBuffer(file, 1000);
  WriteText(file, std::string(7500, 'v'));
  StartWritebackOfWritten(file);
  CloseText(file);
  EXPECT_EQ(host.sent.size(), 3u) << "a file opened again is not sent on unasked";
  SetHost(Host::Real());
}

TEST_F(TextFileTest, WriteEmptiesAnExistingFileAndKeepsItsSpelling) {
  WriteFile(dir_ / "Report.Txt", "old contents");
  TextFile file;
  // Found under a name that differs in case, the file keeps its spelling and no second one
  // appears. The old 12 bytes are more than the 5 written, so leftovers would show.
  OpenTextWrite(file, "REPORT.TXT");
  WriteLine(file, "new");
  CloseText(file);
  EXPECT_EQ(ListNames(dir_.path()), std::vector<std::string>{"Report.Txt"});
  EXPECT_EQ(ReadFile(dir_ / "Report.Txt"), "new\r\n");
}

TEST_F(TextFileTest, AppendCutsOnlyTheCtrlZsThatEndTheFile) {
  struct AppendCase {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string long_head(200, 'h');
  // Only the last 128 bytes are looked at, and only the unbroken run of Ctrl-Zs at the very end is
  // cut. Of "a" and 200 Ctrl-Zs, 201 bytes, 128 go, which leaves "a" and 72. A Ctrl-Z with data
  // after it stays.
  const std::vector<AppendCase> cases = {
      {"no Ctrl-Z", "old\r\n", "old\r\nnew\r\n"},
      {"Ctrl-Z at the end", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"Ctrl-Zs at the end", "old\r\n\x1A\x1A\x1A", "old\r\nnew\r\n"},
      {"what follows a Ctrl-Z is kept", "old\r\n\x1Ajunk\x1Amore", "old\r\n\x1Ajunk\x1Amorenew\r\n"},
      {"a line after a Ctrl-Z is kept", "old\r\n\x1A\r\nlater\r\n", "old\r\n\x1A\r\nlater\r\nnew\r\n"},
      {"only the Ctrl-Z that ends it goes", "old\r\n\x1Ajunk\x1A", "old\r\n\x1Ajunknew\r\n"},
      {"Ctrl-Z before the last 128 bytes stays", "a\x1A" + long_head, "a\x1A" + long_head + "new\r\n"},
      {"Ctrl-Z just inside the last 128 bytes, data after it", long_head + "\x1A" + std::string(127, 't'),
       long_head + "\x1A" + std::string(127, 't') + "new\r\n"},
      {"Ctrl-Zs beyond the last 128 bytes stay", "a" + std::string(200, '\x1A'), "a" + std::string(72, '\x1A') + "new\r\n"},
      {"empty file", "", "new\r\n"},
  };
  for (const AppendCase& c : cases) {
    WriteFile(dir_ / "LOG.TXT", c.before);
    TextFile file;
    OpenTextAppend(file, "LOG.TXT");
    WriteLine(file, "new");
    CloseText(file);
    EXPECT_EQ(ReadFile(dir_ / "LOG.TXT"), c.after) << c.what;
    EXPECT_EQ(PendingIoError(), 0) << c.what;
  }
}

TEST_F(TextFileTest, ReopeningWritesOutTheBufferAndStartsAgain) {
  TextFile file;
  OpenTextWrite(file, "A.TXT");
  // Still in the buffer when the file is opened for reading, so reading it back shows that the
  // reopening wrote it out.
  WriteLine(file, "first");
  OpenTextRead(file, "A.TXT");  // still open for writing: closed first
  BoundedString line;
  ReadLine(file, line);
  EXPECT_EQ(line.view(), "first");
  OpenTextRead(file, "A.TXT");
  ReadLine(file, line);
  EXPECT_EQ(line.view(), "first") << "reading starts again at the beginning";
  CloseText(file);
  EXPECT_EQ(PendingIoError(), 0);
}

TEST_F(TextFileTest, TheEmptyNameIsStandardOutput) {
  CapturedStream out(1);
  TextFile file;
  OpenTextWrite(file, "");
  WriteLine(file, "to standard output");
  CloseText(file);
  EXPECT_EQ(out.Take(), "to standard output\r\n");
  EXPECT_EQ(PendingIoError(), 0);
}

TEST_F(TextFileTest, TheEmptyNameIsStandardInput) {
  WriteFile(dir_ / "IN.TXT", "typed\r\n");
  // A child process, since putting the file in place of descriptor 0 would replace the test's own
  // standard input. The verdict comes back as the exit status, as a failed expectation there would
  // not reach the parent.
  ProgramRun run = RunInChild([&] {
    int fd = open((dir_ / "IN.TXT").c_str(), O_RDONLY);
    dup2(fd, 0);
    TextFile file;
    OpenTextRead(file, "");
    BoundedString line;
    ReadLine(file, line);
    _exit(line.view() == "typed" && PendingIoError() == 0 ? 0 : 1);
  });
  EXPECT_EQ(run.status, 0);
}

TEST_F(TextFileTest, MisusedFilesGiveTheirCodes) {
  struct MisuseCase {
    const char* what;
    void (*step)(TextFile&);
    int code;
  };
  const std::vector<MisuseCase> cases = {
      {"read a closed file", [](TextFile& f) { BoundedString l; ReadLine(f, l); }, kDosFileNotOpen},
      {"write a closed file", [](TextFile& f) { WriteText(f, "x"); }, kDosFileNotOpen},
      {"close a closed file", [](TextFile& f) { CloseText(f); }, kDosFileNotOpen},
      {"read a file open for writing",
       [](TextFile& f) { OpenTextWrite(f, "W.TXT"); BoundedString l; ReadLine(f, l); },
       kDosNotOpenForInput},
      {"write a file open for reading",
       [](TextFile& f) { OpenTextRead(f, "R.TXT"); WriteText(f, "x"); }, kDosNotOpenForOutput},
      {"open a missing file", [](TextFile& f) { OpenTextRead(f, "NONE.TXT"); }, kDosFileNotFound},
      {"open in a missing directory", [](TextFile& f) { OpenTextRead(f, "NODIR\\R.TXT"); },
       kDosPathNotFound},
      {"append to a missing file", [](TextFile& f) { OpenTextAppend(f, "NONE.TXT"); },
       kDosFileNotFound},
      {"open a directory", [](TextFile& f) { OpenTextRead(f, "SUB"); }, kDosAccessDenied},
  };
  WriteFile(dir_ / "R.TXT", "r\r\n");
  ASSERT_EQ(mkdir((dir_ / "SUB").c_str(), 0755), 0);
  for (const MisuseCase& c : cases) {
    ResetIoErrorForTest();
    TextFile file;
    c.step(file);
    EXPECT_EQ(PendingIoError(), c.code) << c.what;
    ResetIoErrorForTest();
    // Some steps leave the file open. It is closed only then, since closing a closed file sets a
    // code itself.
    if (file.mode != TextMode::kClosed) CloseText(file);
  }
}

TEST_F(TextFileTest, AFailingWriteOutIsCode101OrTheHostCode) {
  FaultHost fault;
  SetHost(&fault);
  TextFile file;
  OpenTextWrite(file, "FULL.TXT");
  fault.FailCall(FaultHost::Call::kWrite, 1, ENOSPC);
  WriteText(file, std::string(200, 'z'));
  EXPECT_EQ(PendingIoError(), kDosDiskWriteShort);
  ResetIoErrorForTest();
  // Aimed at a write after the failed one. "tail" fits the buffer, so the close is the first to
  // meet it, and EIO gives another code than the full disk did.
  fault.FailCall(FaultHost::Call::kWrite, 2, EIO);
  WriteText(file, "tail");
  EXPECT_EQ(PendingIoError(), 0) << "nothing written out yet";
  CloseText(file);
  EXPECT_EQ(PendingIoError(), kDosWriteFault) << "the close writes the buffer out";
  SetHost(Host::Real());
}

TEST_F(TextFileTest, TransfersTheHostCutsShort) {
  // A write out that moves fewer bytes than the buffer holds is a disk write
  // error; a read that returns fewer bytes than asked is only read on.
  {
    FaultHost fault;
    SetHost(&fault);
    TextFile file;
    OpenTextWrite(file, "SHORT.TXT");
    // Only 10 of the first block's 128 bytes are moved; the rest is not tried again but reported.
    fault.ShortenCall(FaultHost::Call::kWrite, 1, 10);
    WriteText(file, std::string(200, 'z'));
    EXPECT_EQ(PendingIoError(), kDosDiskWriteShort);
    CloseText(file);
    SetHost(Host::Real());
  }
  ResetIoErrorForTest();
  WriteFile(dir_ / "LINES.TXT", "first\r\nsecond line\r\n\x1athird\r\n");
  FaultHost fault;
  SetHost(&fault);
  // Each read brings 3 bytes, so "first" comes as "fir", "st" with the CR, then the LF with "se":
  // the line end itself is split between two reads.
  fault.ShortenCall(FaultHost::Call::kRead, 1, 3, /*persistent=*/true);
  TextFile file;
  OpenTextRead(file, "LINES.TXT");
  std::string line;
  std::vector<std::string> lines;
  while (!EndOfText(file)) {
    ReadWholeLine(file, line);
    lines.push_back(line);
  }
  EXPECT_EQ(PendingIoError(), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second line"}));
  CloseText(file);
  SetHost(Host::Real());
}

}  // namespace
