// FileExists with the archive mask, erase and rename.

#include "common/file_ops.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/dos_error.h"
#include "common/host.h"
#include "common/io_error.h"
#include "tests/support/test_support.h"

namespace {

class FileOpsTest : public ProcessStateTest {
 protected:
  // The drive mappings are in the environment and would otherwise still hold in the next test.
  void TearDown() override {
    unsetenv("QVL_DRIVE_E");
    unsetenv("QVL_DRIVE_F");
    ProcessStateTest::TearDown();
  }
};

TEST_F(FileOpsTest, FileExistsFindsOnlyWhatTheArchiveMaskFinds) {
  WriteFile(dir_ / "Plain.Txt", "p");
  WriteFile(dir_ / "README", "no extension");
  WriteFile(dir_ / "READONLY.TXT", "r");
  chmod((dir_ / "READONLY.TXT").c_str(), 0444);
  WriteFile(dir_ / ".HIDDEN", "h");
  WriteFile(dir_ / ".MUS", "h");
  mkdir((dir_ / "FOLDER").c_str(), 0755);
  mkfifo((dir_ / "PIPE").c_str(), 0644);
  // A link's target is read from the link's own directory, so both links stay inside the test
  // directory. The search follows them: the one to a file is found, the one to a folder is not.
  symlink("Plain.Txt", (dir_ / "LINK.TXT").c_str());
  symlink("FOLDER", (dir_ / "DIRLINK").c_str());
  setenv("QVL_DRIVE_E", dir_.path().c_str(), 1);
  // Drive F is mapped to a directory that does not exist, and Q is not mapped at all; a name on
  // either is simply not found.
  setenv("QVL_DRIVE_F", (dir_ / "not-there").c_str(), 1);

  struct ExistsCase {
    const char* name;
    bool exists;
  };
  // Names that begin with a dot count as hidden, while a read-only file is found. The lone star
  // succeeds through README, since FOLDER, PIPE and DIRLINK are no plain files.
  const std::vector<ExistsCase> cases = {
      {"PLAIN.TXT", true},       {"plain.txt", true},      {"READONLY.TXT", true},
      {".HIDDEN", false},        {".MUS", false},          {"FOLDER", false},
      {"PIPE", false},           {"LINK.TXT", true},       {"DIRLINK", false},
      {"", false},               {"NONE.TXT", false},      {"*.TXT", true},
      {"P?AIN.*", true},         {"*.QVL", false},         {"*", true},
      {"E:\\PLAIN.TXT", true},   {"E:PLAIN.TXT", true},    {"Q:\\PLAIN.TXT", false},
      {"F:\\PLAIN.TXT", false},  {"NODIR\\PLAIN.TXT", false}, {"FOLDER\\", false},
  };
  for (const ExistsCase& c : cases) {
    EXPECT_EQ(FileExists(c.name), c.exists) << '"' << c.name << '"';
    EXPECT_EQ(PendingIoError(), 0) << c.name;
  }
}

TEST_F(FileOpsTest, AFailingSearchIsFalseAndLeavesThePendingErrorAlone) {
  WriteFile(dir_ / "THERE.TXT", "t");
  FaultHost fault;
  SetHost(&fault);
  // Stat fails from its first call on. The pending error set next must be neither cleared nor
  // replaced by the failed search.
  fault.FailFrom(FaultHost::Call::kStat, 1, EIO);
  SetIoError(kDosAccessDenied);
  EXPECT_FALSE(FileExists("THERE.TXT"));
  EXPECT_EQ(PendingIoError(), kDosAccessDenied);
  ResetIoErrorForTest();
  // A pattern has to list the directory, so this takes the other way through the search, now with
  // no error pending beforehand.
  fault.FailFrom(FaultHost::Call::kList, 1, ENXIO);
  EXPECT_FALSE(FileExists("*.TXT"));
  EXPECT_EQ(PendingIoError(), 0);
  // The fault host is a local object, so it must be taken out before it goes out of scope.
  SetHost(Host::Real());
}

TEST_F(FileOpsTest, EraseAndRenameFollowTheDosRules) {
  WriteFile(dir_ / "Old.Txt", "old");
  WriteFile(dir_ / "TAKEN.TXT", "taken");
  WriteFile(dir_ / "LOCKED.TXT", "locked");
  chmod((dir_ / "LOCKED.TXT").c_str(), 0444);
  setenv("QVL_DRIVE_E", dir_.path().c_str(), 1);

  // The host's own rename would replace TAKEN.TXT, so the refusal has to come from a check before
  // it.
  RenameFile("OLD.TXT", "TAKEN.TXT");
  EXPECT_EQ(PendingIoError(), kDosAccessDenied) << "the new name exists";
  EXPECT_EQ(ReadFile(dir_ / "TAKEN.TXT"), "taken");
  ResetIoErrorForTest();

  // Drive E is the same directory, so the drive letters alone decide here. OLD.TXT must outlast
  // both refusals for the rename below.
  RenameFile("OLD.TXT", "E:\\NEW.TXT");
  EXPECT_EQ(PendingIoError(), kDosNotSameDevice) << "another drive";
  ResetIoErrorForTest();

  RenameFile("OLD.TXT", "NEW.TXT");
  EXPECT_EQ(PendingIoError(), 0);
  EXPECT_EQ(ReadFile(dir_ / "NEW.TXT"), "old");

  // The host lets a file be removed by the rights on its directory, so the read-only mode has to
  // be looked at separately.
  EraseFile("LOCKED.TXT");
  EXPECT_EQ(PendingIoError(), kDosAccessDenied) << "a read-only file";
  EXPECT_TRUE(PathExists(dir_ / "LOCKED.TXT"));
  ResetIoErrorForTest();

  EraseFile("MISSING.TXT");
  EXPECT_EQ(PendingIoError(), kDosFileNotFound);
  ResetIoErrorForTest();

  EraseFile("new.txt");
  EXPECT_EQ(PendingIoError(), 0);
  EXPECT_FALSE(PathExists(dir_ / "NEW.TXT"));
}

}  // namespace
