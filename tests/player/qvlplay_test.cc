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
#include <filesystem>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "player/sound_device.h"
#include "player/square_wave.h"
#include "tests/player/wave_analysis.h"
#include "tests/support/as_nobody.h"
#include "tests/support/test_support.h"

namespace {

const std::string kTitle = "QVL Music Player v0.05\r\n\r\n";
constexpr bool kWithAlsa = QVL_WITH_ALSA;  // the player was built with ALSA

ProgramRun Play(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& sound) {
  return RunProgram(BuiltProgram("qvlplay"), args, dir.path(), {"QVL_SOUND=" + sound});
}

// The line in words after every failure, for a file in `dir`: "qvlplay:
// HOST PATH: words (what it was doing)".
std::string Reason(const TempDir& dir, const std::string& rest) {
  return "qvlplay: " + std::filesystem::canonical(dir.path()).string() + "/" + rest + "\n";
}

// A missing tune: the DOS program's line, then the reason and status 2 (file
// not found).
TEST(Qvlplay, SaysSoWhenTheTuneIsMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string console;
    std::string reason;  // after the directory's path
  };
  const std::string missing = ": No such file or directory (looking for the tune)";
  const Case cases[] = {
      {{"NOPE"}, kTitle + "NOPE.MUS not found.\r\n", "NOPE.MUS" + missing},
      {{""}, kTitle + ".MUS not found.\r\n", ".MUS" + missing},    // an empty name: ".MUS"
      {{"DIR"}, kTitle + "DIR.MUS not found.\r\n",                 // a directory is no tune
       "DIR.MUS: a directory, not a file (looking for the tune)"},
      {{"TUNE.MUS"}, kTitle + "TUNE.MUS.MUS not found.\r\n",       // the name goes without ".MUS"
       "TUNE.MUS.MUS" + missing},
      {{"SUB\\NOPE", "TUNE"}, kTitle + "SUB\\NOPE.MUS not found.\r\n",  // only the first counts
       "SUB/NOPE.MUS" + missing},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", "0440 0010\r\n");
    mkdir((dir / "DIR.MUS").c_str(), 0755);
    mkdir((dir / "SUB").c_str(), 0755);
    ProgramRun run = Play(dir, c.args, "wav:OUT.WAV");
    EXPECT_EQ(run.status, 2) << c.console;
    EXPECT_EQ(run.console, c.console + Reason(dir, c.reason));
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
// ends with the fatal I/O report before "Playing...", then the line that
// says why.
TEST(Qvlplay, ANamedDeviceThatCannotBeOpenedEndsThePlayer) {
  struct Case {
    std::string sound;
    int code;
    std::string reason;  // "@/" for the directory's path
  };
  const std::string doing = " (opening the sound QVL_SOUND names)";
  const std::string values = ": not auto, speaker[:PATH], alsa[:DEVICE], wav:PATH or none";
  std::vector<Case> cases = {
      {"beeper", 162, "QVL_SOUND=beeper" + values},  // names no device
      {"wav", 162, "QVL_SOUND=wav" + values},        // a WAV file needs its path
      {"speakers", 162, "QVL_SOUND=speakers" + values},
      {"wav:NO/OUT.WAV", 2, "@/NO/OUT.WAV: No such file or directory"},
      {"wav:.", 5, "@: Is a directory"},
      {"speaker:TUNE.MUS", 152, "@/TUNE.MUS: not a PC-speaker input device"},  // there, but no PC speaker
      {"speaker:NO-SUCH-DEVICE", 2, "@/NO-SUCH-DEVICE: No such file or directory"},
      {"alsa:no-such-pcm", kWithAlsa ? 2 : 152,
       kWithAlsa ? "ALSA device no-such-pcm: No such file or directory"
                 : "ALSA device no-such-pcm: not available, qvlplay was built without ALSA"},
  };
  if (!kWithAlsa) {
    cases.push_back({"alsa", 152, "ALSA device default: not available, qvlplay was built without ALSA"});
  }
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", "0000 0010\r\n");
    ProgramRun run = Play(dir, {"TUNE"}, c.sound);
    char report[40];
    std::snprintf(report, sizeof report, "Runtime error %03d at 0003:0035.\r\n", c.code);
    EXPECT_EQ(run.status, c.code) << c.sound;
    EXPECT_EQ(run.out, report) << c.sound;
    std::string reason = c.reason;
    if (reason.rfind("@", 0) == 0) reason.replace(0, 1, std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(run.console, kTitle + "qvlplay: " + reason + doing + "\n") << c.sound;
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
  if (!kWithAlsa) GTEST_SKIP() << "qvlplay was built without ALSA";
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

// The report a WAV file that may not be written gets: before "Playing...",
// with every file as it was; the line in words follows on the console.
const std::string kRefused = "Runtime error 005 at 0003:0035.\r\n";
const std::string kOpeningSound = " (opening the sound QVL_SOUND names)";

// QVL_SOUND=wav:MINE.MUS qvlplay MINE, and the like: the tune, found as the
// player finds it, and read-only files are never overwritten, for root too.
TEST(Qvlplay, AWavFileNeverOverwritesTheTuneOrAReadOnlyFile) {
  struct Case {
    const char* what;
    std::string tune_arg;
    std::string target;
    std::string reason;
  };
  const Case cases[] = {
      {"the tune", "MINE", "MINE.MUS", "is the tune being played"},
      {"the tune, found without regard to case", "SUB\\TUNE", "sub/tune.mus", "is the tune being played"},
      {"a hard link to the tune", "MINE", "LINK.WAV", "is the tune being played"},
      {"a read-only file", "MINE", "RO.WAV", "read-only (no write permission bit)"},
  };
  const std::string tune = "0440 0100\r\n";
  const std::string recording = "an old recording, not to be lost";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "MINE.MUS", tune);
    mkdir((dir / "sub").c_str(), 0755);
    WriteFile(dir / "sub/tune.mus", tune);
    ASSERT_EQ(link((dir / "MINE.MUS").c_str(), (dir / "LINK.WAV").c_str()), 0);
    WriteFile(dir / "RO.WAV", recording);
    chmod((dir / "RO.WAV").c_str(), 0444);
    ProgramRun run = Play(dir, {c.tune_arg}, "wav:" + c.target);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, kRefused);
    EXPECT_EQ(run.console, kTitle + Reason(dir, c.target + ": " + c.reason + kOpeningSound));
    EXPECT_EQ(ReadFile(dir / "MINE.MUS"), tune);
    EXPECT_EQ(ReadFile(dir / "sub/tune.mus"), tune);
    EXPECT_EQ(ReadFile(dir / "RO.WAV"), recording);
  }
}

// The same as an ordinary user, who may not open a read-only file for
// writing in the first place; a file of its own that it may write is
// replaced.
TEST(Qvlplay, AWavFileAsAnOrdinaryUser) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  const NobodyIds nobody = Nobody();
  struct Case {
    const char* what;
    std::string target;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {"its own read-only file", "RO.WAV", 5, "Permission denied"},
      {"a file it may not write", "ROOT.WAV", 5, "Permission denied"},
      {"its own tune", "MINE.MUS", 5, "is the tune being played"},
      {"its own file", "OWN.WAV", 0, ""},
  };
  const std::string tune = "0440 0100\r\n";
  const std::string recording = "an old recording, not to be lost";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    for (const char* name : {"MINE.MUS", "RO.WAV", "ROOT.WAV", "OWN.WAV"}) {
      WriteFile(dir / name, std::string(name) == "MINE.MUS" ? tune : recording);
      if (std::string(name) != "ROOT.WAV") {
        ASSERT_EQ(chown((dir / name).c_str(), nobody.uid, nobody.gid), 0);
      }
    }
    chmod((dir / "RO.WAV").c_str(), 0444);
    ProgramRun run = RunAsNobody(BuiltProgram("qvlplay"), {"MINE"}, dir.path(), {"QVL_SOUND=wav:" + c.target});
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n");
      WavContents wav = ParseWav(ReadFile(dir / c.target));
      EXPECT_TRUE(wav.valid);
      EXPECT_EQ(wav.samples.size(), 4410u);
      continue;
    }
    EXPECT_EQ(run.out, kRefused);
    EXPECT_EQ(run.console, kTitle + Reason(dir, c.target + ": " + c.reason + kOpeningSound));
    EXPECT_EQ(ReadFile(dir / "MINE.MUS"), tune);
    EXPECT_EQ(ReadFile(dir / "RO.WAV"), recording);
    EXPECT_EQ(ReadFile(dir / "ROOT.WAV"), recording);
  }
}

// Root in a sticky, world-writable directory where nobody has been first:
// nobody's links are not followed, nobody's files are not written, and a
// name nobody may take later never leads the new file elsewhere (it is
// made with O_EXCL). Root's own link is followed; a new name is made.
TEST(Qvlplay, AsRootAWavFileKeepsToRootsOwnFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to nobody";
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  const NobodyIds nobody = Nobody();
  struct Case {
    const char* what;
    std::string target;
    int status;
    std::string reason;  // after the target's path
  };
  const std::string uid = std::to_string(nobody.uid);
  const Case cases[] = {
      {"nobody's link to root's file", "LINK.WAV", 5,
       "a symbolic link of another user (uid " + uid + "): not followed"},
      {"nobody's link to a name root would create", "DANGLING.WAV", 5,
       "a symbolic link of another user (uid " + uid + "): not followed"},
      {"nobody's file", "THEIRS.WAV", 5,
       "a file of another user (uid " + uid + "): root does not write into it"},
      {"root's own link", "MINE.WAV", 0, ""},
      {"a new name", "NEW.WAV", 0, ""},
  };
  const std::string recording = "an old recording, not to be lost";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string shared = dir / "shared", vault = dir / "vault";
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    WriteFile(vault + "/victim", recording);
    WriteFile(shared + "/TUNE.MUS", "0440 0100\r\n");
    WriteFile(shared + "/THEIRS.WAV", recording);
    ASSERT_EQ(chown((shared + "/THEIRS.WAV").c_str(), nobody.uid, nobody.gid), 0);
    for (const char* name : {"LINK.WAV", "MINE.WAV"}) {
      ASSERT_EQ(symlink((vault + "/victim").c_str(), (shared + "/" + name).c_str()), 0);
    }
    ASSERT_EQ(symlink((vault + "/created").c_str(), (shared + "/DANGLING.WAV").c_str()), 0);
    for (const char* name : {"LINK.WAV", "DANGLING.WAV"}) {
      ASSERT_EQ(lchown((shared + "/" + name).c_str(), nobody.uid, nobody.gid), 0);
    }
    ProgramRun run = RunProgram(BuiltProgram("qvlplay"), {"TUNE"}, shared, {"QVL_SOUND=wav:" + c.target});
    EXPECT_EQ(run.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n");
      std::string written = std::string(c.target) == "MINE.WAV" ? vault + "/victim" : shared + "/" + c.target;
      EXPECT_EQ(ParseWav(ReadFile(written)).samples.size(), 4410u);
      continue;
    }
    EXPECT_EQ(run.out, kRefused);
    EXPECT_EQ(run.console,
              kTitle + "qvlplay: " + std::filesystem::canonical(shared).string() + "/" + c.target + ": " +
                  c.reason + kOpeningSound + "\n");
    EXPECT_EQ(ReadFile(vault + "/victim"), recording);
    EXPECT_FALSE(PathExists(vault + "/created"));
    EXPECT_EQ(ReadFile(shared + "/THEIRS.WAV"), recording);
  }
}

// A WAV file that cannot be written to the end is a failure, never "Done."
// and 0; what was written keeps a header that tells it.
TEST(Qvlplay, AWavFileThatCannotBeWrittenEndsThePlayer) {
  // 20 s of tone: 1.7 MB, well past the limits below.
  const std::string tune = "0440 9999\r\n0880 9999\r\n";
  struct Case {
    const char* what;
    std::string script;  // sh -c, $0 the player
    std::string sound;
    int status;
    std::string out;
    std::string console;
    bool file;  // OUT.WAV is left, with sizes that match its samples
  };
  const Case cases[] = {
      {"a full disk", "exec \"$0\" TUNE", "wav:/dev/full", 101,
       "Runtime error 101 at 0003:0035.\r\n",
       kTitle + "qvlplay: /dev/full: No space left on device" + kOpeningSound + "\n", false},
      // The line "Playing..." left open is ended before the reason's.
      {"the file size limit", "ulimit -f 200; trap '' XFSZ; exec \"$0\" TUNE", "wav:OUT.WAV",
       101, "Runtime error 101 at 0003:0036.\r\n",
       kTitle + "Playing...\nqvlplay: @/OUT.WAV: File too large (writing the WAV file's samples)\n", true},
      // Not ignored, the limit's signal ends the process in the middle of the tune.
      {"the file size limit's signal", "ulimit -f 200; exec \"$0\" TUNE", "wav:OUT.WAV",
       128 + SIGXFSZ, "", kTitle + "Playing...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", tune);
    ProgramRun run = RunProgram("/bin/sh", {"-c", c.script, BuiltProgram("qvlplay")}, dir.path(),
                                {"QVL_SOUND=" + c.sound});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    std::string console = c.console;
    if (size_t at = console.find('@'); at != std::string::npos) {
      console.replace(at, 1, std::filesystem::canonical(dir.path()).string());
    }
    EXPECT_EQ(run.console, console);
    if (!c.file) continue;
    std::string bytes = ReadFile(dir / "OUT.WAV");
    WavContents wav = ParseWav(bytes);
    EXPECT_TRUE(wav.valid) << bytes.size();
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_LT(wav.samples.size(), 882000u);
  }
}

// An unreadable tune fails after "Playing...": the DOS screen stays as it
// was (no line end before the report), and the reason follows on a line of
// its own, into the same file too.
TEST(Qvlplay, AnUnreadableTuneEndsWithItsReason) {
  if (std::string why = CannotRunAsNobody(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  WriteFile(dir / "TUNE.MUS", "0440 0010\r\n");
  chmod((dir / "TUNE.MUS").c_str(), 0);
  const std::string report = "Runtime error 005 at 0003:0050.\r\n";
  const std::string reason = Reason(dir, "TUNE.MUS: Permission denied (opening the tune)");
  ProgramRun run = RunAsNobody(BuiltProgram("qvlplay"), {"TUNE"}, dir.path(), {"QVL_SOUND=none"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, report);
  EXPECT_EQ(run.console, kTitle + "Playing...\n" + reason);
  run = RunAsNobody("/bin/sh", {"-c", "exec \"$0\" TUNE 2>&1", BuiltProgram("qvlplay")}, dir.path(),
                    {"QVL_SOUND=none"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.out, kTitle + "Playing..." + report + reason);
}

// A tune saved with LF-only line ends plays as the one line the DOS rule
// reads, and says so after the player's text, terminal or not.
TEST(Qvlplay, ATuneWithLfOnlyLineEndsGetsItsNote) {
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", "0440 0010\n0880 0010\n");
  ProgramRun run = Play(dir, {"TUNE"}, "none");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n"
                                  "TUNE.MUS has LF-only line ends: it reads as one line (convert with unix2dos).\r\n");
}

// A WAV to a pipe (or anything that cannot seek back to its header) gets
// its sizes up front, from a first read of the tune.
TEST(Qvlplay, AWavToAPipeHasItsSizes) {
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", "# two notes\r\n0440 0100\r\n0000 0050\r\n0880 0150\r\n");
  ProgramRun run = Play(dir, {"TUNE"}, "wav:/dev/stdout");  // standard output is a pipe
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, kTitle + "Playing...\r\nDone.\r\n");
  WavContents wav = ParseWav(run.out);
  ASSERT_TRUE(wav.valid) << run.out.size();
  ASSERT_EQ(wav.samples.size(), 13230u);  // 300 ms at 44.1 kHz
  EXPECT_NEAR(CrossingFrequency(wav.samples, 8820, 13230, wav.rate), TimerFrequency(880), 0.1);
}

// SIGQUIT, SIGUSR1 and the other signals that end a process in the middle
// of a WAV file: its header tells the samples in it.
TEST(Qvlplay, ASignalInTheMiddleOfAWavLeavesItsSizes) {
  for (int signal_number : {SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    // 9 minutes, 46 MB: about a third of a second to render, where the
    // signal comes as soon as the first samples are out.
    std::string tune;
    for (int i = 0; i < 8; ++i) tune += "0440 -1\r\n";
    WriteFile(dir / "TUNE.MUS", tune);
    std::string program = BuiltProgram("qvlplay");
    std::string wav_path = dir / "OUT.WAV";
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      signal(signal_number, SIG_DFL);
      setenv("QVL_SOUND", "wav:OUT.WAV", 1);
      execl(program.c_str(), program.c_str(), "TUNE", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (;;) {
      struct stat st {};
      if (stat(wav_path.c_str(), &st) == 0 && st.st_size > 44) break;
      if (waitpid(pid, nullptr, WNOHANG) != 0) break;  // ended before: the test fails below
    }
    kill(pid, signal_number);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the tune ended before the signal";
    EXPECT_EQ(WTERMSIG(status), signal_number);
    WavContents wav = ParseWav(ReadFile(wav_path));
    EXPECT_TRUE(wav.valid);
    EXPECT_GT(wav.samples.size(), 0u);
  }
}

// --help and --version answer on standard output and play nothing; any
// other first argument starting with "-", or none at all, gets the usage line
// on standard error and status 64, with nothing opened. Every other first
// argument is the tune's name.
TEST(Qvlplay, AnswersHelpAndVersionAndRefusesOtherOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string out_start;  // empty: no answer on standard output
    std::string console;
    int status;
  };
  const std::string version = std::string("qvlplay ") + PackageVersion() + " (QVL Music Player v0.05)\n";
  const std::string usage = "usage: qvlplay NAME   (plays NAME.MUS; qvlplay --help)\n";
  const std::string played = kTitle + "Playing...\r\nDone.\r\n";
  const Case cases[] = {
      {{"--help"}, "Usage: qvlplay NAME\n", "", 0},
      {{"--help", "TUNE"}, "Usage: qvlplay NAME\n", "", 0},
      {{"--version"}, version, "", 0},
      {{"TUNE", "--help"}, "", played, 0},  // only the first argument counts
      {{"TUNE", "-x"}, "", played, 0},
      {{}, "", usage, 64},
      {{"-h"}, "Usage: qvlplay NAME\n", "", 0},
      {{"-"}, "", usage, 64},
      {{"--HELP"}, "", usage, 64},  // --help.MUS is there, but this is no name
      {{"--version2"}, "", usage, 64},
      {{"-x", "TUNE"}, "", usage, 64},
      {{".\\--help"}, "", played, 0},  // a tune named --help
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "TUNE.MUS", "0440 0010\r\n");
    WriteFile(dir / "--help.MUS", "0440 0010\r\n");
    ProgramRun run = Play(dir, c.args, "wav:OUT.WAV");
    std::string what = c.args.empty() ? "no argument" : c.args[0];
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.console, c.console) << what;
    if (c.console == played) continue;
    // A help or usage that fell through to a tune would have made OUT.WAV.
    EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"--help.MUS", "TUNE.MUS"}))
        << what << ": nothing opened";
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "") << what;
      continue;
    }
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start) << what;
    EXPECT_EQ(run.out.back(), '\n') << what;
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
