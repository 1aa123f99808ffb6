// The board's rules the pack and the check share: which file of the pair
// counts as missing, with which status, and the line that says so.

#include "packer/board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(BoardTest, TheBaseIsLookedForFirstAndEachMissingFileHasItsStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // made in MSGS
    int status;
    std::string line;  // empty: none missing
  };
  const std::vector<Case> cases = {
      {"both there", {"MSGBASE.QVL", "MSG.TXT"}, 0, ""},
      {"found without regard to case", {"msgbase.qvl", "Msg.Txt"}, 0, ""},
      {"no base", {"MSG.TXT"}, 1, "NO SE ENCUENTRA MSGS\\MSGBASE.QVL!"},
      {"no text", {"MSGBASE.QVL"}, 2, "NO SE ENCUENTRA MSGS\\MSG.TXT!"},
      {"neither: the base", {}, 1, "NO SE ENCUENTRA MSGS\\MSGBASE.QVL!"},
      {"a directory is no base", {"MSGBASE.QVL/", "MSG.TXT"}, 1, "NO SE ENCUENTRA MSGS\\MSGBASE.QVL!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkingDir dir;
    ASSERT_EQ(mkdir("MSGS", 0755), 0);
    for (const std::string& file : c.files) {
      if (file.back() == '/') {
        ASSERT_EQ(mkdir(("MSGS/" + file).c_str(), 0755), 0);
      } else {
        WriteFile("MSGS/" + file, "x");
      }
    }
    const BoardNames names = BoardNamesIn("MSGS");
    EXPECT_EQ(names.base, "MSGS\\MSGBASE.QVL");
    EXPECT_EQ(names.text, "MSGS\\MSG.TXT");
    const MissingFile missing = FindMissingFile(names);
    EXPECT_EQ(missing.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(MissingFileLine(missing), c.line);
    }
  }
}

}  // namespace
