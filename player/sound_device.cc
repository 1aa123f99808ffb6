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

SoundChoice Honoured(std::unique_ptr<SoundDevice> device) {
  SoundChoice choice;
  choice.device = std::move(device);
  return choice;
}

// A named device that cannot be opened: the caller ends with the report.
SoundChoice Failed(std::string problem, SoundStatus status) {
  SoundChoice choice;
  choice.problem = std::move(problem);
  choice.status = status;
  return choice;
}

}  // namespace

SoundStatus OpenFailure(long long host_result) {
  return {DosCodeOf(host_result, HostStep::kOpen), kAtSoundOpen};
}

SoundChoice OpenSound(std::string_view choice, const FileInfo& tune) {
  std::string problem;
  std::string_view argument;
  if (choice.empty() || choice == "auto") {
    if (auto speaker = OpenSpeakerSound({}, &problem)) return Honoured(std::move(speaker));
    if (auto alsa = OpenAlsaSound("default", &problem)) return Honoured(std::move(alsa));
    SoundChoice none = Honoured(OpenSilentSound());
    none.problem = "no sound device found; playing without sound";
    return none;
  }
  if (choice == "none") return Honoured(OpenSilentSound());
  std::unique_ptr<SoundDevice> device;
  SoundStatus status = OpenFailure(-EINVAL);
  if (Names(choice, "speaker", &argument)) {
    device = OpenSpeakerSound(argument, &problem, &status);
  } else if (Names(choice, "alsa", &argument)) {
    device = OpenAlsaSound(argument.empty() ? "default" : argument, &problem, &status);
  } else if (Names(choice, "wav", &argument) && !argument.empty()) {
    device = OpenWavSound(argument, tune, &problem, &status);
  } else {
    problem = "QVL_SOUND=" + std::string(choice) +
              ": not auto, speaker[:PATH], alsa[:DEVICE], wav:PATH or none";
  }
  if (device) return Honoured(std::move(device));
  return Failed(problem, status);
}
