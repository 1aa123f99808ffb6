// DOS names on the host: the cut, separators, drives, case, code page 437.

#include "common/dos_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/io_error.h"
#include "common/text_file.h"
#include "tests/support/test_support.h"

namespace {

// The tree has mixed-case names, so a result shows whether it came from the disk or from the name
// as typed.
class DosNameTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    ASSERT_EQ(mkdir((dir_ / "Bbs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "Bbs/Msg").c_str(), 0755), 0);
    WriteFile(dir_ / "Bbs/Msg/MsgBase.qvl", "base");
  }
  // Drives are mapped through environment variables, which outlast a test in the same process, so
  // a mapping left set would reach the next one.
  void TearDown() override {
    unsetenv("QVL_DRIVE_C");
    unsetenv("QVL_DRIVE_D");
    ProcessStateTest::TearDown();
  }
};

TEST_F(DosNameTest, ResolvesEachComponentWithoutRegardToCase) {
  struct NameCase {
    const char* dos_name;
    std::string path;
    int error;
  };
  setenv("QVL_DRIVE_C", dir_.path().c_str(), 1);
  // A component that exists comes back as spelled on disk, BBS as Bbs. A last component that does
  // not exist keeps its typed spelling without an error, as a new file needs. An absent directory
  // on the way gives kDosPathNotFound, yet the path is still built to its end.
  const std::vector<NameCase> cases = {
      {"BBS\\MSG\\MSGBASE.QVL", "Bbs/Msg/MsgBase.qvl", 0},
      {"bbs/msg/msgbase.qvl", "Bbs/Msg/MsgBase.qvl", 0},
      {"Bbs\\Msg\\MsgBase.qvl", "Bbs/Msg/MsgBase.qvl", 0},
      {"BBS\\MSG\\NEW.TXT", "Bbs/Msg/NEW.TXT", 0},
      {"C:\\BBS\\MSG\\MSGBASE.QVL", dir_.path() + "/Bbs/Msg/MsgBase.qvl", 0},
      {"c:BBS\\MSG", dir_.path() + "/Bbs/Msg", 0},
      {"BBS\\NOWHERE\\X.TXT", "Bbs/NOWHERE/X.TXT", kDosPathNotFound},
      {"D:\\X.TXT", "", kDosInvalidDrive},
  };
  for (const NameCase& c : cases) {
    HostPath resolved = ResolveDosName(c.dos_name);
    EXPECT_EQ(resolved.error, c.error) << c.dos_name;
    if (c.error != kDosInvalidDrive) {
      EXPECT_EQ(resolved.path, c.path) << c.dos_name;
    }
  }
}

// While SharedListings live, a directory is listed once for the names looked
// for in it: a name made in it since is found by its exact spelling only,
// until the last of them ends; a listing that failed is not kept.
TEST_F(DosNameTest, SharedListingsListADirectoryOnce) {
  FaultHost counting;
  SetHost(&counting);
  {
    SharedListings outer;
    EXPECT_EQ(ResolveDosName("BBS\\MSG\\TMP1.TMP").path, "Bbs/Msg/TMP1.TMP");
    // Taken after the first lookup has listed the directories; the lookups up to the end of this
    // block must add nothing to it.
    const int lists = counting.Count(HostCall::kList);
    WriteFile(dir_ / "Bbs/Msg/tmp2.tmp", "");
    WriteFile(dir_ / "Bbs/Msg/TMP3.TMP", "");
    {
      // The inner object uses the outer one's listing, which has no tmp2.tmp, so the name stays as
      // typed. Its end must not drop that listing, or the next lookup would list again.
      SharedListings inner;
      EXPECT_EQ(ResolveDosName("bbs\\msg\\TMP2.TMP").path, "Bbs/Msg/TMP2.TMP") << "the listing made before it";
    }
    EXPECT_EQ(ResolveDosName("BBS\\MSG\\TMP3.TMP").path, "Bbs/Msg/TMP3.TMP");
    EXPECT_EQ(ResolveDosName("BBS\\MSG\\MSGBASE.QVL").path, "Bbs/Msg/MsgBase.qvl");
    EXPECT_EQ(counting.Count(HostCall::kList), lists);
  }
  EXPECT_EQ(ResolveDosName("BBS\\MSG\\TMP2.TMP").path, "Bbs/Msg/tmp2.tmp");
  {
    SharedListings failing;
    // Calls are numbered from the start, so the count plus one is the next listing. Bbs and Msg
    // are spelled as on disk, which leaves the listing for TMP2.TMP as the one to fail.
    counting.FailCall(HostCall::kList, counting.Count(HostCall::kList) + 1, EACCES);
    EXPECT_EQ(ResolveDosName("Bbs\\Msg\\TMP2.TMP").path, "Bbs/Msg/TMP2.TMP");
    EXPECT_EQ(ResolveDosName("Bbs\\Msg\\TMP2.TMP").path, "Bbs/Msg/tmp2.tmp");
  }
  SetHost(Host::Real());  // not left installed past its scope
}

TEST_F(DosNameTest, ALeadingBackslashIsTheRoot) {
  EXPECT_EQ(ResolveDosName("\\").path, "/");
  HostPath resolved = ResolveDosName("\\TMP");
  // The full path is not checked, because a host with a /tmp may give that spelling instead of
  // TMP.
  EXPECT_EQ(resolved.dir, "/");
  EXPECT_EQ(resolved.error, 0);
}

TEST_F(DosNameTest, ANinetyCharacterNameOpensTheFileOfItsFirst79) {
  // The file on disk has 79 characters, so the open succeeds only if the last 11 of the 90 are
  // dropped.
  const std::string name(90, 'N');
  WriteFile(dir_ / std::string(79, 'N'), "cut\r\n");
  TextFile file;
  OpenTextRead(file, name);
  ASSERT_EQ(PendingIoError(), 0);
  BoundedString line;
  ReadLine(file, line);
  EXPECT_EQ(line.view(), "cut");
  CloseText(file);
}

TEST_F(DosNameTest, CodePage437BytesBecomeUtf8) {
  // 0x82 is e acute, 0x9A is U with diaeresis.
  TextFile file;
  OpenTextWrite(file, "R\x82SUM\x9A.TXT");
  WriteLine(file, "x");
  CloseText(file);
  EXPECT_TRUE(PathExists(dir_ / "R\xC3\xA9SUM\xC3\x9C.TXT"));
}

TEST(DosPatternTest, MatchesAsADirectorySearch) {
  struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star without a dot matches README but not CONFIG.QVL, while *.* matches both kinds. A
  // question mark before the dot may stand for no character, so MSG?.TXT takes MSG.TXT, but not
  // for two, so MSG12.TXT fails.
  const std::vector<PatternCase> cases = {
      {"MSGBASE.QVL", "msgbase.qvl", true},
      {"*.QVL", "CONFIG.QVL", true},
      {"*.QVL", "CONFIG.TXT", false},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "CONFIG.QVL", false},
      {"MSG?.TXT", "MSG1.TXT", true},
      {"MSG?.TXT", "MSG.TXT", true},
      {"MSG?.TXT", "MSG12.TXT", false},
      {"TMP*.TMP", "TMP2.TMP", true},
      {"?.MUS", "AB.MUS", false},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
