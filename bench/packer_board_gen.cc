// Writes a board for the packer's benchmark: DIR/CONFIG.QVL naming MSGS, and
// DIR/MSGS/MSGBASE.QVL and MSG.TXT. Prints two numbers: the text's lines, and
// the bytes of MSG.TXT up to the end of the last line a kept message reaches.
// Every third message is deleted unless a kind says otherwise; all of it is
// deterministic.
//   packer_board_gen DIR sequential MESSAGES LINES_PER_MESSAGE
//   packer_board_gen DIR scattered MESSAGES TEXT_LINES MAX_LINES_PER_MESSAGE
//   packer_board_gen DIR overlapping MESSAGES LINES_PER_MESSAGE PERCENT
//       texts in record order; PERCENT of the messages start inside the text
//       of the message before them
//   packer_board_gen DIR sparse RECORDS TEXT_LINES KEPT_PER_THOUSAND MAX_LINES_PER_MESSAGE [inorder]
//       only KEPT_PER_THOUSAND of every 1000 records kept, their texts
//       anywhere in the text, or with `inorder` the same texts in record
//       order (each starting where or after the one before starts)
//   packer_board_gen DIR oneline MESSAGES LINE_LENGTH
//       one line per message, each LINE_LENGTH characters give or take a tenth

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/board_fixture.h"

namespace {

struct Board {
  std::vector<BoardMessage> messages;
  std::vector<std::string> lines;
  std::string base;  // when set, MSGBASE.QVL as it is (`messages` hold only what ReachedBytes reads)
};

std::string Line(std::mt19937& random, int min_length, int max_length) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?";
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  std::uniform_int_distribution<int> length(min_length, max_length);
  std::string line(static_cast<size_t>(length(random)), ' ');
  for (char& c : line) c = kLetters[letter(random)];
  return line;
}

BoardMessage Message(long m, long start, long count, bool deleted) {
  BoardMessage message;
  message.number = static_cast<int32_t>(m + 1);
  message.deleted = deleted ? 1 : 0;
  message.start_line = static_cast<uint16_t>(start);
  message.line_count = static_cast<int16_t>(count);
  message.seed = static_cast<uint8_t>(m);
  return message;
}

Board Overlapping(long messages, long lines_per_message, int percent) {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> hundred(0, 99);
  Board board;
  long previous_start = 0;
  for (long m = 0; m < messages; ++m) {
    long start = static_cast<long>(board.lines.size());
    if (m > 0 && hundred(random) < percent) {
      // Starts halfway into the message before and runs into its own lines.
      start = previous_start + lines_per_message / 2;
    } else {
      for (long k = 0; k < lines_per_message; ++k) board.lines.push_back(Line(random, 20, 100));
    }
    board.messages.push_back(Message(m, start, lines_per_message, m % 3 == 2));
    previous_start = start;
  }
  for (long k = 0; k < lines_per_message; ++k) board.lines.push_back(Line(random, 20, 100));
  return board;
}

Board Sparse(long records, long text_lines, int kept_per_thousand, int max_count, bool in_order) {
  std::mt19937 random(19991231);
  Board board;
  for (long k = 0; k < text_lines; ++k) board.lines.push_back(Line(random, 20, 100));
  std::uniform_int_distribution<int> thousand(0, 999);
  std::uniform_int_distribution<int> count(0, max_count);
  for (long m = 0; m < records; ++m) {
    bool kept = thousand(random) < kept_per_thousand;
    long lines = count(random);
    std::uniform_int_distribution<long> start(0, text_lines - lines);
    board.messages.push_back(Message(m, start(random), lines, !kept));
  }
  if (!in_order) return board;
  // The kept messages' starts, sorted, given back to them in record order.
  std::vector<uint16_t> starts;
  for (const BoardMessage& message : board.messages) {
    if (message.deleted == 0) starts.push_back(message.start_line);
  }
  std::sort(starts.begin(), starts.end());
  size_t next = 0;
  for (BoardMessage& message : board.messages) {
    if (message.deleted == 0) {
      message.start_line = starts[next++];
      message.line_count = static_cast<int16_t>(std::min<long>(message.line_count, text_lines - message.start_line));
    }
  }
  return board;
}

Board OneLine(long messages, int length) {
  std::mt19937 random(20010911);
  Board board;
  for (long m = 0; m < messages; ++m) {
    board.messages.push_back(Message(m, m, 1, m % 3 == 2));
    board.lines.push_back(Line(random, length - length / 10, length + length / 10));
  }
  return board;
}

// The bytes of the text up to the end of the last line a kept message
// reaches (every generated line ends with CR LF).
long long ReachedBytes(const std::vector<BoardMessage>& messages, const std::vector<std::string>& lines) {
  long reached = 0;
  for (const BoardMessage& message : messages) {
    if (message.deleted == 0 && message.line_count > 0) {
      reached = std::max(reached, static_cast<long>(message.start_line) + message.line_count);
    }
  }
  reached = std::min(reached, static_cast<long>(lines.size()));
  long long bytes = 0;
  for (long k = 0; k < reached; ++k) bytes += static_cast<long long>(lines[static_cast<size_t>(k)].size()) + 2;
  return bytes;
}

// The lines of a text every line of which ends with CR LF.
std::vector<std::string> SplitText(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::vector<BoardMessage> ParseBase(const std::string& base) {
  std::vector<BoardMessage> messages;
  for (size_t at = 0; at + kBoardRecordSize <= base.size(); at += kBoardRecordSize) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(base[at + i]); };
    BoardMessage message;
    message.deleted = byte(139);
    message.start_line = static_cast<uint16_t>(byte(143) | byte(144) << 8);
    message.line_count = static_cast<int16_t>(byte(147) | byte(148) << 8);
    messages.push_back(message);
  }
  return messages;
}

bool WriteBytes(FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool Write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = WriteBytes(file, bytes);
  return std::fclose(file) == 0 && ok;
}

// Record by record and line by line: a base of millions of records is never
// held whole.
bool WriteBoard(const std::string& dir, const Board& board) {
  FILE* base = std::fopen((dir + "/MSGS/MSGBASE.QVL").c_str(), "wb");
  if (!base) return false;
  bool ok = true;
  if (!board.base.empty()) ok = WriteBytes(base, board.base);
  for (size_t m = 0; board.base.empty() && m < board.messages.size(); ++m) {
    ok = ok && WriteBytes(base, MsgRecordBytes(board.messages[m]));
  }
  ok = std::fclose(base) == 0 && ok;
  FILE* text = std::fopen((dir + "/MSGS/MSG.TXT").c_str(), "wb");
  if (!text) return false;
  for (const std::string& line : board.lines) ok = ok && WriteBytes(text, line) && WriteBytes(text, "\r\n");
  return std::fclose(text) == 0 && ok;
}

int Usage() {
  std::fprintf(stderr,
               "usage: packer_board_gen DIR sequential MESSAGES LINES_PER_MESSAGE\n"
               "       packer_board_gen DIR scattered MESSAGES TEXT_LINES MAX_LINES_PER_MESSAGE\n"
               "       packer_board_gen DIR overlapping MESSAGES LINES_PER_MESSAGE PERCENT\n"
               "       packer_board_gen DIR sparse RECORDS TEXT_LINES KEPT_PER_THOUSAND MAX_LINES_PER_MESSAGE [inorder]\n"
               "       packer_board_gen DIR oneline MESSAGES LINE_LENGTH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string dir = argv[1];
  const std::string kind = argv[2];
  auto number = [&](int i) { return std::atol(argv[i]); };
  Board board;
  if (kind == "sequential" && argc == 5) {
    GeneratedBoard generated = SequentialBoard(static_cast<int>(number(3)), static_cast<int>(number(4)));
    board = {ParseBase(generated.base), SplitText(generated.text), generated.base};
  } else if (kind == "scattered" && argc == 6) {
    GeneratedBoard generated =
        ScatteredBoard(static_cast<int>(number(3)), static_cast<int>(number(4)), static_cast<int>(number(5)));
    board = {ParseBase(generated.base), SplitText(generated.text), generated.base};
  } else if (kind == "overlapping" && argc == 6) {
    board = Overlapping(number(3), number(4), static_cast<int>(number(5)));
  } else if (kind == "sparse" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "inorder"))) {
    board = Sparse(number(3), number(4), static_cast<int>(number(5)), static_cast<int>(number(6)), argc == 8);
  } else if (kind == "oneline" && argc == 5) {
    board = OneLine(number(3), static_cast<int>(number(4)));
  } else {
    return Usage();
  }
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/MSGS").c_str(), 0755);
  if (!Write(dir + "/CONFIG.QVL", ConfigBytes("MSGS")) || !WriteBoard(dir, board)) {
    std::perror(dir.c_str());
    return 1;
  }
  std::printf("%zu %lld\n", board.lines.size(), ReachedBytes(board.messages, board.lines));
  return 0;
}
