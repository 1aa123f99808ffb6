// QVL_SOUND=alsa in a player built without ALSA (no libasound2-dev on the
// build machine): the sound card cannot be reached, and "auto" goes on to
// no sound.

#include <cerrno>
#include <string>

#include "player/sound_device.h"

bool AlsaBuiltIn() { return false; }

std::unique_ptr<SoundDevice> OpenAlsaSound(std::string_view device, std::string* problem,
                                           SoundStatus* status) {
  *problem = "alsa " + std::string(device.empty() ? "default" : device) +
             ": not available, qvlplay was built without ALSA";
  if (status) *status = OpenFailure(-ENODEV);
  return nullptr;
}
