// What recovery trusts: only a record this user or root made, naming only
// the board's own files, and only hidden files that are the very ones it
// notes. A board's user who forges a record, plants a file under a hidden
// name or spells the board another way can make root's pack neither replace,
// create nor remove a file, and the check says beforehand what the pack does.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packer/replace_journal.h"
#include "tests/support/as_nobody.h"
#include "tests/support/dir_snapshot.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

using Board = TestBoard;

// A file of another user's, in a directory only root may enter: what root's
// pack must never reach.
struct Victim {
  TempDir dir;
  std::string file = dir / "shadow";
  std::string missing = dir / "preload";
  Victim() {
    WriteFile(file, "root:secret\n");
    chmod(file.c_str(), 0600);
  }
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFile(file), "root:secret\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_FALSE(PathExists(missing));
  }
};

// A member of a record, its names spelled from the board's working
// directory through `dir` ("MSGS/", "MSGS/./", a link to MSGS), the old and
// new files noted from the names that hold them now (none: not noted).
JournalMember Noted(const Board& board, const std::string& dir, const std::string& live, const char* old_at,
                    const char* new_at, long long new_size) {
  JournalMember m{dir + live, dir + "." + live + ".new", dir + "." + live + ".old", {}, {}};
  struct stat st;
  if (old_at && stat(board.At(old_at).c_str(), &st) == 0) {
    m.old_device = st.st_dev;
    m.old_inode = st.st_ino;
    m.old_owner = st.st_uid;
  }
  if (new_at && stat(board.At(new_at).c_str(), &st) == 0) {
    m.new_device = st.st_dev;
    m.new_inode = st.st_ino;
    m.new_owner = st.st_uid;
  }
  m.new_size = new_size;
  return m;
}

// Stopped before any rename over a live name: the new base staged.
Journal Staged(const Board& b, const std::string& dir = "MSGS/") {
  b.Put(".MSGBASE.QVL.new", b.packed.base);
  return {Noted(b, dir, "MSGBASE.QVL", "MSGBASE.QVL", ".MSGBASE.QVL.new", b.packed.base.size()),
          Noted(b, dir, "MSG.TXT", "MSG.TXT", nullptr, b.packed.text.size())};
}

// Stopped after both renames, the old files still under their .old names.
Journal Replaced(const Board& b) {
  EXPECT_EQ(rename(b.At("MSGBASE.QVL").c_str(), b.At(".MSGBASE.QVL.old").c_str()), 0);
  EXPECT_EQ(rename(b.At("MSG.TXT").c_str(), b.At(".MSG.TXT.old").c_str()), 0);
  b.Put("MSGBASE.QVL", b.packed.base);
  b.Put("MSG.TXT", b.packed.text);
  return {Noted(b, "MSGS/", "MSGBASE.QVL", ".MSGBASE.QVL.old", "MSGBASE.QVL", b.packed.base.size()),
          Noted(b, "MSGS/", "MSG.TXT", ".MSG.TXT.old", "MSG.TXT", b.packed.text.size())};
}

void Record(const Board& b, const Journal& journal, uid_t owner = 0) {
  ASSERT_EQ(WriteJournal(b.At(".MSGBASE.QVL.jnl"), journal), 0);
  ASSERT_EQ(lchown(b.At(".MSGBASE.QVL.jnl").c_str(), owner, owner == 0 ? 0 : Nobody().gid), 0);
}

// The board's user owns the working directory, MSGS and every file in them.
void GiveBoardToNobody(const Board& b) {
  const NobodyIds nobody = Nobody();
  ASSERT_EQ(chmod(b.root.path().c_str(), 0755), 0);
  for (const std::string& dir : {b.root.path(), b.msgs()}) {
    ASSERT_EQ(chown(dir.c_str(), nobody.uid, nobody.gid), 0);
    for (const std::string& name : ListNames(dir)) {
      ASSERT_EQ(lchown((dir + "/" + name).c_str(), nobody.uid, nobody.gid), 0);
    }
  }
}

void GiveRootsFilesToNobody(const Board& b) {
  for (const std::string& dir : {b.root.path(), b.msgs()}) {
    for (const std::string& name : ListNames(dir)) {
      struct stat st;
      const std::string path = dir + "/" + name;
      if (lstat(path.c_str(), &st) == 0 && st.st_uid == 0) {
        ASSERT_EQ(lchown(path.c_str(), Nobody().uid, Nobody().gid), 0);
      }
    }
  }
}

// What the check says, and what the pack then does: a refusal at `location`
// with nothing changed, or ("") a pack that puts the pair right and packs.
struct Outcome {
  const char* location;      // "0019", "001C", or "" for a pack that goes through
  const char* check_words;   // in the check's line for the record; "" for no line at all
};

struct AttackCase {
  const char* what;
  void (*lay)(const Board&, const Victim&);
  Outcome outcome;
};

const AttackCase kAttacks[] = {
    {"a record of the board's user whose keep name is a root file",
     [](const Board& b, const Victim& v) {
       Journal j = Replaced(b);
       WriteFile(b.At(".MSGBASE.QVL.old"), "the user's bytes\n");
       j.base = Noted(b, "MSGS/", "MSGBASE.QVL", ".MSGBASE.QVL.old", "MSGBASE.QVL", b.packed.base.size());
       j.base.keep_as = v.file;
       Record(b, j, Nobody().uid);
     },
     {"001C", "a file of uid 65534, not a record this packer wrote"}},
    {"the same record made root's: its keep name is no name of the board's",
     [](const Board& b, const Victim& v) {
       Journal j = Replaced(b);
       WriteFile(b.At(".MSGBASE.QVL.old"), "the user's bytes\n");
       j.base = Noted(b, "MSGS/", "MSGBASE.QVL", ".MSGBASE.QVL.old", "MSGBASE.QVL", b.packed.base.size());
       j.base.keep_as = v.file;
       Record(b, j);
     },
     {"0019", "records a replacement of other files than this board's"}},
    {"a work name that is a missing file in a root-only directory",
     [](const Board& b, const Victim& v) {
       Journal j = Staged(b);
       j.text.work = v.missing;
       Record(b, j);
     },
     {"0019", "records a replacement of other files than this board's"}},
    {"a keep name of .BAK spelling in another directory",
     [](const Board& b, const Victim& v) {
       Journal j = Replaced(b);
       j.text.keep_as = v.dir / "MSG.BAK";
       Record(b, j);
     },
     {"0019", "records a replacement of other files than this board's"}},
    {"a file planted under the staged text's name after a stop between the unlinks",
     [](const Board& b, const Victim&) {
       Journal j = Replaced(b);
       ASSERT_EQ(unlink(b.At(".MSGBASE.QVL.old").c_str()), 0);
       Record(b, j);
       b.Put(".MSG.TXT.new", "x\n");
     },
     {"0019", "the files beside it are not the ones it records"}},
    {"the noted staged base, of another user",
     [](const Board& b, const Victim&) {
       Record(b, Staged(b));
       ASSERT_EQ(chown(b.At(".MSGBASE.QVL.new").c_str(), 4242, 4242), 0);
     },
     {"0019", "the files beside it are not the ones it records"}},
    {"the noted staged base, with a second name outside the board",
     [](const Board& b, const Victim& v) {
       Record(b, Staged(b));
       ASSERT_EQ(link(b.At(".MSGBASE.QVL.new").c_str(), (v.dir / "second").c_str()), 0);
     },
     {"0019", "the files beside it are not the ones it records"}},
    {"an empty .jnl of the board's user",
     [](const Board& b, const Victim&) {
       b.Put(".MSGBASE.QVL.jnl", "");
       ASSERT_EQ(chown(b.At(".MSGBASE.QVL.jnl").c_str(), Nobody().uid, Nobody().gid), 0);
     },
     {"001C", "a file of uid 65534, not a record this packer wrote"}},
    {"the record's first line only, of the board's user",
     [](const Board& b, const Victim&) {
       b.Put(".MSGBASE.QVL.jnl", "qvlmsgpack replacement 4\n");
       ASSERT_EQ(chown(b.At(".MSGBASE.QVL.jnl").c_str(), Nobody().uid, Nobody().gid), 0);
     },
     {"001C", "a file of uid 65534, not a record this packer wrote"}},
    {"a FIFO as the .jnl", [](const Board& b, const Victim&) { MakeFifo(b.At(".MSGBASE.QVL.jnl")); },
     {"001C", "not a file, not a record this packer wrote"}},
    {"a .jnl that is a link to a root file",
     [](const Board& b, const Victim& v) { ASSERT_EQ(symlink(v.file.c_str(), b.At(".MSGBASE.QVL.jnl").c_str()), 0); },
     {"001C", "not a file, not a record this packer wrote"}},
    {"a record of an earlier packer",
     [](const Board& b, const Victim&) {
       b.Put(".MSGBASE.QVL.new", b.packed.base);
       b.Put(".MSGBASE.QVL.jnl", "qvlmsgpack replacement 3\nbase\n");
     },
     {"0019", "the record of an earlier version of the packer"}},
    {"a .jnl beside the text, a name the packer never makes",
     [](const Board& b, const Victim&) { b.Put(".MSG.TXT.jnl", "the sysop's own"); }, {"", ""}},
    {"a record made through MSGS/./", [](const Board& b, const Victim&) { Record(b, Staged(b, "MSGS/./")); },
     {"", "left by an interrupted replacement: the next pack puts the pair right first"}},
    {"a record made through a link to MSGS",
     [](const Board& b, const Victim&) {
       ASSERT_EQ(symlink("MSGS", (b.root / "BOARD").c_str()), 0);
       Record(b, Staged(b, "BOARD/"));
     },
     {"", "left by an interrupted replacement: the next pack puts the pair right first"}},
};

// The check's lines for the record's name, or for the text's .jnl.
std::vector<std::string> LinesAbout(const std::string& report, const std::string& name) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < report.size(); at = end + 1) {
    end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(at, end - at);
    if (line.rfind(name, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The check first, then the pack, on the board `c` lays: both say the same.
void RunAttack(const AttackCase& c, bool as_nobody) {
  Board board;
  Victim victim;
  GiveBoardToNobody(board);
  c.lay(board, victim);
  // Run by the board's user, what the test made as root is that user's too.
  if (as_nobody) GiveRootsFilesToNobody(board);
  const DirSnapshot before = TreeState(board.root.path());
  auto run = [&](const std::vector<std::string>& args) {
    if (as_nobody) return RunAsNobody(BuiltProgram("qvlmsgpack"), args, board.root.path());
    // Root keeping its own rights: the record is held to the board without
    // the kernel's help.
    std::vector<std::string> as_root = args;
    as_root.insert(as_root.end(), {"--user", "root"});
    return board.Run(as_root);
  };
  const Outcome& o = c.outcome;
  const bool refused = *o.location != '\0';

  ProgramRun check = run({"--check"});
  const std::string record = "MSGS/.MSGBASE.QVL.jnl";
  std::vector<std::string> said = LinesAbout(check.out, record);
  if (*o.check_words == '\0') {
    EXPECT_TRUE(said.empty()) << check.out;
    EXPECT_TRUE(LinesAbout(check.out, "MSGS/.MSG.TXT.jnl").empty()) << check.out;
  } else {
    ASSERT_EQ(said.size(), 1u) << check.out;
    EXPECT_NE(said[0].find(o.check_words), std::string::npos) << said[0];
    if (refused) {
      EXPECT_NE(said[0].find(std::string(": the next pack ends with code 5 at 0002:") + o.location +
                             " and changes nothing"),
                std::string::npos)
          << said[0];
    }
  }
  EXPECT_TRUE(TreeState(board.root.path()) == before) << "the check changes nothing";

  ProgramRun pack = run({});
  victim.ExpectUntouched();
  if (refused) {
    EXPECT_EQ(pack.status, 5) << pack.console;
    EXPECT_EQ(pack.out, std::string("Runtime error 005 at 0002:") + o.location + ".\r\n");
    EXPECT_NE(pack.console.find(o.check_words), std::string::npos) << pack.console;
    EXPECT_TRUE(TreeState(board.root.path()) == before) << "a refused pack changes nothing";
  } else {
    EXPECT_EQ(pack.status, 0) << pack.out << pack.console;
    EXPECT_TRUE(board.HoldsNewPair());
    if (PathExists(board.At(".MSG.TXT.jnl"))) {
      EXPECT_EQ(ReadFile(board.At(".MSG.TXT.jnl")), "the sysop's own");
    }
  }
}

TEST(RecordTrustTest, RootOnTheBoardsUsersBoardDoesOnlyWhatTheCheckSays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the board to another user";
  for (const AttackCase& c : kAttacks) {
    SCOPED_TRACE(c.what);
    RunAttack(c, /*as_nobody=*/false);
  }
}

TEST(RecordTrustTest, TheBoardsUserOnItsOwnBoardIsHeldToTheSameRecord) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  // Run by the board's user, a record of its own is its own: the names and
  // the files are what keep it to the board.
  for (const AttackCase& c : kAttacks) {
    const std::string what = c.what;
    if (what.find("uid") != std::string::npos || c.outcome.location == std::string("001C") ||
        what.find("through a link") != std::string::npos) {
      continue;  // told apart by whose file it is, above
    }
    SCOPED_TRACE(c.what);
    RunAttack(c, /*as_nobody=*/true);
  }
}

TEST(RecordTrustTest, WorkingFilesARootRunLeftDoNotStopTheBoardsUser) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  Board board;
  GiveBoardToNobody(board);
  for (const char* name : {"TMP1.TMP", "TMP2.TMP"}) {
    WriteFile(board.root / name, "root's, killed before it got its owner");
    ASSERT_EQ(chmod((board.root / name).c_str(), 0600), 0);
  }
  ProgramRun check = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--check"}, board.root.path());
  EXPECT_EQ(LinesAbout(check.out, board.root / "TMP1.TMP").size() + LinesAbout(check.out, "TMP1.TMP").size(), 1u)
      << check.out;
  EXPECT_NE(check.out.find("TMP1.TMP: a working file of uid 0 left by an earlier pack: the next pack removes it"),
            std::string::npos)
      << check.out;
  ProgramRun run = RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.root.path());
  EXPECT_EQ(run.status, 0) << run.out << run.console;
  EXPECT_TRUE(board.HoldsNewPair());
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

TEST(RecordTrustTest, ARootRecordTheBoardsUserMayNotReadSaysWhoseItIs) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  Board board;
  GiveBoardToNobody(board);
  Record(board, Staged(board));  // root's, 0600: a root run killed in its replacement
  ASSERT_EQ(chown(board.At(".MSGBASE.QVL.new").c_str(), Nobody().uid, Nobody().gid), 0);
  ProgramRun run = RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.root.path());
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:0019.\r\n");
  EXPECT_NE(run.console.find("that uid 0 began, which this user (uid 65534) may not read"), std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("read-only"), std::string::npos) << run.console;
  EXPECT_TRUE(board.HoldsOldPair());
  EXPECT_NE(run.console.find("a run with --user 0 puts the pair right"), std::string::npos) << run.console;
  // Root's next run that keeps root's rights puts it right.
  ProgramRun root_run = board.Run({"--user", "root"});
  EXPECT_EQ(root_run.status, 0) << root_run.console;
  EXPECT_TRUE(board.HoldsNewPair());
}

}  // namespace
