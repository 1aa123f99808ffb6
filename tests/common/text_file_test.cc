// Text lines: the reading rules, the output buffer, appending, standard streams.

#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/io_error.h"
#include "tests/support/test_support.h"

namespace {

// Lines of 100 bytes, more of them than the input buffer holds: reading
// through them and jumping back to the start makes a text held.
constexpr int kPaddingLines = static_cast<int>(sizeof(TextFile::in)) / 100 + 50;

std::string Padding() {
  std::string padding;
  for (int i = 0; i < kPaddingLines; ++i) padding += std::string(98, 'p') + "\r\n";
  return padding;
}

enum class Reader {
  kPlain,   // no holding asked for
  kOnJump,  // held from the first jump back before the buffer
  kHeld,    // held before the text after the padding is read
};

// Opens `name`, which starts with Padding(), and reads past the padding.
void OpenPastPadding(TextFile& file, const std::string& name, Reader reader) {
  OpenTextRead(file, name);
  if (reader != Reader::kPlain) HoldTextOnJumpBack(file);
  for (int i = 0; i < kPaddingLines; ++i) SkipLine(file);
  if (reader == Reader::kHeld) {
    SeekText(file, 0);
    for (int i = 0; i < kPaddingLines; ++i) SkipLine(file);
    EXPECT_TRUE(file.held) << "the jump back before the buffer holds the text";
  }
}

class TextFileTest : public ProcessStateTest {
 protected:

  // Reads `reads` lines of capacity `capacity` from a file holding `bytes`
  // (after a padding when `held`, which makes the text held first), noting
  // the end-of-text test before each read.
  std::vector<std::string> ReadLines(const std::string& bytes, int capacity, int reads,
                                     std::vector<bool>* ends = nullptr, bool held = false) {
    WriteFile(dir_ / "LINES.TXT", held ? Padding() + bytes : bytes);
    TextFile file;
    if (held) {
      OpenPastPadding(file, "LINES.TXT", Reader::kHeld);
    } else {
      OpenTextRead(file, "LINES.TXT");
    }
    std::vector<std::string> lines;
    BoundedString line(capacity);
    for (int i = 0; i < reads; ++i) {
      if (ends) ends->push_back(EndOfText(file));
      ReadLine(file, line);
      lines.push_back(line.str());
    }
    CloseText(file);
    return lines;
  }

};

struct LineCase {
  const char* what;
  std::string bytes;
  int capacity;
  std::vector<std::string> lines;
};

TEST_F(TextFileTest, ReadsLinesByTheLineRules) {
  const std::string exact(10, 'x');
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
  for (bool held : {false, true}) {
    for (const LineCase& c : cases) {
      EXPECT_EQ(ReadLines(c.bytes, c.capacity, static_cast<int>(c.lines.size()), nullptr, held), c.lines)
          << c.what << (held ? ", held in memory" : "");
      EXPECT_EQ(PendingIoError(), 0) << c.what;
    }
  }
}

TEST_F(TextFileTest, LinesLongerThanTheInputBlockReadWhole) {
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
  for (bool held : {false, true}) {
    std::vector<bool> ends;
    ReadLines("one\r\n\x1Atwo\r\n", 255, 3, &ends, held);
    EXPECT_EQ(ends, (std::vector<bool>{false, true, true}));
    ends.clear();
    ReadLines("one\r\ntwo", 255, 3, &ends, held);
    EXPECT_EQ(ends, (std::vector<bool>{false, false, true}));
  }
}

// What one reader saw of a text after the padding: each line whole with the
// end-of-text test before it and its start, then each line read again after
// a jump back to its start, last line first, then the padding's first line.
struct Reading {
  std::vector<std::string> lines;
  std::vector<bool> ends;
  std::vector<long long> starts;
  std::vector<std::string> again;
  bool operator==(const Reading&) const = default;
};

// How a whole line is read: into a string, as a view, or in pieces.
enum class Taking { kWhole, kView, kPieces };

Reading ReadAll(const std::string& name, Reader reader, Taking taking) {
  TextFile file;
  OpenPastPadding(file, name, reader);
  Reading reading;
  auto line = [&] {
    if (taking == Taking::kView) return std::string(ReadLineView(file));
    std::string whole;
    if (taking == Taking::kPieces) {
      ReadLinePieces(file, [&](std::string_view piece) { whole += piece; });
    } else {
      ReadWholeLine(file, whole);
    }
    return whole;
  };
  for (int i = 0; i < 40; ++i) {  // more reads than any text has lines
    reading.ends.push_back(EndOfText(file));
    reading.starts.push_back(TextPosition(file));
    reading.lines.push_back(line());
  }
  reading.starts.push_back(0);
  for (size_t i = reading.starts.size(); i-- > 0;) {
    SeekText(file, reading.starts[i]);
    reading.again.push_back(line());
  }
  CloseText(file);
  return reading;
}

TEST_F(TextFileTest, AHeldTextReadsAsTheFileDoes) {
  // Line ends and lines that fall across the 16 KiB input block and across
  // the blocks a held text is read in.
  auto across = [](long long block, const std::string& end) {
    return std::string(static_cast<size_t>(block - 1 - kPaddingLines * 100), 'x') + end + "after\r\n";
  };
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"CR CR LF, lone LF, lone CR", "ab\r\r\ncd\nef\r\ngh\rij\r\n"},
      {"Ctrl-Z ends the text", "one\r\ntw\x1Ao\r\nthree\r\n"},
      {"Ctrl-Z after a CR", "one\r\x1A\ntwo\r\n"},
      {"no final line end", "one\r\ntwo"},
      {"a final lone CR", "one\r\ntwo\r"},
      {"nothing after the padding", ""},
      {"only Ctrl-Z", "\x1A"},
      {"CR LF across an input block after the padding",
       across((kPaddingLines * 100 / kTextInputBufferSize + 1) * kTextInputBufferSize, "\r\n")},
      {"CR LF across a held block", across(kTextHeldBlock, "\r\n")},
      {"CR then Ctrl-Z across a held block", across(kTextHeldBlock, "\r\x1A")},
      {"a line longer than two held blocks",
       "a\r\n" + std::string(2 * kTextHeldBlock + 5, 'l') + "\r\nb\r\n"},
  };
  for (const auto& [what, bytes] : texts) {
    SCOPED_TRACE(what);
    WriteFile(dir_ / "T.TXT", Padding() + bytes);
    const Reading from_file = ReadAll("T.TXT", Reader::kPlain, Taking::kWhole);
    for (Reader reader : {Reader::kPlain, Reader::kOnJump, Reader::kHeld}) {
      for (Taking taking : {Taking::kWhole, Taking::kView, Taking::kPieces}) {
        EXPECT_TRUE(ReadAll("T.TXT", reader, taking) == from_file)
            << "reader " << static_cast<int>(reader) << ", taking " << static_cast<int>(taking);
      }
    }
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
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(host_.Count(FaultHost::Call::kRead), 1);
  CloseText(file);
}

TEST_F(TextFileTest, AfterTheFirstJumpBackAHeldTextCostsNoRead) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\r\n";
  WriteFile(dir_ / "T.TXT", text);
  TextFile file;
  OpenTextRead(file, "T.TXT");
  HoldTextOnJumpBack(file);
  std::vector<long long> starts;
  while (!EndOfText(file)) {
    starts.push_back(TextPosition(file));
    SkipLine(file);
  }
  EXPECT_FALSE(file.held) << "read straight on, only the buffer";
  SeekText(file, starts[10]);
  EXPECT_EQ(ReadLineView(file), "line 10");
  EXPECT_TRUE(file.held);
  const int reads = host_.Count(FaultHost::Call::kRead);
  for (size_t i = starts.size(); i-- > 0;) {
    SeekText(file, starts[i]);
    ASSERT_EQ(ReadLineView(file), "line " + std::to_string(i));
  }
  EXPECT_EQ(host_.Count(FaultHost::Call::kRead), reads);
  CloseText(file);
}

TEST_F(TextFileTest, ATextCutByAnotherProgramIsCode100WhenReadingReachesTheCut) {
  std::string text = Padding();  // lines of 100 bytes over more than three held blocks
  while (text.size() < 3 * static_cast<size_t>(kTextHeldBlock)) text += std::string(98, 'x') + "\r\n";
  const long lines = static_cast<long>(text.size() / 100);
  struct CutCase {
    const char* what;
    long long cut_to;
    long reads;  // lines read after the cut
    int code;
  };
  const std::vector<CutCase> cases = {
      {"emptied", 0, lines, kDosReadPastEnd},
      {"cut inside what was read", kPaddingLines * 100 + 50, lines, kDosReadPastEnd},
      {"cut inside a block still to read", 2 * kTextHeldBlock + 9, lines, kDosReadPastEnd},
      {"cut past what the reads reach", 2 * kTextHeldBlock, 10, 0},
  };
  for (Reader reader : {Reader::kOnJump, Reader::kHeld}) {
    for (const CutCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reader == Reader::kHeld ? ", held" : ""));
      ResetIoErrorForTest();
      WriteFile(dir_ / "T.TXT", text);
      TextFile file;
      OpenPastPadding(file, "T.TXT", reader);
      ASSERT_EQ(truncate((dir_ / "T.TXT").c_str(), c.cut_to), 0);
      long same = 0;
      for (long n = 0; n < c.reads && PendingIoError() == 0; ++n) {
        if (ReadLineView(file) == std::string(98, 'x')) ++same;
      }
      EXPECT_EQ(PendingIoError(), c.code);
      if (c.code == 0) {
        EXPECT_EQ(same, c.reads) << "the lines read before the cut";
      }
      ResetIoErrorForTest();
      CloseText(file);
    }
  }
}

TEST_F(TextFileTest, AHeldTextThatGrowsIsReadOn) {
  WriteFile(dir_ / "T.TXT", Padding());
  TextFile file;
  OpenPastPadding(file, "T.TXT", Reader::kHeld);
  const std::string added = std::string(3 * kTextHeldBlock, 'g');
  WriteFile(dir_ / "T.TXT", Padding() + added + "\r\nend\r\n");
  EXPECT_EQ(ReadLineView(file), added);
  EXPECT_EQ(ReadLineView(file), "end");
  SeekText(file, 0);
  EXPECT_EQ(ReadLineView(file), std::string(98, 'p')) << "the bytes held before it grew stay";
  EXPECT_EQ(PendingIoError(), 0);
  CloseText(file);
}

TEST_F(TextFileTest, PositionAndSeekResumeReadingAtALineStart) {
  WriteFile(dir_ / "SEEK.TXT", "zero\r\none\r\ntwo\r\n");
  TextFile file;
  OpenTextRead(file, "SEEK.TXT");
  std::vector<long long> starts;
  while (!EndOfText(file)) {
    starts.push_back(TextPosition(file));
    SkipLine(file);
  }
  EXPECT_EQ(starts, (std::vector<long long>{0, 6, 11}));
  BoundedString line;
  SeekText(file, starts[1]);
  ReadLine(file, line);
  EXPECT_EQ(line.view(), "one");
  SeekText(file, starts[0]);
  ReadLine(file, line);
  EXPECT_EQ(line.view(), "zero");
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
  WriteText(file, "cd");
  EXPECT_EQ(ReadFile(dir_ / "BIG.TXT").size(), 1004u);
  CloseText(file);
  EXPECT_EQ(ReadFile(dir_ / "BIG.TXT"), "head" + std::string(999, 'b') + "cd");
}

TEST_F(TextFileTest, WriteEmptiesAnExistingFileAndKeepsItsSpelling) {
  WriteFile(dir_ / "Report.Txt", "old contents");
  TextFile file;
  OpenTextWrite(file, "REPORT.TXT");
  WriteLine(file, "new");
  CloseText(file);
  EXPECT_EQ(ListNames(dir_.path()), std::vector<std::string>{"Report.Txt"});
  EXPECT_EQ(ReadFile(dir_ / "Report.Txt"), "new\r\n");
}

TEST_F(TextFileTest, AppendCutsAtACtrlZInTheLast128Bytes) {
  struct AppendCase {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string long_head(200, 'h');
  const std::vector<AppendCase> cases = {
      {"no Ctrl-Z", "old\r\n", "old\r\nnew\r\n"},
      {"Ctrl-Z at the end", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"first Ctrl-Z of several", "old\r\n\x1Ajunk\x1Amore", "old\r\nnew\r\n"},
      {"Ctrl-Z before the last 128 bytes stays", "a\x1A" + long_head, "a\x1A" + long_head + "new\r\n"},
      {"Ctrl-Z just inside the last 128 bytes", long_head + "\x1A" + std::string(127, 't'),
       long_head + "new\r\n"},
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
  fault.FailCall(FaultHost::Call::kWrite, 2, EIO);
  WriteText(file, "tail");
  EXPECT_EQ(PendingIoError(), 0) << "nothing written out yet";
  CloseText(file);
  EXPECT_EQ(PendingIoError(), kDosWriteFault) << "the close writes the buffer out";
  SetHost(nullptr);
}

TEST_F(TextFileTest, TransfersTheHostCutsShort) {
  // A write out that moves fewer bytes than the buffer holds is a disk write
  // error; a read that returns fewer bytes than asked is only read on.
  {
    FaultHost fault;
    SetHost(&fault);
    TextFile file;
    OpenTextWrite(file, "SHORT.TXT");
    fault.ShortenCall(FaultHost::Call::kWrite, 1, 10);
    WriteText(file, std::string(200, 'z'));
    EXPECT_EQ(PendingIoError(), kDosDiskWriteShort);
    CloseText(file);
    SetHost(nullptr);
  }
  ResetIoErrorForTest();
  WriteFile(dir_ / "LINES.TXT", "first\r\nsecond line\r\n\x1athird\r\n");
  FaultHost fault;
  SetHost(&fault);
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
  SetHost(nullptr);
}

}  // namespace
