// A stop between the two renames of a replacement leaves the new base beside
// the old text; the kernel drops the lock with the run, and a node that
// takes its shared lock at once posts into that split pair: a record
// appended to the new base, numbered and placed as the node saw the board,
// its lines appended to the old text. The next run's recovery keeps the post
// whole, its record pointing at its own lines, and every other message as
// the pack made it; so does --recover, and so does a recovery the power cuts
// off at any step.

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/io_error.h"
#include "packer/pair_names.h"
#include "packer/recovery.h"
#include "packer/replace_journal.h"
#include "tests/support/board_fixture.h"
#include "tests/support/power_loss_host.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

const std::string kPostLines = "a post into the split pair\r\nits second line\r\n";
const std::string kCompleted = "Reemplazo interrumpido: se complet\u00f3 la base nueva.\r\n";

long Lines(const std::string& text) { return static_cast<long>(std::count(text.begin(), text.end(), '\r')); }

std::string Path(const std::string& msgs, const char* name) { return msgs + "/" + name; }

// Appends as a node does: to the file under its name, in place.
void AppendFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

JournalMember Member(const std::string& msgs, const char* live, const char* staged, const char* backup,
                     const std::string& new_file) {
  JournalMember m{Path(msgs, live), Path(msgs, staged), Path(msgs, backup), {}, {}};
  struct stat old_file, made;
  EXPECT_EQ(stat(Path(msgs, backup).c_str(), &old_file), 0);
  EXPECT_EQ(stat(new_file.c_str(), &made), 0);
  m.old_device = old_file.st_dev;
  m.old_inode = old_file.st_ino;
  m.old_owner = old_file.st_uid;
  m.old_size = old_file.st_size;
  m.new_device = made.st_dev;
  m.new_inode = made.st_ino;
  m.new_size = made.st_size;
  m.new_owner = made.st_uid;
  return m;
}

// What a stop between the two renames leaves in `msgs`, which holds the old
// pair: both old files under their backup names too, the new base under its
// live name, the new text staged, and the record. With `text_first`, what a
// loss that kept only the second rename leaves: the new text beside the old
// base, the new base staged.
void SplitPair(const std::string& msgs, const PackedBoard& packed, bool text_first = false) {
  ASSERT_EQ(link(Path(msgs, "MSGBASE.QVL").c_str(), Path(msgs, ".MSGBASE.QVL.old").c_str()), 0);
  ASSERT_EQ(link(Path(msgs, "MSG.TXT").c_str(), Path(msgs, ".MSG.TXT.old").c_str()), 0);
  WriteFile(Path(msgs, ".MSGBASE.QVL.new"), packed.base);
  WriteFile(Path(msgs, ".MSG.TXT.new"), packed.text);
  Journal journal{Member(msgs, "MSGBASE.QVL", ".MSGBASE.QVL.new", ".MSGBASE.QVL.old", Path(msgs, ".MSGBASE.QVL.new")),
                  Member(msgs, "MSG.TXT", ".MSG.TXT.new", ".MSG.TXT.old", Path(msgs, ".MSG.TXT.new"))};
  ASSERT_EQ(WriteJournal(Path(msgs, ".MSGBASE.QVL.jnl"), journal), 0);
  if (text_first) {
    ASSERT_EQ(rename(Path(msgs, ".MSG.TXT.new").c_str(), Path(msgs, "MSG.TXT").c_str()), 0);
  } else {
    ASSERT_EQ(rename(Path(msgs, ".MSGBASE.QVL.new").c_str(), Path(msgs, "MSGBASE.QVL").c_str()), 0);
  }
}

// The record a node appends for its post, placed after the lines it finds.
BoardMessage Post(long start_line, int32_t number) {
  BoardMessage post;
  post.start_line = static_cast<uint16_t>(start_line);
  post.line_count = 2;
  post.number = number;
  post.seed = 77;
  return post;
}

// A node posting as the integrators' protocol says: under the shared lock
// on the message directory, its lines appended to MSG.TXT, its record to
// MSGBASE.QVL, numbered after the records it finds.
void PostAsANode(const std::string& msgs) {
  int dir = open(msgs.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(flock(dir, LOCK_SH | LOCK_NB), 0) << "no packer holds the board after a stop";
  const std::string text = ReadFile(Path(msgs, "MSG.TXT"));
  const std::string base = ReadFile(Path(msgs, "MSGBASE.QVL"));
  AppendFile(Path(msgs, "MSG.TXT"), kPostLines);
  AppendFile(Path(msgs, "MSGBASE.QVL"),
             MsgRecordBytes(Post(Lines(text), static_cast<int32_t>(base.size() / kBoardRecordSize) + 1)));
  close(dir);
}

// The pair a recovery leaves: the new pair with the post at its end, the
// post's record moved onto its lines there, its number as the node gave it.
PackedBoard WithThePost(const PackedBoard& packed) {
  const auto number = static_cast<int32_t>(packed.base.size() / kBoardRecordSize) + 1;
  return {packed.base + MsgRecordBytes(Post(Lines(packed.text), number)), packed.text + kPostLines};
}

TEST(SplitPostsTest, APostIntoASplitPairKeepsItsRecordAndItsLines) {
  TestBoard board;
  SplitPair(board.msgs(), board.packed);
  PostAsANode(board.msgs());
  const PackedBoard posted = WithThePost(board.packed);

  ProgramRun recovered = board.Run({"--recover"});
  EXPECT_EQ(recovered.status, 0) << recovered.out;
  EXPECT_NE(recovered.console.find(kCompleted), std::string::npos) << recovered.console;
  EXPECT_TRUE(board.Holds(posted.base, posted.text));
  EXPECT_EQ(ListNames(board.msgs()), kPair);
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir) << "--recover packs nothing";

  // The next pack keeps the post as the last message, with its own lines.
  ProgramRun packed = board.Pack();
  EXPECT_EQ(packed.status, 0) << packed.out;
  const PackedBoard again = ModelPack(posted.base, posted.text);
  EXPECT_TRUE(board.Holds(again.base, again.text));
  EXPECT_EQ(board.Text().substr(board.Text().size() - kPostLines.size()), kPostLines);
}

TEST(SplitPostsTest, ThePackAfterAStopCarriesThePostOverToo) {
  TestBoard board;
  SplitPair(board.msgs(), board.packed);
  PostAsANode(board.msgs());
  const PackedBoard posted = WithThePost(board.packed);
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.console.find(kCompleted), std::string::npos) << run.console;
  const PackedBoard expected = ModelPack(posted.base, posted.text);
  EXPECT_TRUE(board.Holds(expected.base, expected.text));
  EXPECT_EQ(ListNames(board.msgs()), kPair);
}

TEST(SplitPostsTest, RecoverPutsOnlyAnInterruptedReplacementRight) {
  {
    SCOPED_TRACE("a whole board: nothing to do");
    TestBoard board;
    ProgramRun run = board.Run({"--recover"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.console.find("Reemplazo"), std::string::npos) << run.console;
    EXPECT_TRUE(board.HoldsOldPair()) << "nothing packed";
    EXPECT_EQ(ListNames(board.msgs()), kPair);
  }
  {
    SCOPED_TRACE("a split board, no post");
    TestBoard board;
    SplitPair(board.msgs(), board.packed);
    ProgramRun run = board.Run({"--recover"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.console.find(kCompleted), std::string::npos) << run.console;
    EXPECT_TRUE(board.HoldsNewPair());
    EXPECT_EQ(ListNames(board.msgs()), kPair);
  }
  {
    SCOPED_TRACE("a record the files beside it do not match: refused");
    TestBoard board;
    SplitPair(board.msgs(), board.packed);
    board.Put(".MSG.TXT.new", "other\r\n");
    const Names before = ListNames(board.msgs());
    ProgramRun run = board.Run({"--recover"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0019.\r\n");
    EXPECT_EQ(ListNames(board.msgs()), before) << "nothing changed";
    EXPECT_EQ(board.Base(), board.packed.base);
  }
}

// What a node added that cannot be placed for sure is never dropped: the
// recovery changes nothing and says why.
TEST(SplitPostsTest, WhatCannotBeCarriedOverSoundlyIsRefused) {
  struct Case {
    const char* what;
    void (*spoil)(const std::string& msgs);
    const char* reason;
    const char* old_text_end = "";  // what the old text ends with before the stop
    bool text_first = false;        // the new text beside the old base
  };
  const Case cases[] = {
      {"a record cut off", [](const std::string& msgs) { AppendFile(Path(msgs, "MSGBASE.QVL"), "half a record"); },
       "cut off"},
      {"a record pointing at lines the old text had",
       [](const std::string& msgs) { AppendFile(Path(msgs, "MSGBASE.QVL"), MsgRecordBytes(Post(0, 9))); },
       "points at lines the old text held"},
      {"lines after an old text's last line without its line end",
       [](const std::string& msgs) {
         AppendFile(Path(msgs, "MSG.TXT"), "posted\r\n");
         AppendFile(Path(msgs, "MSGBASE.QVL"), MsgRecordBytes(Post(99, 9)));
       },
       "without its line end", "no line end"},
      {"lines after a Ctrl-Z",
       [](const std::string& msgs) { AppendFile(Path(msgs, "MSG.TXT"), "posted\r\n"); }, "after a Ctrl-Z",
       "\x1a\r\n"},
      {"a post beside the new text, which putting the old pair back would drop", PostAsANode,
       "putting the old pair back would lose them", "", true},
      {"a post into the old base only, beside the new text",
       [](const std::string& msgs) { AppendFile(Path(msgs, "MSGBASE.QVL"), MsgRecordBytes(Post(0, 0))); },
       "putting the old pair back would lose them", "", true},
      {"a post beside the new text whose old text is removed, which completing the new pair would drop",
       [](const std::string& msgs) {
         ASSERT_EQ(unlink(Path(msgs, ".MSG.TXT.old").c_str()), 0);
         PostAsANode(msgs);
       },
       "completing the new pair would lose them", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    board.Put("MSG.TXT", board.old_text + c.old_text_end);
    SplitPair(board.msgs(), board.packed, c.text_first);
    c.spoil(board.msgs());
    const std::string base = board.Base(), text = board.Text();
    const Names before = ListNames(board.msgs());
    ProgramRun run = board.Run({"--recover"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0019.\r\n");
    EXPECT_NE(run.console.find(c.reason), std::string::npos) << run.console;
    EXPECT_TRUE(board.Holds(base, text)) << "nothing changed";
    EXPECT_EQ(ListNames(board.msgs()), before);
  }
}

class SplitPostsPowerLossTest : public ProcessStateTest {
 protected:
  std::string msgs() const { return dir_ / "MSGS"; }

  // The old pair, split by a stop, then posted into.
  void PostedSplit() {
    for (const std::string& dir : {keep_.path(), msgs()}) {
      for (const std::string& name : ListNames(dir)) unlink((dir + "/" + name).c_str());
    }
    LayBoard(dir_.path(), old_base_, old_text_);
    SplitPair(msgs(), packed_);
    PostAsANode(msgs());
  }

  bool Recover() {
    ResetIoErrorForTest();
    PairFile base = FindPairFile("MSGS\\MSGBASE.QVL");
    PairFile text = FindPairFile("MSGS\\MSG.TXT");
    Host* disk = &host();
    KeptLinksHidden restored(disk, keep_.path());
    SetHost(&restored);
    RecoveryResult result;
    bool ok = RecoverInterruptedReplacement(base, text, &result).ok();
    SetHost(disk);
    return ok;
  }

  TempDir keep_;
  const std::string old_base_ = SmallBoardBase();
  const std::string old_text_ = SmallBoardText();
  const PackedBoard packed_ = ModelPack(old_base_, old_text_);
};

// And a node that posts again between the loss and the next recovery, into
// whatever pair the loss left, keeps its post too: placed by the old text
// before the new text takes its name, by the new text after.
TEST_F(SplitPostsPowerLossTest, ALossAtAnyStepOfTheCarryOverLeavesThePostForTheNextRecovery) {
  const PackedBoard once = WithThePost(packed_);
  const PackedBoard twice = WithThePost(once);
  PostedSplit();
  PowerLossHost counting(keep_.path());
  SetHost(&counting);
  ASSERT_TRUE(Recover());
  SetHost(&host_);
  const int steps = counting.steps();
  for (bool post_again : {false, true}) {
    SCOPED_TRACE(post_again ? "a second post after the loss" : "no post after the loss");
    const PackedBoard& posted = post_again ? twice : once;
    int disks = 0;
    for (int step = 0; step < steps && !HasFailure(); ++step) {
      PostedSplit();
      PowerLossHost disk(keep_.path());
      disk.RunUntilLoss(step, host_, [&] { (void)Recover(); });  // cut off by the loss
      const DiskImage& image = disk.image();
      for (const LossOutcome& outcome : image.Outcomes()) {
        const std::string what = image.Describe(outcome);
        ++disks;
        ASSERT_TRUE(image.Restore(outcome));
        if (post_again) PostAsANode(msgs());
        EXPECT_TRUE(Recover()) << what;
        EXPECT_EQ(ReadFile(msgs() + "/MSGBASE.QVL"), posted.base) << what;
        EXPECT_EQ(ReadFile(msgs() + "/MSG.TXT"), posted.text) << what;
        EXPECT_EQ(ListNames(msgs()), kPair) << what;
        if (HasFailure()) return;
      }
    }
    std::printf("%d losses during the carry-over, %d disks recovered\n", steps, disks);
  }
}

}  // namespace
