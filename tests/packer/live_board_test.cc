// The board as it lives on a host: a node posting while the pack runs, the
// board's user owning the files, links in a message directory that user can
// write, names the packer did not make. No post is lost, no file changes
// hands, and root's pack never writes where the board's user points it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "packer/pack_message_base.h"
#include "tests/support/as_nobody.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

using Board = TestBoard;

long CountLines(const std::string& text) {
  long lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  return lines;
}

long Occurrences(const std::string& text, const std::string& part) {
  long n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A node's post as a BBS writes it: its text at the end of MSG.TXT, then its
// record at the end of MSGBASE.QVL, pointing at that text.
const std::vector<std::string> kPostLines = {"a post that came in while the pack ran", "and its second line"};

void Post(const std::string& msgs) {
  const std::string text_path = msgs + "/MSG.TXT", base_path = msgs + "/MSGBASE.QVL";
  long start = CountLines(ReadFile(text_path));
  int text = open(text_path.c_str(), O_WRONLY | O_APPEND);
  int base = open(base_path.c_str(), O_WRONLY | O_APPEND);
  std::string lines = TextBytes(kPostLines);
  std::string record = MsgRecordBytes({.start_line = static_cast<uint16_t>(start), .line_count = 2, .seed = 77});
  if (text < 0 || base < 0 || write(text, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()) ||
      write(base, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    _exit(97);
  }
  close(text);
  close(base);
}

// The same post as a node writes it that makes new copies of both files and
// renames them over the pair, the text first: the files the pack holds open
// stay as they were read, only the names lead elsewhere.
void PostByRenaming(const std::string& msgs) {
  const std::string text_path = msgs + "/MSG.TXT", base_path = msgs + "/MSGBASE.QVL";
  const std::string text = ReadFile(text_path), base = ReadFile(base_path);
  const std::string record =
      MsgRecordBytes({.start_line = static_cast<uint16_t>(CountLines(text)), .line_count = 2, .seed = 77});
  WriteFile(msgs + "/MSG.NEW", text + TextBytes(kPostLines));
  WriteFile(msgs + "/MSGBASE.NEW", base + record);
  if (rename((msgs + "/MSG.NEW").c_str(), text_path.c_str()) != 0 ||
      rename((msgs + "/MSGBASE.NEW").c_str(), base_path.c_str()) != 0) {
    _exit(97);
  }
}

using PostFunction = void (*)(const std::string& msgs);

// Posts once, just before the n-th host call of the pack (from 1).
class PostingHost : public FaultHost {
 public:
  PostingHost(std::string msgs, int nth, PostFunction post = Post)
      : msgs_(std::move(msgs)), nth_(nth), post_(post) {}
  int calls() const { return calls_; }

  int Open(const std::string& p, int f, mode_t m) override { return Before(), FaultHost::Open(p, f, m); }
  long Read(int fd, void* b, size_t n) override { return Before(), FaultHost::Read(fd, b, n); }
  long ReadAt(int fd, void* b, size_t n, long long o) override { return Before(), FaultHost::ReadAt(fd, b, n, o); }
  long Write(int fd, const void* b, size_t n) override { return Before(), FaultHost::Write(fd, b, n); }
  int Sync(int fd) override { return Before(), FaultHost::Sync(fd); }
  int Close(int fd) override { return Before(), FaultHost::Close(fd); }
  int Stat(const std::string& p, FileInfo* i) override { return Before(), FaultHost::Stat(p, i); }
  int LinkStat(const std::string& p, FileInfo* i) override { return Before(), FaultHost::LinkStat(p, i); }
  int FileStat(int fd, FileInfo* i) override { return Before(), FaultHost::FileStat(fd, i); }
  int Rename(const std::string& a, const std::string& b, bool r) override { return Before(), FaultHost::Rename(a, b, r); }
  int Link(const std::string& a, const std::string& b) override { return Before(), FaultHost::Link(a, b); }
  int Unlink(const std::string& p) override { return Before(), FaultHost::Unlink(p); }
  int SyncDirectory(const std::string& p) override { return Before(), FaultHost::SyncDirectory(p); }
  [[noreturn]] void Exit(int status) override {
    WriteFile(msgs_ + "/../calls", std::to_string(calls_));
    FaultHost::Exit(status);
  }

 private:
  void Before() {
    if (++calls_ == nth_) post_(msgs_);
  }
  std::string msgs_;
  int nth_;
  PostFunction post_;
  int calls_ = 0;
};

ProgramRun PackPostingAt(const Board& board, int nth, PostFunction post = Post) {
  return RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    InstallBreakHandlers();
    PostingHost posting(board.msgs(), nth, post);
    SetHost(&posting);
    PackMessageBase(PackerOptions());
  });
}

// Posts before each host call of a pack of `base` and `text`, one pack per
// call; returns the calls before which the post was lost.
std::vector<int> PostsLost(const std::string& base, const std::string& text, PostFunction post = Post) {
  // The pair with the post, packed; and the packed pair with the post after it.
  const PackedBoard packed_with_post =
      ModelPack(base + MsgRecordBytes({.start_line = static_cast<uint16_t>(CountLines(text)), .line_count = 2, .seed = 77}),
                text + TextBytes(kPostLines));
  const PackedBoard packed = ModelPack(base, text);
  const std::string post_after_base =
      packed.base +
      MsgRecordBytes({.start_line = static_cast<uint16_t>(CountLines(packed.text)), .line_count = 2, .seed = 77});
  const std::string post_after_text = packed.text + TextBytes(kPostLines);

  Board counting(base, text);
  EXPECT_EQ(PackPostingAt(counting, 0).status, 0);
  const int calls = std::stoi(ReadFile(counting.root / "calls"));
  int restarted = 0;
  std::vector<int> lost;
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    Board board(base, text);
    ProgramRun run = PackPostingAt(board, n, post);
    EXPECT_EQ(run.status, 0) << run.out << run.console;
    restarted += run.console.find("se empieza de nuevo") != std::string::npos;
    EXPECT_EQ(Occurrences(run.console, "mensajes borrados"), 1) << "one count line, however many passes";
    bool kept = (board.Base() == packed_with_post.base && board.Text() == packed_with_post.text) ||
                (board.Base() == post_after_base && board.Text() == post_after_text);  // posted after the pack
    if (!kept) lost.push_back(n);
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), (Names{"CONFIG.QVL", "MSGS", "calls"}));
  }
  std::string where;
  for (int n : lost) where += " " + std::to_string(n);
  std::printf("posts at %d points of a pack of %zu records: %d kept (%d by packing again), %zu in the last window:%s\n",
              calls, base.size() / kBoardRecordSize, calls - static_cast<int>(lost.size()), restarted, lost.size(),
              where.c_str());
  EXPECT_GT(restarted, 0);
  return lost;
}

TEST(LiveBoardTest, APostAtAnyPointOfAPackIsKept) {
  GeneratedBoard big = SequentialBoard(6000, 5);
  for (bool small : {true, false}) {
    SCOPED_TRACE(small ? "a small board" : "6,000 messages");
    std::vector<int> lost = small ? PostsLost(SmallBoardBase(), SmallBoardText()) : PostsLost(big.base, big.text);
    // Only a post between the last look at the pair and its renames can be
    // lost: that window is a few host calls wide, never more.
    EXPECT_LE(lost.size(), 4u);
    for (size_t i = 1; i < lost.size(); ++i) EXPECT_EQ(lost[i], lost[i - 1] + 1) << "one window only";
  }
}

TEST(LiveBoardTest, APostThatRenamesNewCopiesOverThePairIsKept) {
  // The files the pack read are unchanged: only the names tell that the
  // pair is another one now, at the last look as at the first.
  std::vector<int> lost = PostsLost(SmallBoardBase(), SmallBoardText(), PostByRenaming);
  EXPECT_LE(lost.size(), 4u);
  for (size_t i = 1; i < lost.size(); ++i) EXPECT_EQ(lost[i], lost[i - 1] + 1) << "one window only";
}

TEST(LiveBoardTest, ABaseThatKeepsChangingIsNotPacked) {
  // A node posting before every pass: three passes, then the report, and the
  // old pair with every post in it.
  Board board;
  class Busy : public FaultHost {
   public:
    explicit Busy(std::string msgs) : msgs_(std::move(msgs)) {}
    // Every look at a file finds a new post.
    int FileStat(int fd, FileInfo* info) override {
      Post(msgs_);
      return FaultHost::FileStat(fd, info);
    }

   private:
    std::string msgs_;
  };
  ProgramRun run = RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    Busy busy(board.msgs());
    SetHost(&busy);
    PackMessageBase(PackerOptions());
  });
  EXPECT_EQ(run.status, 5) << run.console;
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:001B.\r\n");
  EXPECT_NE(board.Base().find(board.old_base), std::string::npos);
  EXPECT_GT(board.Base().size(), board.old_base.size());
  EXPECT_EQ(ListNames(board.msgs()), kPair);
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

TEST(LiveBoardTest, TheCountLineIsShownOnceAfterThePassThatReplacedThePair) {
  // A post as the pass keeps the old base under its backup name: the last
  // look finds it, and the pass is dropped.
  class PostingAtTheBackup : public FaultHost {
   public:
    PostingAtTheBackup(std::string msgs, int posts) : msgs_(std::move(msgs)), posts_(posts) {}
    int Link(const std::string& from, const std::string& to) override {
      const std::string name = ".MSGBASE.QVL.old";
      if (posts_ > 0 && to.size() >= name.size() && to.compare(to.size() - name.size(), name.size(), name) == 0) {
        --posts_;
        Post(msgs_);
      }
      return FaultHost::Link(from, to);
    }

   private:
    std::string msgs_;
    int posts_;
  };
  std::string header = "\x1b[H\x1b[2JQVLMSGPACK V0.5\r\n";
  for (int i = 0; i < 15; ++i) header += "\u2580";
  header += "\r\n\r\n";
  const std::string restart = "\r\n\r\nLa base cambi\u00f3 mientras se compactaba: se empieza de nuevo.\r\n";
  // The small board has 3 records, then one more with each post.
  const std::string pass3 = "Compactando...\\\b/\b-\b\\", pass4 = pass3 + "\b|", pass5 = pass4 + "\b/";
  struct Case {
    const char* what;
    int posts;
    int status;
    std::string screen;
  };
  const Case cases[] = {
      {"packed in the second pass", 1, 0, header + pass3 + restart + pass4 + "\r\n\r\n1 mensajes borrados.\r\nListo.\r\n"},
      {"given up after the third: no count line", 3, 5, header + pass3 + restart + pass4 + restart + pass5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    ProgramRun run = RunInChild([&] {
      if (chdir(board.root.path().c_str()) != 0) _exit(98);
      ResetProcessStateForTest();
      PostingAtTheBackup posting(board.msgs(), c.posts);
      SetHost(&posting);
      PackMessageBase(PackerOptions());
    });
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.console, c.screen);
  }
}

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
Owned OwnerOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

TEST(LiveBoardTest, ThePackedPairKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the board to another user";
  struct OwnerCase {
    const char* what;
    bool as_board_user;  // packed by nobody, else by root
    std::vector<std::string> args;
    mode_t base_mode, text_mode;
  };
  // Root on the board's user's board runs as that user; with --user root
  // it gives the new files their owner itself.
  for (const OwnerCase& c : {OwnerCase{"root packs the board's files with root's rights", false, {"--user", "root"},
                                       0660, 0600},
                             OwnerCase{"root packs them as the board's user", false, {}, 0660, 0600},
                             OwnerCase{"the board's user packs them", true, {}, 0660, 0640}}) {
    SCOPED_TRACE(c.what);
    Board board;
    ASSERT_EQ(chown(board.root.path().c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod(board.root.path().c_str(), 0755), 0);
    for (const char* name : {"MSGS", "MSGS/MSGBASE.QVL", "MSGS/MSG.TXT", "CONFIG.QVL"}) {
      ASSERT_EQ(chown((board.root / name).c_str(), kNobody, kNogroup), 0);
    }
    ASSERT_EQ(chmod(board.At("MSGBASE.QVL").c_str(), c.base_mode), 0);
    ASSERT_EQ(chmod(board.At("MSG.TXT").c_str(), c.text_mode), 0);
    ProgramRun run;
    if (c.as_board_user) {
      if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
      run = RunAsNobody(BuiltProgram("qvlmsgpack"), {}, board.root.path());
    } else {
      run = board.Run(c.args);
    }
    ASSERT_EQ(run.status, 0) << run.out << run.console;
    EXPECT_TRUE(board.HoldsNewPair());
    Owned base = OwnerOf(board.At("MSGBASE.QVL")), text = OwnerOf(board.At("MSG.TXT"));
    EXPECT_EQ(base.uid, kNobody);
    EXPECT_EQ(base.gid, kNogroup);
    EXPECT_EQ(base.mode, c.base_mode);
    EXPECT_EQ(text.uid, kNobody);
    EXPECT_EQ(text.gid, kNogroup);
    EXPECT_EQ(text.mode, c.text_mode);
  }
}

TEST(LiveBoardTest, WorkingFilesAreOnlyTheirMakersToRead) {
  // Looked at as they are created, before a byte of the board is in them.
  Board board;
  class Watching : public FaultHost {
   public:
    int Open(const std::string& path, int flags, mode_t mode) override {
      int fd = FaultHost::Open(path, flags, mode);
      if (fd >= 0 && path.find("TMP") != std::string::npos) {
        struct stat info;
        if (fstat(fd, &info) != 0 || (info.st_mode & 077) != 0) _exit(96);
      }
      return fd;
    }
  };
  ProgramRun run = RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    umask(022);
    Watching watching;
    SetHost(&watching);
    PackMessageBase(PackerOptions());
  });
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_TRUE(board.HoldsNewPair());
}

TEST(LiveBoardTest, AnAccessListIsKept) {
  Board board;
  // A POSIX access ACL: owner rw, user nobody r, group r, mask r, others none.
  auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
    std::string bytes(8, '\0');
    bytes[0] = static_cast<char>(tag), bytes[1] = static_cast<char>(tag >> 8);
    bytes[2] = static_cast<char>(perm);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(id >> (8 * i));
    return bytes;
  };
  std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, 0xFFFFFFFF) + entry(0x02, 4, kNobody) +
                    entry(0x04, 4, 0xFFFFFFFF) + entry(0x10, 4, 0xFFFFFFFF) + entry(0x20, 0, 0xFFFFFFFF);
  if (setxattr(board.At("MSG.TXT").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no POSIX ACLs on this file system: " << std::strerror(errno);
  }
  ASSERT_EQ(board.Pack().status, 0);
  EXPECT_TRUE(board.HoldsNewPair());
  char got[256];
  ssize_t n = getxattr(board.At("MSG.TXT").c_str(), "system.posix_acl_access", got, sizeof got);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), acl);
}

// The working files are made where a default ACL may reach them: the new
// pair still has exactly the old files' access ACL, or none, and their mode.
TEST(LiveBoardTest, TheNewPairHasTheOldFilesAccessListNeverTheWorkingDirectorysDefault) {
  for (const char* old_acl : {"", "u:nobody:r"}) {
    SCOPED_TRACE(*old_acl ? old_acl : "the old pair without an ACL");
    Board board;
    if (!SetFacl("-d -m u:daemon:rw " + board.root.path())) {
      GTEST_SKIP() << "no POSIX ACLs on the file system of " << board.root.path();
    }
    struct Old {
      std::string name, acl;
      mode_t mode;
    };
    std::vector<Old> old;
    for (const char* name : {"MSGBASE.QVL", "MSG.TXT"}) {
      ASSERT_EQ(chmod(board.At(name).c_str(), 0660), 0);
      if (*old_acl) {
        ASSERT_TRUE(SetFacl(std::string("-m ") + old_acl + " " + board.At(name)));
      }
      struct stat st;
      ASSERT_EQ(stat(board.At(name).c_str(), &st), 0);
      old.push_back({name, AccessAcl(board.At(name)), st.st_mode & 07777});
    }
    ASSERT_EQ(old[0].acl.empty(), !*old_acl);
    ASSERT_EQ(board.Pack().status, 0);
    ASSERT_TRUE(board.HoldsNewPair());
    for (const Old& file : old) {
      SCOPED_TRACE(file.name);
      struct stat st;
      ASSERT_EQ(stat(board.At(file.name).c_str(), &st), 0);
      EXPECT_EQ(AccessAcl(board.At(file.name)), file.acl);
      EXPECT_EQ(st.st_mode & 07777, file.mode);
    }
  }
}

TEST(LiveBoardTest, RootFollowsAUsersLinkOnlyWhereThatUserCouldReplaceTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make links of another user";
  struct LinkCase {
    const char* what;
    uid_t target_owner;
    uid_t target_dir_owner;
    uid_t link_owner;
    bool followed;
  };
  const LinkCase cases[] = {
      {"the board user's link to a file of root", 0, 0, kNobody, false},
      {"the board user's link to its own file in a directory of root", kNobody, 0, kNobody, false},
      {"the board user's link to its own file in its own directory", kNobody, kNobody, kNobody, true},
      {"the sysop's own link", 0, 0, 0, true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    TempDir elsewhere;
    const std::string target = elsewhere / "MSG.TXT";
    WriteFile(target, board.old_text);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(chown(target.c_str(), c.target_owner, kNogroup), 0);
    ASSERT_EQ(chown(elsewhere.path().c_str(), c.target_dir_owner, kNogroup), 0);
    ASSERT_EQ(unlink(board.At("MSG.TXT").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), board.At("MSG.TXT").c_str()), 0);
    ASSERT_EQ(lchown(board.At("MSG.TXT").c_str(), c.link_owner, kNogroup), 0);
    ProgramRun run = board.Pack();
    struct stat link_info;
    ASSERT_EQ(lstat(board.At("MSG.TXT").c_str(), &link_info), 0);
    EXPECT_TRUE(S_ISLNK(link_info.st_mode)) << "the link stays a link";
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(ReadFile(target), board.packed.text);
      EXPECT_EQ(OwnerOf(target).uid, c.target_owner);
      EXPECT_EQ(OwnerOf(target).mode, 0600u);
    } else {
      EXPECT_EQ(run.status, 5);
      EXPECT_EQ(run.out, "Runtime error 005 at 0002:001A.\r\n");
      EXPECT_EQ(ReadFile(target), board.old_text);
      EXPECT_EQ(board.Base(), board.old_base);
      EXPECT_EQ(ListNames(elsewhere.path()), Names{"MSG.TXT"});
    }
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

TEST(LiveBoardTest, ALinkSwappedInAfterTheOpenIsNeverWrittenThrough) {
  // The board's user replaces MSG.TXT by a link to a file of its choosing
  // once the packer has opened it.
  Board board;
  TempDir elsewhere;
  const std::string victim = elsewhere / "victim";
  WriteFile(victim, "root's own file\r\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  class Swapping : public FaultHost {
   public:
    Swapping(std::string live, std::string victim) : live_(std::move(live)), victim_(std::move(victim)) {}
    long ReadAt(int fd, void* buffer, size_t count, long long offset) override {
      if (!swapped_) {
        swapped_ = true;
        if (rename(live_.c_str(), (live_ + ".away").c_str()) != 0 || symlink(victim_.c_str(), live_.c_str()) != 0) {
          _exit(95);
        }
      }
      return FaultHost::ReadAt(fd, buffer, count, offset);
    }

   private:
    std::string live_, victim_;
    bool swapped_ = false;
  };
  ProgramRun run = RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    Swapping swapping(board.At("MSG.TXT"), victim);
    SetHost(&swapping);
    PackMessageBase(PackerOptions());
  });
  EXPECT_EQ(run.status, 5) << run.console;
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:001B.\r\n");
  EXPECT_EQ(ReadFile(victim), "root's own file\r\n");
  EXPECT_EQ(OwnerOf(victim).mode, 0600u);
  EXPECT_EQ(board.Base(), board.old_base);
  EXPECT_EQ(ReadFile(board.At("MSG.TXT.away")), board.old_text);
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

TEST(LiveBoardTest, TheLockCoversThePairThatLinksLeadTo) {
  // Two boards whose pair are links to one shared pair: while one packs it,
  // the other is kept off.
  Board board;
  TempDir shared;
  for (const char* name : {"MSGBASE.QVL", "MSG.TXT"}) {
    ASSERT_EQ(rename(board.At(name).c_str(), (shared / name).c_str()), 0);
    ASSERT_EQ(symlink((shared / name).c_str(), board.At(name).c_str()), 0);
  }
  int lock = open(shared.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  ProgramRun run = board.Pack();
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, "Runtime error 005 at 0002:0018.\r\n");
  EXPECT_EQ(ReadFile(shared / "MSG.TXT"), board.old_text);
  flock(lock, LOCK_UN);
  // A BBS node's shared lock on the message directory keeps it off as well.
  int node = open(board.msgs().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(node, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(board.Pack().status, 5);
  close(node);
  close(lock);
  ProgramRun free_run = board.Pack();
  EXPECT_EQ(free_run.status, 0) << free_run.out;
  EXPECT_EQ(ReadFile(shared / "MSG.TXT"), board.packed.text);
}

TEST(LiveBoardTest, ANameTheReplacementMakesThatIsTakenStopsThePackFirst) {
  struct Taken {
    const char* name;
    const char* location;
  };
  for (const Taken& taken : {Taken{".MSG.TXT.old", "001C"}, Taken{".MSGBASE.QVL.new", "001C"},
                             Taken{".MSGBASE.QVL.jnl", "001C"}}) {
    SCOPED_TRACE(taken.name);
    Board board;
    WriteFile(board.At(taken.name), "the sysop's own");
    ProgramRun run = board.Pack();
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, std::string("Runtime error 005 at 0002:") + taken.location + ".\r\n");
    EXPECT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(ReadFile(board.At(taken.name)), "the sysop's own");
    EXPECT_EQ(run.console.find("Compactando"), std::string::npos);
  }
}

TEST(LiveBoardTest, AFailedOrBrokenPackLeavesNoWorkingFiles) {
  // Ends partway through the copy: the disk full at the working files'
  // second write, or a break at the base's first read.
  class Ending : public FaultHost {
   public:
    explicit Ending(bool full) : full_(full) {}
    long Write(int fd, const void* buffer, size_t count) override {
      if (full_ && fd > 2 && ++writes_ >= 2) return -ENOSPC;
      return FaultHost::Write(fd, buffer, count);
    }
    long Read(int fd, void* buffer, size_t count) override {
      if (!full_) RaiseBreakForTest(BreakKind::kSignal);
      return FaultHost::Read(fd, buffer, count);
    }

   private:
    bool full_;
    int writes_ = 0;
  };
  // Messages enough for the working files to be written more than once.
  GeneratedBoard big = SequentialBoard(3000, 5);
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "a full disk" : "a break");
    Board board;
    WriteFile(board.At("MSGBASE.QVL"), big.base);
    WriteFile(board.At("MSG.TXT"), big.text);
    ProgramRun run = RunInChild([&] {
      if (chdir(board.root.path().c_str()) != 0) _exit(98);
      ResetProcessStateForTest();
      Ending ending(full);
      SetHost(&ending);
      PackMessageBase(PackerOptions());
    });
    EXPECT_EQ(run.status, full ? 101 : 255) << run.out << run.console;
    EXPECT_EQ(board.Base(), big.base);
    EXPECT_EQ(board.Text(), big.text);
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

}  // namespace
