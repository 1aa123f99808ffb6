#include "player/square_wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/player/wave_analysis.h"

namespace {

constexpr int kRate = 44100;

// `count` timeline samples of `hz` (started at sample 0), flushed.
std::vector<int16_t> Render(unsigned hz, size_t count) {
  SquareWave wave;
  InitSquareWave(wave, kRate);
  SetSquareTone(wave, hz);
  std::vector<int16_t> samples(count + kSquareLatency);
  size_t written = RenderSquare(wave, samples.data(), count);
  SetSquareTone(wave, 0);
  written += FlushSquare(wave, samples.data() + written);
  samples.resize(written);
  return samples;
}

TEST(TimerFrequency, IsTheClockOverTheWholeDivisor) {
  struct Case {
    unsigned hz;
    double frequency;
  };
  const Case cases[] = {
      {440, 1193181.0 / 2711}, {4096, 1193181.0 / 291}, {19, 1193181.0 / 62799},
      {65436, 1193181.0 / 18}, {65535, 1193181.0 / 18}, {0, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TimerFrequency(c.hz), c.frequency) << c.hz;
}

TEST(SquareWave, GivesExactlyTheTimelinesSamples) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{kSquareLatency}, size_t{1000}}) {
    EXPECT_EQ(Render(440, count).size(), count);
  }
}

TEST(SquareWave, SoundsTheTimerFrequency) {
  for (unsigned hz : {19u, 440u, 4096u, 15000u}) {
    std::vector<int16_t> samples = Render(hz, kRate);
    EXPECT_NEAR(CrossingFrequency(samples, 100, samples.size() - 100, kRate), TimerFrequency(hz),
                TimerFrequency(hz) * 1e-4)
        << hz;
  }
}

// A plain square wave's odd harmonics above half the rate fold back: at
// 15 kHz the third harmonic lands near 1.2 kHz at a third of the
// fundamental's amplitude. Band-limited, nothing is left there.
TEST(SquareWave, FoldsNoHarmonicBack) {
  std::vector<int16_t> samples = Render(15000, kRate);
  double fundamental = TimerFrequency(15000);
  double alias = 3 * fundamental - kRate;
  double at_fundamental = ComponentAmplitude(samples, 0, samples.size(), fundamental, kRate);
  double at_alias = ComponentAmplitude(samples, 0, samples.size(), std::fabs(alias), kRate);
  EXPECT_GT(at_fundamental, kSquareAmplitude);  // 4/pi of the amplitude for a square wave
  EXPECT_LT(at_alias, at_fundamental * 1e-3);   // below -60 dB
}

TEST(SquareWave, SilentWhereTheRateCannotCarryTheTone) {
  for (unsigned hz : {22100u, 30000u, 65436u}) {
    for (int16_t sample : Render(hz, 2000)) ASSERT_EQ(sample, 0) << hz;
  }
}

}  // namespace
