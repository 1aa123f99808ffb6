// The PC speaker through a host double that takes a plain file for a tone
// device: the events the player sends are read back from the file, on a
// machine without a speaker.

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "player/sound_device.h"
#include "tests/support/test_support.h"

namespace {

// A regular file sounds tones, as a speaker would.
class ToneFileHost : public FaultHost {
 public:
  bool SoundsTones(int fd) override {
    FileInfo info;
    return FileStat(fd, &info) == 0 && info.regular;
  }
};

// The pitches of the tone events in `path`, in order.
std::vector<int> Tones(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<int> tones;
  for (size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
    input_event event;
    std::memcpy(&event, bytes.data() + at, sizeof event);
    if (event.type != EV_SND || event.code != SND_TONE) return {-1};  // not a tone event
    tones.push_back(event.value);
  }
  return tones;
}

class SpeakerSoundTest : public ProcessStateTest {};

TEST_F(SpeakerSoundTest, TheTonesReachTheDeviceAndItEndsSilent) {
  ToneFileHost speaker;
  SetHost(&speaker);
  WriteFile("speaker", "");
  std::unique_ptr<SoundDevice> sound;
  Status status = OpenSpeakerSound("speaker", &sound);
  ASSERT_TRUE(status.ok()) << status.reason;
  sound->Tone(440);
  sound->Silence();
  sound->Tone(880);
  sound->Finish();
  EXPECT_EQ(Tones("speaker"), (std::vector<int>{440, 0, 880, 0}));
  EXPECT_EQ(sound->problem(), "");
}

TEST_F(SpeakerSoundTest, AFileThatSoundsNoToneIsRefused) {
  WriteFile("speaker", "");
  std::unique_ptr<SoundDevice> sound;
  Status status = OpenSpeakerSound("speaker", &sound);
  EXPECT_FALSE(status.ok()) << "the real host asks the device";
  EXPECT_FALSE(sound);
  EXPECT_EQ(status.host_result, -ENODEV);
  EXPECT_EQ(SoundProblem("speaker", status), "speaker speaker: not a PC-speaker input device");
  EXPECT_EQ(ReadFile("speaker"), "") << "nothing sent to it";
}

// A signal that ends the process leaves the speaker silent: the tone it
// sounded is followed by a silence.
TEST_F(SpeakerSoundTest, ASignalThatEndsThePlayerSilencesTheSpeaker) {
  WriteFile("speaker", "");
  ProgramRun run = RunInChild([] {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGQUIT, SIG_DFL);  // as a program started in the foreground
    ToneFileHost speaker;
    SetHost(&speaker);
    std::unique_ptr<SoundDevice> sound;
    if (!OpenSpeakerSound("speaker", &sound).ok()) _exit(90);
    sound->Tone(523);
    raise(SIGQUIT);
  });
  EXPECT_EQ(run.status, 128 + SIGQUIT);
  EXPECT_EQ(Tones("speaker"), (std::vector<int>{523, 0}));
}

}  // namespace
