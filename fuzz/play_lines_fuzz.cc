// A tune file of any bytes played on a device that records what it is asked:
// one wait per line that is not a comment, with the tone and the duration its
// columns give, taken as the player's unsigned 16-bit values.

#include <cstdint>
#include <string>
#include <vector>

#include "common/io_error.h"
#include "common/text_file.h"
#include "fuzz/fuzz_support.h"
#include "player/play_tune.h"
#include "player/sound_device.h"
#include "player/to_int.h"

namespace {

class RecordingSound : public SoundDevice {
 public:
  void Tone(unsigned hz) override { tone = hz; }
  void Silence() override { tone = 0; }
  bool Wait(unsigned ms) override {
    waits.push_back({tone, ms});
    return true;
  }
  void Finish() override {}
  void Stop() override {}
  struct Note { unsigned hz, ms; };
  unsigned tone = 0;
  std::vector<Note> waits;
};

std::string Columns(const std::string& line, size_t first, size_t count) {
  return first - 1 < line.size() ? line.substr(first - 1, count) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnterScratchDirectory();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  WriteScratchFile("TUNE.MUS", text);
  ResetIoErrorForTest();
  static TextFile tune;
  tune = TextFile();
  OpenTextRead(tune, "TUNE.MUS");
  RecordingSound sound;
  FUZZ_CHECK(PlayLines(tune, sound));
  CloseText(tune);

  std::vector<RecordingSound::Note> expected;
  unsigned tone = 0;
  for (std::string line : ReferenceLines(text)) {
    line = line.substr(0, 255);
    if (!line.empty() && line[0] == '#') continue;
    auto hz = static_cast<uint16_t>(ToInt(Columns(line, 1, 4)));
    if (hz > 18) tone = hz;
    expected.push_back({tone, static_cast<uint16_t>(ToInt(Columns(line, 6, 4)))});
  }
  FUZZ_CHECK(sound.waits.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(sound.waits[i].hz == expected[i].hz && sound.waits[i].ms == expected[i].ms);
  }
  return 0;
}
