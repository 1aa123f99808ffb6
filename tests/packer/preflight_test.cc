// What would stop a pack at the replacement, found in the process: another
// user's view (owner, groups, sticky directories) through a host that
// reports that user, refused access and other file systems through the same
// host, and the order in which the pack meets the problems. The real thing
// as nobody is in check_base_test.cc.

#include "packer/preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "packer/pair_names.h"
#include "tests/support/test_support.h"

namespace {

// A host as seen by another user: CurrentUser reports `user`, Access refuses
// the paths in `refused` with their errno, and Stat puts the paths in
// `devices` on a file system of their own. Everything else is the real host
// (the tests run as root, whom the permission bits do not stop).
class OtherUserHost : public FaultHost {
 public:
  // SetUp makes this root, uid 0 and gid 0. A test that wants another view assigns it before
  // calling Find, while the process itself keeps its real rights and so can still chown and chmod
  // the files.
  HostUser user;
  // The key must be spelled exactly as the code under test passes the path, such as "MSGS" or ".".
  // The value is a positive errno.
  std::map<std::string, int> refused;
  // The device numbers are invented. They need only differ from each other and from the real
  // device of the paths left out.
  std::map<std::string, dev_t> devices;

  HostUser CurrentUser() override { return user; }
  // A refusal comes back as a negated errno, so {"MSGS", EACCES} makes Access("MSGS", mode) return
  // -EACCES whatever mode is asked for.
  int Access(const std::string& path, int mode) override {
    auto it = refused.find(path);
    return it == refused.end() ? FaultHost::Access(path, mode) : -it->second;
  }
  // The real Stat goes first and only a successful result has its device replaced, so a path
  // listed in `devices` that does not exist is still reported as missing.
  int Stat(const std::string& path, FileInfo* info) override {
    int result = FaultHost::Stat(path, info);
    auto it = devices.find(path);
    if (result == 0 && it != devices.end()) info->device = it->second;
    return result;
  }
};

// The ids differ from one another so that a number in an expected reason, such as "uid 4343" or
// "group 5353", shows which owner or group was reported.
constexpr uid_t kUser = 4242, kOtherUser = 4343;
constexpr gid_t kGroup = 5151, kExtraGroup = 5252, kOtherGroup = 5353;

HostUser User(uid_t uid, gid_t gid, std::vector<gid_t> groups = {}) {
  HostUser user;
  user.uid = uid;
  user.gid = gid;
  user.groups = std::move(groups);
  return user;
}

// Compared whole, so that a test sees every problem and its order.
struct Found {
  PreflightKind kind;
  std::string path;
  // A positive errno, unlike the negated one that the host returns.
  int error;
  std::string reason;
  // The defaulted comparison covers the four fields, which lets EXPECT_EQ compare whole vectors: a
  // problem missing, extra or out of place fails the test.
  bool operator==(const Found&) const = default;
};

// GoogleTest prints a Found through this when a comparison fails. The kind appears as its number
// in the enumeration.
std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << "{" << static_cast<int>(f.kind) << ", " << f.path << ", " << f.error << ", " << f.reason << "}";
}

// Keeps the order of the problems, which the tests compare along with the contents.
std::vector<Found> AsFound(const PreflightProblems& problems) {
  std::vector<Found> found;
  for (const PreflightProblem& p : problems) found.push_back({p.kind, p.path, p.error, p.reason});
  return found;
}

// The pair in MSGS under the working directory.
void MakeBoard() {
  // The paths are relative, so the board lands in whatever directory is current at the call. The
  // files made are 151 and 6 bytes long, the sizes that ASoundBoardHasNoProblem passes to Find.
  mkdir("MSGS", 0755);
  WriteFile("MSGS/MSGBASE.QVL", std::string(151, 'r'));
  WriteFile("MSGS/MSG.TXT", "line\r\n");
}

class PreflightTest : public ProcessStateTest {
 protected:
  // The base class sets up first, then the host under test takes over. MakeBoard comes last
  // because it writes into the working directory of the test.
  void SetUp() override {
    ProcessStateTest::SetUp();
    SetHost(&other_);
    other_.user = User(0, 0);
    MakeBoard();
  }

  // As a pack of MSGS\MSGBASE.QVL and MSGS\MSG.TXT with its working files
  // in the working directory would ask.
  std::vector<Found> Find(long long new_base = -1, long long new_text = -1) {
    // The names are looked up afresh at each call, so a link or a directory that a test has just
    // put in place of a file is seen. The sizes are filled in afterwards; left at -1 they are
    // unknown and free space is not judged.
    PreflightInput input =
        PreflightInputFor(FindPairFile("MSGS\\MSGBASE.QVL"), FindPairFile("MSGS\\MSG.TXT"), "TMP1.TMP", "TMP2.TMP");
    input.base.new_size = new_base;
    input.text.new_size = new_text;
    return AsFound(FindPreflightProblems(input));
  }

  static void Own(const std::string& path, uid_t owner, gid_t group) {
    // lchown changes a symbolic link itself and not its target. A failed ASSERT leaves only this
    // helper: the test is marked as failed but goes on.
    ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
  }

  OtherUserHost other_;
};

TEST_F(PreflightTest, ASoundBoardHasNoProblem) {
  EXPECT_EQ(Find(151, 6), std::vector<Found>{}) << "as root";
  // The directories are given away along with the files, so that the user owns every place the
  // pack has to change. The sizes passed below are those of the files, so free space is judged
  // too.
  for (const char* path : {"MSGS", "MSGS/MSGBASE.QVL", "MSGS/MSG.TXT", "."}) Own(path, kUser, kGroup);
  other_.user = User(kUser, kGroup);
  EXPECT_EQ(Find(151, 6), std::vector<Found>{}) << "as the user who owns it all";
}

TEST_F(PreflightTest, AnOwnerOrGroupTheUserCannotGiveIsAProblem) {
  struct Case {
    const char* what;
    HostUser user;
    uid_t owner;
    gid_t group;
    std::string reason;  // empty: no problem
  };
  // The user's own group and the supplementary ones both count: uid 4242 with group 5151 and extra
  // group 5252 may keep a file in 5252, but not one in 5353. When owner and group both fail, one
  // problem names the two together.
  const std::vector<Case> cases = {
      {"the user's file, the user's group", User(kUser, kGroup), kUser, kGroup, ""},
      {"the user's file, one of the user's other groups", User(kUser, kGroup, {kOtherUser, kExtraGroup}), kUser,
       kExtraGroup, ""},
      {"the user's file, a group not the user's", User(kUser, kGroup, {kExtraGroup}), kUser, kOtherGroup,
       "of group 5353, not one of this user's groups: the new file cannot keep it"},
      {"another user's file, the user's group", User(kUser, kGroup), kOtherUser, kGroup,
       "owned by uid 4343: this user (uid 4242) cannot give the new file that owner"},
      {"another user's file and group", User(kUser, kGroup), kOtherUser, kOtherGroup,
       "owned by uid 4343 with group 5353: this user (uid 4242) cannot give the new file that owner or group"},
      {"root gives any owner", User(0, 0), kOtherUser, kOtherGroup, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    other_.user = c.user;
    // The base belongs to the user in each case, so any problem can only come from the text. The
    // cases share one board, and these two calls set both owners anew for each.
    Own("MSGS/MSGBASE.QVL", c.user.uid, c.user.gid);
    Own("MSGS/MSG.TXT", c.owner, c.group);
    std::vector<Found> expected;
    if (!c.reason.empty()) expected.push_back({PreflightKind::kOwnership, "MSGS/MSG.TXT", EPERM, c.reason});
    EXPECT_EQ(Find(), expected);
  }
}

TEST_F(PreflightTest, InAStickyDirectoryOnlyTheOwnersMayRenameOrRemove) {
  const std::string kSticky =
      ": this user (uid 4242) owns neither it nor the directory, so may not rename or remove it";
  const std::string kOthers = "owned by uid 4343 in a sticky directory" + kSticky;
  struct Case {
    const char* what;
    uid_t user;
    uid_t dir_owner;
    mode_t dir_mode;
    uid_t file_owner;
    // Listed here in another order than in `expected`: the base's hidden name is reported before
    // the text's and the working file last, whatever the order in which they were made.
    std::vector<std::string> stale;  // left over, of the other user
    std::vector<Found> expected;
  };
  const std::vector<Case> cases = {
      {"the old files of another user",
       kUser,
       0,
       01777,
       kOtherUser,
       {},
       {{PreflightKind::kSticky, "MSGS/MSGBASE.QVL", EPERM, kOthers},
        {PreflightKind::kSticky, "MSGS/MSG.TXT", EPERM, kOthers}}},
      {"the user owns the directory", kUser, kUser, 01777, kOtherUser, {}, {}},
      {"the user owns the old files", kUser, 0, 01777, kUser, {}, {}},
      {"not sticky", kUser, 0, 0777, kOtherUser, {}, {}},
      {"root", 0, kOtherUser, 01777, kOtherUser, {}, {}},
      {"hidden names and working files another user left",
       kUser,
       0,
       01777,
       kUser,
       {"MSGS/.MSG.TXT.old", "MSGS/.MSGBASE.QVL.new", "TMP2.TMP"},
       {{PreflightKind::kSticky, "MSGS/.MSGBASE.QVL.new", EPERM, kOthers},
        {PreflightKind::kSticky, "MSGS/.MSG.TXT.old", EPERM, kOthers},
        {PreflightKind::kSticky, "TMP2.TMP", EPERM, kOthers}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    other_.user = User(c.user, kGroup);
    // Both directories get the same owner and mode, because the pair and its hidden names are in
    // MSGS while the working files are in the working directory.
    for (const char* dir : {"MSGS", "."}) {
      Own(dir, c.dir_owner, kGroup);
      ASSERT_EQ(chmod(dir, c.dir_mode), 0);
    }
    Own("MSGS/MSGBASE.QVL", c.file_owner, kGroup);
    Own("MSGS/MSG.TXT", c.file_owner, kGroup);
    for (const std::string& path : c.stale) {
      WriteFile(path, "stale");
      Own(path, kOtherUser, kGroup);
    }
    std::vector<Found> found = Find();
    // A file of uid 4343 is also an ownership problem for uid 4242, sticky directory or not. That
    // has its own test, so it is dropped here; a problem of any other kind stays in and fails the
    // comparison.
    std::erase_if(found, [](const Found& f) { return f.kind == PreflightKind::kOwnership; });
    EXPECT_EQ(found, c.expected);
    // The board is shared by the cases, so a leftover would turn up as a sticky problem in the
    // next one.
    for (const std::string& path : c.stale) unlink(path.c_str());
  }
}

TEST_F(PreflightTest, AnOldFileThatIsNotReplaceableIsAProblem) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer. It works on relative
    // paths, so it has to run after the case has its own working directory and board.
    void (*setup)();
    std::vector<Found> expected;
  };
  // The user is root here, whom mode bits do not stop from writing. The read-only cases therefore
  // expect the missing write bit itself to be reported, not a refusal by Access.
  const std::vector<Case> cases = {
      {"a read-only MSG.TXT",
       [] { chmod("MSGS/MSG.TXT", 0444); },
       {{PreflightKind::kOldFile, "MSGS/MSG.TXT", EACCES, "read-only: no write permission bit"}}},
      {"a MSGBASE.QVL that is a directory",
       [] {
         unlink("MSGS/MSGBASE.QVL");
         mkdir("MSGS/MSGBASE.QVL", 0755);
       },
       {{PreflightKind::kOldFile, "MSGS/MSGBASE.QVL", EISDIR, "not a regular file"}}},
      // The file a link points to is the one replaced, in its own directory.
      {"a MSG.TXT linked to a read-only file elsewhere",
       [] {
         mkdir("ELSEWHERE", 0755);
         WriteFile("ELSEWHERE/TEXT", "line\r\n");
         chmod("ELSEWHERE/TEXT", 0400);
         unlink("MSGS/MSG.TXT");
         // A relative link target is resolved from the directory that holds the link, here MSGS,
         // hence the leading "..".
         symlink("../ELSEWHERE/TEXT", "MSGS/MSG.TXT");
       },
       {{PreflightKind::kOldFile, "ELSEWHERE/TEXT", EACCES, "read-only: no write permission bit"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The setups delete and replace files of the pair, so each case starts from a new directory.
    WorkingDir fresh;
    MakeBoard();
    c.setup();
    std::vector<Found> found = Find();
    // PairFile gives the link's target as the real path: compare its end.
    for (Found& f : found) {
      // A path such as /some/dir/ELSEWHERE/TEXT is cut down to ELSEWHERE/TEXT; a path without that
      // part stays as it is.
      if (size_t at = f.path.find("ELSEWHERE/"); at != std::string::npos) f.path.erase(0, at);
    }
    EXPECT_EQ(found, c.expected);
  }
}

TEST_F(PreflightTest, EveryProblemInTheOrderThePackMeetsThem) {
  other_.user = User(kUser, kGroup);
  for (const char* path : {"MSGS", "MSGS/MSGBASE.QVL"}) Own(path, kUser, kGroup);
  // The group is still the user's own, so the ownership problem names the owner alone.
  Own("MSGS/MSG.TXT", kOtherUser, kGroup);
  chmod("MSGS/MSGBASE.QVL", 0444);
  // Only the working directory becomes sticky. MSGS does not, so the other user's MSG.TXT is no
  // sticky problem there, while TMP1.TMP is one here.
  ASSERT_EQ(chmod(".", 01777), 0);
  WriteFile("TMP1.TMP", "stale");
  Own("TMP1.TMP", kOtherUser, kGroup);
  other_.refused = {{"MSGS", EACCES}, {".", EROFS}, {"MSGS/MSG.TXT", EACCES}};
  other_.devices = {{"MSGS", 1}};  // the working files are copied there
  other_.ReportFreeSpace(999);
  // The order runs by kind: directories, old files, ownership, sticky directories, free space.
  // MSG.TXT therefore appears twice, apart. Each file system needs 1000 + 500 = 1,500 bytes: the
  // working directory for the files as written, MSGS for the copies.
  const std::vector<Found> expected = {
      {PreflightKind::kDirectory, "MSGS", EACCES,
       "the message directory: this user (uid 4242) may not create, rename or remove files in it (Permission "
       "denied)"},
      {PreflightKind::kDirectory, ".", EROFS,
       "the working directory: this user (uid 4242) may not create, rename or remove files in it (Read-only file "
       "system)"},
      {PreflightKind::kOldFile, "MSGS/MSGBASE.QVL", EACCES, "read-only: no write permission bit"},
      {PreflightKind::kOldFile, "MSGS/MSG.TXT", EACCES, "this user (uid 4242) may not write it (Permission denied)"},
      {PreflightKind::kOwnership, "MSGS/MSG.TXT", EPERM,
       "owned by uid 4343: this user (uid 4242) cannot give the new file that owner"},
      {PreflightKind::kSticky, "TMP1.TMP", EPERM,
       "owned by uid 4343 in a sticky directory: this user (uid 4242) owns neither it nor the directory, so may "
       "not rename or remove it"},
      {PreflightKind::kFreeSpace, ".", ENOSPC,
       "999 bytes free on its file system, where a pack needs 1,500 for the new pair beside the old one"},
      {PreflightKind::kFreeSpace, "MSGS", ENOSPC,
       "999 bytes free on its file system, where a pack needs 1,500 for the new pair beside the old one"},
  };
  EXPECT_EQ(Find(1000, 500), expected);
}

TEST_F(PreflightTest, OneDirectoryInSeveralRolesIsNamedOnce) {
  // The pair in the working directory itself, which this user may not change.
  WriteFile("MSGBASE.QVL", std::string(151, 'r'));
  WriteFile("MSG.TXT", "line\r\n");
  other_.refused = {{".", EACCES}};
  // Find would ask about the pair in MSGS, so the input is built here from names without a
  // directory. Message and working directory are then the same ".", and one problem has to carry
  // both roles.
  PreflightInput input =
      PreflightInputFor(FindPairFile("MSGBASE.QVL"), FindPairFile("MSG.TXT"), "TMP1.TMP", "TMP2.TMP");
  EXPECT_EQ(AsFound(FindPreflightProblems(input)),
            (std::vector<Found>{{PreflightKind::kDirectory, ".", EACCES,
                                 "the message directory and the working directory: this user (uid 0) may not "
                                 "create, rename or remove files in it (Permission denied)"}}));
  // The text linked into the working directory: MSGS holds only the base.
  unlink("MSGS/MSG.TXT");
  // The link leads to the MSG.TXT written above, so the text's directory is now the working one.
  // MSGS keeps a single role, and its reason names the base instead of the message directory.
  symlink("../MSG.TXT", "MSGS/MSG.TXT");
  other_.refused = {{"MSGS", EACCES}};
  std::vector<Found> found = Find();
  // An assertion that ends the test, since found[0] below needs an element to exist.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].reason,
            "the directory of MSGBASE.QVL: this user (uid 0) may not create, rename or remove files in it "
            "(Permission denied)");
}

TEST_F(PreflightTest, FreeSpaceIsJudgedOnEachFileSystemTheNewPairGoesTo) {
  struct Case {
    const char* what;
    std::map<std::string, dev_t> devices;
    bool text_elsewhere;  // MSG.TXT a link into OTHER
    long long free;
    long long new_base, new_text;
    // A path left out of the map is expected to have room enough.
    std::map<std::string, long long> needs;  // path: bytes, where too little is free
  };
  // Room equal to the need is enough: 1500 free passes for 1000 + 500, 1499 does not. In the last
  // case 999 bytes are free everywhere: "." needs 1500 and MSGS 1000 for the base, so both are
  // reported, while the text's 500 fit in OTHER.
  const std::vector<Case> cases = {
      {"one file system, room to the byte", {}, false, 1500, 1000, 500, {}},
      {"one file system, a byte short: the working files are only renamed", {}, false, 1499, 1000, 500, {{".", 1500}}},
      {"the sizes unknown: not judged", {}, false, 0, -1, -1, {}},
      {"the message directory on another: the copies need room there too",
       {{"MSGS", 1}},
       false,
       1499,
       1000,
       500,
       {{".", 1500}, {"MSGS", 1500}}},
      {"each old file on a file system of its own",
       {{"MSGS", 1}, {"OTHER", 2}},
       true,
       999,
       1000,
       500,
       {{".", 1500}, {"MSGS", 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkingDir fresh;
    MakeBoard();
    if (c.text_elsewhere) {
      mkdir("OTHER", 0755);
      WriteFile("OTHER/MSG.TXT", "line\r\n");
      unlink("MSGS/MSG.TXT");
      symlink("../OTHER/MSG.TXT", "MSGS/MSG.TXT");
    }
    // The link's target comes back as a real path: its directory too.
    std::map<std::string, dev_t> devices = c.devices;
    // The host compares path strings, so the device given for "OTHER" has to be entered again
    // under the directory as FindPairFile spells it. Without this the text would seem to lie on
    // the real device.
    if (c.text_elsewhere) devices[FindPairFile("MSGS\\MSG.TXT").dir] = devices["OTHER"];
    other_.devices = devices;
    other_.ReportFreeSpace(c.free);
    std::map<std::string, long long> needs;
    for (const Found& f : Find(c.new_base, c.new_text)) {
      EXPECT_EQ(f.kind, PreflightKind::kFreeSpace) << f;
      EXPECT_EQ(f.error, ENOSPC);
      const std::string tail = " for the new pair beside the old one";
      const std::string head = GroupedNumber(c.free) + " bytes free on its file system, where a pack needs ";
      // Head and tail are asserted before the number is cut out from between them, since the
      // lengths used for that hold only if both match.
      ASSERT_EQ(f.reason.substr(0, head.size()), head) << f;
      ASSERT_EQ(f.reason.substr(f.reason.size() - tail.size()), tail) << f;
      std::string bytes = f.reason.substr(head.size(), f.reason.size() - head.size() - tail.size());
      // The number is written with separators, and stoll would stop at the comma: "1,500" would be
      // read as 1.
      std::erase(bytes, ',');
      needs[f.path] = std::stoll(bytes);
    }
    EXPECT_EQ(needs, c.needs);
  }
}

TEST(GroupedNumberTest, ThousandsAreSeparatedByCommas) {
  // The edges are the last number without a comma (999), the first with one (1000), a number with
  // two, and a negative one, whose sign does not count as a digit.
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {39980, "39,980"}, {1234567, "1,234,567"}, {-65536, "-65,536"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(GroupedNumber(n), text);
}

}  // namespace
