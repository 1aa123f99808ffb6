// What the sound devices share: their failures in words.

#include <string>

#include "common/dos_error.h"
#include "player/sound_device.h"

Status OpenFailure(long host_result, std::string path, std::string reason) {
  // The raw host result stays beside the DOS code because OpenSpeakerSound compares it with
  // -EACCES and -EPERM.
  return FailedStatus(DosCodeOf(host_result, HostStep::kOpen), kAtSoundOpen, std::move(path),
                      host_result, std::move(reason));
}

std::string SoundProblem(std::string_view kind, const Status& status) {
  std::string line(kind);
  if (!status.path.empty()) line += " " + status.path;
  // A failed speaker search has no path, giving "speaker: no PC-speaker input device under
  // /dev/input".
  return line + ": " + (status.reason.empty() ? HostErrorText(status.host_result) : status.reason);
}
