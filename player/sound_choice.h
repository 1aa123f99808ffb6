#pragma once
// QVL_SOUND: which of the sound devices (player/sound_device.h) the tones go
// to, and what the player tells when the choice is not honoured.

#include <memory>
#include <string>
#include <string_view>

#include "common/failure_reason.h"
#include "common/host.h"
#include "common/status.h"
#include "player/sound_device.h"

struct SoundChoice {
  std::unique_ptr<SoundDevice> device;  // null only with a failed status
  std::string problem;                  // empty, or why the choice was not honoured
  FailureReason reason;                 // with a failed status: its line in words
};

// Opens what a QVL_SOUND value names: "" or "auto" (the speaker, else ALSA's
// default device, else none), "speaker[:PATH]", "alsa[:DEVICE]", "wav:PATH"
// or "none". A named device that cannot be opened, or a value that names
// none of these (-EINVAL through the error table), is a failed status at
// kAtSoundOpen: the player then ends with the fatal I/O report. Only "auto"
// falls back, to no sound. `tune` is the file to be played, which a WAV
// file may not overwrite (FileInfo() for none).
Status OpenSound(std::string_view choice, const FileInfo& tune, SoundChoice* chosen);
