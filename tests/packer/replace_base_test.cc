// The replacement of the message base pair: whatever single host call fails,
// the message directory ends with the complete old pair or the complete new
// one, and the next plain run packs; links that cannot be made fall back;
// breaks wait for the replacement.

#include "packer/replace_base.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/console.h"
#include "common/io_error.h"
#include "common/process.h"
#include "packer/options.h"
#include "packer/pack_message_base.h"
#include "tests/packer/pass_here.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/copy_loop_host.h"
#include "tests/support/test_support.h"

namespace {

using Call = FaultHost::Call;

using Board = TestBoard;

// A run that packed the board and left no other name behind.
void ExpectPackedAndTidy(const Board& board, const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(board.HoldsNewPair());
  EXPECT_EQ(ListNames(board.msgs()), kPair);
  EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
}

// Runs the whole pack in a child process through `fault`, in the board's
// working directory.
ProgramRun PackInChild(const Board& board, FaultHost& fault, bool break_handlers = true,
                       const PackerOptions& options = {}) {
  return RunInChild([&] {
    if (chdir(board.root.path().c_str()) != 0) _exit(98);
    ResetProcessStateForTest();
    if (break_handlers) InstallBreakHandlers();
    SetHost(&fault);
    PackMessageBase(options);
  });
}

// Notes how many calls of each kind a run made, as it ends.
class CountingHost : public FaultHost {
 public:
  explicit CountingHost(std::string record) : record_(std::move(record)) {}
  [[noreturn]] void Exit(int status) override {
    std::string counts;
    for (Call call : kHostCalls) counts += std::to_string(Count(call)) + " ";
    WriteFile(record_, counts);
    FaultHost::Exit(status);
  }

 private:
  std::string record_;
};

// A fault that every run of a sweep has besides the one being swept.
using Preset = std::function<void(FaultHost&)>;

std::map<Call, int> CountCalls(const Preset& preset) {
  Board board;
  CountingHost counting(board.root / "counts");
  preset(counting);
  ProgramRun run = PackInChild(board, counting);
  EXPECT_EQ(run.status, 0) << run.out;
  std::map<Call, int> counts;
  std::istringstream in(ReadFile(board.root / "counts"));
  for (Call call : kHostCalls) in >> counts[call];
  return counts;
}

// The location of a fatal report, "SSSS:OOOO", or "" when there is none.
std::string ReportLocation(const std::string& out) {
  size_t at = out.find(" at ");
  return out.rfind("Runtime error ", 0) == 0 && at != std::string::npos ? out.substr(at + 4, 9) : "";
}

// A plain run after whatever the one before left: it must end with the
// packed pair and nothing else in either directory.
void ExpectNextRunPacks(const Board& board) {
  FaultHost plain;
  ProgramRun run = PackInChild(board, plain);
  ExpectPackedAndTidy(board, run);
}

// Fails each call that a good run makes, one run per call, and checks that
// every run leaves one complete pair and that the next plain run packs.
// Returns the report locations seen.
std::set<std::string> SweepFailures(const Preset& preset, Call preset_call, int error = EIO) {
  const std::map<Call, int> counts = CountCalls(preset);
  std::set<std::string> locations;
  for (Call call : kHostCalls) {
    if (call == preset_call) continue;  // one failure per kind of call
    for (int n = 1; n <= counts.at(call); ++n) {
      SCOPED_TRACE(testing::Message() << "call kind " << static_cast<int>(call) << ", number " << n);
      Board board;
      FaultHost fault;
      preset(fault);
      fault.FailCall(call, n, error);
      ProgramRun run = PackInChild(board, fault);
      std::string location = ReportLocation(run.out);
      locations.insert(location);
      if (run.status > 2) {
        EXPECT_NE(location, "") << run.out;
      }
      if (run.status == 0) {
        EXPECT_TRUE(board.HoldsNewPair());
        EXPECT_EQ(ListNames(board.msgs()), kPair);
        EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
      } else if (board.HoldsNewPair()) {
        // Only the steps after both renames may fail with the new pair there:
        // the directory sync, removing the backups, working files or the
        // record, closing the old files, the count line, "Listo.".
        EXPECT_TRUE(location == "0002:0106" || location == "0002:0107" || location == "0002:0108" ||
                    location == "0002:010B" || location == "0002:0013" || location == "0002:0014" ||
                    location == "0002:0010" || location == "0002:0017")
            << run.out;
      } else {
        EXPECT_TRUE(board.HoldsOldPair()) << "status " << run.status << ", " << run.out;
        EXPECT_EQ(ListNames(board.msgs()), kPair) << "nothing staged is left behind";
      }
      ExpectNextRunPacks(board);
    }
  }
  return locations;
}

TEST(ReplaceBaseTest, AnyFailingCallLeavesOneCompletePairAndTheNextRunPacks) {
  std::set<std::string> locations = SweepFailures([](FaultHost&) {}, Call::kTruncate);
  // Every step of the replacement was made to fail at least once (resolving
  // the names cannot fail once the files have been opened by the same names;
  // the working files are moved, not removed, on one file system).
  for (const char* step : {"0002:0018", "0002:0102", "0002:0103", "0002:0104", "0002:0105",
                           "0002:0106", "0002:0107"}) {
    EXPECT_EQ(locations.count(step), 1u) << step;
  }
}

TEST(ReplaceBaseTest, AnyFailingCallAfterAFallbackLeavesOneCompletePair) {
  struct FallbackCase {
    const char* what;
    Preset preset;
    Call preset_call;
    const char* location;  // a step that fails only in this fallback
  };
  const FallbackCase cases[] = {
      {"the new base copied across file systems",
       [](FaultHost& fault) { fault.FailCall(Call::kRename, 1, EXDEV); }, Call::kRename, "0002:0108"},
      {"the old base kept by a rename where one link cannot be made",
       [](FaultHost& fault) { fault.FailCall(Call::kLink, 1, EPERM); }, Call::kLink, "0002:0104"},
      {"a file system without hard links or renames that refuse to replace",
       [](FaultHost& fault) { fault.RefuseLinks(); }, Call::kLink, "0002:0104"},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> locations = SweepFailures(c.preset, c.preset_call);
    EXPECT_EQ(locations.count(c.location), 1u);
  }
}

TEST(ReplaceBaseTest, EachKindOfHostErrorOnAnyCallIsSurvived) {
  // EIO is swept above; these are the other errors a board's drive gives.
  for (int error : {ENOSPC, EACCES, EXDEV, EINTR}) {
    SCOPED_TRACE(error);
    SweepFailures([](FaultHost&) {}, Call::kTruncate, error);
  }
}

TEST(ReplaceBaseTest, AFailingReplaceReportsItsOwnCode) {
  Board board;
  FaultHost fault;
  // Renames 1 and 2 stage the new files; 4 puts the text over MSG.TXT.
  fault.FailCall(Call::kRename, 4, EACCES);
  const PassHere run = PackHere(board, fault);
  EXPECT_EQ(run.pass.outcome, ReplaceOutcome::kFailed);
  EXPECT_EQ(run.packed.code, 5);
  EXPECT_EQ(run.packed.location, 0x00020105u);
  EXPECT_TRUE(board.HoldsOldPair());
  EXPECT_EQ(ListNames(board.msgs()), kPair);
  ExpectNextRunPacks(board);
}

TEST(ReplaceBaseTest, LinksThatCannotBeMadeFallBack) {
  struct FallbackCase {
    Call call;
    int nth;
    int error;
  };
  // Renames 1 and 2 stage the new files (EXDEV: a working directory on
  // another file system); links 1 and 2 keep the old ones (EPERM and
  // EOPNOTSUPP: a file system without hard links).
  for (const FallbackCase& c : {FallbackCase{Call::kRename, 1, EXDEV}, FallbackCase{Call::kRename, 2, EXDEV},
                                FallbackCase{Call::kLink, 1, EPERM}, FallbackCase{Call::kLink, 2, EPERM},
                                FallbackCase{Call::kLink, 1, EOPNOTSUPP}}) {
    SCOPED_TRACE(testing::Message() << "errno " << c.error << " on call " << c.nth);
    Board board;
    FaultHost fault;
    fault.FailCall(c.call, c.nth, c.error);
    ProgramRun run = PackInChild(board, fault);
    ExpectPackedAndTidy(board, run);
  }
}

TEST(ReplaceBaseTest, AFileSystemWithoutLinksPacksAgainAndAgain) {
  Board board;
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    FaultHost fault;
    fault.RefuseLinks();
    ProgramRun run = PackInChild(board, fault);
    ExpectPackedAndTidy(board, run);
  }
}

TEST(ReplaceBaseTest, AWorkingDirectoryOnAnotherFileSystemIsCopiedAcross) {
  // The message directory on the tests' temporary file system, the working
  // directory in shared memory when that is another one.
  const char* shm = "/dev/shm";
  struct stat shm_info, tmp_info;
  TempDir msg_root;
  if (stat(shm, &shm_info) != 0 || stat(msg_root.path().c_str(), &tmp_info) != 0 ||
      shm_info.st_dev == tmp_info.st_dev) {
    GTEST_SKIP() << "no second file system to work on";
  }
  char pattern[] = "/dev/shm/qvl-work-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string work = pattern;
  struct RemoveAtEnd {
    ~RemoveAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } remove_work{work};
  Board board;  // only for its files and model
  WriteFile(work + "/CONFIG.QVL", ConfigBytes("M:\\"));
  WriteFile(msg_root / "MSGBASE.QVL", board.old_base);
  WriteFile(msg_root / "MSG.TXT", board.old_text);
  ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), {}, work, {"QVL_DRIVE_M=" + msg_root.path()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFile(msg_root / "MSGBASE.QVL"), board.packed.base);
  EXPECT_EQ(ReadFile(msg_root / "MSG.TXT"), board.packed.text);
  EXPECT_EQ(ListNames(msg_root.path()), kPair);
  EXPECT_EQ(ListNames(work), Names{"CONFIG.QVL"});
}

TEST(ReplaceBaseTest, ASymbolicLinkToTheBaseStaysALink) {
  // The sysop keeps the pair elsewhere and links it into MSGS.
  Board board;
  TempDir elsewhere;
  WriteFile(elsewhere / "base.dat", board.old_base);
  WriteFile(elsewhere / "text.dat", board.old_text);
  unlink((board.msgs() + "/MSGBASE.QVL").c_str());
  unlink((board.msgs() + "/MSG.TXT").c_str());
  ASSERT_EQ(symlink((elsewhere / "base.dat").c_str(), (board.msgs() + "/MSGBASE.QVL").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere / "text.dat").c_str(), (board.msgs() + "/MSG.TXT").c_str()), 0);
  FaultHost plain;
  ProgramRun run = PackInChild(board, plain);
  EXPECT_EQ(run.status, 0) << run.out;
  struct stat info;
  ASSERT_EQ(lstat((board.msgs() + "/MSGBASE.QVL").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(board.HoldsNewPair());
  EXPECT_EQ(ListNames(elsewhere.path()), (Names{"base.dat", "text.dat"}));
}

// Where a signal comes during the replacement.
enum class SignalMoment {
  kAtTheFirstRename,   // before the new base is renamed over the old one
  kAfterTheRenames,    // both renamed, not yet durable: at the directory sync
  kAtTheRecord,        // durable, tidied up: as the replacement's record goes
};

// Raises `signal_number` at `moment` of the replacement; with `stuck`, the
// console is a pipe that nobody reads from then on.
class SignalDuringReplace : public FaultHost {
 public:
  SignalDuringReplace(int signal_number, SignalMoment moment, bool stuck = false)
      : signal_(signal_number), moment_(moment), stuck_(stuck) {}
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    if (replace && ++replacing_renames_ == 1) RaiseAt(SignalMoment::kAtTheFirstRename);
    return FaultHost::Rename(from, to, replace);
  }
  int SyncDirectory(const std::string& path) override {
    // The backups' moves to their .BAK names are replacing renames too.
    if (replacing_renames_ >= 2) RaiseAt(SignalMoment::kAfterTheRenames);
    return FaultHost::SyncDirectory(path);
  }
  int Unlink(const std::string& path) override {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jnl") == 0) RaiseAt(SignalMoment::kAtTheRecord);
    return FaultHost::Unlink(path);
  }

 private:
  void RaiseAt(SignalMoment moment) {
    if (moment != moment_ || raised_) return;
    raised_ = true;
    if (stuck_) {
      alarm(10);  // a run that waited on the console for ever fails the test
      int ends[2];
      FullPipe(ends);
      dup2(ends[1], 2);
    }
    kill(getpid(), signal_);
  }
  int signal_;
  SignalMoment moment_;
  bool stuck_;
  int replacing_renames_ = 0;
  bool raised_ = false;
};

// Once the replacement has begun, a signal waits for it, and a replacement
// that went through is the run's success: the screen, "Listo." and the log
// line of a pack that succeeded, and status 0. A console that no longer
// takes text then gives way to the signal, and the run still ends as it
// succeeded. Without the program's handlers the signal ends the process as
// soon as it is let through, the new pair complete.
TEST(ReplaceBaseTest, ASignalDuringTheReplacementLeavesTheRunItsSuccess) {
  const std::string log = "ACTIVITY.LOG";
  const std::string end =
      "1 mensajes borrados.\r\nLa base anterior qued\u00f3 en MSGBASE.BAK y MSG.BAK.\r\nListo.\r\n";
  enum class Run { kPlain, kStuckConsole, kNoHandlers };
  for (SignalMoment moment :
       {SignalMoment::kAtTheFirstRename, SignalMoment::kAfterTheRenames, SignalMoment::kAtTheRecord}) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
      for (Run kind : {Run::kPlain, Run::kStuckConsole, Run::kNoHandlers}) {
        if (kind == Run::kStuckConsole && signal_number != SIGTERM) continue;  // each waits a second
        SCOPED_TRACE(testing::Message() << "moment " << static_cast<int>(moment) << ", signal " << signal_number
                                        << ", run " << static_cast<int>(kind));
        Board board;
        board.NameLog(log);
        PackerOptions options;
        options.backup = true;
        options.log = true;
        SignalDuringReplace fault(signal_number, moment, kind == Run::kStuckConsole);
        ProgramRun run = PackInChild(board, fault, kind != Run::kNoHandlers, options);
        EXPECT_TRUE(board.HoldsNewPair());
        EXPECT_EQ(ListNames(board.msgs()),
                  (Names{".MSGBASE.QVL.undo", "MSG.BAK", "MSG.TXT", "MSGBASE.BAK", "MSGBASE.QVL"}));
        if (kind == Run::kNoHandlers) {
          EXPECT_EQ(run.status, 128 + signal_number);
          continue;
        }
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "");
        if (kind == Run::kPlain) {
          EXPECT_TRUE(run.console.size() > end.size() && run.console.substr(run.console.size() - end.size()) == end)
              << run.console;
        }
        const std::string logged = PathExists(board.root / log) ? ReadFile(board.root / log) : "";
        EXPECT_NE(logged.find("QVLMSGPACK packed: 1 deleted, 2 kept, "), std::string::npos) << logged;
      }
    }
  }
}

// Before the replacement a break still ends the run, the old pair kept: one
// that comes while the new pair is flushed to disk, after the last glyph,
// ends it before anything is replaced, with no count line.
TEST(ReplaceBaseTest, ABreakAfterTheLastGlyphEndsTheRunBeforeTheReplacement) {
  class SignalAtTheFlush : public FaultHost {
   public:
    explicit SignalAtTheFlush(int signal_number) : signal_(signal_number) {}
    int Sync(int fd) override {
      if (!raised_) kill(getpid(), signal_);
      raised_ = true;
      return FaultHost::Sync(fd);
    }

   private:
    int signal_;
    bool raised_ = false;
  };
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    Board board;
    SignalAtTheFlush fault(signal_number);
    ProgramRun run = PackInChild(board, fault);
    EXPECT_EQ(run.status, 255);
    const std::string end = std::string("Compactando...\\\b/\b-\b\\") + (signal_number == SIGINT ? "^C\r\n" : "");
    EXPECT_TRUE(run.console.size() > end.size() && run.console.substr(run.console.size() - end.size()) == end)
        << run.console;
    EXPECT_TRUE(board.HoldsOldPair());
    EXPECT_EQ(ListNames(board.msgs()), kPair);
    EXPECT_EQ(ListNames(board.root.path()), kWorkingDir);
  }
}

TEST(ReplaceBaseTest, ABreakInTheCopyLoopTakesEffectAtThatRecordsGlyph) {
  // 5000 deleted records, several reads of the base, then kept ones: the
  // screen shows a glyph for each record up to the one the break came in,
  // then "^C", as when each glyph was a write of its own. The kept ones
  // reach past the end of the text, where the pass reads, though it holds
  // the text as the look read it.
  std::vector<BoardMessage> messages(5000, BoardMessage{.deleted = 1});
  for (int i = 0; i < 3; ++i) messages.push_back({.start_line = 0, .line_count = 2});
  const std::string base = BaseBytes(messages);
  struct BreakCase {
    const char* what;
    const char* file;
    int nth_read;
    long glyphs;
  };
  // The base is read 1736 records at a time.
  for (const BreakCase& c : {BreakCase{"at the first record, the base's first read", "MSGBASE.QVL", 1, 1},
                             BreakCase{"amid deleted records, at the base's second read", "MSGBASE.QVL", 2, 1737},
                             BreakCase{"at the first kept record, reading its text", "MSG.TXT", 1, 5001}}) {
    SCOPED_TRACE(c.what);
    Board board;
    WriteFile(board.msgs() + "/MSGBASE.QVL", base);
    WriteFile(board.msgs() + "/MSG.TXT", "a\r\n");
    BreakAtCopyRead fault(c.file, c.nth_read);
    ProgramRun run = PackInChild(board, fault);
    EXPECT_EQ(run.status, 255);
    std::string glyphs = run.console.substr(run.console.find("Compactando..."));
    EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), '\b'), c.glyphs);
    const char kTurns[] = "/-\\|";
    EXPECT_EQ(glyphs.substr(glyphs.size() - 6), std::string("\b") + kTurns[(c.glyphs - 1) % 4] + "^C\r\n");
    EXPECT_TRUE(board.Base() == base);
    EXPECT_EQ(board.Text(), "a\r\n");
  }
}

}  // namespace
