#pragma once
// Reading rendered sound back in tests: 16-bit samples from a WAV file or a
// raw little-endian stream, and the measures the tests take of them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct WavContents {
  bool valid = false;  // RIFF/WAVE, PCM, mono, 16-bit, sizes that match the file
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

inline uint32_t LittleAt(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

inline std::vector<int16_t> RawSamples(const std::string& bytes, size_t from = 0) {
  std::vector<int16_t> samples;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(LittleAt(bytes, i, 2)));
  }
  return samples;
}

inline WavContents ParseWav(const std::string& bytes) {
  WavContents wav;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 ||
      bytes.compare(8, 8, "WAVEfmt ") != 0 || bytes.compare(36, 4, "data") != 0) {
    return wav;
  }
  uint32_t data = LittleAt(bytes, 40, 4);
  wav.valid = LittleAt(bytes, 4, 4) == data + 36 && data == bytes.size() - 44 &&
              LittleAt(bytes, 16, 4) == 16 && LittleAt(bytes, 20, 2) == 1 &&
              LittleAt(bytes, 22, 2) == 1 && LittleAt(bytes, 28, 4) == 2 * LittleAt(bytes, 24, 4) &&
              LittleAt(bytes, 32, 2) == 2 && LittleAt(bytes, 34, 2) == 16;
  wav.rate = LittleAt(bytes, 24, 4);
  wav.samples = RawSamples(bytes, 44);
  return wav;
}

// Frequency of samples[from, to) from its upward zero crossings, each placed
// between two samples by linear interpolation; 0 with fewer than two.
inline double CrossingFrequency(const std::vector<int16_t>& samples, size_t from, size_t to,
                                double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      double at = static_cast<double>(i - 1) +
                  static_cast<double>(-samples[i - 1]) / (samples[i] - samples[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - first);
}

// Amplitude of the component at `frequency` in samples[from, to), through a
// Hann window (Goertzel).
inline double ComponentAmplitude(const std::vector<int16_t>& samples, size_t from, size_t to,
                                 double frequency, double rate) {
  const double pi = 3.14159265358979323846;
  double w = 2 * pi * frequency / rate;
  double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0, weight = 0;
  size_t n = to - from;
  for (size_t i = 0; i < n; ++i) {
    double hann =
        0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
    double s0 = hann * samples[from + i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    weight += hann;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / weight;
}
