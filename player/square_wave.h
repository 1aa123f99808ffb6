#pragma once
// The PC speaker's tone as samples: a square wave at the frequency the PC
// timer makes, band-limited so that no harmonic above half the sample rate
// folds back as an audible alias. Every step of the wave (its edges, a tone
// starting or stopping) is a windowed-sinc step placed at its exact
// fractional time.
//
// The output runs kSquareLatency samples behind the timeline: a step also
// bends the samples just before it, so a sample is final only once the
// timeline is that far past it. RenderSquare therefore writes nothing for
// the first kSquareLatency samples, and FlushSquare hands over the last ones:
// all together the output holds exactly the samples of the timeline, each in
// its place.

#include <cstddef>
#include <cstdint>

constexpr int kSquareLatency = 15;            // samples: a step reaches this far to each side
constexpr int kSquareRing = 64;               // > 2 * kSquareLatency + 1
constexpr double kSquareAmplitude = 10000.0;  // of 32767; the steps overshoot by about 9 %

// What the speaker sounds for ToneOn(hz): 1193181 / floor(1193181 / hz).
// 0 for hz 0.
double TimerFrequency(unsigned hz);

struct SquareWave {
  int rate = 0;
  double increment = 0;  // cycles per sample; 0 while silent
  double phase = 0;      // position in the cycle at sample `next`, in [0, 1)
  double level = 0;      // naive value from sample `next` on
  uint64_t next = 0;     // the next sample to compute; the timeline starts at index kSquareLatency
  // Samples not yet written, next - kSquareLatency .. next + kSquareLatency + 1,
  // by index modulo the ring size: naive values plus the steps' corrections.
  double ring[kSquareRing] = {};
};

void InitSquareWave(SquareWave& wave, int rate);
// Changes the tone at the current point of the timeline: the timer
// frequency of `hz`, continuing the cycle where it stands; a frequency the
// rate cannot carry (half the rate or more) is silence, and so is hz 0.
void SetSquareTone(SquareWave& wave, unsigned hz);
// Advances the timeline by `count` samples and writes the samples that became
// final, returning how many (fewer than `count` only at the start).
size_t RenderSquare(SquareWave& wave, int16_t* out, size_t count);
// Writes the last kSquareLatency samples of the timeline, taking what
// follows as silence (call after a silencing SetSquareTone); returns how many.
size_t FlushSquare(SquareWave& wave, int16_t* out);
