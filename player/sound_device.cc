// QVL_SOUND: which device the tones go to.

#include <cerrno>
#include <string>

#include "common/dos_error.h"
#include "player/sound_device.h"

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

Status OpenFailure(long host_result, std::string path, std::string reason) {
  return FailedStatus(DosCodeOf(host_result, HostStep::kOpen), kAtSoundOpen, std::move(path),
                      host_result, std::move(reason));
}

std::string SoundProblem(std::string_view kind, const Status& status) {
  std::string line(kind);
  if (!status.path.empty()) line += " " + status.path;
  return line + ": " + (status.reason.empty() ? HostErrorText(status.host_result) : status.reason);
}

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
