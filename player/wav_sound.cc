// QVL_SOUND=wav:PATH: the tune rendered to a 16-bit mono PCM WAV file, as
// fast as the machine goes. The sample count at the end of each wait is the
// tune's time so far, rounded: every wait gets exactly its samples and the
// file never drifts from the sum of the waits.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/host.h"
#include "common/process.h"
#include "player/sound_device.h"
#include "player/square_wave.h"

namespace {

constexpr size_t kHeaderSize = 44;
constexpr size_t kChunkSamples = 4096;
// The header's sizes are 32-bit; past that the data goes on but the sizes
// stay at the largest count of whole samples.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFEull - (kHeaderSize - 8);

void PutLittle(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The header for `data_bytes` bytes of samples.
void BuildHeader(unsigned char* header, uint64_t data_bytes) {
  uint32_t data = static_cast<uint32_t>(std::min(data_bytes, kMaxDataBytes));
  std::memcpy(header, "RIFF", 4);
  PutLittle(header + 4, data + static_cast<uint32_t>(kHeaderSize - 8), 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLittle(header + 16, 16, 4);                  // format chunk size
  PutLittle(header + 20, 1, 2);                   // PCM
  PutLittle(header + 22, 1, 2);                   // mono
  PutLittle(header + 24, kWavSampleRate, 4);
  PutLittle(header + 28, kWavSampleRate * 2, 4);  // bytes per second
  PutLittle(header + 32, 2, 2);                   // bytes per sample frame
  PutLittle(header + 34, 16, 2);                  // bits per sample
  std::memcpy(header + 36, "data", 4);
  PutLittle(header + 40, data, 4);
}

class WavSound : public SoundDevice {
 public:
  WavSound(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    InitSquareWave(wave_, kWavSampleRate);
  }

  void Tone(unsigned hz) override { SetSquareTone(wave_, hz); }
  void Silence() override { SetSquareTone(wave_, 0); }

  bool Wait(unsigned ms) override {
    if (PendingBreak() != BreakKind::kNone) return false;
    total_ms_ += ms;
    uint64_t target = (total_ms_ * kWavSampleRate + 500) / 1000;
    int16_t samples[kChunkSamples];
    while (rendered_ < target) {
      if (PendingBreak() != BreakKind::kNone) return false;
      size_t count = static_cast<size_t>(std::min<uint64_t>(kChunkSamples, target - rendered_));
      Write(samples, RenderSquare(wave_, samples, count));
      rendered_ += count;
    }
    return true;
  }

  // The same for both: what was rendered stays, the header tells its length.
  void Finish() override { Close(); }
  void Stop() override { Close(); }
  std::string problem() const override { return problem_; }

 private:
  void Write(const int16_t* samples, size_t count) {
    if (fd_ < 0 || count == 0) return;
    unsigned char bytes[kChunkSamples * 2];
    for (size_t i = 0; i < count; ++i) {
      PutLittle(bytes + 2 * i, static_cast<uint16_t>(samples[i]), 2);
    }
    WriteBytes(bytes, count * 2);
    data_bytes_ += count * 2;
  }

  void WriteBytes(const unsigned char* bytes, size_t size) {
    size_t done = 0;
    while (fd_ >= 0 && done < size) {
      long n = host().Write(fd_, bytes + done, size - done);
      if (n <= 0) return Fail(HostErrorText(n));
      done += static_cast<size_t>(n);
    }
  }

  void Close() {
    if (fd_ < 0) return;
    SetSquareTone(wave_, 0);
    int16_t tail[kSquareLatency];
    Write(tail, FlushSquare(wave_, tail));
    unsigned char header[kHeaderSize];
    BuildHeader(header, data_bytes_);
    if (fd_ >= 0) {
      long long at = host().Seek(fd_, 0, SEEK_SET);
      if (at < 0) Fail(HostErrorText(at));
    }
    WriteBytes(header, kHeaderSize);
    if (fd_ < 0) return;
    int error = host().Close(fd_);
    fd_ = -1;
    if (error < 0) Fail(HostErrorText(error));
  }

  void Fail(const char* what) {
    if (problem_.empty()) problem_ = "wav " + path_ + ": " + what;
    if (fd_ >= 0) (void)host().Close(fd_);  // the first failure is the one told
    fd_ = -1;
  }

  int fd_;
  std::string path_;
  SquareWave wave_;
  uint64_t total_ms_ = 0;
  uint64_t rendered_ = 0;  // timeline samples handed to the wave
  uint64_t data_bytes_ = 0;
  std::string problem_;
};

}  // namespace

std::unique_ptr<SoundDevice> OpenWavSound(std::string_view path, std::string* problem,
                                          int* host_error) {
  std::string file(path);
  int fd = host().Open(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    *problem = "wav " + file + ": " + HostErrorText(fd);
    if (host_error) *host_error = fd;
    return nullptr;
  }
  // The header goes first, its sizes filled in at the end.
  unsigned char header[kHeaderSize];
  BuildHeader(header, 0);
  long n = host().Write(fd, header, kHeaderSize);
  if (n != static_cast<long>(kHeaderSize)) {
    *problem = "wav " + file + ": " + HostErrorText(n);
    if (host_error) *host_error = n < 0 ? static_cast<int>(n) : -ENOSPC;
    (void)host().Close(fd);  // the file is of no use: the player reports it
    return nullptr;
  }
  return std::make_unique<WavSound>(fd, file);
}
