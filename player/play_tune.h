#pragma once
// The tune player's run. A .MUS tune is a text file read line by line
// (capacity 255): a "#" in column 1 makes the line a comment; otherwise
// columns 1-4 hold the frequency in hertz and columns 6-9 the duration in
// milliseconds, both read by ToInt. Column 5 and columns 10 on are never read.
// Each line's tone sounds until the next line's; only the end silences it.

#include "common/text_file.h"
#include "player/sound_device.h"

// Plays the open tune's lines up to its end of text on `sound`: a frequency
// of 18 or less (taken as unsigned 16-bit) keeps the tone as it is, the
// duration is unsigned 16-bit. False when a break cut the tune short. Every
// file step is checked.
bool PlayLines(TextFile& tune, SoundDevice& sound);

// The status of a command line that names no tune, or whose first argument
// starts with "-" and is neither --help nor --version (the caller has
// answered those): EX_USAGE.
constexpr int kUsageStatus = 64;

// For such a command line: writes the usage line to standard error and
// returns kUsageStatus, with nothing opened. Otherwise 0.
int RefuseUsage(int argc, const char* const* argv);

// The whole run: argv[1] is the tune's name without ".MUS" (none: empty).
// The caller has opened the console and installed the break handlers. The
// tones go to `sound`, or when it is null to the device QVL_SOUND names, and
// the sound stops however the program ends. Ends with status 0, 2 when the
// tune is not found, the fatal I/O report's code, or 255 after a break.
[[noreturn]] void PlayTune(int argc, const char* const* argv, SoundDevice* sound = nullptr);
