// The built qvlplay, run as a sysop would: with no terminal its console text
// goes to standard error.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "player/sound_device.h"
#include "player/square_wave.h"
#include "tests/player/wave_analysis.h"
#include "tests/support/test_support.h"

namespace {

const std::string kTitle = "QVL Music Player v0.05\r\n\r\n";

ProgramRun Play(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& sound) {
  return RunProgram(BuiltProgram("qvlplay"), args, dir.path(), {"QVL_SOUND=" + sound});
}

TEST(Qvlplay, SaysSoWhenTheTuneIsMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string console;
  };
  const Case cases[] = {
      {{"NOPE"}, kTitle + "NOPE.MUS not found.\r\n"},
      {{}, kTitle + ".MUS not found.\r\n"},                       // no argument: the name ".MUS"
      {{"DIR"}, kTitle + "DIR.MUS not found.\r\n"},                // a directory is no tune
      {{"TUNE.MUS"}, kTitle + "TUNE.MUS.MUS not found.\r\n"},      // the name goes without ".MUS"
      {{"SUB\\NOPE", "TUNE"}, kTitle + "SUB\\NOPE.MUS not found.\r\n"},  // only the first counts
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", "0440 0010\r\n");
    mkdir((dir / "DIR.MUS").c_str(), 0755);
    mkdir((dir / "SUB").c_str(), 0755);
    ProgramRun run = Play(dir, c.args, "wav:OUT.WAV");
    EXPECT_EQ(run.status, 0) << c.console;
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(PathExists(dir / "OUT.WAV")) << "the sound device opens only for a tune";
  }
}

TEST(Qvlplay, PlaysATuneFoundWithoutRegardToCase) {
  TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  WriteFile(dir / "sub/Tune.mus", "# a test\r\n0440 0020\r\n0000 0010\r\n");
  ProgramRun run = Play(dir, {"SUB\\TUNE"}, "none");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n");
  EXPECT_EQ(run.out, "");
}

// A device named in QVL_SOUND must play: when it cannot be opened the player
// ends with the fatal I/O report before "Playing...", and only a terminal
// would show why.
TEST(Qvlplay, ANamedDeviceThatCannotBeOpenedEndsThePlayer) {
  struct Case {
    std::string sound;
    int code;
  };
  std::vector<Case> cases = {
      {"beeper", 162},              // names no device
      {"wav", 162},                 // a WAV file needs its path
      {"speakers", 162},
      {"wav:NO/OUT.WAV", 2},        // ENOENT
      {"wav:.", 5},                 // EISDIR
      {"speaker:TUNE.MUS", 152},    // there, but no PC speaker
      {"speaker:NO-SUCH-DEVICE", 2},
      {"alsa:no-such-pcm", AlsaBuiltIn() ? 2 : 152},
  };
  if (!AlsaBuiltIn()) cases.push_back({"alsa", 152});
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", "0000 0010\r\n");
    ProgramRun run = Play(dir, {"TUNE"}, c.sound);
    char report[40];
    std::snprintf(report, sizeof report, "Runtime error %03d at 0003:0035.\r\n", c.code);
    EXPECT_EQ(run.status, c.code) << c.sound;
    EXPECT_EQ(run.out, report) << c.sound;
    EXPECT_EQ(run.console, kTitle) << c.sound;
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"TUNE.MUS"}) << c.sound;
  }
}

TEST(Qvlplay, AutoStaysQuietOnTheConsoleStream) {
  // Whatever auto finds here (often nothing), it adds nothing to the console
  // text. The tune is a silent wait, in case a sound card is there.
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", "0000 0010\r\n");
  for (const std::string& sound : {std::string("auto"), std::string("")}) {
    ProgramRun run = Play(dir, {"TUNE"}, sound);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n");
  }
}

TEST(Qvlplay, RendersTheTuneToAWavFile) {
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", "0000 0100\r\n1000 0200\r\n");
  ProgramRun run = Play(dir, {"TUNE"}, "wav:" + (dir / "out.wav"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n");
  WavContents wav = ParseWav(ReadFile(dir / "out.wav"));
  ASSERT_TRUE(wav.valid);
  ASSERT_EQ(wav.samples.size(), 13230u);  // 300 ms at 44.1 kHz
  EXPECT_NEAR(CrossingFrequency(wav.samples, 4410, 13230, wav.rate), TimerFrequency(1000), 0.1);
}

// ALSA's file plugin writes what the device is given to a raw file, in front
// of its null device: the ALSA path, checked on a machine with no sound card.
TEST(Qvlplay, PlaysThroughAlsa) {
  if (!AlsaBuiltIn()) GTEST_SKIP() << "qvlplay was built without ALSA";
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", "0000 0010\r\n0440 0150\r\n0880 0100\r\n");
  std::string raw = dir / "out.raw";
  ProgramRun run = Play(dir, {"TUNE"}, "alsa:file:FILE=" + raw + ",FORMAT=raw");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n");
  std::vector<int16_t> samples = RawSamples(ReadFile(raw));
  constexpr double kAlsaRate = 48000;
  ASSERT_EQ(samples.size(), 12480u);  // 260 ms at 48 kHz
  for (size_t i = 0; i < 480 - kSquareLatency; ++i) ASSERT_EQ(samples[i], 0) << i;
  EXPECT_NEAR(CrossingFrequency(samples, 480, 7680, kAlsaRate), TimerFrequency(440), 0.05);
  EXPECT_NEAR(CrossingFrequency(samples, 7680, 12480, kAlsaRate), TimerFrequency(880), 0.1);
}

// --help and --version answer on standard output and play nothing; every
// other first argument is still the tune's name.
TEST(Qvlplay, AnswersHelpAndVersionOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string out_start;  // empty: the tune's run
    std::string console;
  };
  const std::string version = std::string("qvlplay ") + PackageVersion() + " (QVL Music Player v0.05)\n";
  const Case cases[] = {
      {{"--help"}, "Usage: qvlplay NAME\n", ""},
      {{"--help", "TUNE"}, "Usage: qvlplay NAME\n", ""},
      {{"--version"}, version, ""},
      {{"TUNE", "--help"}, "", kTitle + "Playing...\r\nDone.\r\n"},
      {{"-h"}, "", kTitle + "-h.MUS not found.\r\n"},
      {{"--HELP"}, "", kTitle + "Playing...\r\nDone.\r\n"},  // --help.MUS, found without regard to case
      {{"--version2"}, "", kTitle + "--version2.MUS not found.\r\n"},
      {{".\\--help"}, "", kTitle + "Playing...\r\nDone.\r\n"},  // a tune named --help
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", "0440 0010\r\n");
    WriteFile(dir / "--help.MUS", "0440 0010\r\n");
    ProgramRun run = Play(dir, c.args, "wav:OUT.WAV");
    std::string what = c.args[0];
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(run.console, c.console) << what;
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "") << what;
      continue;
    }
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start) << what;
    EXPECT_EQ(run.out.back(), '\n') << what;
    // --help.MUS is there: a help that fell through to the tune would play it.
    EXPECT_FALSE(PathExists(dir / "OUT.WAV")) << what << ": no sound device opened";
  }
}

// The state letter of /proc/PID/stat: 'R' running, 'S' asleep, ...
char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Starts qvlplay on a tune that would sound for 65 seconds, waits for
// "Playing...", sends `signal_number` and returns the finished run.
ProgramRun Interrupt(int signal_number) {
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", "0440 -1\r\n0880 -1\r\n");
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  std::string program = BuiltProgram("qvlplay");
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: the console is standard error
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("QVL_SOUND", "none", 1);
    execl(program.c_str(), program.c_str(), "TUNE", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err_pipe[1]);
  ProgramRun run;
  char buffer[256];
  bool sent = false;
  for (;;) {
    ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.console.append(buffer, static_cast<size_t>(n));
    if (!sent && run.console.find("Playing...") != std::string::npos) {
      // "Playing..." is out, but a signal that came before its write had
      // returned would end the run right there, without the line end: wait
      // until the player sleeps in the first note.
      while (ProcessState(pid) == 'R') sched_yield();
      kill(pid, signal_number);
      sent = true;
    }
  }
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(Qvlplay, StopsAtOnceOnABreakSignal) {
  struct Case {
    int signal_number;
    std::string console;
  };
  const Case cases[] = {
      {SIGINT, kTitle + "Playing...\r\n^C\r\n"},
      {SIGTERM, kTitle + "Playing...\r\n"},
      {SIGHUP, kTitle + "Playing...\r\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Interrupt(c.signal_number);
    EXPECT_EQ(run.status, 255) << c.signal_number;
    EXPECT_EQ(run.console, c.console);
  }
}

}  // namespace
