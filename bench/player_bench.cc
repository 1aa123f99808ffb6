// Plays a generated tune to sound devices and prints, per device, the wall
// time against the sum of the tune's waits, and the CPU time the player used.
//
//   player_bench [SECONDS [NOTES [QVL_SOUND...]]]
//
// Defaults: a 60-second tune of 300 notes, played to "none" (real time) and
// rendered to a WAV file in the current directory. The tune and the WAV file
// are removed afterwards.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/host.h"
#include "common/text_file.h"
#include "player/play_tune.h"
#include "player/sound_choice.h"

namespace {

constexpr const char* kTuneName = "player_bench.mus";
constexpr const char* kWavName = "player_bench.wav";

// `notes` lines whose durations (30 to 400 ms, irregular) add up to exactly
// `total_ms`, over two octaves of a scale.
std::string GenerateTune(int notes, long total_ms) {
  const int scale[] = {262, 294, 330, 349, 392, 440, 494, 523, 587, 659, 698, 784, 880, 988};
  std::vector<long> durations;
  long sum = 0;
  unsigned seed = 12345;
  for (int i = 0; i < notes; ++i) {
    seed = seed * 1103515245u + 12345u;
    long d = 30 + static_cast<long>((seed >> 16) % 371);
    durations.push_back(d);
    sum += d;
  }
  // Scale to the total; the last note takes the rounding.
  long scaled_sum = 0;
  for (int i = 0; i + 1 < notes; ++i) {
    durations[i] = durations[i] * total_ms / sum;
    scaled_sum += durations[i];
  }
  durations[notes - 1] = total_ms - scaled_sum;
  std::string tune = "# generated for the benchmark\r\n";
  for (int i = 0; i < notes; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%04d %04ld\r\n", scale[i % 14], durations[i]);
    tune += line;
  }
  return tune;
}

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Run(const std::string& choice, long total_ms) {
  SoundChoice sound;
  Status opened = OpenSound(choice, FileInfo(), &sound);
  if (!sound.problem.empty()) std::printf("  (%s)\n", sound.problem.c_str());
  if (!opened.ok()) return;
  TextFile tune;
  OpenTextRead(tune, kTuneName);
  double cpu_before = CpuSeconds();
  auto before = std::chrono::steady_clock::now();
  bool completed = PlayLines(tune, *sound.device);
  sound.device->Silence();
  sound.device->Finish();
  auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before);
  double cpu_ms = (CpuSeconds() - cpu_before) * 1000;
  CloseText(tune);
  std::printf("%-24s %10ld %12.3f %12.3f %10.1f %8.3f %10.1f%s\n", choice.c_str(), total_ms,
              wall.count(), wall.count() - total_ms, cpu_ms, 100 * cpu_ms / wall.count(),
              total_ms / wall.count(), completed ? "" : "  (interrupted)");
}

}  // namespace

int main(int argc, char** argv) {
  SetHost(Host::Real());
  double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  int notes = argc > 2 ? std::atoi(argv[2]) : 300;
  if (seconds <= 0 || notes <= 0 || seconds * 1000 > notes * 65535.0) {
    std::fprintf(stderr, "usage: player_bench [SECONDS [NOTES [QVL_SOUND...]]]\n");
    return 2;
  }
  std::vector<std::string> devices;
  for (int i = 3; i < argc; ++i) devices.push_back(argv[i]);
  if (devices.empty()) devices = {"none", std::string("wav:") + kWavName};

  long total_ms = static_cast<long>(seconds * 1000);
  std::ofstream(kTuneName, std::ios::binary) << GenerateTune(notes, total_ms);
  std::printf("tune: %d notes, %ld ms of waits\n", notes, total_ms);
  std::printf("%-24s %10s %12s %12s %10s %8s %10s\n", "device", "waits ms", "wall ms",
              "wall-waits", "cpu ms", "cpu %", "x realtime");
  for (const std::string& device : devices) Run(device, total_ms);
  std::remove(kTuneName);
  std::remove(kWavName);
  return 0;
}
