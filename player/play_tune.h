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
// duration is unsigned 16-bit. False when a break, or a sound that failed
// (its status()), cut the tune short. Every file step is checked.
// `*bare_line_feed`, when given, becomes true once a line read held an LF:
// the tune was saved with LF-only line ends, which the DOS rule reads as one
// line.
bool PlayLines(TextFile& tune, SoundDevice& sound, bool* bare_line_feed = nullptr);

// The whole run: argv[1] is the tune's name without ".MUS" (none: empty).
// The caller has opened the console and installed the break handlers. The
// tones go to `sound`, or when it is null to the device QVL_SOUND names, and
// the sound stops however the program ends. Ends with status 0, 2 when the
// tune is not found, the fatal I/O report's code, or 255 after a break: the
// one place where a failed status of the sound becomes the report.
[[noreturn]] void PlayTune(int argc, const char* const* argv, SoundDevice* sound = nullptr);
