#pragma once
// Boards for the fault-injection suite and the built packer run under the
// preloaded fault library (fault_shim.c): a board directory with CONFIG.QVL
// and MSGS/ holding the pair, what a pack of it must give, the calls a clean
// run makes, and a judge of what a run left behind.

#include <map>
#include <string>
#include <vector>

#include "tests/support/board_fixture.h"
#include "tests/support/dir_snapshot.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

// The old pair and the pair a pack of it must give, byte for byte.
struct BoardPair {
  std::string base, text;
  std::string packed_base, packed_text;
};

// `messages` records of mostly two lines each in record order, every third
// deleted, with texts that overlap earlier ones, run out of order, have no
// lines, or run past the end of the text.
BoardPair MakeBoardPair(int messages);

// A working directory ROOT (CONFIG.QVL naming `message_dir`) with ROOT/MSGS
// holding the old pair. `root` must exist.
void LayBoard(const std::string& root, const BoardPair& pair, const std::string& message_dir = "MSGS");

// The watched calls of one run, by kind ("open", "write", ...).
using CallCounts = std::map<std::string, long>;

struct FaultPlan {
  std::string kind;    // empty: no fault
  long nth = 0;
  std::string action;  // eio, enospc, eacces, exdev, eperm, short, before, after, kill, pause
};

// Runs the built qvlmsgpack in `cwd` with the fault library watching `root`.
// `counts`, when given, receives the calls the run made. `extra_env` is added.
ProgramRun RunPackerWithFault(const std::string& cwd, const std::string& root, const FaultPlan& plan,
                              CallCounts* counts = nullptr, const std::vector<std::string>& extra_env = {});

// The calls of each kind a clean pack of `pair` makes, on a fresh board; a
// clean run that fails or leaves the board unpacked fails the test.
CallCounts CountCleanRun(const BoardPair& pair);

// The path with every symbolic link resolved (the fault library compares names).
std::string RealPath(const std::string& path);

// What the message directory holds under the live names.
enum class PairState { kOld, kNew, kOther };
PairState LivePair(const std::string& msgs, const BoardPair& pair);
const char* PairStateName(PairState state);

// What a run left that a finished board must not hold, "" when the board is
// clean: the message directory holds exactly the packed pair, the working
// directory exactly CONFIG.QVL and MSGS (plus `extra_root_names`).
std::string PackedBoardProblems(const std::string& root, const BoardPair& pair,
                                const std::vector<std::string>& extra_root_names = {});

// A short account of a run for a violation report.
std::string Describe(const ProgramRun& run);

// Ends of the process (before, after, kill) rather than failures of a call.
bool IsCrash(const std::string& action);
// Every kind of fault at every call of `counts`: the errors the kind of call
// can give, a short write, the process ended before and after the call, and
// SIGKILL in the middle of a write.
std::vector<FaultPlan> AllPlans(const CallCounts& counts);
std::string Label(const FaultPlan& plan);

struct Outcome {
  std::string violation;  // empty when the board came through
  bool reached = true;    // the planned call was made
};
// Lays the board in `root` (the working directory), packs it under `plan`,
// then packs it plainly. A failing run must leave the old pair or the new one
// and report its failure; the second must end with status 0, the packed pair
// and nothing else on the board.
Outcome RunPlan(const std::string& root, const BoardPair& pair, const FaultPlan& plan);
