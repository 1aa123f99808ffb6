#pragma once
// Where the player's tones go: the PC-speaker input device, an ALSA PCM
// device, a WAV file, or nowhere. QVL_SOUND picks one (see OpenSound).
//
// A device keeps the tune's time as well as its sound: the real-time ones
// (speaker, none) sleep against deadlines taken from one start time, ALSA
// lets the sample clock block its writes, and the WAV device turns every wait
// into exactly its number of samples. Every wait returns early when a break
// is pending (see common/process.h), so that Ctrl-C stops a note at once.

#include <memory>
#include <string>
#include <string_view>

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;

  // Starts the tone, or changes its pitch: hz is above 18 (the player drops
  // the rest); on PC hardware it becomes the timer divisor 1193181 / hz.
  virtual void Tone(unsigned hz) = 0;
  // Silences the tone from this point of the tune on.
  virtual void Silence() = 0;
  // Lets the tune run on for `ms` milliseconds, the tone sounding. False,
  // without waiting out the rest, when a break is pending or arrives.
  virtual bool Wait(unsigned ms) = 0;
  // After the last note: lets sound still queued play out and releases the
  // device.
  virtual void Finish() = 0;
  // Cuts the sound off at once and releases the device: for breaks, the
  // fatal report and every other end. Harmless after Finish or a Stop.
  virtual void Stop() = 0;
  // Empty, or a short line on what failed during the tune (the device then
  // went on without sound).
  virtual std::string problem() const { return {}; }
};

// The openers fill `problem` with a short line and return nullptr when the
// device cannot be used; `host_error`, when given, gets the failing host
// result behind it (-errno; -ENODEV when the device is there but is not one
// that can sound).

// The input device at `path` (an event device that can sound SND_TONE), or
// with an empty path the first such device under /dev/input.
std::unique_ptr<SoundDevice> OpenSpeakerSound(std::string_view path, std::string* problem,
                                              int* host_error = nullptr);
// An ALSA PCM playback device by name ("default", "plughw:0", ...). In a
// player built without ALSA it always fails, with ENODEV.
std::unique_ptr<SoundDevice> OpenAlsaSound(std::string_view device, std::string* problem,
                                           int* host_error = nullptr);
// False when the player was built without ALSA.
bool AlsaBuiltIn();
// A 16-bit mono PCM WAV file at kWavSampleRate, created or emptied.
std::unique_ptr<SoundDevice> OpenWavSound(std::string_view path, std::string* problem,
                                          int* host_error = nullptr);
// No sound; the waits are kept in real time. Never fails.
std::unique_ptr<SoundDevice> OpenSilentSound();

constexpr int kWavSampleRate = 44100;

struct SoundChoice {
  std::unique_ptr<SoundDevice> device;  // null only with a dos_error
  std::string problem;                  // empty, or why the choice was not honoured
  // The DOS code when a device that was named explicitly cannot be opened:
  // the player then ends with the fatal I/O report. 0 otherwise.
  int dos_error = 0;
};

// Opens what a QVL_SOUND value names: "" or "auto" (the speaker, else ALSA's
// default device, else none), "speaker[:PATH]", "alsa[:DEVICE]", "wav:PATH"
// or "none". A named device that cannot be opened, or a value that names
// none of these, sets `dos_error` (a value naming no device: -EINVAL through
// the error table); only "auto" falls back to no sound.
SoundChoice OpenSound(std::string_view choice);
