#pragma once
// What the two programs say about themselves on --help and --version: the
// package's version and the answer to both options. Each program's usage
// text is its own (packer/usage.h, player/usage.h).

#include <string_view>

enum class Program { kPacker, kPlayer };

// The package's version, from the build (the project's VERSION).
const char* PackageVersion();

constexpr int kNoInfoOption = -1;

// When argv[1] is exactly "--help" (or "-h") or "--version", writes `help` or
// the version line ("qvlmsgpack 1.0.0 (QVLMSGPACK V0.5)": the package's
// version, then the DOS program's title) to standard output and returns the status to end with:
// 0, or 1 when standard output could not take it. Otherwise kNoInfoOption:
// every other argument stays the program's own (the player takes the first
// as the tune's name; the packer reads its own options and asks here with
// the one it found).
int AnswerInfoOption(Program program, std::string_view help, int argc, const char* const* argv);
