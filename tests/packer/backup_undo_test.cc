// Beyond the DOS packer: the replaced pair kept as a .BAK pair and put back
// by --undo, a pack only when it frees enough, and a line in the board's log.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config_record.h"
#include "common/process.h"
#include "packer/options.h"
#include "packer/pack_message_base.h"
#include "tests/packer/pass_here.h"
#include "tests/support/as_nobody.h"
#include "tests/support/board_fixture.h"
#include "tests/support/dir_snapshot.h"
#include "tests/support/host_calls.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

// The full bytes of both files, so == compares a whole message base at once.
struct Pair {
  std::string base, text;
  bool operator==(const Pair&) const = default;
};

// The small board, with the log named in CONFIG.QVL and a LANG.QVL.
struct Board : TestBoard {
  explicit Board(const std::string& log = "ACTIVITY.LOG") {
    std::string config = ConfigBytes("MSGS");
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

// What --backup leaves: the pair, the .BAK pair, and the note --undo goes by.
constexpr char kNote[] = ".MSGBASE.QVL.undo";
const Names kWithBackup = {kNote, "MSG.BAK", "MSG.TXT", "MSGBASE.BAK", "MSGBASE.QVL"};
const Names kBothPairs = {"MSG.BAK", "MSG.TXT", "MSGBASE.BAK", "MSGBASE.QVL"};

const Pair kOld = {SmallBoardBase(), SmallBoardText()};
// The expected result comes from ModelPack, not from a run of the packer, so the tests do not
// compare the program with itself.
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
  EXPECT_EQ(ListNames(board.msgs()), kWithBackup);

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
  EXPECT_EQ(ListNames(board.msgs()), (Names{kNote, "MSG.TXT", "MSGBASE.QVL", "Msg.Bak", "msgbase.bak"}));
}

// --backup renames the old files over the .BAK names: a name that is no
// file of its own stops the pack before anything is made.
TEST(BackupTest, ABackupNameThatIsNoFileOfItsOwnStopsThePackFirst) {
  struct Taken {
    const char* what;
    const char* name;
    const char* live;  // the live file it is a second name of; nullptr: a directory
    const char* reason;
  };
  const Taken cases[] = {
      {"a directory", "MSG.BAK", nullptr, "MSGS/MSG.BAK: not a file: --backup keeps the old pair under this name"},
      {"a second name of the base", "MSGBASE.BAK", "MSGBASE.QVL", "MSGS/MSGBASE.BAK: a second name of "},
      {"a second name of the text", "MSG.BAK", "MSG.TXT", "MSGS/MSG.BAK: a second name of "},
      {"a second name of the text as the base's backup", "MSGBASE.BAK", "MSG.TXT", "a second name of "},
  };
  for (const Taken& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    if (c.live) {
      ASSERT_EQ(link(board.At(c.live).c_str(), board.At(c.name).c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(board.At(c.name).c_str(), 0755), 0);
    }
    const auto before = TreeState(board.root.path());
    ProgramRun run = board.Run({"--backup"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:001C.\r\n");
    EXPECT_NE(run.console.find(c.reason), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("Compactando"), std::string::npos);
    EXPECT_EQ(TreeState(board.root.path()), before);
    EXPECT_EQ(board.Run({}).status, 0) << "nothing left half done";
  }
}

// The bytes of `path` replaced by `bytes` of the same size in the same file,
// its modification time put back: a change no size or time shows.
void RewriteKeepingTime(const std::string& path, const std::string& bytes) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(before.st_size));
  WriteFile(path, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every CR LF turned into two LFs: Linux line ends, the same size.
std::string WithLinuxLineEnds(std::string text) {
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) text.replace(at, 2, "\n\n");
  return text;
}

// `n` posts as a BBS writes them: a line of text and its record at the ends of the pair.
void Post(const Board& board, int n) {
  std::string text = board.Text(), base = board.Base();
  long line = 0;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++line;
  for (int i = 0; i < n; ++i) {
    text += TextBytes({"a post after the pack"});
    base += MsgRecordBytes({.start_line = static_cast<uint16_t>(line++), .line_count = 1, .seed = 9});
  }
  board.Put({base, text});
}

using Step = std::function<void(const Board&)>;
Step Runs(std::vector<std::string> args) {
  return [args](const Board& board) {
    ProgramRun run = board.Run(args);
    ASSERT_EQ(run.status, 0) << run.out << run.console;
  };
}
const Step kBackup = Runs({"--backup"});
const Step kUndo = Runs({"--undo"});

// The last pack undone, and nothing but it: each sequence of runs and
// changes ends with an --undo that puts the old pair back, or refuses and
// changes nothing (not even a time).
TEST(UndoTest, AnUndoUndoesTheLastPackOnlyWhileNothingChangedSince) {
  struct Sequence {
    const char* what;
    std::vector<Step> steps;  // before the --undo
    int status;
    const char* report;  // what the --undo ends with on standard output
    const char* reason;  // in its reason line; nullptr: it undid
    Pair kept = kPacked;  // when it undid: the .BAK pair after it
  };
  const Sequence sequences[] = {
      {"backup", {kBackup}, 0, "", nullptr},
      {"backup, undo, backup", {kBackup, kUndo, kBackup}, 0, "", nullptr},
      {"backup, a pack that frees too little", {kBackup, Runs({"--if-frees", "1M"})}, 0, "", nullptr},
      {"backup, the live text damaged, its size and time kept",
       {kBackup, [](const Board& b) { RewriteKeepingTime(b.At("MSG.TXT"), WithLinuxLineEnds(kPacked.text)); }}, 0, "",
       nullptr, {kPacked.base, WithLinuxLineEnds(kPacked.text)}},
      {"backup, undo", {kBackup, kUndo}, 5, "Runtime error 005 at 0002:0022.\r\n",
       "MSGS/.MSGBASE.QVL.undo: not there: the last pack was made without --backup, or it was undone already"},
      {"backup, plain pack", {kBackup, Runs({})}, 5, "Runtime error 005 at 0002:0022.\r\n",
       ".MSGBASE.QVL.undo: not there"},
      {"backup, three posts", {kBackup, [](const Board& b) { Post(b, 3); }}, 5, "Runtime error 005 at 0002:0022.\r\n",
       "MSGS/MSGBASE.QVL: the base has 3 messages more than the pack left: undoing would lose them"},
      {"backup, one post", {kBackup, [](const Board& b) { Post(b, 1); }}, 5, "Runtime error 005 at 0002:0022.\r\n",
       "the base has 1 message more than the pack left: undoing would lose it"},
      {"backup, a line added to the text",
       {kBackup, [](const Board& b) { b.TestBoard::Put("MSG.TXT", b.Text() + "more\r\n"); }}, 5,
       "Runtime error 005 at 0002:0022.\r\n",
       "MSGS/MSG.TXT: the text has 6 bytes more than the pack left: undoing would lose them"},
      {"backup, the base written anew by another program",
       {kBackup, [](const Board& b) {
          b.TestBoard::Put("NEW", kPacked.base);
          ASSERT_EQ(rename(b.At("NEW").c_str(), b.At("MSGBASE.QVL").c_str()), 0);
        }},
       5, "Runtime error 005 at 0002:0022.\r\n", "MSGS/MSGBASE.QVL: not the base the last --backup pack left"},
      {"backup, MSGBASE.BAK changed",
       {kBackup, [](const Board& b) { WriteFile(b.At("MSGBASE.BAK"), kOld.base + kOld.base); }}, 5,
       "Runtime error 005 at 0002:0022.\r\n",
       "MSGS/MSGBASE.BAK: changed since the last --backup pack kept it here: undoing would put back another pair"},
      {"backup, MSG.BAK another name of MSG.TXT",
       {kBackup, [](const Board& b) {
          b.Remove("MSG.BAK");
          ASSERT_EQ(link(b.At("MSG.TXT").c_str(), b.At("MSG.BAK").c_str()), 0);
        }},
       5, "Runtime error 005 at 0002:0022.\r\n", "MSGS/MSG.BAK: a second name of "},
      {"backup, the .BAK text damaged, its size and time kept",
       {kBackup, [](const Board& b) { RewriteKeepingTime(b.At("MSG.BAK"), WithLinuxLineEnds(kOld.text)); }}, 13,
       "Runtime error 013 at 0002:0305.\r\n", "MSGS/MSG.BAK: Linux line ends"},
  };
  for (const Sequence& c : sequences) {
    SCOPED_TRACE(c.what);
    Board board;
    for (const Step& step : c.steps) step(board);
    if (testing::Test::HasFatalFailure()) return;
    const Pair live = board.Live();
    const auto before = TreeState(board.root.path());
    ProgramRun undo = board.Run({"--undo"});
    EXPECT_EQ(undo.status, c.status) << undo.out << undo.console;
    EXPECT_EQ(undo.out, c.report);
    if (c.reason) {
      EXPECT_NE(undo.console.find(c.reason), std::string::npos) << undo.console;
      EXPECT_EQ(undo.console.find("Deshaciendo"), std::string::npos);
      EXPECT_EQ(TreeState(board.root.path()), before);
      continue;
    }
    EXPECT_EQ(board.Live(), kOld);
    EXPECT_EQ(board.Kept(), c.kept);
    EXPECT_NE(live, kOld);
    EXPECT_NE(undo.console.find("Deshaciendo la \u00faltima compactaci\u00f3n...\r\nSe repuso la base de MSGBASE.BAK y "
                                "MSG.BAK; la que hab\u00eda qued\u00f3 en su lugar.\r\nListo.\r\n"),
              std::string::npos)
        << undo.console;
    EXPECT_EQ(undo.console.find("Compactando"), std::string::npos);
    EXPECT_EQ(ListNames(board.msgs()), kBothPairs) << "the note goes with the undo";
    EXPECT_EQ(ListNames(board.root.path()), (Names{"CONFIG.QVL", "LANG.QVL", "MSGS"}));
  }
}

TEST(UndoTest, WithoutAWholeBackupPairNothingChanges) {
  struct Missing {
    const char* what;
    Names backups;
    bool damaged_text = false;  // Linux line ends in the live MSG.TXT, which an undo does not look at
  };
  for (const Missing& c : {Missing{"no backup pair", {}}, Missing{"only MSGBASE.BAK", {"MSGBASE.BAK"}},
                           Missing{"only MSG.BAK", {"MSG.BAK"}}, Missing{"no backup pair, a damaged text", {}, true}}) {
    SCOPED_TRACE(c.what);
    Board board;
    for (const std::string& name : c.backups) WriteFile(board.At(name), "half");
    if (c.damaged_text) board.Put({kOld.base, WithLinuxLineEnds(kOld.text)});
    const auto before = TreeState(board.root.path());
    ProgramRun run = board.Run({"--undo"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "Runtime error 002 at 0002:001E.\r\n");
    EXPECT_NE(run.console.find(c.backups.empty() ? "no backup pair to put back" : "only half of the backup pair"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(TreeState(board.root.path()), before);
  }
}

// Every host call of an undo failing in turn: both pairs survive, one live
// and one kept, and the next --undo either does what the first did not, or
// finds it done and refuses: the old pair is back either way.
FaultHost* counted_undo = nullptr;
void PrintUndoCalls() {
  for (HostCall call : kHostCalls) std::printf("%d ", counted_undo->Count(call));
  std::fflush(stdout);
}

// An --undo of a board that a --backup pack left, in a child, through `fault`.
ProgramRun UndoThrough(const Board& board, FaultHost& fault, void (*at_exit)() = nullptr) {
  return RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    if (at_exit) AddExitHook(at_exit);
    PackerOptions options;
    options.undo = true;
    SetHost(&fault);
    PackMessageBase(options);
  });
}

TEST(UndoTest, AnyFailingCallOfAnUndoKeepsBothPairs) {
  using Call = FaultHost::Call;
  std::map<Call, int> calls;  // of a whole undo
  {
    Board board;
    ASSERT_EQ(board.Run({"--backup"}).status, 0);
    FaultHost counting;
    counted_undo = &counting;
    ProgramRun run = UndoThrough(board, counting, PrintUndoCalls);
    ASSERT_EQ(run.status, 0) << run.out << run.console;
    std::istringstream counts(run.out);
    for (HostCall call : kHostCalls) counts >> calls[call];
    ASSERT_TRUE(counts) << run.out;
  }
  int runs = 0;
  for (Call kind : {Call::kOpen, Call::kSync, Call::kStat, Call::kRename, Call::kLink, Call::kUnlink,
                    Call::kSyncDirectory}) {
    ASSERT_GT(calls[kind], 0) << HostCallName(kind);
    for (int n = 1; n <= calls[kind]; ++n) {
      SCOPED_TRACE(testing::Message() << HostCallName(kind) << " number " << n);
      Board board;
      ASSERT_EQ(board.Run({"--backup"}).status, 0);
      FaultHost fault;
      fault.FailCall(kind, n, EIO);
      ProgramRun run = UndoThrough(board, fault);
      ++runs;
      if (run.status != 0) {
        ProgramRun next = board.Run({"--undo"});
        EXPECT_TRUE(next.status == 0 || next.out == "Runtime error 005 at 0002:0022.\r\n")
            << "first run: " << run.out << run.console << "\nnext run: " << next.out << next.console;
      }
      EXPECT_EQ(board.Live(), kOld) << run.out << run.console;
      EXPECT_EQ(board.Kept(), kPacked);
      Names names = ListNames(board.msgs());
      // A note whose removal failed stays, and no longer matches (the next --undo refused).
      if (!names.empty() && names.front() == kNote) names.erase(names.begin());
      EXPECT_EQ(names, kBothPairs);
    }
  }
  EXPECT_GT(runs, 0);
}

// A --backup pack that does not go through leaves the last pack undoable:
// the note it wrote gives way to the one before. One whose note cannot be
// written is rolled back.
TEST(UndoTest, ABackupPackThatFailsLeavesTheNoteOfThePackBefore) {
  Board board;
  ASSERT_EQ(board.Run({"--backup"}).status, 0);
  PackerOptions options;
  options.backup = true;
  FaultHost fault;
  fault.FailCall(FaultHost::Call::kRename, 3, EIO);  // the rename over the base, past the note
  const PassHere failed = PackHere(board, fault, options);
  ASSERT_TRUE(failed.found && failed.looked.ok());
  EXPECT_EQ(failed.pass.outcome, ReplaceOutcome::kFailed);
  EXPECT_EQ(failed.packed.code % 256, 160);
  EXPECT_EQ(failed.packed.location, 0x00020105u);
  EXPECT_EQ(board.Live(), kPacked);
  EXPECT_EQ(ListNames(board.root.path()), (Names{"CONFIG.QVL", "LANG.QVL", "MSGS"})) << "no working file left";
  ProgramRun undo = board.Run({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.out << undo.console;
  EXPECT_EQ(board.Live(), kOld);

  Board blocked;
  ASSERT_EQ(mkdir(blocked.At(kNote).c_str(), 0755), 0);
  ProgramRun run = blocked.Run({"--backup"});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out.substr(run.out.find(" at ")), " at 0002:0023.\r\n") << run.out;
  EXPECT_EQ(blocked.Live(), kOld);
  EXPECT_EQ(ListNames(blocked.msgs()), (Names{kNote, "MSG.TXT", "MSGBASE.QVL"}));
}

// The pair an undo puts back is owned as the live pair it replaces, not as
// the .BAK files were (a root 0600 pair would shut the BBS out); an undo
// that does not go through leaves the .BAK files their own.
TEST(UndoTest, ThePairPutBackIsOwnedAsTheLivePair) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files to another user";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  Board board;
  for (const char* name : {"MSGBASE.QVL", "MSG.TXT"}) {
    ASSERT_EQ(chown(board.At(name).c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(board.At(name).c_str(), 0660), 0);
  }
  ASSERT_EQ(board.Run({"--backup"}).status, 0);
  // The .BAK pair as root keeps its own files, the times kept; the live
  // pair with an ACL of its own where the file system takes one.
  for (const char* name : {"MSGBASE.BAK", "MSG.BAK"}) {
    ASSERT_EQ(chown(board.At(name).c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(board.At(name).c_str(), 0600), 0);
  }
  const bool acls = SetFacl("-m u:daemon:rw " + board.At("MSGBASE.QVL") + " " + board.At("MSG.TXT"));
  const std::string live_acl = AccessAcl(board.At("MSG.TXT"));
  EXPECT_EQ(acls, !live_acl.empty());
  auto expect_owned = [&](const char* name, uid_t owner, gid_t group, mode_t mode, const std::string& acl) {
    struct stat st;
    ASSERT_EQ(stat(board.At(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, owner) << name;
    EXPECT_EQ(st.st_gid, group) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
    EXPECT_EQ(AccessAcl(board.At(name)), acl) << name;
  };

  FaultHost staging_fails;
  staging_fails.FailCall(FaultHost::Call::kRename, 1, EIO);
  ProgramRun failed = UndoThrough(board, staging_fails);
  ASSERT_NE(failed.status, 0);
  EXPECT_EQ(board.Live(), kPacked);
  for (const char* name : {"MSGBASE.BAK", "MSG.BAK"}) expect_owned(name, 0, 0, 0600, "");

  ProgramRun undo = board.Run({"--undo"});
  ASSERT_EQ(undo.status, 0) << undo.out << undo.console;
  EXPECT_EQ(board.Live(), kOld);
  for (const char* name : {"MSGBASE.QVL", "MSG.TXT", "MSGBASE.BAK", "MSG.BAK"}) {
    expect_owned(name, kNobody, kNogroup, 0660, live_acl);
  }
  if (!acls) GTEST_SKIP() << "owner and mode checked; no POSIX ACLs on the file system of " << board.root.path();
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
  // In turn: nothing, a unit without a number, an unknown unit, more than the whole, a negative
  // number and a fraction.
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
  // The first run has already packed the board; the old pair is put back so that the next run has
  // a message to remove.
  board.Put(kOld);
  ASSERT_EQ(board.Run({"--log", "--quiet"}).status, 0);
  // The pair is packed by now, so this run finds nothing to free: 0 of the 311 bytes that remain
  // of 465 after 154 were freed.
  ASSERT_EQ(board.Run({"--log", "--if-frees", "1M"}).status, 0);
  // Makes the last run fail, to get the line for a failure.
  ASSERT_EQ(chmod(board.At("MSG.TXT").c_str(), 0444), 0);
  EXPECT_EQ(board.Run({"--log"}).status, 5);
  std::vector<std::string> lines;
  std::string log = board.Log();
  // Cuts the log at each CR LF. Text after the last one would not become a line, so a line without
  // its ending makes the count below wrong.
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(log.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << log;  // the heading of a new log, then one line per run
  // Drops the first nine characters, which hold the time and differ from run to run. Shorter lines
  // are returned whole.
  auto after_time = [](const std::string& line) { return line.size() > 9 ? line.substr(9) : line; };
  EXPECT_EQ(after_time(lines[1]), "QVLMSGPACK packed: 1 deleted, 2 kept, 465 bytes before, 311 after");
  EXPECT_EQ(after_time(lines[2]),
            "QVLMSGPACK not packed: it would free 0 of 311 bytes, too little; nothing changed");
  // rfind with position 0 tests only the start of the line; the rest of the message is checked
  // separately below.
  EXPECT_EQ(after_time(lines[3]).rfind("QVLMSGPACK failed, status 5, nothing changed: qvlmsgpack: ", 0), 0u)
      << lines[3];
  EXPECT_NE(lines[3].find("MSG.TXT: read-only"), std::string::npos) << lines[3];
}

// The log is the board user's to name, and root may run the pack: whatever
// stands under LogPath, no file but the run's own log is written, and the
// log never changes how the run ends. A failure to write it is one line on
// standard error after everything else, even with --quiet.
TEST(LogTest, AHostileOrUnwritableLogNeverChangesTheRunsEnd) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  const NobodyIds nobody = Nobody();
  struct Case {
    const char* what;
    std::string log_path;  // LogPath, in the working directory
    std::function<void(const Board&, const std::string& victim)> plant;
    bool as_nobody;        // a board of nobody's, packed by nobody; else root's own
    std::vector<std::string> args;
    int status;
    std::string note;      // the line on standard error after the board's path, or empty
    std::string log;       // what the log holds after, the time cut off ("-": no log)
  };
  const std::string entry = "QVLMSGPACK packed: 1 deleted, 2 kept, 465 bytes before, 311 after\r\n";
  auto give_to_nobody = [&](const std::string& path) { ASSERT_EQ(chown(path.c_str(), nobody.uid, nobody.gid), 0); };
  const Case cases[] = {
      {"a symbolic link to a root file", "ACTIVITY.LOG",
       [](const Board& b, const std::string& victim) { ASSERT_EQ(symlink(victim.c_str(), (b.root / "ACTIVITY.LOG").c_str()), 0); },
       false, {"--log"}, 0,
       "/ACTIVITY.LOG: a symbolic link: never followed to add to a file (writing the activity log; the base was packed)", "-"},
      {"a dangling symbolic link", "ACTIVITY.LOG",
       [](const Board& b, const std::string& victim) {
         ASSERT_EQ(symlink((victim + ".new").c_str(), (b.root / "ACTIVITY.LOG").c_str()), 0);
       },
       false, {"--log"}, 0,
       "/ACTIVITY.LOG: a symbolic link: never followed to add to a file (writing the activity log; the base was packed)", "-"},
      {"a hard link of a root file, as the board's user", "ACTIVITY.LOG",
       [](const Board& b, const std::string& victim) { ASSERT_EQ(link(victim.c_str(), (b.root / "ACTIVITY.LOG").c_str()), 0); },
       true, {"--log"}, 0, "/ACTIVITY.LOG: Permission denied (writing the activity log; the base was packed)", "-"},
      {"a hidden root file the DOS search does not see", ".ACTIVITY.LOG",
       [](const Board& b, const std::string&) { WriteFile(b.root / ".ACTIVITY.LOG", "ssh-ed25519 AAAA root@host\n"); },
       true, {"--log"}, 0, "/.ACTIVITY.LOG: Permission denied (writing the activity log; the base was packed)", "-"},
      {"a file of another user, writable", "ACTIVITY.LOG",
       [&](const Board& b, const std::string&) {
         WriteFile(b.root / "ACTIVITY.LOG", "nobody's\r\n");
         give_to_nobody(b.root / "ACTIVITY.LOG");
         ASSERT_EQ(chmod((b.root / "ACTIVITY.LOG").c_str(), 0666), 0);
       },
       false, {"--log"}, 0,
       "/ACTIVITY.LOG: another user's file: only a file of the running user's is added to (writing the activity "
       "log; the base was packed)",
       "-"},
      {"a log root made, nightly run as the board's user, quiet", "ACTIVITY.LOG",
       [](const Board& b, const std::string&) { WriteFile(b.root / "ACTIVITY.LOG", "\r\n"); },
       true, {"--log", "--quiet"}, 0, "/ACTIVITY.LOG: Permission denied (writing the activity log; the base was packed)",
       "-"},
      {"a new log in a directory the user may not write", "ROOTONLY\\ACTIVITY.LOG",
       [](const Board& b, const std::string&) { ASSERT_EQ(mkdir((b.root / "ROOTONLY").c_str(), 0755), 0); },
       true, {"--log"}, 0,
       "/ROOTONLY/ACTIVITY.LOG: Permission denied (writing the activity log; the base was packed)", "-"},
      {"a log directory missing", "NODIR\\ACTIVITY.LOG", [](const Board&, const std::string&) {}, false, {"--log"}, 0,
       "/NODIR/ACTIVITY.LOG: No such file or directory (writing the activity log; the base was packed)", "-"},
      {"a Ctrl-Z with lines after it", "ACTIVITY.LOG",
       [](const Board& b, const std::string&) { WriteFile(b.root / "ACTIVITY.LOG", "\r\n\x1A\r\nkept line\r\n"); },
       false, {"--log"}, 0, "", "\r\n\x1A\r\nkept line\r\n" + entry},
      {"no LANG.QVL and no log yet", "ACTIVITY.LOG",
       [](const Board& b, const std::string&) { ASSERT_EQ(unlink((b.root / "LANG.QVL").c_str()), 0); },
       false, {"--log"}, 0,
       "/LANG.QVL: No such file or directory (no activity log yet, and a new one starts with a LANG.QVL line: none "
       "was made; the base was packed)",
       "-"},
      {"no LANG.QVL beside a log", "ACTIVITY.LOG",
       [](const Board& b, const std::string&) {
         ASSERT_EQ(unlink((b.root / "LANG.QVL").c_str()), 0);
         WriteFile(b.root / "ACTIVITY.LOG", "old\r\n");
       },
       false, {"--log"}, 0, "", "old\r\n" + entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir elsewhere;  // root's only
    const std::string victim = elsewhere / "secret";
    WriteFile(victim, "root's own\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    Board board(c.log_path);
    c.plant(board, victim);
    ProgramRun run;
    if (c.as_nobody) {
      ASSERT_EQ(chmod(board.root.path().c_str(), 0755), 0);
      for (const char* name : {"", "MSGS", "MSGS/MSGBASE.QVL", "MSGS/MSG.TXT", "CONFIG.QVL", "LANG.QVL"}) {
        give_to_nobody(board.root / name);
      }
      run = RunAsNobody(BuiltProgram("qvlmsgpack"), c.args, board.root.path());
    } else {
      run = board.Run(c.args);
    }
    EXPECT_EQ(run.status, c.status) << run.out << run.console;
    EXPECT_EQ(board.Live(), kPacked) << "the pack was done";
    EXPECT_EQ(run.out, "");
    const bool quiet = c.args.back() == "--quiet";
    if (c.note.empty()) {
      EXPECT_EQ(run.console.substr(run.console.size() - 8), "Listo.\r\n") << run.console;
    } else {
      const std::string note = "qvlmsgpack: " + board.real() + c.note + "\n";
      ASSERT_GE(run.console.size(), note.size()) << run.console;
      EXPECT_EQ(run.console.substr(run.console.size() - note.size()), note) << run.console;
      if (quiet) {
        EXPECT_EQ(run.console, note) << "the one line, and nothing else";
      } else {
        EXPECT_NE(run.console.find("Listo.\r\n" + note), std::string::npos) << "last, after the screen";
      }
    }
    EXPECT_EQ(ReadFile(victim), "root's own\n");
    struct stat victim_stat;
    ASSERT_EQ(stat(victim.c_str(), &victim_stat), 0);
    EXPECT_EQ(victim_stat.st_uid, 0u);
    EXPECT_EQ(victim_stat.st_mode & 07777, 0600u);
    EXPECT_FALSE(PathExists(victim + ".new")) << "nothing made through a link";
    EXPECT_FALSE(PathExists(board.root / "NODIR"));
    if (c.log == "-") {
      if (c.log_path == "ACTIVITY.LOG" && PathExists(board.root / "ACTIVITY.LOG")) {
        EXPECT_EQ(ReadFile(board.root / "ACTIVITY.LOG").find("QVLMSGPACK"), std::string::npos) << "not written";
      }
      EXPECT_FALSE(PathExists(board.root / "ROOTONLY/ACTIVITY.LOG"));
    } else {
      std::string log = board.Log();
      // Every entry's time, "HH:MM:SS ", out.
      for (size_t at = 0; (at = log.find(" QVLMSGPACK", at)) != std::string::npos; at += 1) log.erase(at - 8, 9);
      EXPECT_EQ(log, c.log);
    }
  }
}

// A hidden log, and one with Ctrl-Zs, are the same file after the run: added
// to, never removed and made again.
TEST(LogTest, AnExistingLogIsAddedToInPlace) {
  for (const std::string& name : {std::string(".ACTIVITY.LOG"), std::string("ACTIVITY.LOG")}) {
    SCOPED_TRACE(name);
    Board board(name);
    WriteFile(board.root / name, "old\r\n\x1A\x1A");
    struct stat before, after;
    ASSERT_EQ(stat((board.root / name).c_str(), &before), 0);
    ProgramRun run = board.Run({"--log"});
    ASSERT_EQ(run.status, 0) << run.console;
    ASSERT_EQ(stat((board.root / name).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const std::string log = ReadFile(board.root / name);
    EXPECT_EQ(log.substr(0, 5), "old\r\n") << "no heading: the log was there";
    EXPECT_EQ(log.find('\x1A'), std::string::npos) << "the marks at its end cut off";
  }
}

// A failed run keeps its status and reason; a log it cannot write adds its line after them.
TEST(LogTest, AFailedRunsLogThatCannotBeWrittenAddsItsLineLast) {
  Board board("NODIR\\ACTIVITY.LOG");
  ASSERT_EQ(chmod(board.At("MSG.TXT").c_str(), 0444), 0);
  ProgramRun run = board.Run({"--log"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out.substr(0, 14), "Runtime error ");
  const std::string note =
      "qvlmsgpack: " + board.real() + "/NODIR/ACTIVITY.LOG: No such file or directory (writing the activity log; the run failed "
      "with status 5)\n";
  ASSERT_GE(run.console.size(), note.size()) << run.console;
  EXPECT_EQ(run.console.substr(run.console.size() - note.size()), note) << run.console;
  const std::string before_note = run.console.substr(0, run.console.size() - note.size());
  EXPECT_NE(before_note.find("MSG.TXT: read-only"), std::string::npos) << "the run's own reason first: " << run.console;
  EXPECT_EQ(board.Live(), kOld);
}

}  // namespace
