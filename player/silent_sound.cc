// QVL_SOUND=none: no sound, the tune's time kept in real time.

#include "player/sound_device.h"
#include "player/tone_clock.h"

namespace {

class SilentSound : public SoundDevice {
 public:
  void Tone(unsigned) override {}
  void Silence() override {}
  bool Wait(unsigned ms) override { return ClockWait(clock_, ms); }
  void Finish() override {}
  void Stop() override {}

 private:
  ToneClock clock_;
};

}  // namespace

std::unique_ptr<SoundDevice> OpenSilentSound() { return std::make_unique<SilentSound>(); }
