#pragma once
// What qvlplay says about how it is run: its --help text, and the usage line
// for a command line it does not take.

// The text --help writes to standard output.
extern const char kPlayerHelp[];

// The status of a command line that names no tune, or whose first argument
// starts with "-" and is none of -h, --help and --version (the caller has
// answered those): EX_USAGE.
constexpr int kUsageStatus = 64;

// For such a command line: writes the usage line to standard error and
// returns kUsageStatus, with nothing opened. Otherwise 0.
int RefuseUsage(int argc, const char* const* argv);
