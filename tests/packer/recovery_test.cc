// What a run finds left by an earlier one that was cut off or failed: the
// hidden names of an interrupted replacement, stale working files, a second
// packer at work. Whatever it finds, a plain run ends with the packed pair
// and nothing left over, and never writes through another name of a live file.

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packer/pair_names.h"
#include "packer/replace_journal.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

const std::string kRestored = "Reemplazo interrumpido: se repuso la base anterior.\r\n";
const std::string kCompleted = "Reemplazo interrumpido: se complet\u00f3 la base nueva.\r\n";
const std::string kNothingSaid;

using Board = TestBoard;

// The pair's names as the packer finds them from the board's working directory.
struct BoardNames {
  PairFile base, text;
};
// FindPairFile looks from the current directory, so the process moves to the board and back again.
// The names returned are then relative to the board's root, and callers put that in front.
BoardNames NamesOf(const Board& board) {
  char previous[4096];
  EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
  EXPECT_EQ(chdir(board.root.path().c_str()), 0);
  BoardNames names{FindPairFile("MSGS\\MSGBASE.QVL"), FindPairFile("MSGS\\MSG.TXT")};
  EXPECT_EQ(chdir(previous), 0);
  return names;
}

// The record a replacement wrote before it staged anything: the old file is
// whatever name holds the old content now, the new one whatever holds the
// new content (or, when none does yet, a copy of its size).
JournalMember Recorded(const Board& board, const PairFile& names, const std::string& packed) {
  // Both identities start out as zero, which here means not found yet.
  JournalMember m{names.live, names.staged, names.backup, {}, {}};
  // The order matters. A staged copy cut short is not equal to the packed content, so it would
  // pass for the old file if it were looked at first. With the live and backup names before it,
  // the old inode is already set by then.
  for (const std::string& name : {names.live, names.backup, names.staged}) {
    struct stat info;
    if (stat((board.root / name).c_str(), &info) != 0) continue;
    bool is_new = ReadFile(board.root / name) == packed;
    // The first name with old content decides. When the old file has been moved away from its live
    // name, that is the backup name.
    if (!is_new && m.old_inode == 0) {
      m.old_device = info.st_dev;
      m.old_inode = info.st_ino;
    } else if (is_new) {
      m.new_device = info.st_dev;
      m.new_inode = info.st_ino;
    }
  }
  // The size is that of the complete new file even when the staged copy is shorter or absent.
  m.new_size = static_cast<long long>(packed.size());
  return m;
}

// Call this once the board's files are in place, because it records the inodes they have at that
// moment. One record, under the base's journal name, covers both members of the pair.
void RecordReplacement(const Board& board) {
  BoardNames names = NamesOf(board);
  Journal journal{Recorded(board, names.base, board.packed.base), Recorded(board, names.text, board.packed.text)};
  ASSERT_EQ(WriteJournal(board.root / names.base.journal, journal), 0);
}

// The state a stop left, as the names in MSGS: a file name and whether it
// holds the old content ('o') or the new one ('n').
struct LeftState {
  const char* what;
  // The order counts for the old content: the first 'o' name of a member creates the file, and
  // later ones are linked to it. An 'x' stands for a new file of which only the first half was
  // written.
  std::vector<std::pair<std::string, char>> files;
  const std::string* line;  // what the run says it did
};

class ReplaceJournalTest : public ProcessStateTest {};

// The record is a line a field, its numbers in decimal, a name that is
// none a "-": what an earlier run wrote, a later one reads back.
TEST_F(ReplaceJournalTest, TheRecordIsALineAFieldAndReadsBack) {
  JournalMember base{"MSGS/MSGBASE.QVL", "MSGS/.MSGBASE.QVL.new", "MSGS/.MSGBASE.QVL.old", "MSGS/MSGBASE.BAK", "TMP1.BAK"};
  base.old_device = 18446744073709551615ULL;
  base.old_inode = 12;
  base.old_owner = 4294967294U;
  base.old_size = -1;
  base.new_device = 0;
  base.new_inode = 7;
  base.new_size = 1234567890123LL;
  base.new_owner = 1000;
  JournalMember text{"MSGS/MSG.TXT", "MSGS/.MSG.TXT.new", "MSGS/.MSG.TXT.old", {}, {}};
  text.old_size = 0;
  ASSERT_EQ(WriteJournal("record", Journal{base, text}), 0);
  EXPECT_EQ(ReadFile(dir_ / "record"),
            "qvlmsgpack replacement 4\nbase\n"
            "old 18446744073709551615 12 4294967294 -1\nnew 0 7 1234567890123 1000\n"
            "live MSGS/MSGBASE.QVL\nstaged MSGS/.MSGBASE.QVL.new\nbackup MSGS/.MSGBASE.QVL.old\n"
            "keep MSGS/MSGBASE.BAK\nwork TMP1.BAK\n"
            "text\nold 0 0 0 0\nnew 0 0 0 0\n"
            "live MSGS/MSG.TXT\nstaged MSGS/.MSG.TXT.new\nbackup MSGS/.MSG.TXT.old\nkeep -\nwork -\nend\n");
  Journal read;
  FileInfo file;
  ASSERT_EQ(ReadJournal("record", &read, &file), 0);
  EXPECT_EQ(read.base.old_device, base.old_device);
  EXPECT_EQ(read.base.old_owner, base.old_owner);
  EXPECT_EQ(read.base.old_size, -1);
  EXPECT_EQ(read.base.new_size, base.new_size);
  EXPECT_EQ(read.base.work, "TMP1.BAK");
  EXPECT_EQ(read.text.keep_as, "");
}

TEST(RecoveryTest, EveryStateAStopCanLeaveEndsInThePackedPair) {
  const LeftState states[] = {
      {"stopped while staging: the new base staged",
       {{"MSGBASE.QVL", 'o'}, {"MSG.TXT", 'o'}, {".MSGBASE.QVL.new", 'n'}}, &kRestored},
      {"both staged, the text's copy cut short",
       {{"MSGBASE.QVL", 'o'}, {"MSG.TXT", 'o'}, {".MSGBASE.QVL.new", 'n'}, {".MSG.TXT.new", 'x'}}, &kRestored},
      {"both staged and backed up",
       {{"MSGBASE.QVL", 'o'}, {"MSG.TXT", 'o'}, {".MSGBASE.QVL.new", 'n'}, {".MSG.TXT.new", 'n'},
        {".MSGBASE.QVL.old", 'o'}, {".MSG.TXT.old", 'o'}}, &kRestored},
      {"no hard links: the old base moved to its backup name",
       {{"MSG.TXT", 'o'}, {".MSGBASE.QVL.new", 'n'}, {".MSG.TXT.new", 'n'}, {".MSGBASE.QVL.old", 'o'}},
       &kRestored},
      {"stopped between the two renames: new base beside the old text",
       {{"MSGBASE.QVL", 'n'}, {"MSG.TXT", 'o'}, {".MSG.TXT.new", 'n'}, {".MSGBASE.QVL.old", 'o'},
        {".MSG.TXT.old", 'o'}}, &kCompleted},
      {"between the renames, no hard links: the old text only under its backup name",
       {{"MSGBASE.QVL", 'n'}, {".MSG.TXT.new", 'n'}, {".MSGBASE.QVL.old", 'o'}, {".MSG.TXT.old", 'o'}},
       &kCompleted},
      {"a roll-back cut off: the old base back, the new text still staged",
       {{"MSGBASE.QVL", 'o'}, {"MSG.TXT", 'o'}, {".MSG.TXT.new", 'n'}, {".MSG.TXT.old", 'o'}}, &kRestored},
      {"replaced, the backups not yet removed",
       {{"MSGBASE.QVL", 'n'}, {"MSG.TXT", 'n'}, {".MSGBASE.QVL.old", 'o'}, {".MSG.TXT.old", 'o'}},
       &kCompleted},
      {"replaced, one backup left", {{"MSGBASE.QVL", 'n'}, {"MSG.TXT", 'n'}, {".MSG.TXT.old", 'o'}}, &kCompleted},
      // The tidying up removes the backups before the renames are durable.
      {"the text renamed and its backup removed, the base's rename lost",
       {{"MSGBASE.QVL", 'o'}, {"MSG.TXT", 'n'}, {".MSGBASE.QVL.new", 'n'}, {".MSGBASE.QVL.old", 'o'}}, &kCompleted},
      {"the same without hard links: both old files removed, the new base still staged",
       {{"MSG.TXT", 'n'}, {".MSGBASE.QVL.new", 'n'}}, &kCompleted},
      // A replacement that had finished: the record's removal is not made durable.
      {"replaced and tidied, only the record left", {{"MSGBASE.QVL", 'n'}, {"MSG.TXT", 'n'}}, &kNothingSaid},
  };
  for (const LeftState& state : states) {
    SCOPED_TRACE(state.what);
    Board board;
    board.Remove("MSGBASE.QVL");
    board.Remove("MSG.TXT");
    std::string old_file[2];  // the old file has one inode under all its names
    for (const auto& [name, content] : state.files) {
      bool base = name.find("BASE") != std::string::npos;
      std::string bytes = base ? (content == 'o' ? board.old_base : board.packed.base)
                               : (content == 'o' ? board.old_text : board.packed.text);
      if (content == 'x') bytes.resize(bytes.size() / 2);
      std::string& first = old_file[base ? 0 : 1];
      if (content == 'o' && !first.empty()) {
        ASSERT_EQ(link(board.At(first).c_str(), board.At(name).c_str()), 0);
      } else {
        board.Put(name, bytes);
        if (content == 'o') first = name;
      }
    }
    RecordReplacement(board);
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.console.find("\r\n\r\n" + *state.line + "Compactando..."), std::string::npos) << run.console;
    EXPECT_TRUE(board.HoldsNewPair());
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

TEST(RecoveryTest, NamesNoReplacementRecordedAreLeftAlone) {
  struct Unrecorded {
    const char* what;
    Names names;
  };
  const Unrecorded cases[] = {
      {"a sysop's own copies in another letter case", {".msg.txt.OLD", ".Msgbase.Qvl.old"}},
      {"hidden names of a replacement in another letter case", {".msgbase.qvl.new", ".Msg.Txt.new"}},
  };
  for (const Unrecorded& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    // No record is written in this test, and each file's content carries its own name, so a file
    // lost, overwritten or swapped would show at the end.
    for (const std::string& name : c.names) board.Put(name, "the sysop's " + name);
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.console.find("Reemplazo"), std::string::npos) << run.console;
    EXPECT_TRUE(board.HoldsNewPair());
    for (const std::string& name : c.names) EXPECT_EQ(ReadFile(board.At(name)), "the sysop's " + name);
  }
}

TEST(RecoveryTest, ARecordThatDoesNotMatchTheFilesChangesNothing) {
  struct Mismatch {
    const char* what;
    void (*spoil)(const Board&);
    const char* location;
  };
  const Mismatch cases[] = {
      // The backup name holds a file the replacement never linked.
      {"a backup that is another file", [](const Board& b) { b.Put(".MSG.TXT.old", b.old_text); }, "0019"},
      {"a record that is not one", [](const Board& b) { b.Put(".MSGBASE.QVL.jnl", "rm -rf /\n"); }, "001C"},
  };
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.Put(".MSGBASE.QVL.new", board.packed.base);
    RecordReplacement(board);
    if (std::string(c.what).find("not one") != std::string::npos) board.Remove(".MSGBASE.QVL.jnl");
    c.spoil(board);
    const Names before = ListNames(board.msgs());
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, std::string("Runtime error 005 at 0002:") + c.location + ".\r\n");
    EXPECT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(ListNames(board.msgs()), before);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

TEST(RecoveryTest, NothingToRecoverSaysNothing) {
  Board board;
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console.find("Reemplazo"), std::string::npos);
}

TEST(RecoveryTest, StaleWorkingFilesNeverReachALiveFile) {
  struct StaleCase {
    const char* what;
    void (*leave)(const Board&);
  };
  // Opening such a working file for writing without removing it first would truncate the live file
  // behind the link while the pack still needs to read it.
  const StaleCase cases[] = {
      {"hard links of the live pair, as an earlier version left them",
       [](const Board& b) {
         ASSERT_EQ(link(b.At("MSGBASE.QVL").c_str(), (b.root / "TMP1.TMP").c_str()), 0);
         ASSERT_EQ(link(b.At("MSG.TXT").c_str(), (b.root / "TMP2.TMP").c_str()), 0);
       }},
      {"only TMP2.TMP, a hard link of the live text",
       [](const Board& b) { ASSERT_EQ(link(b.At("MSG.TXT").c_str(), (b.root / "TMP2.TMP").c_str()), 0); }},
      {"symbolic links to the live pair",
       [](const Board& b) {
         ASSERT_EQ(symlink(b.At("MSGBASE.QVL").c_str(), (b.root / "TMP1.TMP").c_str()), 0);
         ASSERT_EQ(symlink(b.At("MSG.TXT").c_str(), (b.root / "TMP2.TMP").c_str()), 0);
       }},
      {"a dangling symbolic link", [](const Board& b) {
         // Creating the working file through this link would make a file called "nowhere" in the
         // working directory, which the listing of that directory below would show.
         ASSERT_EQ(symlink((b.root / "nowhere").c_str(), (b.root / "TMP1.TMP").c_str()), 0);
       }},
      {"plain leftovers of a break", [](const Board& b) {
         WriteFile(b.root / "TMP1.TMP", std::string(1000, 'x'));
         WriteFile(b.root / "TMP2.TMP", "partial");
       }},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    c.leave(board);
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(board.HoldsNewPair());
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
    struct stat info;
    // lstat looks at the name itself. Had a stale link been renamed over the live base, stat would
    // follow it and could still report a regular file.
    ASSERT_EQ(lstat(board.At("MSGBASE.QVL").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
}

TEST(RecoveryTest, AStaleLinkIsRemovedNotFollowed) {
  Board board;
  TempDir outside;
  WriteFile(outside / "precious", "keep me");
  ASSERT_EQ(symlink((outside / "precious").c_str(), (board.root / "TMP1.TMP").c_str()), 0);
  ASSERT_EQ(board.Pack().status, 0);
  EXPECT_EQ(ReadFile(outside / "precious"), "keep me");
  EXPECT_TRUE(board.HoldsNewPair());
}

TEST(RecoveryTest, AReadOnlyStaleWorkingFileEndsWithCode5AtItsCreation) {
  for (const char* name : {"TMP1.TMP", "TMP2.TMP"}) {
    SCOPED_TRACE(name);
    Board board;
    WriteFile(board.root / name, "stale");
    chmod((board.root / name).c_str(), 0444);
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, 5);
    // The fourth character of the name is its digit, so TMP1.TMP expects the address 0002:0009 and
    // TMP2.TMP expects 0002:000A: the report tells which of the two could not be created.
    EXPECT_EQ(run.out, std::string("Runtime error 005 at 0002:000") + (name[3] == '1' ? "9" : "A") + ".\r\n");
    EXPECT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(ReadFile(board.root / name), "stale");
  }
}

TEST(RecoveryTest, ASecondPackerChangesNothingWhileOneHoldsTheBoard) {
  // The lock of a packer at work, on the message directory or the working one.
  for (const char* locked : {"MSGS", "."}) {
    SCOPED_TRACE(locked);
    Board board;
    // Left as a stop would: a pack that ran would put the pair right.
    board.Put(".MSGBASE.QVL.new", board.packed.base);
    std::string dir = std::string(locked) == "." ? board.root.path() : board.msgs();
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open descriptor, so the packer, which opens the directory for
    // itself, meets it as it would that of another process. It has to stay open until the run is
    // over, since close releases the lock.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ProgramRun run = board.Pack();
    close(fd);
    EXPECT_EQ(run.status, 5);
    // The address differs from the 0002:0019 of a record that does not match, so the two refusals
    // can be told apart.
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0018.\r\n");
    EXPECT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(ListNames(board.msgs()), (Names{".MSGBASE.QVL.new", "MSG.TXT", "MSGBASE.QVL"}));
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

}  // namespace
