// MSG.TXT's lines by number: each one, in any order of asking, is byte for
// byte what reading from the start would give, and a message's lines are
// those lines each with CR LF, plain ones going over in one piece; read in blocks, held in
// memory or, without room to hold it, in blocks with jumps; the lines are
// learnt only as far as asked, a held text costs no read after its first
// jump back, and a text that another program cuts or grows while it is read
// is told apart from its end.

#include "packer/message_text.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/io_error.h"
#include "common/text_file.h"
#include "packer/text_damage.h"
#include "tests/support/test_support.h"

namespace {

// Line n as its pieces put together; `largest` gets the largest piece.
std::string LineAt(MessageText& text, long n, size_t* largest = nullptr) {
  std::string line;
  ReadMessageLine(text, n, [&](std::string_view piece) {
    EXPECT_FALSE(piece.empty()) << "an empty piece is no piece";
    line += piece;
    if (largest) *largest = std::max(*largest, piece.size());
  });
  return line;
}

// How the text is read once it jumps back before its buffer, and where its
// line starts come from.
enum class Reading {
  kHeld,     // held in memory
  kNoRoom,   // the file's size cannot be asked for: in blocks, with jumps
  kIndexed,  // the damage look's, adopted; held in memory after a jump back
};
constexpr Reading kReadings[] = {Reading::kHeld, Reading::kNoRoom, Reading::kIndexed};

const char* Named(Reading reading) {
  switch (reading) {
    case Reading::kHeld: return "held";
    case Reading::kNoRoom: return "without room to hold";
    case Reading::kIndexed: return "the look's lines adopted";
  }
  return "?";
}

// Opens MSG.TXT as the pass does; kIndexed after the damage look's read,
// with its room and lines.
void OpenAs(MessageText& text, Reading reading) {
  LookedText looked;
  if (reading == Reading::kIndexed) {
    TextScan scan;
    DamageStep step = DamageStep::kNone;
    ASSERT_EQ(ScanText("MSG.TXT", scan, step, nullptr, nullptr, &looked), 0);
    ASSERT_TRUE(looked.index && looked.room);
  }
  OpenMessageText(text, "MSG.TXT", std::move(looked.room));
  if (looked.index) AdoptLookedLines(text, *looked.index);
}

// A host on which the size of a file opened for the text cannot be asked for:
// the text is never held.
class NoSizeHost : public FaultHost {
 public:
  long long Seek(int fd, long long offset, int whence) override {
    if (whence == SEEK_END) return -EIO;
    return FaultHost::Seek(fd, offset, whence);
  }
};

class MessageTextTest : public ProcessStateTest {
 protected:
  // Lines 0 to count - 1 of MSG.TXT read the slow way: line n is what one
  // read gives after n lines skipped from the start.
  static std::vector<std::string> FromStart(long count) {
    TextFile file;
    OpenTextRead(file, "MSG.TXT");
    std::vector<std::string> lines(static_cast<size_t>(count));
    for (std::string& line : lines) ReadWholeLine(file, line);
    CloseText(file);
    return lines;
  }

  // Lines of 100 bytes over more than three held blocks.
  static std::string HundredByteLines() {
    std::string text;
    while (text.size() < 3 * static_cast<size_t>(kMessageTextHeldBlock)) text += std::string(98, 'x') + "\r\n";
    return text;
  }
};

struct TextCase {
  const char* what;
  std::string bytes;
  long lines_to_ask;  // lines 0 .. lines_to_ask - 1
};

std::vector<TextCase> Texts() {
  std::string long_lines;  // lines across and longer than the 16 KiB blocks
  for (int i = 0; i < 12; ++i) long_lines += std::string(static_cast<size_t>(4000 * i + 1), 'a' + i) + "\r\n";
  std::string split_line_end = std::string(kMessageTextBlock - 1, 'x') + "\r\nnext\r\n";
  std::string split_held_block;  // a CR LF across the first block a held text is read in
  while (split_held_block.size() < static_cast<size_t>(kMessageTextHeldBlock) - 200) {
    split_held_block += std::string(98, 'h') + "\r\n";
  }
  split_held_block += std::string(kMessageTextHeldBlock - 1 - split_held_block.size(), 'y') + "\r\nnext\r\n";
  std::string cr_then_ctrl_z = std::string(kMessageTextHeldBlock - 1, 'z') + "\r\x1A" + "after\r\n";
  std::string past_the_room;  // plain lines, a few not, over three buffers' room
  for (int i = 0; past_the_room.size() < 3 * static_cast<size_t>(kMessageTextRoom); ++i) {
    past_the_room += std::string(static_cast<size_t>(40 + i % 83), 'a' + i % 26) + (i % 997 == 0 ? "\r" : "\r\n");
  }
  std::string last_reachable;  // more lines than a message reaches
  for (long n = 0; n <= kMaxReachableLines; ++n) last_reachable += n % 5 == 0 ? "\r\n" : "ab\r\n";
  return {
      {"plain lines", "one\r\ntwo\r\nthree\r\n", 6},
      {"a last line without a line end", "one\r\ntwo", 4},
      {"a final lone CR", "one\r\ntwo\r", 4},
      {"lone LF, lone CR, CR CR LF", "a\nb\r\nc\rd\r\r\ne\n\r\n", 8},
      {"Ctrl-Z ends the text, never consumed", "a\r\nb\x1a" "c\r\nd\r\n", 6},
      {"Ctrl-Z after a CR", "one\r\x1A\ntwo\r\n", 4},
      {"Ctrl-Z at the start", "\x1a" "a\r\n", 3},
      {"empty file", "", 3},
      {"long lines across the blocks", long_lines, 14},
      {"CR LF split by a block", split_line_end, 4},
      {"CR LF split by a held block", split_held_block, 2630},
      {"CR then Ctrl-Z split by a held block", cr_then_ctrl_z, 4},
      {"a lone CR line, a CR CR LF inside runs of plain lines", "a\r\nb\r\nc\rd\r\ne\r\r\nf\r\ng\r\n", 10},
      {"a Ctrl-Z inside a line after plain ones", "a\r\nb\r\ncd\x1a" "ef\r\ng\r\n", 6},
      {"Ctrl-Zs after the last line end", "a\r\nb\r\n\x1a\x1a", 5},
      {"plain lines over three rooms, a lone CR now and then", past_the_room, 6000},
      {"lines up to the last a message reaches", last_reachable, kMaxReachableLines - 3},
  };
}

TEST_F(MessageTextTest, EveryLineInAnyOrderIsWhatReadingFromTheStartGives) {
  for (const TextCase& c : Texts()) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "MSG.TXT", c.bytes);
    const std::vector<std::string> expected = FromStart(c.lines_to_ask);

    std::vector<long> forward, backward, shuffled;
    for (long n = 0; n < c.lines_to_ask; ++n) forward.push_back(n);
    backward.assign(forward.rbegin(), forward.rend());
    shuffled = forward;
    shuffled.insert(shuffled.end(), forward.begin(), forward.end());  // each line twice
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

    for (Reading reading : kReadings) {
      NoSizeHost no_size;
      if (reading == Reading::kNoRoom) SetHost(&no_size);
      for (const std::vector<long>* order : {&forward, &backward, &shuffled}) {
        MessageText text;
        OpenAs(text, reading);
        size_t largest = 0;
        for (long n : *order) {
          ASSERT_TRUE(LineAt(text, n, &largest) == expected[static_cast<size_t>(n)]) << "line " << n << ", " << Named(reading);
        }
        if (order == &forward || reading == Reading::kNoRoom) {
          EXPECT_FALSE(text.held) << "read on, or without room: only the buffer";
          EXPECT_LE(largest, static_cast<size_t>(kMessageTextKeptBehind + kMessageTextBlocks * kMessageTextBlock))
              << "a line comes in pieces of the buffer, never copied whole";
        }
        CloseMessageText(text);
        EXPECT_EQ(PendingIoError(), 0);
      }
      SetHost(&host_);
    }
  }
}

// Lines start .. start + count - 1 as the new text has them, the pieces put
// together; `pieces` gets their number.
std::string LinesAt(MessageText& text, long start, long count, int* pieces = nullptr) {
  std::string lines;
  ReadMessageLines(text, start, count, [&](std::string_view piece) {
    EXPECT_FALSE(piece.empty()) << "an empty piece is no piece";
    lines += piece;
    if (pieces) ++*pieces;
  });
  return lines;
}

TEST_F(MessageTextTest, MessagesAreTheirLinesOneByOneEachWithCrLf) {
  // Messages that follow each other, overlap, go back, jump, reach past the
  // end, and have no lines.
  for (const TextCase& c : Texts()) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "MSG.TXT", c.bytes);
    const long last = c.lines_to_ask + 3;
    std::vector<std::string> expected = FromStart(last + 1);
    for (std::string& line : expected) line += "\r\n";
    std::vector<std::pair<long, long>> in_order, scattered;
    for (long n = 0, count = 1; n < last; n += count, count = count % 3 + 1) in_order.push_back({n, std::min(count, last - n)});
    std::mt19937 random(11);
    for (int k = 0; k < 40; ++k) {
      const long start = std::uniform_int_distribution<long>(0, last - 1)(random);
      scattered.push_back({start, std::uniform_int_distribution<long>(-1, last - start)(random)});
    }
    for (Reading reading : kReadings) {
      NoSizeHost no_size;
      if (reading == Reading::kNoRoom) SetHost(&no_size);
      for (const auto* messages : {&in_order, &scattered}) {
        MessageText text;
        OpenAs(text, reading);
        for (auto [start, count] : *messages) {
          std::string want;
          for (long n = start; n < start + count; ++n) want += expected[static_cast<size_t>(n)];
          ASSERT_TRUE(LinesAt(text, start, count) == want)
              << "lines " << start << " to " << start + count - 1 << ", " << Named(reading);
        }
        CloseMessageText(text);
        EXPECT_EQ(PendingIoError(), 0);
      }
      SetHost(&host_);
    }
  }
}

TEST_F(MessageTextTest, LinesThatLieAsTheNewTextHasThemGoOverAsOnePiece) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + "\r\n";
  WriteFile(dir_ / "MSG.TXT", lines + "lone CR\r" + lines);
  MessageText text;
  OpenMessageText(text, "MSG.TXT");
  ASSERT_EQ(LineAt(text, 99), "line 99");
  int pieces = 0;
  EXPECT_EQ(LinesAt(text, 10, 50, &pieces), lines.substr(lines.find("line 10"), lines.find("line 60") - lines.find("line 10")));
  EXPECT_EQ(pieces, 1);
  pieces = 0;
  EXPECT_EQ(LinesAt(text, 99, 3, &pieces), "line 99\r\nlone CR\r\nline 0\r\n");
  EXPECT_EQ(pieces, 4) << "line 99; the lone CR's line and its CR LF; line 0";
  CloseMessageText(text);

  // A taker that fails at the first piece gets no other, and nothing more is read.
  OpenMessageText(text, "MSG.TXT");
  ASSERT_EQ(LineAt(text, 0), "line 0");
  const int reads = host_.Count(FaultHost::Call::kRead);
  pieces = 0;
  ReadMessageLines(text, 0, 150, [&](std::string_view) {
    ++pieces;
    SetIoError(kDosDiskWriteShort);
  });
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(host_.Count(FaultHost::Call::kRead), reads);
  ResetIoErrorForTest();
  CloseMessageText(text);
}

TEST_F(MessageTextTest, LearnsOnlyAsFarAsAskedAndStopsAtTheEnd) {
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  WriteFile(dir_ / "MSG.TXT", lines);
  MessageText text;
  OpenMessageText(text, "MSG.TXT");
  EXPECT_EQ(LineAt(text, 10), "line 10");
  EXPECT_EQ(text.starts.size(), 11u);
  EXPECT_EQ(LineAt(text, 3), "line 3");
  EXPECT_EQ(text.starts.size(), 11u);
  EXPECT_EQ(LineAt(text, kMaxReachableLines - 1), "");
  EXPECT_EQ(text.starts.size(), 1000u) << "nothing is kept for the empty lines past the end";
  EXPECT_TRUE(text.ended);
  CloseMessageText(text);
}

TEST_F(MessageTextTest, AfterTheFirstJumpBackAHeldTextCostsNoRead) {
  std::string lines;
  // Far more than the buffer holds.
  for (int i = 0; i < 60000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  WriteFile(dir_ / "MSG.TXT", lines);
  MessageText text;
  OpenMessageText(text, "MSG.TXT");
  EXPECT_EQ(LineAt(text, 59999), "line 59999");
  EXPECT_FALSE(text.held) << "read straight on, only the buffer";
  EXPECT_EQ(LineAt(text, 59990), "line 59990") << "a few lines back lie in the buffer";
  EXPECT_FALSE(text.held);
  EXPECT_EQ(LineAt(text, 10), "line 10");
  EXPECT_TRUE(text.held);
  EXPECT_EQ(LineAt(text, 59999), "line 59999");  // held as far as the last line
  const int reads = host_.Count(FaultHost::Call::kRead);
  for (long n = 59999; n >= 0; --n) ASSERT_EQ(LineAt(text, n), "line " + std::to_string(n));
  EXPECT_EQ(host_.Count(FaultHost::Call::kRead), reads);
  CloseMessageText(text);
}

TEST_F(MessageTextTest, ATextCutByAnotherProgramIsCode100WhenReadingReachesTheCut) {
  const std::string lines = HundredByteLines();
  const long count = static_cast<long>(lines.size() / 100);
  struct CutCase {
    const char* what;
    bool held;           // a jump back to line 0 before the cut
    long long cut_to;
    long last_asked;     // the lines asked for after the cut: from the one after line kFar to this one
    int code;
  };
  // Further on than the buffer reaches back.
  constexpr long kFar = 4000;
  static_assert(kFar * 100 > kMessageTextKeptBehind + kMessageTextBlocks * kMessageTextBlock);
  const std::vector<CutCase> cases = {
      {"emptied", false, 0, count - 1, kDosReadPastEnd},
      {"emptied, held", true, 0, count - 1, kDosReadPastEnd},
      {"cut inside what was read", false, 150 * 100 + 50, count - 1, kDosReadPastEnd},
      {"cut inside a block still to read, held", true, 2 * kMessageTextHeldBlock + 9, count - 1, kDosReadPastEnd},
      {"cut past what the reads reach", false, 2 * kMessageTextHeldBlock, kFar + 10, 0},
      {"cut past what the reads reach, held", true, 2 * kMessageTextHeldBlock, kFar + 10, 0},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetIoErrorForTest();
    WriteFile(dir_ / "MSG.TXT", lines);
    MessageText text;
    OpenMessageText(text, "MSG.TXT");
    ASSERT_EQ(LineAt(text, kFar), std::string(98, 'x'));
    if (c.held) {
      ASSERT_EQ(LineAt(text, 0), std::string(98, 'x'));
      ASSERT_TRUE(text.held);
    }
    ASSERT_EQ(truncate((dir_ / "MSG.TXT").c_str(), c.cut_to), 0);
    long same = 0;
    for (long n = kFar + 1; n <= c.last_asked && PendingIoError() == 0; ++n) {
      if (LineAt(text, n) == std::string(98, 'x')) ++same;
    }
    EXPECT_EQ(PendingIoError(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(same, c.last_asked - kFar) << "the lines read before the cut";
    }
    ResetIoErrorForTest();
    CloseMessageText(text);
  }
}

TEST_F(MessageTextTest, AHeldTextThatGrowsIsReadOn) {
  std::string lines = "first\r\n" + HundredByteLines();
  WriteFile(dir_ / "MSG.TXT", lines);
  const long count = static_cast<long>(lines.size() / 100) + 1;
  MessageText text;
  OpenMessageText(text, "MSG.TXT");
  ASSERT_EQ(LineAt(text, count - 1), std::string(98, 'x'));
  ASSERT_EQ(LineAt(text, 0), "first");
  ASSERT_TRUE(text.held);
  const std::string added = std::string(3 * kMessageTextHeldBlock, 'g');
  WriteFile(dir_ / "MSG.TXT", lines + added + "\r\nend\r\n");
  EXPECT_EQ(LineAt(text, count), added);
  EXPECT_EQ(LineAt(text, count + 1), "end");
  EXPECT_EQ(LineAt(text, 0), "first") << "the bytes held before it grew stay";
  EXPECT_EQ(PendingIoError(), 0);
  CloseMessageText(text);
}

TEST_F(MessageTextTest, LinesTheLookLearntAreNotLearntAgainAndATextGrownSinceIsReadOn) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  struct GrowCase {
    const char* what;
    std::string before, added;
    long line;  // the line whose text the growth goes on
    std::vector<std::string> after;  // that line and the next ones, as read after the growth
  };
  const std::vector<GrowCase> cases = {
      {"a last line without a line end goes on", lines + "last", "more\r\nnext\r\n", 3000, {"lastmore", "next", ""}},
      {"an LF after a last CR is that line's", lines + "last\r", "\nnext\r\n", 3000, {"last", "next", ""}},
      {"a Ctrl-Z ends the text whatever follows", lines + "cut\x1a", "more\r\n", 3000, {"cut", "", ""}},
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "MSG.TXT", c.before);
    MessageText text;
    OpenAs(text, Reading::kIndexed);
    EXPECT_EQ(text.indexed, c.line + (c.before.back() == '\x1a' ? 1 : 0)) << "the lines whose end is certain";
    const int reads = host_.Count(FaultHost::Call::kRead);
    EXPECT_EQ(LinesAt(text, 2990, 3), "line 2990\r\nline 2991\r\nline 2992\r\n");
    EXPECT_EQ(host_.Count(FaultHost::Call::kRead), reads + 1) << "the lines' bytes, read straight there";
    WriteFile(dir_ / "MSG.TXT", c.before + c.added);
    for (size_t k = 0; k < c.after.size(); ++k) EXPECT_EQ(LineAt(text, c.line + static_cast<long>(k)), c.after[k]);
    EXPECT_EQ(LineAt(text, 7), "line 7");
    EXPECT_EQ(PendingIoError(), 0);
    CloseMessageText(text);
  }
}

TEST_F(MessageTextTest, AFailingReadStaysPendingAndIsNotTheEnd) {
  WriteFile(dir_ / "MSG.TXT", "a\r\nb\r\nc\r\n");
  FaultHost fault;
  SetHost(&fault);
  fault.FailCall(FaultHost::Call::kRead, 1, EIO);
  MessageText text;
  OpenMessageText(text, "MSG.TXT");
  EXPECT_EQ(LineAt(text, 2), "");
  EXPECT_EQ(PendingIoError(), kDosReadFault);
  EXPECT_FALSE(text.ended);
  SetHost(&host_);
  CloseMessageText(text);
}

TEST_F(MessageTextTest, ALineInPiecesEndsAtAPieceWhoseTakingFailed) {
  // A line over several blocks, its pieces taken by a writer that fails at
  // the first: nothing more of the file is read for it.
  WriteFile(dir_ / "MSG.TXT", std::string(8 * kMessageTextBlock, 'l') + "\r\nnext\r\n");
  MessageText text;
  OpenMessageText(text, "MSG.TXT");
  const int reads = host_.Count(FaultHost::Call::kRead);
  int pieces = 0;
  ReadMessageLine(text, 0, [&](std::string_view) {
    ++pieces;
    SetIoError(kDosDiskWriteShort);
  });
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(host_.Count(FaultHost::Call::kRead), reads + 1);
  ResetIoErrorForTest();
  CloseMessageText(text);
}

}  // namespace
