// QVL_SOUND=alsa in a player built without ALSA (no libasound2-dev on the
// build machine): the sound card cannot be reached, and "auto" goes on to
// no sound.

#include <cerrno>
#include <string>

#include "player/sound_device.h"

Status OpenAlsaSound(std::string_view name, std::unique_ptr<SoundDevice>*) {
  return OpenFailure(-ENODEV, std::string(name.empty() ? "default" : name),
                     "not available, qvlplay was built without ALSA");
}
