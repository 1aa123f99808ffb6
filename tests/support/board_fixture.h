#pragma once
// Boards for the packer's tests and benchmark: CONFIG.QVL naming the message
// directory, MSGBASE.QVL built from message descriptions, MSG.TXT from lines,
// and a plain model of a pack to compare the packer's output with.
// Uses only the standard library, so that the benchmark's generator can link
// it without the test framework.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BoardMessage {
  uint16_t start_line = 0;
  int16_t line_count = 0;
  uint8_t deleted = 0;
  int32_t number = 0;
  // Fills every byte the packer carries unchanged, so that a test sees them carried.
  uint8_t seed = 0;
};

constexpr int kBoardRecordSize = 151;

std::string MsgRecordBytes(const BoardMessage& message);
std::string BaseBytes(const std::vector<BoardMessage>& messages);
// Every line followed by CR LF.
std::string TextBytes(const std::vector<std::string>& lines);
// A 12473-byte configuration record, zero but for MessageDir.
std::string ConfigBytes(std::string_view message_dir);

// What a pack of `base` and `text` must yield: the kept records renumbered,
// their StartLine set to the lines written before them, and their lines
// copied whole. The text is split into lines once, apart from the packer's
// own reading. A kept record that would need a StartLine past 65535 stops
// the pack: it ends with code 201 and the old pair stays.
struct PackedBoard {
  std::string base;
  std::string text;
  int deleted = 0;
  int records = 0;
  bool range_error = false;
};
PackedBoard ModelPack(const std::string& base, const std::string& text);

// The small board of the replacement's tests: three records, the second
// deleted, the first's text after the third's, carried bytes filled.
std::string SmallBoardBase();
std::string SmallBoardText();

// A board of `messages` messages of `lines_per_message` lines each, every
// third one deleted, the texts in record order; line lengths vary between 20
// and 100 characters, with a 300-character line now and then. Deterministic.
// Past 65535 lines StartLine no longer holds the line number.
struct GeneratedBoard {
  std::string base;
  std::string text;
  long text_lines = 0;
};
GeneratedBoard SequentialBoard(int messages, int lines_per_message);
// `messages` records whose texts (0 to `max_count` lines) start anywhere in a
// text of `text_lines` lines: overlapping, out of order, every third deleted.
GeneratedBoard ScatteredBoard(int messages, int text_lines, int max_count);
