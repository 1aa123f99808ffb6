/*
 * Lays a board's files on disk and runs the built program on them. The expected result is modelled
 * in memory from the same old pair, so a test can compare what a run leaves with either pair.
 */
#include "tests/support/test_board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "common/config_record.h"

void LayBoard(const std::string& dir, const std::string& base, const std::string& text,
              const std::string& message_dir) {
  WriteFile(dir + "/CONFIG.QVL", ConfigBytes(message_dir));
  const std::string msgs = dir + "/MSGS";
  if (mkdir(msgs.c_str(), 0755) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot make " << msgs << ": " << std::strerror(errno);
  }
  WriteFile(msgs + "/MSGBASE.QVL", base);
  WriteFile(msgs + "/MSG.TXT", text);
}

// `packed` is modelled from the members, since the parameters have been moved from by then; this
// relies on `old_base` and `old_text` being declared before it.
TestBoard::TestBoard(std::string base, std::string text, const std::string& message_dir)
    : old_base(std::move(base)), old_text(std::move(text)), packed(ModelPack(old_base, old_text)) {
  LayBoard(root.path(), old_base, old_text, message_dir);
}

void TestBoard::Remove(const std::string& name) const { unlink(At(name).c_str()); }

void TestBoard::NameLog(const std::string& log) const {
  // The path is a length byte followed by its characters: a 7-character name stores 7, then
  // overwrites the next seven bytes in place.
  std::string config = ReadFile(root / "CONFIG.QVL");
  config[config_field::kLogPath] = static_cast<char>(log.size());
  config.replace(config_field::kLogPath + 1, log.size(), log);
  WriteFile(root / "CONFIG.QVL", config);
  WriteFile(root / "LANG.QVL", "\r\n");
}

std::string TestBoard::real() const { return std::filesystem::canonical(root.path()).string(); }

ProgramRun TestBoard::Run(const std::vector<std::string>& args, const std::vector<std::string>& env) const {
  return RunProgram(BuiltProgram("qvlmsgpack"), args, root.path(), env);
}
