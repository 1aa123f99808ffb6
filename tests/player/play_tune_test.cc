/*
 * Plays small tunes into a recording device and compares the timeline of tones and waits it
 * leaves. The line rules are tested in this process, straight on PlayLines. Whole runs of PlayTune
 * go through a child process, since they end with an exit status, and there the device writes its
 * timeline to a file that the parent reads once the child is done. Breaks, sound failures and
 * failing system calls are set up before the tune starts, and each must end the run with the right
 * status, console text and last marks.
 */
#include "player/play_tune.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "common/console.h"
#include "common/io_error.h"
#include "common/process.h"
#include "common/text_file.h"
#include "tests/player/recording_sound.h"
#include "tests/support/test_support.h"

namespace {

// The timeline PlayLines leaves for `tune`, and whether it played to the end.
std::string Timeline(const std::string& tune, bool* completed = nullptr, int break_at_wait = 0) {
  // `break_at_wait` counts waits from 1, and 0 means no break. The break is cleared at the end
  // because it outlives the call and would stop the next tune played in this process.
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", tune);
  TextFile file;
  OpenTextRead(file, dir / "TUNE.MUS");
  RecordingSound sound;
  sound.break_at_wait = break_at_wait;
  bool played = PlayLines(file, sound);
  CloseText(file);
  ClearBreakForTest();
  if (completed) *completed = played;
  return sound.timeline;
}

TEST(PlayLines, TurnsEachLineIntoAToneAndAWait) {
  struct Case {
    const char* what;
    std::string tune;
    std::string timeline;
  };
  // Columns 1 to 4 are the frequency and 6 to 9 the wait. "$1B8" is hexadecimal for 440 and "$064"
  // for 100. In "440  0100" the first four columns are "440 ", which reads as 0, so only the wait
  // is left. "-100" becomes 65536 - 100 = 65436 and "-$12" becomes 65536 - 18 = 65518.
  const Case cases[] = {
      {"the three ways of writing 440", " 440 0100\r\n0440 $064\r\n$1B8 +100\r\n",
       "T440 W100 T440 W100 T440 W100"},
      {"comments never reach the speaker", "#440 0100\r\n#\r\n0440 0020\r\n# 880 0100\r\n",
       "T440 W20"},
      {"a # after column 1 is no comment", " #40 0100\r\n", "W100"},
      {"column 5 and columns 10 on are never read", "0440X0100 and the rest\r\n0880!0002~~\r\n",
       "T440 W100 T880 W2"},
      {"short lines take what is there", "0440\r\n0880 5\r\n0660 12\r\n",
       "T440 W0 T880 W5 T660 W12"},
      {"an empty line has no effect", "0440 0010\r\n\r\n0880 0010\r\n", "T440 W10 W0 T880 W10"},
      {"frequency 0 and 1-18 keep the tone sounding",
       "0440 0100\r\n0000 0050\r\n0001 0010\r\n0018 0020\r\n0019 0030\r\n",
       "T440 W100 W50 W10 W20 T19 W30"},
      {"a first note of 0 is a silent wait", "0000 0100\r\n0440 0010\r\n", "W100 T440 W10"},
      {"440 and a space is 0, so the tone goes on", "0440 0010\r\n440  0100\r\n",
       "T440 W10 W100"},
      {"a tab is no space", "\t440 0100\r\n", "W100"},
      {"negative numbers are unsigned 16-bit", "-100 -1\r\n-$12 0001\r\n",
       "T65436 W65535 T65518 W1"},
      {"Ctrl-Z ends the tune", "0440 0010\r\n\x1a" "0880 0010\r\n", "T440 W10"},
      {"Ctrl-Z in mid-line ends it too", "0440 00\x1a" "10\r\n0880 0010\r\n", "T440 W0"},
      {"a last line without its line end", "0440 0010\r\n0880 0020", "T440 W10 T880 W20"},
      {"LF alone does not end a line", "0440 0010\n0880 0020\r\n", "T440 W10"},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so a value that was never set fails the test.
    bool completed = false;
    EXPECT_EQ(Timeline(c.tune, &completed), c.timeline) << c.what;
    EXPECT_TRUE(completed) << c.what;
  }
}

TEST(PlayLines, ABreakStopsInTheMiddleOfANote) {
  bool completed = true;
  // The wait of -1 is 65535 and is the second one, where the break comes. It is on the timeline
  // because it had begun; the 660 after it never sounds.
  EXPECT_EQ(Timeline("0440 0100\r\n0880 -1\r\n0660 0100\r\n", &completed, 2),
            "T440 W100 T880 W65535");
  EXPECT_FALSE(completed);
}

// A whole run in a child process with the recording device: its console
// text, status and report, and the timeline the device saw to the very end.
struct TuneRun {
  ProgramRun run;
  std::string timeline;
};

// `setup` runs in the child, on the child's own copy of the device, so nothing it or the player
// changes in memory comes back. The log file carries the timeline across.
TuneRun PlayInChild(const std::string& tune, const std::function<void(RecordingSound&)>& setup,
                    FaultHost* fault = nullptr) {
  TempDir dir;
  WriteFile(dir / "TUNE.MUS", tune);
  std::string log = dir / "timeline";
  TuneRun result;
  result.run = RunInChild([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    ResetIoErrorForTest();
    ClearBreakForTest();
    CloseConsole();  // the parent's console may be a terminal; the child has none
    OpenConsole();
    // Opened directly and before the fault is set, so it is not counted among the calls that may
    // fail.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RecordingSound sound(fd);
    setup(sound);
    // Set last, so the n-th call is counted from the start of PlayTune and not from the
    // preparation above.
    if (fault) SetHost(fault);
    const char* argv[] = {"qvlplay", "TUNE"};
    PlayTune(2, argv, &sound);
  });
  result.timeline = ReadFile(log);
  return result;
}

const char kTitle[] = "QVL Music Player v0.05\r\n\r\n";

// A run to the end closes its timeline with "S F ", while one cut short in the tune ends with "X "
// instead. The comment line of the tune leaves no mark.
TEST(PlayTune, PlaysSilencesAndSaysDone) {
  TuneRun r = PlayInChild("# two notes\r\n0440 0100\r\n0880 0050\r\n", [](RecordingSound&) {});
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.run.console, std::string(kTitle) + "Playing...\r\nDone.\r\n");
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.timeline, "T440 W100 T880 W50 S F ");
}

// Both kinds of break stop in the second note with the same status and timeline; only the key adds
// "^C" to the console.
TEST(PlayTune, ABreakSilencesAtOnceAndEndsWith255) {
  struct Case {
    BreakKind kind;
    std::string console_end;
  };
  const Case cases[] = {
      {BreakKind::kKey, "Playing...\r\n^C\r\n"},  // Ctrl-C
      {BreakKind::kSignal, "Playing...\r\n"},     // SIGTERM, SIGHUP: no echo
  };
  for (const Case& c : cases) {
    TuneRun r = PlayInChild("0440 0100\r\n0880 -1\r\n0660 0100\r\n", [&](RecordingSound& sound) {
      sound.break_at_wait = 2;
      sound.break_kind = c.kind;
    });
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.console, kTitle + c.console_end);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.timeline, "T440 W100 T880 W65535 X ");
  }
}

// A sound that fails (a WAV file the disk does not take) ends the run with
// the report of its status, the rest of the tune unplayed and the device
// stopped (or released by its finish), never with "Done.".
TEST(PlayTune, AFailedSoundEndsWithItsReport) {
  struct Case {
    const char* what;
    int fail_at_wait;
    bool fail_at_finish;
    Status failure;
    std::string report;
    std::string timeline;
  };
  // Failing at wait 2 leaves the 660 unplayed and ends with X. Failing at the finish comes after
  // all three notes, so S and F are there and no X follows. The exit status is the code of the
  // failure, and the report adds its location.
  const Case cases[] = {
      {"in the middle of the tune", 2, false, FailedStatus(101, kAtSoundWrite, "OUT.WAV", -ENOSPC),
       "Runtime error 101 at 0003:0036.\r\n", "T440 W100 T880 W50 X "},
      {"at its end", 0, true, FailedStatus(160, kAtSoundClose, "OUT.WAV", -EIO),
       "Runtime error 160 at 0003:0038.\r\n", "T440 W100 T880 W50 T660 W10 S F "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuneRun r = PlayInChild("0440 0100\r\n0880 0050\r\n0660 0010\r\n", [&](RecordingSound& sound) {
      sound.fail_at_wait = c.fail_at_wait;
      sound.fail_at_finish = c.fail_at_finish;
      sound.failure = c.failure;
    });
    EXPECT_EQ(r.run.status, c.failure.code);
    EXPECT_EQ(r.run.out, c.report);
    // No line end follows "Playing..." here, unlike after a break.
    EXPECT_EQ(r.run.console, std::string(kTitle) + "Playing...");
    EXPECT_EQ(r.timeline, c.timeline);
  }
}

TEST(PlayTune, TheFatalReportLeavesTheSpeakerSilent) {
  // 1024 lines of 16 bytes fill the first 16 KB read exactly, so the second
  // read, which fails, comes from the end-of-text test, with a tone sounding.
  std::string tune;
  // Each line is 4 + 1 + 4 + 1 + 4 characters and CR LF, 16 bytes; the dots stand from column 11
  // on, where nothing is read. The wait of 0 keeps the 1024 notes short.
  for (int i = 0; i < 1024; ++i) tune += "0440 0000 ....\r\n";
  // The failing read falls at the end of a line only while the buffer is exactly this long, so
  // another buffer size must stop the test here.
  ASSERT_EQ(tune.size(), size_t{kTextInputBufferSize});
  tune += "0880 0000\r\n";

  struct Case {
    FaultHost::Call call;
    int nth;
    int error;
    int status;
    std::string report;
    std::string console;
    std::string timeline_end;
  };
  // The open fails after "Playing..." and the third write before it, so no tone has sounded in
  // either case, yet the device is still stopped with X.
  const Case cases[] = {
      {FaultHost::Call::kRead, 2, EIO, 161, "Runtime error 161 at 0003:0060.\r\n",
       std::string(kTitle) + "Playing...", "T440 W0 X "},
      // Console writes: the title, the empty line, then "Playing...".
      {FaultHost::Call::kWrite, 3, EIO, 160, "Runtime error 160 at 0003:0040.\r\n", kTitle, "X "},
      {FaultHost::Call::kOpen, 1, EACCES, 5, "Runtime error 005 at 0003:0050.\r\n",
       std::string(kTitle) + "Playing...", "X "},
  };
  for (const Case& c : cases) {
    FaultHost fault;
    fault.FailCall(c.call, c.nth, c.error);
    TuneRun r = PlayInChild(tune, [](RecordingSound&) {}, &fault);
    SCOPED_TRACE(c.report);
    EXPECT_EQ(r.run.status, c.status);
    EXPECT_EQ(r.run.out, c.report);
    EXPECT_EQ(r.run.console, c.console);
    // Without this a shorter timeline would make the unsigned subtraction below wrap and substr
    // throw. Only the tail is compared, as up to 1024 notes come before it.
    ASSERT_GE(r.timeline.size(), c.timeline_end.size());
    EXPECT_EQ(r.timeline.substr(r.timeline.size() - c.timeline_end.size()), c.timeline_end);
  }
}

}  // namespace
