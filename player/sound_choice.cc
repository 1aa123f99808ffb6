#include "player/sound_choice.h"

#include <cerrno>
#include <string>

namespace {

// True when `choice` is `kind` alone or `kind:` and an argument, which goes
// to `argument`.
bool Names(std::string_view choice, std::string_view kind, std::string_view* argument) {
  if (choice.substr(0, kind.size()) != kind) return false;
  std::string_view rest = choice.substr(kind.size());
  if (!rest.empty() && rest[0] != ':') return false;
  *argument = rest.empty() ? rest : rest.substr(1);
  return true;
}

}  // namespace

Status OpenSound(std::string_view choice, const FileInfo& tune, SoundChoice* chosen) {
  chosen->device.reset();
  chosen->problem.clear();
  chosen->reason = FailureReason();
  std::string_view argument;
  if (choice.empty() || choice == "auto") {
    // What failed on the way down is no failure: only the end of it is told.
    if (OpenSpeakerSound({}, &chosen->device).ok()) return OkStatus();
    if (OpenAlsaSound("default", &chosen->device).ok()) return OkStatus();
    chosen->device = OpenSilentSound();
    chosen->problem = "no sound device found; playing without sound";
    return OkStatus();
  }
  if (choice == "none") {
    chosen->device = OpenSilentSound();
    return OkStatus();
  }
  Status status;
  if (Names(choice, "speaker", &argument)) {
    status = OpenSpeakerSound(argument, &chosen->device);
    if (!status.ok()) chosen->problem = SoundProblem("speaker", status);
  } else if (Names(choice, "alsa", &argument)) {
    status = OpenAlsaSound(argument.empty() ? "default" : argument, &chosen->device);
    if (!status.ok()) {
      chosen->problem = SoundProblem("alsa", status);
      chosen->reason = StatusFailureReason(status);
      chosen->reason.path = "ALSA device " + status.path;  // a name, not a host path
      return status;
    }
  } else if (Names(choice, "wav", &argument) && !argument.empty()) {
    status = OpenWavSound(argument, tune, &chosen->device);
    if (!status.ok()) chosen->problem = SoundProblem("wav", status);
  } else {
    // Taken as a device that cannot be opened.
    status = OpenFailure(-EINVAL, {},
                         "QVL_SOUND=" + std::string(choice) +
                             ": not auto, speaker[:PATH], alsa[:DEVICE], wav:PATH or none");
    chosen->problem = status.reason;
  }
  if (!status.ok()) chosen->reason = StatusFailureReason(status);
  return status;
}
