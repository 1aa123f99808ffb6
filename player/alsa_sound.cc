// QVL_SOUND=alsa: the tone as a band-limited square wave on an ALSA PCM
// device. Writes block a period at a time, so the device's sample clock
// times the notes; Finish lets the buffered sound play out, Stop drops it.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/process.h"
#include "player/sound_device.h"
#include "player/square_wave.h"
#include "player/tone_clock.h"

namespace {

constexpr unsigned kRate = 48000;
// About 80 ms queued in four periods: a break is seen within a period, and
// the queue is dropped at once.
constexpr unsigned kLatencyMicros = 80000;

// ALSA reports to standard error on its own; the player reports one line.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool BreakPending() { return PendingBreak() != BreakKind::kNone; }

class AlsaSound : public SoundDevice {
 public:
  AlsaSound(snd_pcm_t* pcm, std::string name, size_t period)
      : pcm_(pcm), name_(std::move(name)), buffer_(std::max<size_t>(period, kSquareLatency)) {
    InitSquareWave(wave_, kRate);
  }

  void Tone(unsigned hz) override { SetSquareTone(wave_, hz); }
  void Silence() override { SetSquareTone(wave_, 0); }

  bool Wait(unsigned ms) override {
    if (BreakPending()) return false;
    if (!pcm_) return ClockWait(fallback_, ms);
    total_ms_ += ms;
    // Cumulative rounding: the tune's time never drifts from the sum of its waits.
    uint64_t target = (total_ms_ * kRate + 500) / 1000;
    while (rendered_ < target) {
      if (BreakPending()) return false;
      size_t count = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), target - rendered_));
      size_t ready = RenderSquare(wave_, buffer_.data(), count);
      rendered_ += count;
      if (!Play(ready)) {
        if (BreakPending() || pcm_) return false;
        // The device failed: keep the rest of the time without it.
        return ClockWait(fallback_, static_cast<unsigned>((target - rendered_) * 1000 / kRate));
      }
    }
    return true;
  }

  void Finish() override {
    if (!pcm_) return;
    SetSquareTone(wave_, 0);
    if (Play(FlushSquare(wave_, buffer_.data())) && pcm_) snd_pcm_drain(pcm_);
    Close(false);
  }

  void Stop() override { Close(true); }
  std::string problem() const override { return problem_; }

 private:
  // Writes the first `count` samples of the buffer, blocking while the
  // device is full. False on a break (the device stays open) or a failure
  // (the device is closed and the problem noted).
  bool Play(size_t count) {
    const int16_t* samples = buffer_.data();
    while (count > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, count);
      if (n >= 0) {
        samples += n;
        count -= static_cast<size_t>(n);
        continue;
      }
      if (n == -EINTR) {
        if (BreakPending()) return false;
        continue;
      }
      // An underrun (the machine was too busy) restarts the stream.
      if ((n == -EPIPE || n == -ESTRPIPE) && snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0) {
        continue;
      }
      problem_ = "alsa " + name_ + ": " + snd_strerror(static_cast<int>(n));
      Close(true);
      return false;
    }
    return true;
  }

  void Close(bool drop) {
    if (!pcm_) return;
    if (drop) snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  snd_pcm_t* pcm_;
  std::string name_;
  SquareWave wave_;
  std::vector<int16_t> buffer_;
  uint64_t total_ms_ = 0;
  uint64_t rendered_ = 0;  // timeline samples handed to the wave
  ToneClock fallback_;
  std::string problem_;
};

}  // namespace

Status OpenAlsaSound(std::string_view name, std::unique_ptr<SoundDevice>* device) {
  std::string pcm_name(name.empty() ? "default" : name);
  snd_lib_error_set_handler(QuietAlsa);
  snd_pcm_t* pcm = nullptr;
  int error = snd_pcm_open(&pcm, pcm_name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (error == 0) {
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                               1, kLatencyMicros);
  }
  snd_pcm_uframes_t buffer_size = 0, period_size = 0;
  if (error == 0) error = snd_pcm_get_params(pcm, &buffer_size, &period_size);
  if (error < 0) {
    if (pcm) snd_pcm_close(pcm);
    // ALSA's own codes lie above the errno range: not a device that can play.
    return OpenFailure(-error < SND_ERROR_BEGIN ? error : -ENODEV, pcm_name, snd_strerror(error));
  }
  *device = std::make_unique<AlsaSound>(pcm, pcm_name, static_cast<size_t>(period_size));
  return OkStatus();
}
