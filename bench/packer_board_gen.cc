// Writes a board for the packer's benchmark: DIR/CONFIG.QVL naming MSGS, and
// DIR/MSGS/MSGBASE.QVL and MSG.TXT. Prints the number of text lines.
//   packer_board_gen DIR sequential MESSAGES LINES_PER_MESSAGE
//   packer_board_gen DIR scattered MESSAGES TEXT_LINES MAX_LINES_PER_MESSAGE

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/board_fixture.h"

namespace {

bool Write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

int Usage() {
  std::fprintf(stderr,
               "usage: packer_board_gen DIR sequential MESSAGES LINES_PER_MESSAGE\n"
               "       packer_board_gen DIR scattered MESSAGES TEXT_LINES MAX_LINES_PER_MESSAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string dir = argv[1];
  const std::string kind = argv[2];
  GeneratedBoard board;
  if (kind == "sequential" && argc == 5) {
    board = SequentialBoard(std::atoi(argv[3]), std::atoi(argv[4]));
  } else if (kind == "scattered" && argc == 6) {
    board = ScatteredBoard(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  } else {
    return Usage();
  }
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/MSGS").c_str(), 0755);
  if (!Write(dir + "/CONFIG.QVL", ConfigBytes("MSGS")) || !Write(dir + "/MSGS/MSGBASE.QVL", board.base) ||
      !Write(dir + "/MSGS/MSG.TXT", board.text)) {
    std::perror(dir.c_str());
    return 1;
  }
  std::printf("%ld\n", board.text_lines);
  return 0;
}
