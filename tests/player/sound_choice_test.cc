// What a QVL_SOUND value opens, in this process: a device, or the failed
// status the player reports (code, location, what was opened and the host's
// result) and the line a sysop at a terminal reads about it.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/host.h"
#include "player/sound_choice.h"
#include "tests/support/test_support.h"

namespace {

constexpr bool kWithAlsa = QVL_WITH_ALSA;

const char kNoSuchValue[] = ": not auto, speaker[:PATH], alsa[:DEVICE], wav:PATH or none";

TEST(SoundChoice, ANamedDeviceThatCannotBeOpenedIsAFailedStatus) {
  struct Case {
    std::string choice;
    int code;
    long host_result;
    std::string problem;  // the line for the terminal
  };
  std::vector<Case> cases = {
      {"beeper", 162, -EINVAL, "QVL_SOUND=beeper" + std::string(kNoSuchValue)},
      {"wav", 162, -EINVAL, "QVL_SOUND=wav" + std::string(kNoSuchValue)},  // needs its path
      {"wav:", 162, -EINVAL, "QVL_SOUND=wav:" + std::string(kNoSuchValue)},
      {"speakers", 162, -EINVAL, "QVL_SOUND=speakers" + std::string(kNoSuchValue)},
      {"wav:NO/OUT.WAV", 2, -ENOENT, "wav NO/OUT.WAV: No such file or directory"},
      {"wav:.", 5, -EISDIR, "wav .: Is a directory"},
      {"speaker:TUNE.MUS", 152, -ENODEV, "speaker TUNE.MUS: not a PC-speaker input device"},
      {"speaker:NO-SUCH-DEVICE", 2, -ENOENT, "speaker NO-SUCH-DEVICE: No such file or directory"},
  };
  if (kWithAlsa) {
    cases.push_back(
        {"alsa:no-such-pcm", 2, -ENOENT, "alsa no-such-pcm: No such file or directory"});
  } else {
    for (const char* choice : {"alsa", "alsa:plughw:0"}) {
      std::string name = choice[4] == ':' ? choice + 5 : "default";
      cases.push_back({choice, 152, -ENODEV,
                       "alsa " + name + ": not available, qvlplay was built without ALSA"});
    }
  }
  WorkingDir dir;
  WriteFile(dir / "TUNE.MUS", "0440 0010\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    SoundChoice chosen;
    Status status = OpenSound(c.choice, FileInfo(), &chosen);
    EXPECT_FALSE(chosen.device);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.location, kAtSoundOpen);
    EXPECT_EQ(status.host_result, c.host_result);
    EXPECT_EQ(chosen.problem, c.problem);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"TUNE.MUS"});
  }
}

TEST(SoundChoice, NoneAndAutoNeverFail) {
  for (const std::string choice : {"none", "auto", ""}) {
    SCOPED_TRACE(choice);
    SoundChoice chosen;
    Status status = OpenSound(choice, FileInfo(), &chosen);
    EXPECT_TRUE(status.ok());
    ASSERT_TRUE(chosen.device);
    // Auto plays on what it found, or says it found nothing.
    if (choice == "none" || !chosen.problem.empty()) {
      EXPECT_EQ(chosen.problem,
                choice == "none" ? "" : "no sound device found; playing without sound");
    }
    chosen.device->Stop();
  }
}

TEST(SoundChoice, AWavFileIsRefusedAsTheTune) {
  WorkingDir dir;
  WriteFile(dir / "TUNE.MUS", "0440 0010\r\n");
  FileInfo tune;
  ASSERT_EQ(host().Stat(dir / "TUNE.MUS", &tune), 0);
  SoundChoice chosen;
  Status status = OpenSound("wav:./TUNE.MUS", tune, &chosen);
  EXPECT_FALSE(chosen.device);
  EXPECT_EQ(status.code, 5);
  EXPECT_EQ(status.path, "./TUNE.MUS");
  EXPECT_EQ(chosen.problem, "wav ./TUNE.MUS: is the tune being played");
  EXPECT_EQ(ReadFile(dir / "TUNE.MUS"), "0440 0010\r\n");
}

// /dev/input as this host shows it: event devices that this user may not
// open, and one that is no event device.
class DeniedInput : public FaultHost {
 public:
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    if (path != "/dev/input") return FaultHost::ListDirectory(path, names);
    *names = {"mouse0", "event10", "event2", "by-path"};
    return 0;
  }
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (path.rfind("/dev/input/", 0) != 0) return FaultHost::Open(path, flags, mode);
    opened.push_back(path);
    return error;
  }

  int error = -EACCES;
  std::vector<std::string> opened;
};

// The speaker's search: every event device in number order, and when none
// can sound, one line on why.
TEST(SoundChoice, TheSpeakerSearchSaysWhyItFoundNone) {
  struct Case {
    int error;
    int code;
    std::string problem;
  };
  const Case cases[] = {
      {-EACCES, 5, "speaker: no PC-speaker input device under /dev/input that this user may write"},
      {-EPERM, 5, "speaker: no PC-speaker input device under /dev/input that this user may write"},
      {-ENOENT, 152, "speaker: no PC-speaker input device under /dev/input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    DeniedInput input;
    input.error = c.error;
    SetHost(&input);
    SoundChoice chosen;
    Status status = OpenSound("speaker", FileInfo(), &chosen);
    SetHost(Host::Real());
    EXPECT_FALSE(chosen.device);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.location, kAtSoundOpen);
    EXPECT_EQ(chosen.problem, c.problem);
    EXPECT_EQ(input.opened, (std::vector<std::string>{"/dev/input/event2", "/dev/input/event10"}));
  }
}

}  // namespace
