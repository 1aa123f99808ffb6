// The power goes at any step of a pack, and the disk keeps any part of what
// the pack had not made durable yet (tests/support/power_loss_host.h): the
// next run's recovery leaves the message directory with exactly the old pair
// or exactly the new one and nothing beside it, and the next run packs. The
// same when the power goes again while that recovery runs.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "packer/options.h"
#include "packer/pack_message_base.h"
#include "packer/pair_names.h"
#include "packer/recovery.h"
#include "packer/undo_note.h"
#include "tests/support/board_fixture.h"
#include "tests/support/power_loss_host.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

using Call = FaultHost::Call;

// The status of a child whose power went.
constexpr int kPowerLost = 86;
const char kBaseName[] = "MSGS\\MSGBASE.QVL";
const char kTextName[] = "MSGS\\MSG.TXT";

// What every run of a sweep meets besides the loss: a working directory on
// another file system, a file system without hard links, a rename that
// fails and is rolled back.
using Preset = std::function<void(FaultHost&)>;

struct SweepCount {
  int steps = 0;     // losses swept: before the first step, after each one
  int outcomes = 0;  // disks a loss may leave, over all the steps
  int disks = 0;     // of them, the different ones, each checked
  int status = -1;   // what a whole pack ends with
  std::string last_step;
  std::string report;  // its fatal report, if any
};

class PowerLossTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    mkdir(msgs().c_str(), 0755);
  }

  std::string msgs() const { return dir_ / "MSGS"; }
  std::string Base() const { return ReadFile(msgs() + "/MSGBASE.QVL"); }
  std::string Text() const { return ReadFile(msgs() + "/MSG.TXT"); }

  // The board as the sysop left it: CONFIG.QVL and the old pair, nothing else.
  void PutBoard() {
    for (const std::string& dir : {dir_.path(), msgs()}) {
      for (const std::string& name : ListNames(dir)) {
        if (name != "MSGS") unlink((dir + "/" + name).c_str());
      }
    }
    LayBoard(dir_.path(), old_base_, old_text_);
    // An undo's .BAK pair: what a pack with --backup made of the old pair.
    if (undo_) {
      WriteFile(msgs() + "/MSGBASE.BAK", packed_.base);
      WriteFile(msgs() + "/MSG.BAK", packed_.text);
    }
    // A mode and, for root, an owner that no file the pack makes has of itself.
    for (const char* name : {"/MSGBASE.QVL", "/MSG.TXT", "/MSGBASE.BAK", "/MSG.BAK"}) {
      std::string path = msgs() + name;
      if (!PathExists(path)) continue;
      struct stat st;
      EXPECT_EQ(chmod(path.c_str(), kOldMode), 0);
      if (geteuid() == 0) {
        EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
      }
      EXPECT_EQ(stat(path.c_str(), &st), 0);
      old_owner_ = st.st_uid;
      old_group_ = st.st_gid;
    }
    // And the note of that pack, which the undo goes by.
    if (undo_) {
      FileInfo base, text, kept_base, kept_text;
      EXPECT_EQ(host().Stat(msgs() + "/MSGBASE.QVL", &base), 0);
      EXPECT_EQ(host().Stat(msgs() + "/MSG.TXT", &text), 0);
      EXPECT_EQ(host().Stat(msgs() + "/MSGBASE.BAK", &kept_base), 0);
      EXPECT_EQ(host().Stat(msgs() + "/MSG.BAK", &kept_text), 0);
      EXPECT_EQ(WriteUndoNote(msgs() + "/" + kNote,
                              {NoteOf(base), NoteOf(text), NoteOf(kept_base), NoteOf(kept_text)}),
                0);
    }
  }

  // The message directory's names but the undo note, which --undo_ runs and
  // --backup packs leave or not by the moment of the loss (checked by ExpectUndo).
  Names PairNames() const {
    Names names = ListNames(msgs());
    std::erase(names, std::string(kNote));
    return names;
  }

  // Packs the board in a child whose power goes after step `step`; the disk
  // as the loss found it.
  DiskImage PackUntilPowerLoss(int step, const Preset& preset, std::string* out_text = nullptr) {
    PutBoard();
    for (const std::string& name : ListNames(keep_.path())) unlink((keep_ / name).c_str());
    TempDir out;
    const std::string saved = out / "image";
    ProgramRun run = RunInChild([&] {
      ResetProcessStateForTest();
      InstallBreakHandlers();
      PackerOptions options;
      options.backup = backup_;
      options.undo = undo_;
      PowerLossHost disk(keep_.path());
      preset(disk);
      disk.LoseAfter(step, [&](const DiskImage& image) { _exit(image.Save(saved) ? kPowerLost : 97); });
      SetHost(&disk);
      PackMessageBase(options);
    });
    DiskImage image;
    EXPECT_EQ(run.status, kPowerLost) << run.out;
    if (out_text) *out_text = run.out;
    EXPECT_TRUE(DiskImage::Load(saved, &image));
    return image;
  }

  // The next run's recovery, as it starts; false when it failed.
  bool Recover(RecoveryResult* result = nullptr) {
    ResetIoErrorForTest();
    PairFile base = FindPairFile(kBaseName);
    PairFile text = FindPairFile(kTextName);
    if (base.error || text.error) return false;
    RecoveryResult ignored;
    Host* disk = &host();
    KeptLinksHidden restored(disk, keep_.path());
    SetHost(&restored);
    bool ok = RecoverInterruptedReplacement(base, text, result ? result : &ignored).ok();
    SetHost(disk);
    return ok;
  }

  // After recovery: the old pair or the new one, whole, owned as the old
  // one, and nothing beside it but, with --backup, the old pair kept.
  void ExpectOnePair(const std::string& what) {
    bool old_pair = Base() == old_base_ && Text() == old_text_;
    bool new_pair = Base() == packed_.base && Text() == packed_.text;
    if (undo_) {
      // Both pairs are there, whichever is live: the undo is done or not.
      EXPECT_EQ(PairNames(), kPairWithBackup) << what;
      const std::string kept_base = ReadFile(msgs() + "/MSGBASE.BAK"), kept_text = ReadFile(msgs() + "/MSG.BAK");
      EXPECT_TRUE((old_pair && kept_base == packed_.base && kept_text == packed_.text) ||
                  (new_pair && kept_base == old_base_ && kept_text == old_text_))
          << what << "\nafter recovery: base of " << Base().size() << " bytes, text of " << Text().size() << " bytes";
    }
    EXPECT_TRUE(old_pair || new_pair) << what << "\nafter recovery: base of " << Base().size()
                                      << " bytes, text of " << Text().size() << " bytes";
    if (undo_) {
    } else if (backup_ && new_pair) {
      EXPECT_EQ(PairNames(), kPairWithBackup) << what;
      EXPECT_EQ(ReadFile(msgs() + "/MSGBASE.BAK"), old_base_) << what;
      EXPECT_EQ(ReadFile(msgs() + "/MSG.BAK"), old_text_) << what;
    } else {
      EXPECT_EQ(PairNames(), kPair) << what;
    }
    for (const char* name : {"/MSGBASE.QVL", "/MSG.TXT", "/MSGBASE.BAK", "/MSG.BAK"}) {
      struct stat st;
      if (lstat((msgs() + name).c_str(), &st) != 0) continue;  // told above
      EXPECT_EQ(st.st_mode & 07777, kOldMode) << name << " " << what;
      EXPECT_EQ(st.st_uid, old_owner_) << name << " " << what;
      EXPECT_EQ(st.st_gid, old_group_) << name << " " << what;
    }
  }

  // The board's names, which of them are one file, and the files' bytes,
  // modes and owners: all that the next run's pack goes by once nothing is left to recover.
  std::string BoardAsFound() const {
    std::string found;
    std::map<std::pair<dev_t, ino_t>, size_t> files;
    for (const std::string& dir : {dir_.path(), msgs()}) {
      found += dir == msgs() ? "MSGS:" : ".:";
      for (const std::string& name : ListNames(dir)) {
        struct stat st;
        std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        auto [file, first] = files.emplace(std::make_pair(st.st_dev, st.st_ino), files.size());
        found += " " + name + "=" + std::to_string(file->second) + "/" + std::to_string(st.st_mode) + "/" +
                 std::to_string(st.st_uid) + "/" + std::to_string(st.st_gid);
        if (first) found += "/" + std::to_string(st.st_size) + ":" + ReadFile(path);
      }
    }
    return found;
  }

  // After recovery, an --undo puts the other pair back exactly when the live
  // pair is the one the note's pack left (the --backup pack's new pair: its
  // note is durable with the replacement; the old pair of an --undo sweep,
  // whose note goes only once the undo is done), and otherwise refuses,
  // changing nothing.
  void ExpectUndo(const std::string& what) {
    const bool old_pair = Base() == old_base_ && Text() == old_text_;
    const bool undoable = backup_ ? !old_pair : old_pair;
    const std::string board = BoardAsFound();
    ProgramRun run = RunInChild([&] {
      ResetProcessStateForTest();
      InstallBreakHandlers();
      FaultHost plain;
      SetHost(&plain);
      PackerOptions options;
      options.undo = true;
      PackMessageBase(options);
    });
    if (!undoable) {
      EXPECT_TRUE(run.status == 2 || run.status == 5) << what << "\n" << run.out;
      EXPECT_EQ(BoardAsFound(), board) << what;
      return;
    }
    EXPECT_EQ(run.status, 0) << what << "\n" << run.out;
    const std::string live_base = old_pair ? packed_.base : old_base_, live_text = old_pair ? packed_.text : old_text_;
    const std::string kept_base = old_pair ? old_base_ : packed_.base, kept_text = old_pair ? old_text_ : packed_.text;
    EXPECT_TRUE(Base() == live_base && Text() == live_text) << what;
    EXPECT_EQ(ReadFile(msgs() + "/MSGBASE.BAK"), kept_base) << what;
    EXPECT_EQ(ReadFile(msgs() + "/MSG.BAK"), kept_text) << what;
    EXPECT_EQ(ListNames(msgs()), kPairWithBackup) << what;
  }

  void ExpectNextRunPacks(const std::string& what) {
    const bool kept = PathExists(msgs() + "/MSGBASE.BAK");
    ProgramRun run = RunInChild([&] {
      ResetProcessStateForTest();
      InstallBreakHandlers();
      FaultHost plain;
      KeptLinksHidden restored(&plain, keep_.path());
      SetHost(&restored);
      PackMessageBase(PackerOptions());
    });
    EXPECT_EQ(run.status, 0) << what << "\n" << run.out;
    EXPECT_TRUE(Base() == packed_.base && Text() == packed_.text) << what;
    EXPECT_EQ(ListNames(msgs()), kept ? kPairWithBackup : kPair) << what;
    EXPECT_EQ(ListNames(dir_.path()), kWorkingDir) << what;
  }

  // Loses the power after each step of a pack in turn and calls `check` with
  // every different disk the losses may leave, put in place. Stops at the
  // first failure.
  SweepCount SweepPack(const Preset& preset,
                       const std::function<void(const DiskImage&, const LossOutcome&, const std::string&)>& check) {
    SweepCount count;
    std::string out;
    const DiskImage whole = PackUntilPowerLoss(INT_MAX, preset, &out);
    ended_step_ = whole.step;
    ended_status_ = whole.exit_status;
    count.status = whole.exit_status;
    count.last_step = whole.last_step;
    count.report = out.substr(0, out.find('\r'));
    std::set<std::string> seen;
    for (int step = 0; step <= whole.step && !HasFailure(); ++step) {
      ++count.steps;
      const DiskImage image = PackUntilPowerLoss(step, preset);
      EXPECT_EQ(image.step, step);
      for (const LossOutcome& outcome : image.Outcomes()) {
        ++count.outcomes;
        if (!seen.insert(image.Fingerprint(outcome)).second) continue;
        ++count.disks;
        if (!image.Restore(outcome)) return count;
        check(image, outcome, image.Describe(outcome));
        if (HasFailure()) return count;
      }
    }
    return count;
  }

  const Names kPairWithBackup = {"MSG.BAK", "MSG.TXT", "MSGBASE.BAK", "MSGBASE.QVL"};
  static constexpr char kNote[] = ".MSGBASE.QVL.undo";
  bool backup_ = false;  // the sweep's packs keep the old pair (--backup)
  bool undo_ = false;    // the sweep's runs put a .BAK pair back (--undo)
  static constexpr mode_t kOldMode = 0640;
  static constexpr uid_t kNobody = 65534;
  uid_t old_owner_ = 0;
  gid_t old_group_ = 0;
  int ended_step_ = -1;  // the steps of a whole pack, in the sweep under way
  int ended_status_ = -1;  // and the status it ends with
  std::set<std::string> packed_after_;  // boards the next run was tried on
  TempDir keep_;  // the files' second names, beside the board on its file system
  const std::string old_base_ = SmallBoardBase();
  const std::string old_text_ = SmallBoardText();
  const PackedBoard packed_ = ModelPack(old_base_, old_text_);
};

struct PresetCase {
  const char* what;
  Preset preset;
  bool backup = false;  // --backup
  bool undo = false;    // --undo, from the packed pair kept as .BAK beside the old one
};

const PresetCase kPresets[] = {
    {"one file system with hard links", [](FaultHost&) {}},
    {"the new base copied across file systems", [](FaultHost& fault) { fault.FailCall(Call::kRename, 1, EXDEV); }},
    {"the new text copied across file systems", [](FaultHost& fault) { fault.FailCall(Call::kRename, 2, EXDEV); }},
    {"the old base kept by a rename where one link cannot be made",
     [](FaultHost& fault) { fault.FailCall(Call::kLink, 1, EPERM); }},
    {"a file system without hard links or renames that refuse to replace",
     [](FaultHost& fault) { fault.RefuseLinks(); }},
    // Renames 1 and 2 stage the new files, 3 and 4 put them over the old ones.
    {"the rename over the base fails: rolled back", [](FaultHost& fault) { fault.FailCall(Call::kRename, 3, EIO); }},
    {"the rename over the text fails: the new base rolled back",
     [](FaultHost& fault) { fault.FailCall(Call::kRename, 4, EIO); }},
    // Each rename that cannot replace is tried twice (replace_base.cc): 10 puts the text over the old one.
    {"the same without hard links", [](FaultHost& fault) {
       fault.RefuseLinks();
       fault.FailCall(Call::kRename, 10, EIO);
     }},
    {"the old pair kept as MSGBASE.BAK and MSG.BAK", [](FaultHost&) {}, true},
    {"the old pair kept, the rename over the text failing", [](FaultHost& fault) { fault.FailCall(Call::kRename, 4, EIO); },
     true},
    {"an undo puts the .BAK pair back", [](FaultHost&) {}, false, true},
    {"an undo whose rename over the text fails", [](FaultHost& fault) { fault.FailCall(Call::kRename, 4, EIO); }, false,
     true},
};

TEST_F(PowerLossTest, ALossAtAnyStepLeavesOnePairAndTheNextRunPacks) {
  for (const PresetCase& c : kPresets) {
    SCOPED_TRACE(c.what);
    backup_ = c.backup;
    undo_ = c.undo;
    SweepCount count = SweepPack(c.preset, [&](const DiskImage& image, const LossOutcome&, const std::string& what) {
      RecoveryResult result;
      EXPECT_TRUE(Recover(&result)) << what;
      if (image.step == ended_step_) {
        // A pack that has ended, however it ended, is on disk as it left the
        // board: the next run has nothing to put right, nor to say.
        EXPECT_EQ(result, RecoveryResult::kNothingToDo) << what;
        if (ended_status_ == 0) {
          EXPECT_TRUE(Base() == packed_.base && Text() == packed_.text) << what;
        }
      }
      ExpectOnePair(what);
      // Many losses recover to one board: the next runs are tried once on each.
      if (packed_after_.insert(BoardAsFound()).second) {
        if (backup_ || undo_) ExpectUndo(what);
        ExpectNextRunPacks(what);
      }
    });
    std::printf("%s: status %d %s after %s; %d losses, %d disks (%d outcomes)\n", c.what, count.status,
                count.report.c_str(), count.last_step.c_str(), count.steps, count.disks, count.outcomes);
    if (HasFailure()) return;
  }
  std::printf("%zu boards the recoveries left, each packed\n", packed_after_.size());
}

TEST_F(PowerLossTest, ALossDuringTheRecoveryLeavesOnePairForTheNextOne) {
  for (const PresetCase& c : kPresets) {
    SCOPED_TRACE(c.what);
    backup_ = c.backup;
    undo_ = c.undo;
    std::set<std::string> seen;
    int losses = 0;
    SweepCount count = SweepPack(c.preset, [&](const DiskImage& first, const LossOutcome& left,
                                               const std::string& what) {
      // How many steps the recovery of this disk makes.
      PowerLossHost counting(keep_.path());
      SetHost(&counting);
      bool recovered = Recover();
      SetHost(&host_);
      if (!recovered || counting.steps() == 0) return;
      // A recovery that returned is on disk as it left the board: a loss
      // then gives the next one nothing to put right, nor to say.
      counting.LoseNow();
      const DiskImage& recovered_disk = counting.image();
      for (const LossOutcome& outcome : recovered_disk.Outcomes()) {
        if (!recovered_disk.Restore(outcome)) return;
        RecoveryResult again;
        EXPECT_TRUE(Recover(&again)) << what;
        EXPECT_EQ(again, RecoveryResult::kNothingToDo) << what << "\nthen, once recovered, "
                                                       << recovered_disk.Describe(outcome);
      }
      const int steps = counting.steps();
      for (int step = 0; step < steps && !HasFailure(); ++step) {
        ++losses;
        if (!first.Restore(left)) return;
        PowerLossHost disk(keep_.path());
        disk.RunUntilLoss(step, host_, [&] { (void)Recover(); });  // cut off by the loss
        const DiskImage& second = disk.image();
        for (const LossOutcome& outcome : second.Outcomes()) {
          if (!seen.insert(second.Fingerprint(outcome)).second) continue;
          std::string both = what + "\nthen, during the recovery, " + second.Describe(outcome);
          if (!second.Restore(outcome)) return;
          EXPECT_TRUE(Recover()) << both;
          ExpectOnePair(both);
          if (HasFailure()) return;
        }
      }
    });
    std::printf("%s: %d disks recovered, %d losses during their recovery, %zu disks after them\n", c.what,
                count.disks, losses, seen.size());
    if (HasFailure()) return;
  }
}

}  // namespace
