/*
 * Builds the bytes of a message base, its text and a configuration record, and works out in memory
 * what a pack of them must give. MsgRecordBytes and ModelPack share one record layout, low byte
 * first: number at 0, deleted flag at 139, start line at 143, line count at 147. A change to an
 * offset has to be made in both.
 */
#include "tests/support/board_fixture.h"

#include <algorithm>
#include <random>

#include "tests/support/line_rules.h"

namespace {

constexpr int kConfigSize = 12473;
constexpr int kMessageDirOffset = 514;
constexpr int kMessageDirSize = 195;

void PutLittleEndian(std::string& bytes, int offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[static_cast<size_t>(offset + i)] = static_cast<char>(value >> (8 * i));
}

uint32_t GetLittleEndian(const std::string& bytes, size_t offset, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return value;
}

std::string LineOfLength(std::mt19937& random, int length) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?";
  // Both bounds are inclusive and sizeof counts the closing NUL, so the last letter is at sizeof -
  // 2.
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  std::string line;
  for (int i = 0; i < length; ++i) line += kLetters[letter(random)];
  return line;
}

std::string RandomLine(std::mt19937& random) {
  std::uniform_int_distribution<int> length(20, 100);
  std::uniform_int_distribution<int> rare(0, 499);
  // About one line in 500 gets 300 characters; the normal length is drawn only for the others.
  return LineOfLength(random, rare(random) == 0 ? 300 : length(random));
}

}  // namespace

std::string MsgRecordBytes(const BoardMessage& message) {
  std::string bytes(kBoardRecordSize, '\0');
  // The filler goes in first because the fields below overwrite parts of it. It wraps at 256: seed
  // 200 puts 300 - 256 = 44 at byte 100.
  for (int i = 0; i < kBoardRecordSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(message.seed + i);
  PutLittleEndian(bytes, 0, static_cast<uint32_t>(message.number), 4);
  bytes[139] = static_cast<char>(message.deleted);
  PutLittleEndian(bytes, 143, static_cast<uint16_t>(message.start_line), 2);
  PutLittleEndian(bytes, 147, static_cast<uint16_t>(message.line_count), 2);
  return bytes;
}

std::string BaseBytes(const std::vector<BoardMessage>& messages) {
  std::string bytes;
  for (const BoardMessage& message : messages) bytes += MsgRecordBytes(message);
  return bytes;
}

std::string TextBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::string ConfigBytes(std::string_view message_dir) {
  std::string bytes(kConfigSize, '\0');
  // The first byte of the field holds the length, so at most 194 characters of the directory fit.
  size_t length = std::min(message_dir.size(), static_cast<size_t>(kMessageDirSize - 1));
  bytes[kMessageDirOffset] = static_cast<char>(length);
  bytes.replace(kMessageDirOffset + 1, length, message_dir.substr(0, length));
  return bytes;
}

PackedBoard ModelPack(const std::string& base, const std::string& text) {
  PackedBoard packed;
  const std::vector<std::string> lines = ReferenceLines(text);
  long written = 0;
  // A partial record at the end of the base is ignored.
  for (size_t offset = 0; offset + kBoardRecordSize <= base.size(); offset += kBoardRecordSize) {
    std::string record = base.substr(offset, kBoardRecordSize);
    ++packed.records;
    if (record[139] != 0) {
      ++packed.deleted;
      continue;
    }
    // The start is read unsigned and the count signed: bytes FF FF mean 65535 here but -1 below.
    auto start = static_cast<uint16_t>(GetLittleEndian(record, 143, 2));
    auto count = static_cast<int16_t>(GetLittleEndian(record, 147, 2));
    // Tested before each kept record, even one without lines. A start of exactly 65535 still fits;
    // the packed output so far is returned with the error flag.
    if (written > 65535) {
      packed.range_error = true;
      return packed;
    }
    // This record is already counted in `records`, so the kept ones are numbered 1, 2, 3 without
    // gaps.
    PutLittleEndian(record, 0, static_cast<uint32_t>(packed.records - packed.deleted), 4);
    PutLittleEndian(record, 143, static_cast<uint16_t>(written), 2);
    packed.base += record;
    for (long n = start, k = 0; k < count; ++n, ++k) {
      // A line past the end of the text becomes an empty one, so the copy still has `count` lines
      // and later starts stay right.
      if (n < static_cast<long>(lines.size())) packed.text += lines[static_cast<size_t>(n)];
      packed.text += "\r\n";
    }
    // A negative count copies nothing and must not move the next start backwards.
    if (count > 0) written += count;
  }
  return packed;
}

// With SmallBoardText, the first record owns "c" and "d" and the third owns "a". Packed, they
// become numbers 1 and 2 with starts 0 and 2, and the text is c, d, a.
std::string SmallBoardBase() {
  return BaseBytes({{.start_line = 2, .line_count = 2, .number = 5, .seed = 1},
                    {.start_line = 0, .line_count = 2, .deleted = 1, .seed = 2},
                    {.start_line = 0, .line_count = 1, .number = 9, .seed = 3}});
}

std::string SmallBoardText() { return "a\r\nb\r\nc\r\nd\r\n"; }

GeneratedBoard SequentialBoard(int messages, int lines_per_message) {
  // The fixed seed repeats the same board on each run with a given standard library; adding or
  // reordering draws changes all text after that point.
  std::mt19937 random(20240601);
  GeneratedBoard board;
  std::vector<BoardMessage> records;
  for (int m = 0; m < messages; ++m) {
    BoardMessage message;
    message.number = m + 1;
    message.deleted = m % 3 == 2 ? 1 : 0;
    message.start_line = static_cast<uint16_t>(board.text_lines);
    message.line_count = static_cast<int16_t>(lines_per_message);
    message.seed = static_cast<uint8_t>(m);
    records.push_back(message);
    for (int k = 0; k < lines_per_message; ++k) board.text += RandomLine(random) + "\r\n";
    board.text_lines += lines_per_message;
  }
  board.base = BaseBytes(records);
  return board;
}

GeneratedBoard ScatteredBoard(int messages, int text_lines, int max_count) {
  std::mt19937 random(19960229);
  GeneratedBoard board;
  for (int k = 0; k < text_lines; ++k) board.text += RandomLine(random) + "\r\n";
  board.text_lines = text_lines;
  std::uniform_int_distribution<int> count(0, max_count);
  std::vector<BoardMessage> records;
  for (int m = 0; m < messages; ++m) {
    BoardMessage message;
    message.number = m + 1;
    message.deleted = m % 3 == 2 ? 1 : 0;
    message.line_count = static_cast<int16_t>(count(random));
    // The upper bound keeps the whole message inside the text, so `max_count` must not exceed
    // `text_lines`.
    std::uniform_int_distribution<int> start(0, text_lines - message.line_count);
    message.start_line = static_cast<uint16_t>(start(random));
    message.seed = static_cast<uint8_t>(m);
    records.push_back(message);
  }
  board.base = BaseBytes(records);
  return board;
}
