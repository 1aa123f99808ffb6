// QVL_SOUND=speaker: the PC speaker through its Linux input device, which
// takes EV_SND / SND_TONE events (the value is the pitch in hertz, 0 silences).
// A tone set there outlives the process, so the device is silenced on every
// way out this program can see: Stop from the player's exit hook, and a
// signal-safe exit hook for the signals that end a process (common/process.h).

#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/host.h"
#include "common/process.h"
#include "player/sound_device.h"
#include "player/tone_clock.h"

namespace {

constexpr const char* kInputDir = "/dev/input";

// The open speaker, for the hook that may run in a signal handler.
volatile sig_atomic_t speaker_fd = -1;

input_event ToneEvent(unsigned hz) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = static_cast<int>(hz);
  return event;
}

// Only a write: safe in a signal handler. On the ordinary ways out Stop has
// closed the device already and this does nothing.
void SilenceOpenSpeaker() {
  int fd = speaker_fd;
  if (fd < 0) return;
  input_event silence = ToneEvent(0);
  ssize_t ignored = write(fd, &silence, sizeof silence);
  (void)ignored;
}

// The event devices, event0 first.
std::vector<std::string> EventDevices() {
  std::vector<std::string> names;
  if (host().ListDirectory(kInputDir, &names) != 0) return {};
  std::vector<std::pair<long, std::string>> numbered;
  for (const std::string& name : names) {
    if (name.rfind("event", 0) == 0) numbered.push_back({std::atol(name.c_str() + 5), name});
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> paths;
  for (const auto& [number, name] : numbered) paths.push_back(std::string(kInputDir) + "/" + name);
  return paths;
}

class SpeakerSound : public SoundDevice {
 public:
  SpeakerSound(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    speaker_fd = fd_;
    AddSignalSafeExitHook(SilenceOpenSpeaker);
  }

  void Tone(unsigned hz) override { Send(hz); }
  void Silence() override { Send(0); }
  bool Wait(unsigned ms) override { return ClockWait(clock_, ms); }
  void Finish() override { Release(); }
  void Stop() override { Release(); }
  std::string problem() const override { return problem_; }

 private:
  void Send(unsigned hz) {
    if (fd_ < 0) return;
    input_event event = ToneEvent(hz);
    long n = host().Write(fd_, &event, sizeof event);
    if (n == static_cast<long>(sizeof event)) return;
    problem_ = "speaker " + path_ + ": " + HostErrorText(n);
    Close();
  }

  void Release() {
    Send(0);
    Close();
  }

  void Close() {
    if (fd_ < 0) return;
    speaker_fd = -1;
    (void)host().Close(fd_);  // the tone is off or the device gone: nothing to lose
    fd_ = -1;
  }

  int fd_;
  std::string path_;
  ToneClock clock_;
  std::string problem_;
};

// The descriptor of a tone device at `path`, or -1 with the failure in
// `*status`.
int OpenToneDevice(const std::string& path, Status* status) {
  int fd = host().Open(path, O_WRONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    *status = OpenFailure(fd, path);
    return -1;
  }
  if (!host().SoundsTones(fd)) {
    *status = OpenFailure(-ENODEV, path, "not a PC-speaker input device");
    (void)host().Close(fd);  // nothing was written to it
    return -1;
  }
  return fd;
}

}  // namespace

Status OpenSpeakerSound(std::string_view path, std::unique_ptr<SoundDevice>* device) {
  Status status;
  if (!path.empty()) {
    int fd = OpenToneDevice(std::string(path), &status);
    if (fd < 0) return status;
    *device = std::make_unique<SpeakerSound>(fd, std::string(path));
    return OkStatus();
  }
  // A speaker that is there but may not be written is worth saying so.
  bool denied = false;
  for (const std::string& candidate : EventDevices()) {
    int fd = OpenToneDevice(candidate, &status);
    if (fd >= 0) {
      *device = std::make_unique<SpeakerSound>(fd, candidate);
      return OkStatus();
    }
    denied = denied || status.host_result == -EACCES || status.host_result == -EPERM;
  }
  return OpenFailure(denied ? -EACCES : -ENODEV, {},
                     std::string("no PC-speaker input device under ") + kInputDir +
                         (denied ? " that this user may write" : ""));
}
