#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/process.h"
#include "common/text_file.h"
#include "player/play_tune.h"
#include "player/sound_device.h"
#include "player/square_wave.h"
#include "tests/player/wave_analysis.h"
#include "tests/support/test_support.h"

namespace {

// Sample at which the tune's time `ms` falls.
size_t SampleAt(uint64_t ms) { return static_cast<size_t>((ms * kWavSampleRate + 500) / 1000); }

std::unique_ptr<SoundDevice> OpenWav(const std::string& path) {
  std::string problem;
  std::unique_ptr<SoundDevice> wav = OpenWavSound(path, &problem);
  EXPECT_TRUE(wav) << problem;
  return wav;
}

struct Segment {
  unsigned hz;  // 0: silence
  unsigned ms;
};

bool Carried(unsigned hz) { return hz != 0 && TimerFrequency(hz) * 2 < kWavSampleRate; }

TEST(WavSound, EveryWaitGetsItsSamplesAndEveryToneItsPitch) {
  std::vector<Segment> segments = {{0, 100}, {4096, 250}, {0, 7}};
  // One-millisecond notes: 44.1 samples each, so only rounding the tune's
  // time so far (not each wait) puts every one in its place.
  for (int i = 0; i < 6; ++i) segments.insert(segments.end(), {{440, 1}, {0, 1}});
  segments.insert(segments.end(), {{1000, 333}, {65436, 20}, {523, 50}});

  TempDir dir;
  std::unique_ptr<SoundDevice> wav = OpenWav(dir / "out.wav");
  ASSERT_TRUE(wav);
  for (const Segment& s : segments) {
    if (s.hz) {
      wav->Tone(s.hz);
    } else {
      wav->Silence();
    }
    ASSERT_TRUE(wav->Wait(s.ms));
  }
  wav->Silence();
  wav->Finish();
  EXPECT_EQ(wav->problem(), "");

  WavContents file = ParseWav(ReadFile(dir / "out.wav"));
  ASSERT_TRUE(file.valid);
  EXPECT_EQ(file.rate, static_cast<uint32_t>(kWavSampleRate));
  uint64_t total_ms = 0;
  for (const Segment& s : segments) total_ms += s.ms;
  ASSERT_EQ(file.samples.size(), SampleAt(total_ms));

  const std::vector<int16_t>& x = file.samples;
  const int16_t half_step = static_cast<int16_t>(kSquareAmplitude / 2);
  uint64_t start_ms = 0;
  bool sounding = false;
  for (const Segment& s : segments) {
    size_t begin = SampleAt(start_ms), end = SampleAt(start_ms + s.ms);
    start_ms += s.ms;
    SCOPED_TRACE(testing::Message() << s.hz << " Hz for " << s.ms << " ms from sample " << begin);
    if (!Carried(s.hz)) {
      // Clear of the steps at either end, it is silence exactly.
      for (size_t i = begin + kSquareLatency + 1; i + kSquareLatency < end; ++i) {
        ASSERT_EQ(x[i], 0) << i;
      }
    } else {
      if (!sounding && kWavSampleRate / (2 * TimerFrequency(s.hz)) > kSquareLatency + 1) {
        // A tone starting from silence, with its next edge out of reach: the
        // step is half way up at the tone's first sample.
        EXPECT_NEAR(x[begin], half_step, 1);
        EXPECT_LT(x[begin - 1], half_step / 2);
      }
      if (s.ms >= 50) {
        EXPECT_NEAR(CrossingFrequency(x, begin, end, kWavSampleRate), TimerFrequency(s.hz),
                    TimerFrequency(s.hz) * 1e-3);
      }
    }
    sounding = Carried(s.hz);
  }
}

TEST(WavSound, TuneLinesRenderWithoutRealTime) {
  // -1 is 65535 ms: rendered, not waited for. -100 is 65436 Hz, beyond the
  // rate: silence.
  TempDir dir;
  WriteFile(dir / "LONG.MUS", "0440 -1\r\n-100 0010\r\n");
  std::unique_ptr<SoundDevice> wav = OpenWav(dir / "long.wav");
  ASSERT_TRUE(wav);
  TextFile tune;
  OpenTextRead(tune, dir / "LONG.MUS");
  ASSERT_TRUE(PlayLines(tune, *wav));
  CloseText(tune);
  wav->Silence();
  wav->Finish();

  WavContents file = ParseWav(ReadFile(dir / "long.wav"));
  ASSERT_TRUE(file.valid);
  size_t note_end = SampleAt(65535);
  ASSERT_EQ(file.samples.size(), SampleAt(65545));
  EXPECT_NEAR(CrossingFrequency(file.samples, 0, note_end, kWavSampleRate), TimerFrequency(440),
              0.01);
  for (size_t i = note_end + kSquareLatency + 1; i < file.samples.size(); ++i) {
    ASSERT_EQ(file.samples[i], 0) << i;
  }
}

TEST(WavSound, StoppedEarlyTheFileStillHoldsWhatWasRendered) {
  TempDir dir;
  std::unique_ptr<SoundDevice> wav = OpenWav(dir / "cut.wav");
  ASSERT_TRUE(wav);
  wav->Tone(440);
  ASSERT_TRUE(wav->Wait(10));
  RaiseBreakForTest(BreakKind::kKey);
  EXPECT_FALSE(wav->Wait(65535));  // at once: nothing more is rendered
  ClearBreakForTest();
  wav->Stop();
  wav->Stop();

  WavContents file = ParseWav(ReadFile(dir / "cut.wav"));
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(file.samples.size(), SampleAt(10));
}

TEST(WavSound, AFailingWriteIsReportedAndTheTuneGoesOn) {
  TempDir dir;
  FaultHost fault;
  fault.FailCall(FaultHost::Call::kWrite, 2, ENOSPC);  // the first samples, after the header
  SetHost(&fault);
  std::unique_ptr<SoundDevice> wav = OpenWav(dir / "full.wav");
  ASSERT_TRUE(wav);
  wav->Tone(440);
  EXPECT_TRUE(wav->Wait(500));
  EXPECT_TRUE(wav->Wait(500));
  wav->Finish();
  SetHost(nullptr);
  EXPECT_EQ(wav->problem(), "wav " + (dir / "full.wav") + ": No space left on device");
}

TEST(WavSound, CannotBeCreated) {
  TempDir dir;
  std::string problem;
  EXPECT_FALSE(OpenWavSound(dir / "missing/out.wav", &problem));
  EXPECT_EQ(problem, "wav " + (dir / "missing/out.wav") + ": No such file or directory");
}

}  // namespace
