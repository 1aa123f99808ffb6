#pragma once
// A board laid in a directory as a sysop has it: CONFIG.QVL naming the
// message directory, and MSGS below it holding MSGBASE.QVL and MSG.TXT. The
// tests that pack, check or break a board in place start from this one.

#include <string>
#include <vector>

#include "tests/support/board_fixture.h"
#include "tests/support/test_support.h"

// Writes CONFIG.QVL naming `message_dir` into `dir` (which must exist), makes
// DIR/MSGS unless it is there, and writes the pair into it.
void LayBoard(const std::string& dir, const std::string& base, const std::string& text,
              const std::string& message_dir = "MSGS");

// A board in a fresh temporary directory, removed with it, and what a pack
// of its pair must yield. The small board of the replacement's tests unless
// given another pair.
struct TestBoard {
  explicit TestBoard(std::string base = SmallBoardBase(), std::string text = SmallBoardText(),
                     const std::string& message_dir = "MSGS");

  std::string msgs() const { return root / "MSGS"; }
  // The path of `name` in the message directory.
  std::string At(const std::string& name) const { return msgs() + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const { WriteFile(At(name), bytes); }
  void Remove(const std::string& name) const;
  std::string Base() const { return ReadFile(At("MSGBASE.QVL")); }
  std::string Text() const { return ReadFile(At("MSG.TXT")); }
  bool Holds(const std::string& base, const std::string& text) const { return Base() == base && Text() == text; }
  bool HoldsOldPair() const { return Holds(old_base, old_text); }
  bool HoldsNewPair() const { return Holds(packed.base, packed.text); }
  // The working directory with every link resolved, as a reason's line names it.
  std::string real() const;
  // CONFIG.QVL naming `log` (in the working directory) as the activity log
  // too, and a LANG.QVL for a new log's heading line.
  void NameLog(const std::string& log) const;

  // The built qvlmsgpack run in the working directory.
  ProgramRun Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const;
  ProgramRun Pack(const std::vector<std::string>& env = {}) const { return Run({}, env); }
  ProgramRun Check() const { return Run({"--check"}); }

  TempDir root;  // the working directory
  const std::string old_base;
  const std::string old_text;
  const PackedBoard packed;
};
