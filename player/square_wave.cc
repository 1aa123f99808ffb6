#include "player/square_wave.h"

#include <array>
#include <cmath>

namespace {

constexpr int kHalfWidth = kSquareLatency + 1;  // a step's reach: |x| < kHalfWidth samples
constexpr int kOversampling = 64;               // table points per sample
constexpr int kTableSize = 2 * kHalfWidth * kOversampling + 1;
// Cut-off of the step's low-pass, in cycles per sample. The Blackman
// window's transition band reaches about 0.09 beyond it, so what folds back
// lands above 0.46 of the rate: out of hearing at the usual rates.
constexpr double kCutoff = 0.45;
constexpr double kPi = 3.14159265358979323846;

static_assert(kSquareRing > 2 * kSquareLatency + 1, "the ring must hold a step's whole reach");

// The band-limited unit step at x = -kHalfWidth .. kHalfWidth samples: the
// running integral of a Blackman-windowed sinc, normalised to end at 1.
std::array<double, kTableSize> BuildStepTable() {
  std::array<double, kTableSize> kernel{};
  for (int i = 0; i < kTableSize; ++i) {
    double x = static_cast<double>(i) / kOversampling - kHalfWidth;
    double arg = 2 * kCutoff * x;
    double sinc = x == 0 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
    double window = 0.42 + 0.5 * std::cos(kPi * x / kHalfWidth) +
                    0.08 * std::cos(2 * kPi * x / kHalfWidth);
    kernel[static_cast<size_t>(i)] = 2 * kCutoff * sinc * window;
  }
  std::array<double, kTableSize> step{};
  double sum = 0;
  for (int i = 1; i < kTableSize; ++i) {
    sum += 0.5 * (kernel[static_cast<size_t>(i - 1)] + kernel[static_cast<size_t>(i)]);
    step[static_cast<size_t>(i)] = sum;
  }
  for (double& value : step) value /= sum;
  return step;
}

// The band-limited step at `x` (|x| < kHalfWidth) minus the naive step,
// which is 1 from x = 0 on: what a step adds to the sample x from it.
double StepResidual(double x) {
  static const std::array<double, kTableSize> table = BuildStepTable();
  double position = (x + kHalfWidth) * kOversampling;
  int i = static_cast<int>(position);
  if (i >= kTableSize - 1) i = kTableSize - 2;
  double fraction = position - i;
  double smooth = table[static_cast<size_t>(i)] * (1 - fraction) +
                  table[static_cast<size_t>(i + 1)] * fraction;
  return smooth - (x >= 0 ? 1.0 : 0.0);
}

double& RingAt(SquareWave& wave, uint64_t index) { return wave.ring[index % kSquareRing]; }

// A step of the naive wave to `level` at timeline time `t` (in samples, at or
// after sample `next`): the naive value changes from sample ceil(t) on, and
// the samples within kHalfWidth of t take the band-limiting correction.
void StepTo(SquareWave& wave, double t, double level) {
  double height = level - wave.level;
  wave.level = level;
  if (height == 0) return;
  // The first sample m with m > t - kHalfWidth.
  uint64_t first = static_cast<uint64_t>(std::floor(t)) + 1 - kHalfWidth;
  for (uint64_t m = first; static_cast<double>(m) - t < kHalfWidth; ++m) {
    RingAt(wave, m) += height * StepResidual(static_cast<double>(m) - t);
  }
}

int16_t ToSample(double value) {
  double rounded = std::lround(value);
  if (rounded > 32767) return 32767;
  if (rounded < -32768) return -32768;
  return static_cast<int16_t>(rounded);
}

}  // namespace

double TimerFrequency(unsigned hz) {
  constexpr unsigned kTimerClock = 1193181;
  if (hz == 0) return 0;
  unsigned divisor = kTimerClock / hz;
  return divisor == 0 ? 0 : static_cast<double>(kTimerClock) / divisor;
}

void InitSquareWave(SquareWave& wave, int rate) {
  wave = SquareWave();
  wave.rate = rate;
  // Timeline index 0 stands kSquareLatency samples after the ring's first
  // sample, so that no step can reach below index 0.
  wave.next = kSquareLatency;
}

void SetSquareTone(SquareWave& wave, unsigned hz) {
  double frequency = TimerFrequency(hz);
  double t = static_cast<double>(wave.next);
  if (frequency <= 0 || frequency * 2 >= wave.rate) {
    StepTo(wave, t, 0);
    wave.increment = 0;
    wave.phase = 0;
    return;
  }
  if (wave.increment == 0) {
    wave.phase = 0;  // a tone starts at the top of its cycle
    StepTo(wave, t, kSquareAmplitude);
  }
  wave.increment = frequency / wave.rate;
}

size_t RenderSquare(SquareWave& wave, int16_t* out, size_t count) {
  size_t written = 0;
  for (size_t k = 0; k < count; ++k) {
    uint64_t n = wave.next;
    RingAt(wave, n) += wave.level;
    if (wave.increment > 0) {
      // At most one edge per sample: a carried tone is longer than 2 samples.
      double phase = wave.phase + wave.increment;
      if (wave.phase < 0.5 && phase >= 0.5) {
        StepTo(wave, n + (0.5 - wave.phase) / wave.increment, -kSquareAmplitude);
      } else if (phase >= 1.0) {
        StepTo(wave, n + (1.0 - wave.phase) / wave.increment, kSquareAmplitude);
        phase -= 1.0;
      }
      wave.phase = phase;
    }
    wave.next = n + 1;
    // Every step still to come lies at or after `next`, so sample
    // next - kHalfWidth is final.
    uint64_t done = wave.next - kHalfWidth;
    if (done >= static_cast<uint64_t>(kSquareLatency)) {
      out[written++] = ToSample(RingAt(wave, done));
    }
    RingAt(wave, done) = 0;
  }
  return written;
}

size_t FlushSquare(SquareWave& wave, int16_t* out) {
  size_t written = 0;
  uint64_t from = wave.next - kSquareLatency;
  if (from < static_cast<uint64_t>(kSquareLatency)) from = kSquareLatency;
  for (uint64_t m = from; m < wave.next; ++m) {
    out[written++] = ToSample(RingAt(wave, m));
    RingAt(wave, m) = 0;
  }
  return written;
}
