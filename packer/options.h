#pragma once
// qvlmsgpack's command line, parsed once at start into one process-wide
// record that the run reads:
//
//   qvlmsgpack [-q | --quiet] [-C DIR]... [--user NAME] [--wait SECONDS] [--backup] [--if-frees SIZE] [--log]
//   qvlmsgpack [-q] [-C DIR]... [--user NAME] [--wait SECONDS] [--log] --undo
//   qvlmsgpack [-q] [-C DIR]... [--user NAME] [--wait SECONDS] [--log] --repair
//   qvlmsgpack [-C DIR]... [--user NAME] --check [--all]
//   qvlmsgpack [-q] [-C DIR]... [--user NAME] [--wait SECONDS] --recover
//   qvlmsgpack --help | --version
//
// Anything else is refused before anything is opened: a usage line on
// standard error and status 64.

#include <string>
#include <vector>

constexpr int kUsageStatus = 64;

struct PackerOptions {
  bool help = false;
  bool version = false;
  bool check = false;
  bool list_all = false;                 // --all, with --check: every problem
  bool quiet = false;                    // nothing on either stream on success
  long long wait_seconds = 0;            // for the board's lock; 0: not at all
  std::vector<std::string> directories;  // -C, in order: each from the one before
  std::string user;                      // --user: whose rights to run with (packer/run_as.h); empty: not given
  bool backup = false;                   // keep the replaced pair as MSGBASE.BAK and MSG.BAK
  bool undo = false;                     // put the .BAK pair back
  bool repair = false;                   // mend a damaged MSG.TXT, the old pair kept as .BAK
  bool log = false;                      // a line per run in the board's activity log
  bool recover = false;                  // only put an interrupted replacement right
  // --if-frees: pack only when it frees at least this many bytes, or this
  // percentage of the pair's size; both below 0 when not given.
  long long if_frees_bytes = -1;
  int if_frees_percent = -1;
};

struct ParsedOptions {
  PackerOptions options;
  std::string error;  // empty when the command line is good
};

// Reads argv[1..argc) in order; --help and --version end the reading, so
// that what follows them is not looked at.
ParsedOptions ParseOptions(int argc, const char* const* argv);

// --if-frees: whether a pack that frees `frees` bytes (below 0 when it would
// grow the pair) of a pair of `pair_bytes` frees enough. Exact: a percentage
// asks for frees * 100 >= percent * pair_bytes. True without --if-frees.
bool FreesEnough(const PackerOptions& options, long long frees, long long pair_bytes);

// "qvlmsgpack: " + error, then the usage line, for standard error.
std::string UsageError(const std::string& error);
