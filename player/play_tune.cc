#include "player/play_tune.h"

#include <cctype>
#include <string>

#include "common/bounded_string.h"
#include "common/console.h"
#include "common/dos_name.h"
#include "common/failure_reason.h"
#include "common/file_ops.h"
#include "common/hint.h"
#include "common/host.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/status.h"
#include "player/player_steps.h"
#include "player/sound_choice.h"
#include "player/to_int.h"

namespace {

constexpr IoLocation kAtTitle = PlayLocation(PlayStep::kTitle);
constexpr IoLocation kAtEmptyLine = PlayLocation(PlayStep::kEmptyLine);
constexpr IoLocation kAtSearch = PlayLocation(PlayStep::kSearch);
constexpr IoLocation kAtNotFound = PlayLocation(PlayStep::kNotFound);
constexpr IoLocation kAtPlaying = PlayLocation(PlayStep::kPlaying);
constexpr IoLocation kAtOpen = PlayLocation(PlayStep::kOpen);
constexpr IoLocation kAtEndOfText = PlayLocation(PlayStep::kEndOfText);
constexpr IoLocation kAtReadLine = PlayLocation(PlayStep::kReadLine);
constexpr IoLocation kAtClose = PlayLocation(PlayStep::kClose);
constexpr IoLocation kAtLineEnd = PlayLocation(PlayStep::kLineEnd);
constexpr IoLocation kAtDone = PlayLocation(PlayStep::kDone);

constexpr int kLowestTone = 18;  // ToneOn leaves the speaker alone up to here

// The sound that must stop when the program ends, until it has finished.
SoundDevice* active_sound = nullptr;

void StopSound() {
  if (!active_sound) return;
  SoundDevice* sound = active_sound;
  active_sound = nullptr;
  sound->Stop();
}

void FinishSound() {
  if (!active_sound) return;
  SoundDevice* sound = active_sound;
  active_sound = nullptr;
  sound->Finish();
}

// Columns first .. first + count - 1 (from 1) of `line`, as far as it goes.
std::string_view Columns(const BoundedString& line, int first, int count) {
  std::string_view text = line.view();
  size_t start = static_cast<size_t>(first - 1);
  if (start >= text.size()) return {};
  return text.substr(start, static_cast<size_t>(count));
}

void ToneOn(SoundDevice& sound, int16_t hz) {
  uint16_t pitch = static_cast<uint16_t>(hz);
  if (pitch > kLowestTone) sound.Tone(pitch);
}

bool WaitMs(SoundDevice& sound, int16_t ms) { return sound.Wait(static_cast<uint16_t>(ms)); }

// Why the sound is not what was asked for: a note for the sysop at the
// terminal, after the player's own text.
void SoundNotice(const std::string& problem) { Hint("qvlplay: " + problem); }

// True when `text` ends with `suffix`, without regard to case.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != suffix[i]) return false;
  }
  return true;
}

// The file the tune is, so that no sound output overwrites it; nothing when
// the name does not reach one.
FileInfo TuneFile(std::string_view name) {
  FileInfo info;
  HostPath path = ResolveDosName(name);
  if (path.error != 0 || host().Stat(path.path, &info) != 0) return FileInfo();
  return info;
}

// Only adds up the waits: the tune's length for a device that needs it first.
class LengthCounter : public SoundDevice {
 public:
  void Tone(unsigned) override {}
  void Silence() override {}
  bool Wait(unsigned ms) override {
    total_ms += ms;
    return PendingBreak() == BreakKind::kNone;
  }
  void Finish() override {}
  void Stop() override {}

  uint64_t total_ms = 0;
};

}  // namespace

bool PlayLines(TextFile& tune, SoundDevice& sound, bool* bare_line_feed) {
  // The tune is what takes time, up to the sound's end: nothing the console
  // holds waits through it.
  FlushConsole();
  BoundedString line(255);
  for (;;) {
    bool end = EndOfText(tune);
    CheckIo(kAtEndOfText);
    if (end) return true;
    ReadLine(tune, line);
    CheckIo(kAtReadLine);
    if (bare_line_feed && line.view().find('\n') != std::string_view::npos) *bare_line_feed = true;
    if (!line.empty() && line[0] == '#') continue;
    ToneOn(sound, ToInt(Columns(line, 1, 4)));
    if (!WaitMs(sound, ToInt(Columns(line, 6, 4)))) return false;
  }
}

void PlayTune(int argc, const char* const* argv, SoundDevice* sound) {
  BoundedString base(255, argc > 1 ? argv[1] : "");
  ShowStep("QVL Music Player v0.05\r\n", kAtTitle);
  ShowStep("\r\n", kAtEmptyLine);

  BoundedString name(255, base.view());
  name.Append(".MUS");
  bool exists = FileExists(name.view());
  CheckIo(kAtSearch);
  if (!exists) {
    ShowStep(base.str() + ".MUS not found.\r\n", kAtNotFound);
    ExplainMissingFile(name.view(), PlayerStepDoing(kAtSearch));
    if (EndsWithIgnoringCase(base.view(), ".MUS")) {
      Hint("Give the tune's name without .MUS: qvlplay " +
           std::string(base.view().substr(0, base.view().size() - 4)));
    }
    ExitProgram(kDosFileNotFound);
  }

  // Opened only for a tune that exists, so that a missing tune leaves no
  // WAV file behind and never touches the speaker.
  std::unique_ptr<SoundDevice> chosen;
  if (!sound) {
    const char* setting = host().GetEnv("QVL_SOUND");
    SoundChoice choice;
    Status opened = OpenSound(setting ? setting : "", TuneFile(name.view()), &choice);
    // A device named explicitly must play: no silent run in its place.
    if (!opened.ok()) FatalStatusReport(opened, choice.reason);
    if (!choice.problem.empty()) SoundNotice(choice.problem);
    chosen = std::move(choice.device);
    sound = chosen.get();
  }
  active_sound = sound;
  AddExitHook(StopSound);

  ShowStep("Playing...", kAtPlaying);
  TextFile tune;
  OpenTextRead(tune, name.view());
  CheckIo(kAtOpen);
  bool completed = true;
  bool bare_line_feed = false;
  if (sound->NeedsLength()) {
    // Read through once for the sum of the waits, then again to play.
    LengthCounter length;
    completed = PlayLines(tune, length);
    if (completed) {
      OpenTextRead(tune, name.view());
      CheckIo(kAtOpen);
      sound->SetLength(length.total_ms);
    }
  }
  // A sound that failed (a WAV file that cannot be written) loses the
  // tune's sound: the tune ends with the report.
  if (completed && sound->status().ok()) completed = PlayLines(tune, *sound, &bare_line_feed);
  if (Status failed = sound->status(); !failed.ok()) FatalStatusReport(failed);
  if (bare_line_feed) {
    Note(name.str() + " has LF-only line ends: it reads as one line (convert with unix2dos).");
  }
  if (completed) {
    sound->Silence();
    FinishSound();
    // A device that went on without sound says why; a WAV file that could
    // not be closed ends with the report.
    if (Status failed = sound->status(); !failed.ok()) FatalStatusReport(failed);
    if (std::string problem = sound->problem(); !problem.empty()) SoundNotice(problem);
  } else {
    // A break: silent at once; the line end below acts on it.
    StopSound();
  }
  CloseText(tune);
  CheckIo(kAtClose);
  ShowStep("\r\n", kAtLineEnd);
  ShowStep("Done.\r\n", kAtDone);
  ExitProgram(0);
}
