#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/host.h"
#include "common/process.h"
#include "common/text_file.h"
#include "player/play_tune.h"
#include "player/sound_device.h"
#include "player/square_wave.h"
#include "tests/player/wave_analysis.h"
#include "tests/support/test_support.h"

namespace {

// Sample at which the tune's time `ms` falls.
size_t SampleAt(uint64_t ms) { return static_cast<size_t>((ms * kWavSampleRate + 500) / 1000); }

std::unique_ptr<SoundDevice> OpenWav(const std::string& path, const FileInfo& tune = FileInfo()) {
  std::unique_ptr<SoundDevice> wav;
  Status status = OpenWavSound(path, tune, &wav);
  EXPECT_TRUE(status.ok()) << SoundProblem("wav", status);
  EXPECT_EQ(status.ok(), wav != nullptr);
  return wav;
}

FileInfo InfoOf(const std::string& path) {
  FileInfo info;
  EXPECT_EQ(host().Stat(path, &info), 0) << path;
  return info;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct Segment {
  unsigned hz;  // 0: silence
  unsigned ms;
};

bool Carried(unsigned hz) { return hz != 0 && TimerFrequency(hz) * 2 < kWavSampleRate; }

TEST(WavSound, EveryWaitGetsItsSamplesAndEveryToneItsPitch) {
  std::vector<Segment> segments = {{0, 100}, {4096, 250}, {0, 7}};
  // One-millisecond notes: 44.1 samples each, so only rounding the tune's
  // time so far (not each wait) puts every one in its place.
  for (int i = 0; i < 6; ++i) segments.insert(segments.end(), {{440, 1}, {0, 1}});
  segments.insert(segments.end(), {{1000, 333}, {65436, 20}, {523, 50}});

  TempDir dir;
  std::unique_ptr<SoundDevice> wav = OpenWav(dir / "out.wav");
  ASSERT_TRUE(wav);
  for (const Segment& s : segments) {
    if (s.hz) {
      wav->Tone(s.hz);
    } else {
      wav->Silence();
    }
    ASSERT_TRUE(wav->Wait(s.ms));
  }
  wav->Silence();
  wav->Finish();
  EXPECT_EQ(wav->problem(), "");

  WavContents file = ParseWav(ReadFile(dir / "out.wav"));
  ASSERT_TRUE(file.valid);
  EXPECT_EQ(file.rate, static_cast<uint32_t>(kWavSampleRate));
  uint64_t total_ms = 0;
  for (const Segment& s : segments) total_ms += s.ms;
  ASSERT_EQ(file.samples.size(), SampleAt(total_ms));

  const std::vector<int16_t>& x = file.samples;
  const int16_t half_step = static_cast<int16_t>(kSquareAmplitude / 2);
  uint64_t start_ms = 0;
  bool sounding = false;
  for (const Segment& s : segments) {
    size_t begin = SampleAt(start_ms), end = SampleAt(start_ms + s.ms);
    start_ms += s.ms;
    SCOPED_TRACE(testing::Message() << s.hz << " Hz for " << s.ms << " ms from sample " << begin);
    if (!Carried(s.hz)) {
      // Clear of the steps at either end, it is silence exactly.
      for (size_t i = begin + kSquareLatency + 1; i + kSquareLatency < end; ++i) {
        ASSERT_EQ(x[i], 0) << i;
      }
    } else {
      if (!sounding && kWavSampleRate / (2 * TimerFrequency(s.hz)) > kSquareLatency + 1) {
        // A tone starting from silence, with its next edge out of reach: the
        // step is half way up at the tone's first sample.
        EXPECT_NEAR(x[begin], half_step, 1);
        EXPECT_LT(x[begin - 1], half_step / 2);
      }
      if (s.ms >= 50) {
        EXPECT_NEAR(CrossingFrequency(x, begin, end, kWavSampleRate), TimerFrequency(s.hz),
                    TimerFrequency(s.hz) * 1e-3);
      }
    }
    sounding = Carried(s.hz);
  }
}

TEST(WavSound, TuneLinesRenderWithoutRealTime) {
  // -1 is 65535 ms: rendered, not waited for. -100 is 65436 Hz, beyond the
  // rate: silence.
  TempDir dir;
  WriteFile(dir / "LONG.MUS", "0440 -1\r\n-100 0010\r\n");
  std::unique_ptr<SoundDevice> wav = OpenWav(dir / "long.wav");
  ASSERT_TRUE(wav);
  TextFile tune;
  OpenTextRead(tune, dir / "LONG.MUS");
  ASSERT_TRUE(PlayLines(tune, *wav));
  CloseText(tune);
  wav->Silence();
  wav->Finish();

  WavContents file = ParseWav(ReadFile(dir / "long.wav"));
  ASSERT_TRUE(file.valid);
  size_t note_end = SampleAt(65535);
  ASSERT_EQ(file.samples.size(), SampleAt(65545));
  EXPECT_NEAR(CrossingFrequency(file.samples, 0, note_end, kWavSampleRate), TimerFrequency(440),
              0.01);
  for (size_t i = note_end + kSquareLatency + 1; i < file.samples.size(); ++i) {
    ASSERT_EQ(file.samples[i], 0) << i;
  }
}

TEST(WavSound, StoppedEarlyTheFileStillHoldsWhatWasRendered) {
  TempDir dir;
  std::unique_ptr<SoundDevice> wav = OpenWav(dir / "cut.wav");
  ASSERT_TRUE(wav);
  wav->Tone(440);
  ASSERT_TRUE(wav->Wait(10));
  RaiseBreakForTest(BreakKind::kKey);
  EXPECT_FALSE(wav->Wait(65535));  // at once: nothing more is rendered
  ClearBreakForTest();
  wav->Stop();
  wav->Stop();

  WavContents file = ParseWav(ReadFile(dir / "cut.wav"));
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(file.samples.size(), SampleAt(10));
}

// A failing write or seek of the file stops the tune at once and is a
// failure the player reports; the samples written keep a header that tells
// them, where the disk takes that.
TEST(WavSound, AFailingWriteOrSeekEndsTheTune) {
  // Writes: 1 the header at the open, 2 to 7 the samples of each 250 ms
  // wait in chunks of 4096, 4096 and 2833, 8 the tail, 9 the header at the
  // end. Seeks: 1 at the open, 2 at the end.
  struct Case {
    const char* what;
    FaultHost::Call call;
    int nth;
    int error;  // 0: the call moves no byte
    int code;
    IoLocation location;
    const char* words;   // the problem's, after "wav PATH: "
    bool ended_early;    // Wait returned false
    size_t samples;      // what the file's header tells, with the sizes matching
  };
  const Case cases[] = {
      {"a full disk", FaultHost::Call::kWrite, 3, ENOSPC, 101, kAtSoundWrite,
       "No space left on device", true, 4096 - 15},
      {"a write that writes nothing", FaultHost::Call::kWrite, 3, 0, 101, kAtSoundWrite,
       "short write", true, 4096 - 15},
      {"the file size limit", FaultHost::Call::kWrite, 2, EFBIG, 101, kAtSoundWrite,
       "File too large", true, 0},
      {"a disk gone bad", FaultHost::Call::kWrite, 3, EIO, 160, kAtSoundWrite,
       "Input/output error", true, 4096 - 15},
      {"the sizes at the end", FaultHost::Call::kWrite, 9, ENOSPC, 101, kAtSoundHeader,
       "No space left on device", false, SIZE_MAX},
      {"the seek to the header", FaultHost::Call::kSeek, 2, EIO, 160, kAtSoundHeader,
       "Input/output error", false, SIZE_MAX},
      {"the close", FaultHost::Call::kClose, 1, EIO, 160, kAtSoundClose, "Input/output error",
       false, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FaultHost fault;
    if (c.error == 0) {
      fault.ShortenCall(c.call, c.nth, 0);
    } else {
      fault.FailCall(c.call, c.nth, c.error);
    }
    SetHost(&fault);
    std::unique_ptr<SoundDevice> wav = OpenWav(dir / "full.wav");
    ASSERT_TRUE(wav);
    wav->Tone(440);
    bool played = wav->Wait(250) && wav->Wait(250);
    EXPECT_EQ(played, !c.ended_early);
    if (played) {
      wav->Silence();
      wav->Finish();
    }
    wav->Stop();  // as the exit hook does after the report: harmless
    SetHost(Host::Real());
    Status status = wav->status();
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.location, c.location);
    EXPECT_EQ(status.path, dir / "full.wav");
    EXPECT_EQ(status.host_result, c.error == 0 ? 0 : -c.error);
    EXPECT_EQ(wav->problem(), "wav " + (dir / "full.wav") + ": " + c.words);
    WavContents file = ParseWav(ReadFile(dir / "full.wav"));
    if (c.samples == SIZE_MAX) continue;  // the header was what failed
    EXPECT_TRUE(file.valid);
    EXPECT_EQ(file.samples.size(), c.samples);
  }
}

TEST(WavSound, ADiskThatTakesNoHeaderIsAFailureAtTheOpen) {
  std::unique_ptr<SoundDevice> wav;
  Status status = OpenWavSound("/dev/full", FileInfo(), &wav);
  EXPECT_FALSE(wav);
  EXPECT_EQ(status.code, 101);
  EXPECT_EQ(status.location, kAtSoundOpen);
  EXPECT_EQ(status.host_result, -ENOSPC);
  EXPECT_EQ(SoundProblem("wav", status), "wav /dev/full: No space left on device");
}

TEST(WavSound, CannotBeCreated) {
  TempDir dir;
  std::unique_ptr<SoundDevice> wav;
  Status status = OpenWavSound(dir / "missing/out.wav", FileInfo(), &wav);
  EXPECT_FALSE(wav);
  EXPECT_EQ(SoundProblem("wav", status),
            "wav " + (dir / "missing/out.wav") + ": No such file or directory");
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(status.location, kAtSoundOpen);
  EXPECT_FALSE(PathExists(dir / "missing"));
}

// The tune itself, under any name that reaches it, and a read-only file are
// refused before a byte of them changes; root is no exception, since the
// permission bits are the DOS read-only attribute.
TEST(WavSound, NeverOverwritesTheTuneOrAReadOnlyFile) {
  struct Case {
    const char* what;
    std::string target;  // in the directory, beside TUNE.MUS and RO.WAV (0444)
    const char* words;
  };
  const char kTune[] = "is the tune being played";
  const char kReadOnly[] = "read-only (no write permission bit)";
  const Case cases[] = {
      {"the tune", "TUNE.MUS", kTune},
      {"a hard link to it", "LINK.WAV", kTune},
      {"a symbolic link to it", "SYMLINK.WAV", kTune},
      {"the tune through another path", "SUB/../TUNE.MUS", kTune},
      {"a read-only file", "RO.WAV", kReadOnly},
      {"a symbolic link to a read-only file", "RO-LINK.WAV", kReadOnly},
  };
  const std::string tune_bytes = "0440 0100\r\n";
  const std::string old_wav = "an old recording, not to be lost";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", tune_bytes);
    WriteFile(dir / "RO.WAV", old_wav);
    chmod((dir / "RO.WAV").c_str(), 0444);
    mkdir((dir / "SUB").c_str(), 0755);
    ASSERT_EQ(link((dir / "TUNE.MUS").c_str(), (dir / "LINK.WAV").c_str()), 0);
    ASSERT_EQ(symlink("TUNE.MUS", (dir / "SYMLINK.WAV").c_str()), 0);
    ASSERT_EQ(symlink("RO.WAV", (dir / "RO-LINK.WAV").c_str()), 0);
    std::unique_ptr<SoundDevice> wav;
    Status status = OpenWavSound(dir / c.target, InfoOf(dir / "TUNE.MUS"), &wav);
    EXPECT_FALSE(wav);
    EXPECT_EQ(status.code, 5);
    EXPECT_EQ(status.location, kAtSoundOpen);
    EXPECT_EQ(SoundProblem("wav", status), "wav " + (dir / c.target) + ": " + c.words);
    EXPECT_EQ(ReadFile(dir / "TUNE.MUS"), tune_bytes);
    EXPECT_EQ(ReadFile(dir / "RO.WAV"), old_wav);
    EXPECT_EQ(ModeOf(dir / "RO.WAV"), 0444u);
  }
}

TEST(WavSound, AWritableFileIsReplacedAndANewOneMayLackWriteBits) {
  TempDir dir;
  // Longer than the new recording: it must not show through at its end.
  WriteFile(dir / "old.wav", std::string(100000, 'x'));
  WriteFile(dir / "TUNE.MUS", "0440 0100\r\n");
  mode_t previous = umask(0277);  // a file made now gets no write bit
  for (const std::string& name : {std::string("old.wav"), std::string("new.wav")}) {
    std::unique_ptr<SoundDevice> wav = OpenWav(dir / name, InfoOf(dir / "TUNE.MUS"));
    ASSERT_TRUE(wav) << name;
    wav->Tone(440);
    ASSERT_TRUE(wav->Wait(10));
    wav->Silence();
    wav->Finish();
    EXPECT_TRUE(wav->status().ok());
    EXPECT_EQ(wav->problem(), "");
    WavContents file = ParseWav(ReadFile(dir / name));
    EXPECT_TRUE(file.valid) << name;
    EXPECT_EQ(file.samples.size(), SampleAt(10)) << name;
  }
  umask(previous);
  EXPECT_EQ(ModeOf(dir / "new.wav"), 0400u);
}

// An output that cannot seek back gets the sizes first: the tune's length,
// given before the first sample. The data then comes to exactly that.
TEST(WavSound, APipeGetsItsSizesUpFront) {
  struct Case {
    const char* what;
    uint64_t length_ms;  // given up front; 0: none
    std::vector<unsigned> waits;
    bool played;
    size_t samples;
  };
  const Case cases[] = {
      {"the length the tune has", 300, {100, 150, 50}, true, SampleAt(300)},
      // The tune changed between the two reads: the sizes given stand.
      {"a tune that came out shorter", 300, {100}, true, SampleAt(300)},
      {"a tune that came out longer", 100, {100, 200}, true, SampleAt(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::unique_ptr<SoundDevice> wav = OpenWav("/dev/fd/" + std::to_string(ends[1]));
    close(ends[1]);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->NeedsLength());
    wav->SetLength(c.length_ms);
    EXPECT_FALSE(wav->NeedsLength());
    wav->Tone(1000);
    bool played = true;
    for (unsigned ms : c.waits) played = played && wav->Wait(ms);
    EXPECT_EQ(played, c.played);
    wav->Silence();
    wav->Finish();
    EXPECT_TRUE(wav->status().ok()) << wav->problem();
    std::string bytes;  // 300 ms fit the pipe's buffer
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    close(ends[0]);
    WavContents file = ParseWav(bytes);
    EXPECT_TRUE(file.valid);
    EXPECT_EQ(file.samples.size(), c.samples);
  }
}

TEST(WavSound, APipeWithoutTheLengthTakesNoSample) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::unique_ptr<SoundDevice> wav = OpenWav("/dev/fd/" + std::to_string(ends[1]));
  close(ends[1]);
  ASSERT_TRUE(wav);
  EXPECT_FALSE(wav->Wait(10));
  EXPECT_EQ(wav->status().code, 156);  // ESPIPE: a seek error
  EXPECT_EQ(wav->status().location, kAtSoundWrite);
  EXPECT_EQ(wav->status().host_result, -ESPIPE);
  wav->Stop();
  char byte;
  EXPECT_EQ(read(ends[0], &byte, 1), 0) << "nothing reaches the pipe";
  close(ends[0]);
}

// A host whose n-th write moves only part of its bytes (an odd count, half
// a sample at its end), and then the signal arrives: the process ends in
// the middle of the tune.
class SignalAtWrite : public FaultHost {
 public:
  SignalAtWrite(int nth, int signal_number) : nth_(nth), signal_(signal_number) {}
  long Write(int fd, const void* buffer, size_t count) override {
    if (++writes_ != nth_) return FaultHost::Write(fd, buffer, count);
    long n = FaultHost::Write(fd, buffer, count / 2 + 1);
    raise(signal_);
    return n;
  }

 private:
  int nth_, signal_, writes_ = 0;
};

// A signal that ends the process leaves a header whose sizes tell the whole
// samples in the file: an ordinary player would read the rest as noise or
// not at all.
TEST(WavSound, ASignalThatEndsTheProcessLeavesTheSizes) {
  for (int signal_number : {SIGQUIT, SIGUSR1, SIGXFSZ, SIGRTMIN + 2}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    std::string path = dir / "cut.wav";
    ProgramRun run = RunInChild([&] {
      EndableBy(signal_number);
      SignalAtWrite signalling(4, signal_number);  // the header, two chunks, then half of one
      SetHost(&signalling);
      std::unique_ptr<SoundDevice> wav = OpenWav(path);
      if (!wav) _exit(3);
      wav->Tone(440);
      wav->Wait(1000);
      _exit(4);  // the signal did not end the process
    });
    EXPECT_EQ(run.status, 128 + signal_number);
    std::string bytes = ReadFile(path);
    WavContents file = ParseWav(bytes);
    EXPECT_TRUE(file.valid);
    EXPECT_EQ(file.samples.size(), (4096 - 15) + 4096 + 2048) << bytes.size();
  }
}

}  // namespace
