#pragma once
// Where the player's tones go: the PC-speaker input device, an ALSA PCM
// device, a WAV file, or nowhere. QVL_SOUND picks one
// (player/sound_choice.h).
//
// A device keeps the tune's time as well as its sound: the real-time ones
// (speaker, none) sleep against deadlines taken from one start time, ALSA
// lets the sample clock block its writes, and the WAV device turns every wait
// into exactly its number of samples. Every wait returns early when a break
// is pending (see common/process.h), so that Ctrl-C stops a note at once.
//
// Nothing here ends the program: an opener that fails and a WAV file that
// cannot be written give back a Status, which the player's run turns into
// the fatal I/O report.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/host.h"
#include "common/io_error.h"
#include "common/status.h"
#include "player/player_steps.h"

constexpr IoLocation kAtSoundOpen = PlayLocation(PlayStep::kSoundOpen);
constexpr IoLocation kAtSoundWrite = PlayLocation(PlayStep::kSoundWrite);
constexpr IoLocation kAtSoundHeader = PlayLocation(PlayStep::kSoundHeader);
constexpr IoLocation kAtSoundClose = PlayLocation(PlayStep::kSoundClose);

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;

  // Starts the tone, or changes its pitch: hz is above 18 (the player drops
  // the rest); on PC hardware it becomes the timer divisor 1193181 / hz.
  virtual void Tone(unsigned hz) = 0;
  // Silences the tone from this point of the tune on.
  virtual void Silence() = 0;
  // Lets the tune run on for `ms` milliseconds, the tone sounding. False,
  // without waiting out the rest, when a break is pending or arrives, or
  // when the device failed in a way that must end the player (status()).
  virtual bool Wait(unsigned ms) = 0;
  // After the last note: lets sound still queued play out and releases the
  // device.
  virtual void Finish() = 0;
  // Cuts the sound off at once and releases the device: for breaks, the
  // fatal report and every other end. Harmless after Finish or a Stop.
  virtual void Stop() = 0;
  // Empty, or a short line on what failed during the tune (the device then
  // went on without sound, or status() says it ends the player).
  virtual std::string problem() const { return {}; }
  // A failure that ends the player (a WAV file that cannot be written: the
  // tune's sound would be lost), or none. Once set it stays.
  virtual Status status() const { return OkStatus(); }

  // A device that must know the tune's length before its first sample (a
  // WAV file that cannot seek back to its header, such as a pipe) says so;
  // the player then reads the tune through once and gives it the sum of the
  // waits in milliseconds before playing.
  virtual bool NeedsLength() const { return false; }
  virtual void SetLength(uint64_t /*total_ms*/) {}
};

// The openers put the device in `*device` and return OkStatus(), or leave
// it empty and return the failure at kAtSoundOpen: the DOS code of the
// failing host result (a device that is there but cannot sound counts as
// -ENODEV, drive not ready), the path or name opened, the host result, and
// words of their own where the host's would not say it.

// The failure at kAtSoundOpen of a failing host result (-errno) on `path`.
Status OpenFailure(long host_result, std::string path, std::string reason = {});

// The input device at `path` (an event device that can sound SND_TONE), or
// with an empty path the first such device under /dev/input.
Status OpenSpeakerSound(std::string_view path, std::unique_ptr<SoundDevice>* device);
// An ALSA PCM playback device by name ("default", "plughw:0", ...), which
// goes in the status's path. In a player built without ALSA it always
// fails, with ENODEV.
Status OpenAlsaSound(std::string_view name, std::unique_ptr<SoundDevice>* device);
// A 16-bit mono PCM WAV file at kWavSampleRate, created (O_EXCL) or emptied.
// It never destroys a file: `tune` (the file being played, by device and
// inode), an existing file without a write permission bit (the DOS read-only
// attribute, for root too), a symbolic link that is neither the running
// user's nor root's, and for root a file of another user are refused with
// code 5 before anything is written or cut. A file is written with its sizes at the end, and on every
// signal that ends the process; a pipe or other output that cannot seek
// gets them up front (NeedsLength).
Status OpenWavSound(std::string_view path, const FileInfo& tune,
                    std::unique_ptr<SoundDevice>* device);
// No sound; the waits are kept in real time. Never fails.
std::unique_ptr<SoundDevice> OpenSilentSound();

constexpr int kWavSampleRate = 44100;

// The short line on a failed status of the device `kind` ("wav", "speaker",
// "alsa"): "wav out.wav: No such file or directory" (the path left out when
// there is none), with the status's words, or else the host's.
std::string SoundProblem(std::string_view kind, const Status& status);
