// Beyond the DOS packer: the replaced pair kept as a .BAK pair and put back
// by --undo, a pack only when it frees enough, and a line in the board's log.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config_record.h"
#include "common/process.h"
#include "packer/options.h"
#include "packer/pack_message_base.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

struct Pair {
  std::string base, text;
  bool operator==(const Pair&) const = default;
};

// The small board, with the log named in CONFIG.QVL and a LANG.QVL.
struct Board : TestBoard {
  Board() {
    std::string config = ConfigBytes("MSGS");
    const std::string log = "ACTIVITY.LOG";
    config[config_field::kLogPath] = static_cast<char>(log.size());
    config.replace(config_field::kLogPath + 1, log.size(), log);
    WriteFile(root / "CONFIG.QVL", config);
    WriteFile(root / "LANG.QVL", "\r\n");
  }
  void Put(const Pair& pair) const {
    TestBoard::Put("MSGBASE.QVL", pair.base);
    TestBoard::Put("MSG.TXT", pair.text);
  }
  Pair Live() const { return {Base(), Text()}; }
  Pair Kept() const { return {ReadFile(At("MSGBASE.BAK")), ReadFile(At("MSG.BAK"))}; }
  std::string Log() const { return PathExists(root / "ACTIVITY.LOG") ? ReadFile(root / "ACTIVITY.LOG") : ""; }
};

const Pair kOld = {SmallBoardBase(), SmallBoardText()};
const Pair kPacked = [] {
  PackedBoard packed = ModelPack(SmallBoardBase(), SmallBoardText());
  return Pair{packed.base, packed.text};
}();

TEST(BackupTest, APackWithBackupKeepsTheOldPairAsIsAndWithoutItNothing) {
  Board board;
  ASSERT_EQ(chmod(board.At("MSG.TXT").c_str(), 0640), 0);
  struct stat old_text;
  ASSERT_EQ(stat(board.At("MSG.TXT").c_str(), &old_text), 0);
  ProgramRun run = board.Run({"--backup"});
  ASSERT_EQ(run.status, 0) << run.out << run.console;
  EXPECT_EQ(board.Live(), kPacked);
  EXPECT_EQ(board.Kept(), kOld);
  EXPECT_NE(run.console.find("La base anterior qued\u00f3 en MSGBASE.BAK y MSG.BAK.\r\nListo.\r\n"), std::string::npos);
  // The old file itself, its owner and mode with it.
  struct stat kept;
  ASSERT_EQ(stat(board.At("MSG.BAK").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, old_text.st_ino);
  EXPECT_EQ(kept.st_mode & 07777, 0640u);
  EXPECT_EQ(ListNames(board.msgs()), (Names{"MSG.BAK", "MSG.TXT", "MSGBASE.BAK", "MSGBASE.QVL"}));

  Board plain;
  ASSERT_EQ(plain.Run({}).status, 0);
  EXPECT_EQ(ListNames(plain.msgs()), kPair);
}

TEST(BackupTest, AnOlderBackupPairIsReplacedUnderItsOwnSpelling) {
  Board board;
  WriteFile(board.At("msgbase.bak"), "an older backup");
  WriteFile(board.At("Msg.Bak"), "an older backup");
  ASSERT_EQ(board.Run({"--backup"}).status, 0);
  EXPECT_EQ(ReadFile(board.At("msgbase.bak")), kOld.base);
  EXPECT_EQ(ReadFile(board.At("Msg.Bak")), kOld.text);
  EXPECT_EQ(ListNames(board.msgs()), (Names{"MSG.TXT", "MSGBASE.QVL", "Msg.Bak", "msgbase.bak"}));
}

TEST(BackupTest, ABackupNameThatIsNoFileStopsThePackFirst) {
  Board board;
  ASSERT_EQ(mkdir(board.At("MSG.BAK").c_str(), 0755), 0);
  ProgramRun run = board.Run({"--backup"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:001C.\r\n");
  EXPECT_EQ(run.console.find("Compactando"), std::string::npos);
  EXPECT_EQ(board.Live(), kOld);
  EXPECT_EQ(ListNames(board.msgs()), (Names{"MSG.BAK", "MSG.TXT", "MSGBASE.QVL"}));
}

TEST(UndoTest, UndoPutsTheBackupBackAndASecondUndoRedoes) {
  Board board;
  ASSERT_EQ(board.Run({"--backup"}).status, 0);
  ProgramRun undo = board.Run({"--undo"});
  ASSERT_EQ(undo.status, 0) << undo.out << undo.console;
  EXPECT_EQ(board.Live(), kOld);
  EXPECT_EQ(board.Kept(), kPacked);
  EXPECT_NE(undo.console.find("Deshaciendo la \u00faltima compactaci\u00f3n...\r\n"), std::string::npos);
  EXPECT_EQ(undo.console.find("Compactando"), std::string::npos);
  ProgramRun redo = board.Run({"--undo"});
  ASSERT_EQ(redo.status, 0);
  EXPECT_EQ(board.Live(), kPacked);
  EXPECT_EQ(board.Kept(), kOld);
  EXPECT_EQ(ListNames(board.msgs()), (Names{"MSG.BAK", "MSG.TXT", "MSGBASE.BAK", "MSGBASE.QVL"}));
  EXPECT_EQ(ListNames(board.root.path()), (Names{"CONFIG.QVL", "LANG.QVL", "MSGS"}));
}

TEST(UndoTest, WithoutAWholeBackupPairNothingChanges) {
  struct Missing {
    const char* what;
    Names backups;
  };
  for (const Missing& c : {Missing{"no backup pair", {}}, Missing{"only MSGBASE.BAK", {"MSGBASE.BAK"}},
                           Missing{"only MSG.BAK", {"MSG.BAK"}}}) {
    SCOPED_TRACE(c.what);
    Board board;
    for (const std::string& name : c.backups) WriteFile(board.At(name), "half");
    const Names before = ListNames(board.msgs());
    ProgramRun run = board.Run({"--undo"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "Runtime error 002 at 0002:001E.\r\n");
    EXPECT_NE(run.console.find(c.backups.empty() ? "no backup pair to put back" : "only half of the backup pair"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(board.Live(), kOld);
    EXPECT_EQ(ListNames(board.msgs()), before);
  }
}

// Every host call of an undo failing in turn: both pairs survive, one live
// and one kept, and a plain run after it puts right what the stop left.
TEST(UndoTest, AnyFailingCallOfAnUndoKeepsBothPairs) {
  using Call = FaultHost::Call;
  const std::map<Call, int> kinds = {{Call::kRename, 8}, {Call::kLink, 2}, {Call::kUnlink, 4},
                                     {Call::kSyncDirectory, 6}, {Call::kStat, 40}, {Call::kOpen, 6}};
  int runs = 0;
  for (const auto& [kind, most] : kinds) {
    const Call call = kind;  // a name the child's lambda can take
    for (int n = 1; n <= most; ++n) {
      SCOPED_TRACE(testing::Message() << "call kind " << static_cast<int>(call) << ", number " << n);
      Board board;
      ASSERT_EQ(board.Run({"--backup"}).status, 0);
      ProgramRun run = RunInChild([&] {
        if (chdir(board.root.path().c_str()) != 0) _exit(98);
        ResetProcessStateForTest();
        PackerOptions options;
        options.undo = true;
        FaultHost fault;
        fault.FailCall(call, n, EIO);
        SetHost(&fault);
        PackMessageBase(options);
      });
      ++runs;
      if (run.status == 0) {
        EXPECT_EQ(board.Live(), kOld);
        EXPECT_EQ(board.Kept(), kPacked);
        continue;
      }
      // The next plain --check-free run: recovery, then an undo of its own.
      ProgramRun next = board.Run({"--undo"});
      ASSERT_EQ(next.status, 0) << next.out << next.console;
      const Pair live = board.Live(), kept = board.Kept();
      EXPECT_TRUE((live == kOld && kept == kPacked) || (live == kPacked && kept == kOld))
          << "first run: " << run.out << run.console;
      EXPECT_EQ(ListNames(board.msgs()), (Names{"MSG.BAK", "MSG.TXT", "MSGBASE.BAK", "MSGBASE.QVL"}));
    }
  }
  EXPECT_GT(runs, 0);
}

TEST(IfFreesTest, APackThatFreesTooLittleLeavesTheOldPairUntouched) {
  struct FreesCase {
    const char* size;
    bool packs;  // the small board's pack frees 151 + 3 bytes of 465
  };
  const FreesCase cases[] = {{"1", true},   {"154", true},  {"155", false}, {"1K", false},
                             {"33%", true}, {"34%", false}, {"1M", false}};
  for (const FreesCase& c : cases) {
    SCOPED_TRACE(c.size);
    Board board;
    struct stat before;
    ASSERT_EQ(stat(board.At("MSGBASE.QVL").c_str(), &before), 0);
    ProgramRun run = board.Run({"--if-frees", c.size});
    ASSERT_EQ(run.status, 0) << run.out << run.console;
    if (c.packs) {
      EXPECT_EQ(board.Live(), kPacked);
      continue;
    }
    EXPECT_EQ(board.Live(), kOld);
    struct stat after;
    ASSERT_EQ(stat(board.At("MSGBASE.QVL").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(run.console.find("\b"), std::string::npos) << "no record copied: no glyph turned";
    EXPECT_NE(run.console.find("Compactando...\\\r\n\r\nSe liberar\u00edan 154 bytes, menos de lo pedido: la base "
                               "queda como estaba.\r\nListo.\r\n"),
              std::string::npos)
        << run.console << ": the real figure, and no count line for messages not deleted";
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), (Names{"CONFIG.QVL", "LANG.QVL", "MSGS"}));
  }
}

TEST(IfFreesTest, SizesThatAreNoneAreRefused) {
  for (const char* size : {"", "K", "12Q", "101%", "-5", "1.5M"}) {
    SCOPED_TRACE(size);
    Board board;
    ProgramRun run = board.Run({"--if-frees", size});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(board.Live(), kOld);
  }
}

TEST(LogTest, EachRunWithLogWritesOneLineAndWithoutItNone) {
  Board board;
  ASSERT_EQ(board.Run({}).status, 0);
  EXPECT_EQ(board.Log(), "") << "nothing without --log";
  board.Put(kOld);
  ASSERT_EQ(board.Run({"--log", "--quiet"}).status, 0);
  ASSERT_EQ(board.Run({"--log", "--if-frees", "1M"}).status, 0);
  ASSERT_EQ(chmod(board.At("MSG.TXT").c_str(), 0444), 0);
  EXPECT_EQ(board.Run({"--log"}).status, 5);
  std::vector<std::string> lines;
  std::string log = board.Log();
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(log.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << log;  // the heading of a new log, then one line per run
  auto after_time = [](const std::string& line) { return line.size() > 9 ? line.substr(9) : line; };
  EXPECT_EQ(after_time(lines[1]), "QVLMSGPACK packed: 1 deleted, 2 kept, 465 bytes before, 311 after");
  EXPECT_EQ(after_time(lines[2]),
            "QVLMSGPACK not packed: it would free 0 of 311 bytes, too little; nothing changed");
  EXPECT_EQ(after_time(lines[3]).rfind("QVLMSGPACK failed, status 5, nothing changed: qvlmsgpack: ", 0), 0u)
      << lines[3];
  EXPECT_NE(lines[3].find("MSG.TXT: read-only"), std::string::npos) << lines[3];
}

}  // namespace
