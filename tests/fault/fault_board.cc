/*
 * Makes a message board with awkward records, runs the packer program on it with a fault planned
 * through environment variables, and judges the files left behind. CountCleanRun packs a fresh
 * board with no fault and counts the watched calls; AllPlans turns such counts into one plan per
 * call and action. RunPlan lays a board for one plan, runs the packer with the fault and then
 * without, and returns what went wrong as text. LivePair compares files with the bytes held in a
 * BoardPair, so a board must be judged by the same pair it was laid from.
 */
#include "tests/fault/fault_board.h"

#include <algorithm>
#include <climits>
#include <map>
#include <cstdlib>
#include <sstream>

namespace {

std::string LineFor(int n) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?";
  int length = n % 211 == 0 ? 300 : 20 + (n * 37) % 81;
  std::string line;
  for (int i = 0; i < length; ++i) line += kLetters[(n * 7 + i * 13) % (sizeof kLetters - 1)];
  return line;
}

}  // namespace

BoardPair MakeBoardPair(int messages) {
  using Start = decltype(BoardMessage::start_line);
  std::vector<BoardMessage> records;
  int lines = 2 * messages;
  for (int i = 0; i < messages; ++i) {
    BoardMessage m{.start_line = static_cast<Start>(2 * i), .line_count = 2,
                   .deleted = static_cast<uint8_t>(i % 3 == 2 ? 1 + i % 5 : 0), .number = 1000 + i,
                   .seed = static_cast<uint8_t>(i)};
    if (i % 50 == 7) m.start_line = static_cast<Start>(2 * (i / 2));                 // overlaps, out of order
    if (i % 50 == 8) m.line_count = 5;                                                   // runs into the next texts
    if (i % 97 == 3) m.line_count = 0;
    if (i == messages - 2) m.start_line = static_cast<Start>(lines - 1), m.line_count = 4;  // past the end
    records.push_back(m);
  }
  std::vector<std::string> text;
  for (int n = 0; n < lines; ++n) text.push_back(LineFor(n));
  BoardPair pair;
  pair.base = BaseBytes(records);
  pair.text = TextBytes(text);
  PackedBoard packed = ModelPack(pair.base, pair.text);
  pair.packed_base = packed.base;
  pair.packed_text = packed.text;
  return pair;
}

void LayBoard(const std::string& root, const BoardPair& pair, const std::string& message_dir) {
  LayBoard(root, pair.base, pair.text, message_dir);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // A path that cannot be resolved comes back unchanged.
  return realpath(path.c_str(), resolved) ? resolved : path;
}

ProgramRun RunPackerWithFault(const std::string& cwd, const std::string& root, const FaultPlan& plan,
                              CallCounts* counts, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + QVL_FAULT_SHIM,
                                  "QVL_FAULT_ROOT=" + RealPath(root)};
  // The counts file gets a directory of its own, as it would otherwise turn up as a stray name
  // when the board is listed.
  TempDir scratch;
  const std::string counts_file = scratch / "counts";
  if (counts) env.push_back("QVL_FAULT_COUNTS=" + counts_file);
  if (!plan.kind.empty()) {
    // For example "write:2:enospc". With an empty kind the variable is left out and no fault is
    // asked for.
    env.push_back("QVL_FAULT=" + plan.kind + ":" + std::to_string(plan.nth) + ":" + plan.action);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  ProgramRun run = RunProgram(BuiltProgram("qvlmsgpack"), {}, cwd, env);
  if (counts) {
    counts->clear();
    std::istringstream lines(ReadFile(counts_file));
    std::string kind;
    long n;
    while (lines >> kind >> n) (*counts)[kind] = n;
  }
  return run;
}

PairState LivePair(const std::string& msgs, const BoardPair& pair) {
  const std::string base_path = msgs + "/MSGBASE.QVL", text_path = msgs + "/MSG.TXT";
  if (!PathExists(base_path) || !PathExists(text_path)) return PairState::kOther;
  std::string base = ReadFile(base_path), text = ReadFile(text_path);
  // Both files must come from the same pair: an old base beside a new text is kOther. The old pair
  // is compared first, so if a pack changed nothing the answer would be kOld and never kNew.
  if (base == pair.base && text == pair.text) return PairState::kOld;
  if (base == pair.packed_base && text == pair.packed_text) return PairState::kNew;
  return PairState::kOther;
}

const char* PairStateName(PairState state) {
  switch (state) {
    case PairState::kOld:
      return "old pair";
    case PairState::kNew:
      return "new pair";
    default:
      return "no whole pair";
  }
}

namespace {

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace

CallCounts CountCleanRun(const BoardPair& pair) {
  CallCounts counts;
  TempDir dir;
  const std::string root = RealPath(dir.path());
  LayBoard(root, pair);
  ProgramRun clean = RunPackerWithFault(root, root, {}, &counts);
  EXPECT_EQ(clean.status, 0) << Describe(clean);
  EXPECT_EQ(PackedBoardProblems(root, pair), "");
  return counts;
}

std::string PackedBoardProblems(const std::string& root, const BoardPair& pair,
                                const std::vector<std::string>& extra_root_names) {
  std::string problems;
  const std::string msgs = root + "/MSGS";
  PairState state = LivePair(msgs, pair);
  if (state != PairState::kNew) problems += std::string(PairStateName(state)) + " in MSGS; ";
  std::vector<std::string> msgs_names = ListNames(msgs);
  if (msgs_names != std::vector<std::string>{"MSG.TXT", "MSGBASE.QVL"}) {
    problems += "MSGS holds {" + Join(msgs_names) + "}; ";
  }
  std::vector<std::string> root_expected = {"CONFIG.QVL", "MSGS"};
  root_expected.insert(root_expected.end(), extra_root_names.begin(), extra_root_names.end());
  // The names are compared as lists, so the extra ones have to be put in order; this relies on
  // ListNames giving sorted names.
  std::sort(root_expected.begin(), root_expected.end());
  std::vector<std::string> root_names = ListNames(root);
  if (root_names != root_expected) problems += "working directory holds {" + Join(root_names) + "}; ";
  return problems;
}

std::string Describe(const ProgramRun& run) {
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  std::string text = "status " + std::to_string(run.status);
  if (!out.empty()) text += " \"" + out + "\"";
  return text;
}

namespace {

// The errors each kind of call can give on a real system.
const std::map<std::string, std::vector<std::string>> kErrors = {
    {"open", {"eio", "enospc", "eacces"}},
    {"read", {"eio"}},
    {"write", {"eio", "enospc", "short"}},
    {"seek", {"eio"}},
    {"truncate", {"eio", "eacces"}},
    {"sync", {"eio", "enospc"}},
    {"close", {"eio"}},
    {"stat", {"eio", "eacces"}},
    {"list", {"eio", "eacces"}},
    {"rename", {"eio", "eacces", "exdev", "enospc"}},
    {"link", {"eio", "eacces", "exdev", "eperm"}},
    {"unlink", {"eio", "eacces"}},
    {"lock", {"eio"}},
};

std::string NamesOf(const std::string& dir) { return "{" + Join(ListNames(dir)) + "}"; }

}  // namespace

// Ends of the process: before the call, after it, and SIGKILL in the middle of
// a write (half of it written).
bool IsCrash(const std::string& action) { return action == "before" || action == "after" || action == "kill"; }

std::vector<FaultPlan> AllPlans(const CallCounts& counts) {
  std::vector<FaultPlan> plans;
  for (const auto& [kind, count] : counts) {
    // A kind not listed in kErrors gets eio as its one error. Two write calls give 2 * 6 = 12
    // plans: three errors, before, after and kill for each.
    std::vector<std::string> actions = kErrors.count(kind) ? kErrors.at(kind) : std::vector<std::string>{"eio"};
    actions.push_back("before");
    actions.push_back("after");
    if (kind == "write") actions.push_back("kill");
    for (long n = 1; n <= count; ++n) {
      for (const std::string& action : actions) plans.push_back({kind, n, action});
    }
  }
  return plans;
}

std::string Label(const FaultPlan& plan) {
  return plan.kind + " #" + std::to_string(plan.nth) + " " + plan.action;
}

Outcome RunPlan(const std::string& root, const BoardPair& pair, const FaultPlan& plan) {
  Outcome outcome;
  LayBoard(root, pair);
  ProgramRun first = RunPackerWithFault(root, root, plan);
  const bool crash = IsCrash(plan.action);
  // A crash plan was reached if the run ended with status 99 or 137, which is 128 plus signal 9,
  // SIGKILL. For a plan that only fails a call, reached is true without a check.
  outcome.reached = !crash || first.status == 99 || first.status == 128 + 9;
  PairState state = LivePair(root + "/MSGS", pair);
  std::string problems;
  // A process that was ended cannot report, and may have left no whole pair, so a crash is judged
  // only by the second run below.
  if (!crash) {
    if (state == PairState::kOther) problems += "the faulty run left no whole pair; ";
    if (first.status == 0 && state != PairState::kNew) problems += "status 0 without the new pair; ";
    // A search that fails counts as a missing file: statuses 1 and 2 with nothing touched.
    bool missing = (first.status == 1 || first.status == 2) && state == PairState::kOld;
    if (first.status != 0 && !missing && first.out.find("Runtime error") == std::string::npos) {
      problems += "a failing status without the fatal report; ";
    }
  }
  // Noted before the second run, which changes the board, so that the report shows what the first
  // run left.
  const std::string left = std::string(PairStateName(state)) + ", MSGS " + NamesOf(root + "/MSGS") +
                           ", working directory " + NamesOf(root);
  ProgramRun second = RunProgram(BuiltProgram("qvlmsgpack"), {}, root);
  if (second.status != 0) problems += "second run " + Describe(second) + "; ";
  problems += PackedBoardProblems(root, pair);
  if (!problems.empty()) {
    outcome.violation = Label(plan) + ": first run " + Describe(first) + " left " + left + "; " + problems;
  }
  return outcome;
}

