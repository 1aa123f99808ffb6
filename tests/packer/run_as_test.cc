// Whose rights a run has. Run by root on a board its user owns, the run is
// that user: what the board's user could not do, root's run cannot either,
// however the user laid out the board. --user names the user instead; a
// message or log directory of a third user is refused.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config_record.h"
#include "common/failure_reason.h"
#include "common/io_error.h"
#include "packer/options.h"
#include "packer/pair_names.h"
#include "packer/packer_steps.h"
#include "packer/replace_journal.h"
#include "packer/run_as.h"
#include "tests/support/as_nobody.h"
#include "tests/support/board_fixture.h"
#include "tests/support/dir_snapshot.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

uid_t OwnerOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_uid;
}

// A DOS name for a host path: from the root, `\` between the components.
std::string DosNameOf(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// CONFIG.QVL of the tests' boards with LogPath `log_path`.
std::string ConfigWithLog(const std::string& log_path) {
  std::string config = ConfigBytes("MSGS");
  config[config_field::kLogPath] = static_cast<char>(log_path.size());
  config.replace(config_field::kLogPath + 1, log_path.size(), log_path);
  return config;
}

// The small board with a LANG.QVL and, when given, LogPath in CONFIG.QVL;
// given to nobody as the README lays out a board: the working directory and
// everything in it the board's user's.
struct UsersBoard : TestBoard {
  explicit UsersBoard(const std::string& log_path = {}, bool to_nobody = true) {
    WriteFile(root / "CONFIG.QVL", ConfigWithLog(log_path));
    WriteFile(root / "LANG.QVL", "the board's language line\r\n");
    EXPECT_EQ(chmod(root.path().c_str(), 0755), 0);
    if (to_nobody) GiveTree(root.path(), Nobody().uid, Nobody().gid);
  }
};

class RunAsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(RunAsTest, WhoseFilesARunOfRootMakesOnAUsersBoard) {
  const uid_t nobody = Nobody().uid;
  struct Case {
    std::vector<std::string> user;
    uid_t maker;  // of the log the run creates
  };
  const Case cases[] = {
      {{}, nobody},
      {{"--user", "nobody"}, nobody},
      {{"--user=65534"}, nobody},  // a uid
      {{"--user", "root"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.empty() ? "no --user" : c.user.back());
    UsersBoard board("ACTIVITY.LOG");
    std::vector<std::string> args = c.user;
    args.insert(args.end(), {"--backup", "--log"});
    ProgramRun run = board.Run(args);
    ASSERT_EQ(run.status, 0) << run.out << run.console;
    EXPECT_TRUE(board.HoldsNewPair());
    EXPECT_EQ(OwnerOf(board.root / "ACTIVITY.LOG"), c.maker);
    for (const char* name : {"MSGBASE.QVL", "MSG.TXT", "MSGBASE.BAK", "MSG.BAK"}) {
      EXPECT_EQ(OwnerOf(board.At(name)), nobody) << name;
    }
    EXPECT_EQ(ListNames(board.root.path()), (Names{"ACTIVITY.LOG", "CONFIG.QVL", "LANG.QVL", "MSGS"}));
    EXPECT_EQ(run.console.find("running as"), std::string::npos) << "the hint is for a terminal only";
  }
}

TEST_F(RunAsTest, AUidWithoutAUserRunsWithItsBoardsGroupAndNoOther) {
  constexpr uid_t kNoUser = 4343;
  ASSERT_EQ(getpwuid(kNoUser), nullptr) << "the test needs a uid that is no user";
  UsersBoard board("ACTIVITY.LOG", /*to_nobody=*/false);
  GiveTree(board.root.path(), kNoUser, kNoUser);
  ProgramRun run = board.Run({"--log"});
  ASSERT_EQ(run.status, 0) << run.out << run.console;
  struct stat log;
  ASSERT_EQ(lstat((board.root / "ACTIVITY.LOG").c_str(), &log), 0);
  EXPECT_EQ(log.st_uid, kNoUser);
  EXPECT_EQ(log.st_gid, kNoUser);
  // Named for a board it does not own, its group is not known.
  UsersBoard nobodys;
  ProgramRun named = nobodys.Run({"--user", "4343"});
  EXPECT_EQ(named.status, kUsageStatus);
  EXPECT_EQ(named.console.substr(0, named.console.find('\n')),
            "qvlmsgpack: --user: uid 4343 is no user of the system and does not own the working directory: its "
            "group is unknown");
  EXPECT_TRUE(nobodys.HoldsOldPair());
}

TEST_F(RunAsTest, AsTheBoardsUserRootCannotDoWhatThatUserCannot) {
  // A file of root's in the message directory: root could replace it, the
  // board's user cannot give the new one root's ownership.
  UsersBoard board;
  ASSERT_EQ(chown(board.At("MSG.TXT").c_str(), 0, 0), 0);
  const DirSnapshot before = TreeState(board.root.path());
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 5) << run.console;
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:001D.\r\n");
  EXPECT_NE(run.console.find("this user (uid 65534)"), std::string::npos) << run.console;
  EXPECT_EQ(TreeState(board.root.path()), before);
  // --user root packs it as root did.
  ProgramRun as_root = board.Run({"--user", "root"});
  EXPECT_EQ(as_root.status, 0) << as_root.console;
  EXPECT_TRUE(board.HoldsNewPair());
  EXPECT_EQ(OwnerOf(board.At("MSG.TXT")), 0u);
}

TEST_F(RunAsTest, WorkingFilesRootLeftDoNotStopTheBoardsUser) {
  // As an earlier run of root's killed before it gave them away left them.
  for (const char* who : {"the board's user", "root on the user's board"}) {
    SCOPED_TRACE(who);
    UsersBoard board;
    for (const char* name : {"TMP1.TMP", "TMP2.TMP"}) {
      WriteFile(board.root / name, "root's half-made working file");
      ASSERT_EQ(chmod((board.root / name).c_str(), 0600), 0);
    }
    ProgramRun check = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--check"}, board.root.path());
    EXPECT_NE(check.out.find("TMP1.TMP: a working file of uid 0 left by an earlier pack: the next pack removes it and makes its own\n"),
              std::string::npos) << check.out;
    ProgramRun run = std::string(who) == "root on the user's board"
                         ? board.Pack()
                         : RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.root.path());
    EXPECT_EQ(run.status, 0) << run.out << run.console;
    EXPECT_TRUE(board.HoldsNewPair());
    EXPECT_EQ(ListNames(board.root.path()), (Names{"CONFIG.QVL", "LANG.QVL", "MSGS"}));
  }
  // One it may not remove (a sticky working directory of root's) is named
  // for what it is, before anything is made.
  UsersBoard board;
  ASSERT_EQ(chown(board.root.path().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(board.root.path().c_str(), 01777), 0);
  WriteFile(board.root / "TMP1.TMP", "root's");
  ASSERT_EQ(chmod((board.root / "TMP1.TMP").c_str(), 0600), 0);
  ProgramRun run = RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.root.path());
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:001D.\r\n");
  EXPECT_NE(run.console.find("TMP1.TMP: owned by uid 0 in a sticky directory: this user (uid 65534) owns neither "
                             "it nor the directory, so may not rename or remove it"),
            std::string::npos) << run.console;
  EXPECT_TRUE(board.HoldsOldPair());
  EXPECT_EQ(ReadFile(board.root / "TMP1.TMP"), "root's");
}

TEST_F(RunAsTest, OnlyRootNamesAnotherUser) {
  UsersBoard board;
  ProgramRun other = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--user", "root"}, board.root.path());
  EXPECT_EQ(other.status, kUsageStatus);
  EXPECT_EQ(other.console.substr(0, other.console.find('\n')),
            "qvlmsgpack: --user: only root may run with another user's rights");
  EXPECT_TRUE(board.HoldsOldPair());
  ProgramRun self = RunAsNobody(BuiltProgram("qvlmsgpack"), {"--user", "nobody"}, board.root.path());
  EXPECT_EQ(self.status, 0) << self.console;
  EXPECT_TRUE(board.HoldsNewPair());
}

TEST_F(RunAsTest, ADirectoryOfAThirdUserIsRefusedWithoutUser) {
  // The working directory root's: the run keeps root's rights, and nobody's
  // message or log directory makes the board's owner unclear.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* nobodys;  // the directory given to nobody
    int status;
    std::string reason;   // after the directory's path; empty when the run goes on
  };
  const std::string kUnclear = ", the working directory by root: give --user to say whose rights to run with "
                               "(checking whose board this is)\n";
  const Case cases[] = {
      {"a pack", {}, "MSGS", 5, "the message directory is owned by nobody" + kUnclear},
      {"the check", {"--check"}, "MSGS", 5, "the message directory is owned by nobody" + kUnclear},
      {"an undo", {"--undo"}, "MSGS", 5, "the message directory is owned by nobody" + kUnclear},
      {"--log", {"--log"}, "LOGS", 5, "the log's directory is owned by nobody" + kUnclear},
      {"no --log: the log's directory is not looked at", {}, "LOGS", 0, ""},
      {"--user root says whose", {"--user", "root"}, "MSGS", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsersBoard board("LOGS\\ACTIVITY.LOG", /*to_nobody=*/false);
    MakeDirectory(board.root / "LOGS");
    GiveTree(board.root / c.nobodys, Nobody().uid, Nobody().gid);
    const DirSnapshot before = TreeState(board.root.path());
    ProgramRun run = board.Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.console;
    if (c.reason.empty()) continue;
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0024.\r\n");
    const std::string line = "qvlmsgpack: " + board.real() + "/" + c.nobodys + ": " + c.reason;
    ASSERT_GE(run.console.size(), line.size());
    EXPECT_EQ(run.console.substr(run.console.size() - line.size()), line);
    EXPECT_EQ(TreeState(board.root.path()), before);
  }
}

// A host on which taking another user's identity does not take, or fails.
class StuckIdentityHost : public FaultHost {
 public:
  explicit StuckIdentityHost(int error) : error_(error) {}
  int SetGroups(const std::vector<gid_t>&) override { return 0; }
  int SetGroupIds(gid_t) override { return 0; }
  int SetUserIds(uid_t) override { return error_; }

 private:
  int error_;
};

TEST_F(RunAsTest, AnIdentityThatDidNotTakeStopsTheRunBeforeAnythingIsOpened) {
  struct Case {
    int error;  // of setresuid; 0: it says it did, and did not
    const char* what;
  };
  for (const Case& c : {Case{0, "the system did not give the run these rights: nothing was opened"},
                        Case{-EPERM, "Operation not permitted"}}) {
    SCOPED_TRACE(c.what);
    UsersBoard board;
    ProgramRun run = RunInChild([&] {
      if (chdir(board.root.path().c_str()) != 0) _exit(98);
      ResetProcessStateForTest();
      StuckIdentityHost stuck(c.error);
      SetHost(&stuck);
      RunAs run_as = TakeRunIdentity("");
      if (!run_as.usage_error.empty() || run_as.failure.ok()) _exit(97);
      if (run_as.failure.location != PackLocation(PackStep::kRunAs) || run_as.failure.code != 5) _exit(96);
      const FailureReason& reason = CurrentFailureReason();
      if (reason.what != c.what || reason.doing != "taking the rights of nobody, the owner of the board's working "
                                                   "directory") {
        _exit(95);
      }
      if (geteuid() != 0) _exit(94);
    });
    EXPECT_EQ(run.status, 0);
  }
}

// The old pair and the packed one under the names a replacement gives them,
// with a record that names `keep` and `work` for the base: what a board's
// user can lay out to steer a recovery.
void ForgeRecord(const TestBoard& board, const std::vector<std::pair<std::string, std::string>>& files,
                 const std::string& keep, const std::string& work) {
  for (const auto& [name, bytes] : files) board.Put(name, bytes);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(board.root.path().c_str()), 0);
  const PairFile base = FindPairFile("MSGS\\MSGBASE.QVL"), text = FindPairFile("MSGS\\MSG.TXT");
  ASSERT_EQ(chdir(previous), 0);
  auto member = [&](const PairFile& names, const std::string& packed) {
    JournalMember m{names.live, names.staged, names.backup, {}, {}};
    for (const std::string& name : {names.live, names.staged, names.backup}) {
      struct stat info;
      if (stat((board.root / name).c_str(), &info) != 0) continue;
      if (ReadFile(board.root / name) == packed) {
        m.new_device = info.st_dev, m.new_inode = info.st_ino;
      } else if (m.old_inode == 0) {
        m.old_device = info.st_dev, m.old_inode = info.st_ino;
      }
    }
    m.new_size = static_cast<long long>(packed.size());
    return m;
  };
  Journal journal{member(base, board.packed.base), member(text, board.packed.text)};
  journal.base.keep_as = keep;
  journal.base.work = work;
  ASSERT_EQ(WriteJournal(board.root / base.journal, journal), 0);
}

constexpr char kUsersBytes[] = "ssh-ed25519 AAAA the board user's key\n";

TEST_F(RunAsTest, NothingTheBoardsUserLaysOutReachesAFileOfRoots) {
  const std::string kRootsBytes = "root's own, 0600\n";
  struct Attack {
    const char* what;
    std::vector<std::string> args;
    // Lays it out on the board (nobody's once it returns) against `vault`, a
    // directory only root may enter, and `open`, one of root's anyone may.
    void (*lay)(const UsersBoard& board, const std::string& vault, const std::string& open);
  };
  const Attack attacks[] = {
      {"a record whose keep line names a root file in a root-only directory", {},
       [](const UsersBoard& b, const std::string& vault, const std::string&) {
         b.Remove("MSGBASE.QVL");
         b.Remove("MSG.TXT");
         ForgeRecord(b, {{"MSGBASE.QVL", b.packed.base}, {"MSG.TXT", b.packed.text},
                         {".MSGBASE.QVL.old", kUsersBytes}, {".MSG.TXT.old", b.old_text}},
                     vault + "/shadow", "");
       }},
      {"a record whose work line names a missing file in a root-only directory", {},
       [](const UsersBoard& b, const std::string& vault, const std::string&) {
         ForgeRecord(b, {{".MSGBASE.QVL.new", kUsersBytes}}, "", vault + "/ld.so.preload");
       }},
      {"MessageDir through the user's link to a root-only board", {},
       [](const UsersBoard& b, const std::string& vault, const std::string&) {
         ASSERT_EQ(rename(b.msgs().c_str(), (b.root / "MSGS.away").c_str()), 0);
         ASSERT_EQ(symlink((vault + "/board/MSGS").c_str(), b.msgs().c_str()), 0);
       }},
      {"--undo through the user's link to a root-only board", {"--undo"},
       [](const UsersBoard& b, const std::string& vault, const std::string&) {
         ASSERT_EQ(rename(b.msgs().c_str(), (b.root / "MSGS.away").c_str()), 0);
         ASSERT_EQ(symlink((vault + "/board/MSGS").c_str(), b.msgs().c_str()), 0);
       }},
      {"LogPath naming a root file", {"--log"},
       [](const UsersBoard& b, const std::string&, const std::string& open) {
         WriteFile(b.root / "CONFIG.QVL", ConfigWithLog(DosNameOf(open + "/authorized_keys")));
       }},
      {"LogPath naming a hidden root file", {"--log"},
       [](const UsersBoard& b, const std::string&, const std::string& open) {
         WriteFile(b.root / "CONFIG.QVL", ConfigWithLog(DosNameOf(open + "/.hidden")));
       }},
      {"LogPath naming the user's link to a root file", {"--log"},
       [](const UsersBoard& b, const std::string&, const std::string& open) {
         ASSERT_EQ(symlink((open + "/authorized_keys").c_str(), (b.root / "ACTIVITY.LOG").c_str()), 0);
         WriteFile(b.root / "CONFIG.QVL", ConfigWithLog("ACTIVITY.LOG"));
       }},
      {"LogPath naming a new file in a root-only directory", {"--log"},
       [](const UsersBoard& b, const std::string& vault, const std::string&) {
         WriteFile(b.root / "CONFIG.QVL", ConfigWithLog(DosNameOf(vault + "/new.log")));
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    TempDir vault, open;  // root's, 0700; and root's, 0755
    ASSERT_EQ(chmod(open.path().c_str(), 0755), 0);
    for (const std::string& victim : {vault / "shadow", open / "authorized_keys", open / ".hidden"}) {
      WriteFile(victim, kRootsBytes + "\x1A" + "after a Ctrl-Z\r\n");
      ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    }
    MakeDirectory(vault / "board");
    LayBoard(vault / "board", SmallBoardBase(), SmallBoardText());
    WriteFile(vault / "board/MSGS/MSGBASE.BAK", SmallBoardBase());
    WriteFile(vault / "board/MSGS/MSG.BAK", SmallBoardText());
    UsersBoard board("", /*to_nobody=*/false);
    attack.lay(board, vault.path(), open.path());
    GiveTree(board.root.path(), Nobody().uid, Nobody().gid);
    const DirSnapshot vault_before = TreeState(vault.path()), open_before = TreeState(open.path());
    ProgramRun run = board.Run(attack.args);
    EXPECT_EQ(TreeState(vault.path()), vault_before) << run.out << run.console;
    EXPECT_EQ(TreeState(open.path()), open_before) << run.out << run.console;
  }
}

}  // namespace
