// qvlmsgpack --repair mends a text a pack refuses, and nothing else: every
// kept message's lines, read as they were meant before (LF line ends, the
// Ctrl-Zs taken out), are its lines by the DOS rules after; the damaged pair
// is kept as .BAK for --undo, under the board's lock, owned as it was. And
// a property of the damage look: a pack's own text is never refused, and a
// refusal names a record that would lose bytes.

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "packer/msg_record.h"
#include "packer/text_damage.h"
#include "tests/support/as_nobody.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The lines by the DOS rules, written here again: up to the first Ctrl-Z, a
// line ends at a CR and one LF right after it.
Lines DosLines(const std::string& text) {
  Lines lines;
  // With no Ctrl-Z, find gives npos and substr keeps the whole text.
  const std::string readable = text.substr(0, text.find('\x1a'));
  std::string line;
  for (size_t i = 0; i < readable.size(); ++i) {
    // A bare LF is not a line end here but a byte of the line: "a\nb\r\n" is the single line
    // "a\nb".
    if (readable[i] != '\r') {
      line += readable[i];
      continue;
    }
    lines.push_back(line);
    line.clear();
    if (i + 1 < readable.size() && readable[i + 1] == '\n') ++i;
  }
  // Bytes after the last line end count as a line only if there are some, so "x\r\n" gives one
  // line and not a second, empty one.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The lines as they were meant: every Ctrl-Z taken out, and with
// `lf_ends` a bare LF ending a line too.
Lines MeantLines(const std::string& text, bool lf_ends) {
  // The Ctrl-Zs go before the split, so a CR and an LF with a Ctrl-Z between them join into one
  // line end instead of making two when `lf_ends` is set.
  std::string bytes;
  for (char c : text) {
    if (c != '\x1a') bytes += c;
  }
  Lines lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || (lf_ends && bytes[i] == '\n')) {
      lines.push_back(line);
      line.clear();
      // The LF of a CR LF pair is skipped whether or not `lf_ends` is set; otherwise each CR LF
      // would add an empty line and shift the number of every line after it.
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += bytes[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Applied to both sides of a comparison, it lets two texts differ in their Ctrl-Zs and in nothing
// else.
std::string WithoutCtrlZs(std::string text) {
  std::erase(text, '\x1a');
  return text;
}

// A line past the end reads as empty, so a record may point beyond the text. `n` must not be
// negative: only the upper bound is checked.
std::string LineAt(const Lines& lines, long long n) { return n < static_cast<long long>(lines.size()) ? lines[n] : ""; }

// The lines of each kept record of `base`.
std::vector<Lines> KeptMessages(const std::string& base, const Lines& lines) {
  std::vector<Lines> messages;
  // Whole records only; bytes at the end that do not fill one are ignored.
  for (size_t at = 0; at + kMsgRecordSize <= base.size(); at += kMsgRecordSize) {
    MsgRecord record;
    std::memcpy(record.bytes, base.data() + at, kMsgRecordSize);
    if (MsgDeleted(record)) continue;
    Lines own;
    // A message with no lines still gets an entry, an empty one, so the two lists being compared
    // stay in step message by message.
    for (long long k = 0; k < MsgLineCount(record); ++k) own.push_back(LineAt(lines, MsgStartLine(record) + k));
    messages.push_back(own);
  }
  return messages;
}

struct Board : TestBoard {
  Board(const std::string& base, const std::string& text) : TestBoard(base, text) {}
  std::string Kept(const char* name) const { return ReadFile(At(name)); }
};

// One damaged board. `messages` becomes the base, `lf_ends` chooses how MeantLines reads `text`,
// and `screen` has to appear with nothing between it and the lines around it.
struct RepairCase {
  const char* what;
  std::vector<BoardMessage> messages;
  std::string text;
  bool lf_ends;         // the text was meant with LF line ends
  std::string screen;   // what the repair says between its first line and the .BAK line
};

TEST(RepairTest, EachDamageIsMendedWithEveryKeptMessagesLinesAndThenPacks) {
  const RepairCase cases[] = {
      {"saved with Linux line ends",
       {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 2}, {.start_line = 3, .line_count = 1}},
       "Hola\nque tal\nadios\n\nfin", true, "Se cambiaron 4 finales de l\u00ednea LF por CR LF.\r\n"},
      {"a Ctrl-Z typed into a post",
       {{.start_line = 0, .line_count = 2}, {.start_line = 2, .line_count = 1}},
       "hello \x1a world\r\nsecond\r\nnext\r\n", false,
       "Se quit\u00f3 el Ctrl-Z de la posici\u00f3n 6 (l\u00ednea 0), que ocultaba texto de los registros 1 y 2.\r\n"},
      {"the same after the sysop deleted that post",
       {{.start_line = 0, .line_count = 2, .deleted = 1}, {.start_line = 2, .line_count = 1}},
       "hello \x1a world\r\nsecond\r\nnext\r\n", false,
       "Se quit\u00f3 el Ctrl-Z de la posici\u00f3n 6 (l\u00ednea 0), que ocultaba texto del registro 2.\r\n"},
      {"an editor's padding with posts appended after it",
       {{.start_line = 0, .line_count = 1}, {.start_line = 2, .line_count = 2}},
       "old\r\n\x1a\x1a\r\nnew post\r\nits end\r\n", false,
       "Se quit\u00f3 el Ctrl-Z de la posici\u00f3n 5 (l\u00ednea 1), que ocultaba texto del registro 2.\r\n"
       "Se quit\u00f3 el Ctrl-Z de la posici\u00f3n 6 (l\u00ednea 1), que ocultaba texto del registro 2.\r\n"},
      {"a Ctrl-Z typed into a post of a text with Linux line ends",
       {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 1}, {.start_line = 2, .line_count = 1}},
       "hello \x1a world\nnext\nmore\n", true,
       "Se cambiaron 3 finales de l\u00ednea LF por CR LF.\r\n"
       "Se quit\u00f3 el Ctrl-Z de la posici\u00f3n 6 (l\u00ednea 0), que ocultaba texto del registro 1.\r\n"},
      {"a Ctrl-Z past the kept text stays",
       {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 1}, {.start_line = 2, .line_count = 1, .deleted = 1}},
       "a\x1a" "b\r\nc\r\n\x1a" "deleted\r\n", false,
       "Se quit\u00f3 el Ctrl-Z de la posici\u00f3n 1 (l\u00ednea 0), que ocultaba texto de los registros 1 y 2.\r\n"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = BaseBytes(c.messages);
    Board board(base, c.text);
    // Shows that the board is damaged to begin with; a sound one would make the checks on the
    // repair meaningless.
    ASSERT_EQ(board.Pack().status, 13) << "a pack refuses it";
    ProgramRun run = board.Run({"--repair"});
    ASSERT_EQ(run.status, 0) << run.out << run.console;
    EXPECT_NE(run.console.find("Reparando MSG.TXT...\r\n" + c.screen +
                               "El texto da\u00f1ado qued\u00f3 en MSG.BAK y la base en MSGBASE.BAK.\r\nListo.\r\n"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(board.Base(), base) << "the base is not changed";
    EXPECT_EQ(board.Kept("MSG.BAK"), c.text);
    EXPECT_EQ(board.Kept("MSGBASE.BAK"), base);
    // The same base reads both texts. Its records hold line numbers, so a mend that added or lost
    // a line end would give later messages the wrong lines.
    EXPECT_EQ(KeptMessages(base, DosLines(board.Text())), KeptMessages(base, MeantLines(c.text, c.lf_ends)));
    // Mended LF line ends put new CRs in the text, so the byte comparison holds only for the other
    // cases.
    if (!c.lf_ends) {
      EXPECT_EQ(WithoutCtrlZs(board.Text()), WithoutCtrlZs(c.text)) << "nothing but Ctrl-Zs went";
    }
    ProgramRun pack = board.Pack();
    EXPECT_EQ(pack.status, 0) << pack.out << pack.console;
  }
}

TEST(RepairTest, ASoundTextIsLeftAsItIs) {
  const std::pair<std::string, std::string> pairs[] = {
      {SmallBoardBase(), SmallBoardText()},
      {BaseBytes({{.start_line = 0, .line_count = 1}}), "a\nb\nc\r\n"},  // as a pack writes it
      {BaseBytes({{.start_line = 1, .line_count = 2}}), "ab\r\ncd\x1a\r\n"},
      {BaseBytes({{.start_line = 0, .line_count = 2}}), "ab\r\ncd\r\n\x1a\x1a\r\n"},
  };
  for (const auto& [base, text] : pairs) {
    SCOPED_TRACE(testing::PrintToString(text));
    Board board(base, text);
    ProgramRun run = board.Run({"--repair"});
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_NE(run.console.find("Reparando MSG.TXT...\r\nEl texto est\u00e1 sano: no se cambi\u00f3 nada.\r\nListo.\r\n"),
              std::string::npos)
        << run.console;
    EXPECT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(ListNames(board.msgs()), kPair) << "no .BAK pair";
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

const std::string kTypedText = "hello \x1a world\r\nnext\r\n";
const std::vector<BoardMessage> kTyped = {{.start_line = 0, .line_count = 1}, {.start_line = 1, .line_count = 1}};

TEST(RepairTest, ItTakesTheBoardsLockAndWaitsForItWithWait) {
  const std::string base = BaseBytes(kTyped);
  {
    Board board(base, kTypedText);
    const int lock = open(board.msgs().c_str(), O_RDONLY | O_DIRECTORY);
    // Shared locks do not exclude one another, so a refusal here means the repair asks for an
    // exclusive lock.
    ASSERT_EQ(flock(lock, LOCK_SH | LOCK_NB), 0);
    ProgramRun run = board.Run({"--repair"});
    EXPECT_EQ(run.status, 5) << run.console;
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0018.\r\n");
    EXPECT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    close(lock);
  }
  Board board(base, kTypedText);
  const int lock = open(board.msgs().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(lock, LOCK_SH | LOCK_NB), 0);
  // The lock is released from another thread because Run does not return until the program has
  // ended. LOCK_UN frees the lock at once, even if a child process has inherited the descriptor,
  // which closing it here would not do.
  std::thread node([lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flock(lock, LOCK_UN);
  });
  ProgramRun run = board.Run({"--wait", "20", "--repair"});
  // The thread uses the descriptor, so it is joined before the close.
  node.join();
  close(lock);
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(board.Text(), "hello  world\r\nnext\r\n");
}

TEST(RepairTest, UndoPutsTheDamagedPairBackByteForByte) {
  const std::string base = BaseBytes(kTyped);
  Board board(base, kTypedText);
  ASSERT_EQ(board.Run({"--repair"}).status, 0);
  ASSERT_EQ(board.Text(), "hello  world\r\nnext\r\n");
  ProgramRun undo = board.Run({"--undo"});
  ASSERT_EQ(undo.status, 0) << undo.console;
  EXPECT_EQ(board.Base(), base);
  EXPECT_EQ(board.Text(), kTypedText);
  // The undo swaps the pairs: the mended text is now the one kept as .BAK.
  EXPECT_EQ(board.Kept("MSG.BAK"), "hello  world\r\nnext\r\n");
}

TEST(RepairTest, TheBoardsUserRepairsItsBoardKeepingOwnerAndMode) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  const NobodyIds nobody = Nobody();
  Board board(BaseBytes(kTyped), kTypedText);
  ASSERT_EQ(chmod(board.root.path().c_str(), 0755), 0);
  // The directories change owner as well as the files, because creating and renaming files needs
  // write permission on the directory that holds them.
  for (const char* name : {"", "MSGS", "MSGS/MSGBASE.QVL", "MSGS/MSG.TXT", "CONFIG.QVL"}) {
    ASSERT_EQ(chown((board.root / name).c_str(), nobody.uid, nobody.gid), 0) << name;
  }
  // Two different modes, so that a default mode, or one file's mode given to the other, would
  // show.
  ASSERT_EQ(chmod(board.At("MSG.TXT").c_str(), 0640), 0);
  ASSERT_EQ(chmod(board.At("MSGBASE.QVL").c_str(), 0660), 0);
  ProgramRun run = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--repair"}, board.root.path());
  ASSERT_EQ(run.status, 0) << run.out << run.console;
  EXPECT_EQ(board.Text(), "hello  world\r\nnext\r\n");
  for (auto [name, mode] : {std::pair{"MSG.TXT", 0640u}, std::pair{"MSGBASE.QVL", 0660u}}) {
    struct stat info;
    ASSERT_EQ(stat(board.At(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody.uid) << name;
    EXPECT_EQ(info.st_gid, nobody.gid) << name;
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 07777, mode) << name;
  }
}

// Generated boards: lines holding stray LFs, Ctrl-Zs in deleted texts and
// around kept ranges, an editor's padding at the end.
struct Generated {
  std::string base, text;
};

Generated Generate(std::mt19937& random) {
  // A number from 0 to n - 1. The standard fixes the sequence of mt19937 but not the results of
  // its distributions, so the plain remainder gives the same boards with every library.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string text;
  const int lines = 1 + pick(12);
  for (int n = 0; n < lines; ++n) {
    const int length = pick(6);
    // One character in three is drawn from all four, the LF included, the others from "abc" only:
    // an LF comes about once in twelve.
    for (int k = 0; k < length; ++k) text += "abc\n"[pick(pick(3) == 0 ? 4 : 3)];
    switch (pick(6)) {
      case 0: text += '\n'; break;  // a Linux line end
      case 1: text += '\r'; break;
      default: text += "\r\n"; break;
    }
  }
  if (pick(3) == 0) {  // a Ctrl-Z anywhere
    // One more place than there are bytes, so the Ctrl-Z can also land at the very end.
    text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)), 1, '\x1a');
  }
  if (pick(4) == 0) text += pick(2) ? "\x1a\x1a\r\n" : "\x1a";
  std::vector<BoardMessage> messages;
  // From none to four records; with none, the base is empty.
  const int records = pick(5);
  for (int r = 0; r < records; ++r) {
    // A start of up to `lines` + 1 lets a record begin past the end of the text, and a count of 0
    // gives a message without lines.
    messages.push_back({.start_line = static_cast<uint16_t>(pick(lines + 2)),
                        .line_count = static_cast<int16_t>(pick(4)),
                        .deleted = static_cast<uint8_t>(pick(3) == 0)});
  }
  return {BaseBytes(messages), text};
}

// Calls the damage look directly, without starting the program, on files opened by their plain
// names in the working directory.
TextDamage Look(const Generated& board) {
  WorkingDir dir;
  WriteFile(dir / "MSGBASE.QVL", board.base);
  WriteFile(dir / "MSG.TXT", board.text);
  return FindTextDamage("MSGBASE.QVL", "MSG.TXT");
}

TEST(TextDamageProperty, APacksOwnTextIsNeverRefusedAndARefusalNamesBytesLost) {
  std::mt19937 random(26);
  int refused = 0;
  for (int n = 0; n < 4000; ++n) {
    const Generated board = Generate(random);
    SCOPED_TRACE(testing::PrintToString(board.text));
    const TextDamage damage = Look(board);
    // A board that is not refused is packed by the model, and the look must accept that result
    // too.
    if (damage.code == 0) {
      const PackedBoard packed = ModelPack(board.base, board.text);
      EXPECT_EQ(Look({packed.base, packed.text}).code, 0) << "the pack's own text";
      continue;
    }
    ASSERT_EQ(damage.code, 13);
    ++refused;
    MsgRecord named;
    // Records are named from 1, so record 1 is at offset 0.
    std::memcpy(named.bytes, board.base.data() + (damage.record - 1) * kMsgRecordSize, kMsgRecordSize);
    // The refusal's own words tell which damage was found, and so whether a bare LF was meant to
    // end a line.
    const bool linux_words = damage.words.rfind("Linux", 0) == 0;
    const Lines meant = MeantLines(board.text, linux_words);
    const Lines dos = DosLines(board.text);
    bool loses = false;
    for (long long k = MsgStartLine(named); k < MsgStartLine(named) + MsgLineCount(named); ++k) {
      if (LineAt(meant, k) != LineAt(dos, k) && !LineAt(meant, k).empty()) loses = true;
    }
    EXPECT_TRUE(loses) << damage.words;
  }
  // Without this the test could pass on boards that were all sound.
  EXPECT_GT(refused, 100) << "the boards hold damage";
}

// The generated boards a pack refuses, each repaired by the built program:
// every kept message has the lines it was meant to have, and the mended
// text packs.
TEST(TextDamageProperty, EveryRefusedBoardIsMendedWithItsMessagesLines) {
  std::mt19937 random(2026);
  int repaired = 0;
  // Each repair starts the program, so the loop ends at 150 of them; the check after the loop
  // fails if 3000 boards yield fewer.
  for (int n = 0; n < 3000 && repaired < 150; ++n) {
    const Generated generated = Generate(random);
    if (Look(generated).code == 0) continue;
    SCOPED_TRACE(testing::PrintToString(generated.text));
    Board board(generated.base, generated.text);
    ProgramRun run = board.Run({"--repair"});
    ASSERT_EQ(run.status, 0) << run.out << run.console;
    ++repaired;
    // A generated board does not say how its line ends were meant, so the repair's screen decides
    // how MeantLines reads the text.
    const bool line_ends = run.console.find("finales de l\u00ednea LF por CR LF") != std::string::npos;
    EXPECT_EQ(KeptMessages(generated.base, DosLines(board.Text())),
              KeptMessages(generated.base, MeantLines(generated.text, line_ends)));
    if (!line_ends) {
      EXPECT_EQ(WithoutCtrlZs(board.Text()), WithoutCtrlZs(generated.text));
    }
    EXPECT_EQ(Look({board.Base(), board.Text()}).code, 0) << "a pack takes it";
    EXPECT_EQ(board.Kept("MSG.BAK"), generated.text);
  }
  EXPECT_EQ(repaired, 150);
}

}  // namespace
