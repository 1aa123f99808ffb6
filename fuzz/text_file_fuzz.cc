// The line reader over a file of any bytes: ReadLine with any capacity,
// ReadWholeLine, ReadLinePieces, SkipLine, EndOfText and the position, each
// line compared with the line rules written out plainly.
//
// Input: byte 0 the ReadLine capacity, byte 1 the order of the operations,
// the rest the file.

#include <cstdint>
#include <string>

#include "common/bounded_string.h"
#include "common/io_error.h"
#include "common/text_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  EnterScratchDirectory();
  const int capacity = 1 + data[0] % 255;
  const uint8_t order = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  WriteScratchFile("LINES.TXT", text);
  const std::vector<std::string> expected = ReferenceLines(text);
  auto line_at = [&](size_t n) { return n < expected.size() ? expected[n] : std::string(); };

  ResetIoErrorForTest();
  static TextFile file;  // large: kept off the stack
  file = TextFile();
  OpenTextRead(file, "LINES.TXT");
  FUZZ_CHECK(PendingIoError() == 0);

  size_t n = 0;  // the line the next read yields
  long long position = 0;
  const size_t steps = 2 * expected.size() + 8;
  for (size_t step = 0; step < steps; ++step) {
    FUZZ_CHECK(EndOfText(file) == (n >= expected.size()));
    switch ((order >> (2 * (step % 4))) & 3) {
      case 0: {
        std::string whole;
        ReadWholeLine(file, whole);
        FUZZ_CHECK(whole == line_at(n));
        break;
      }
      case 1: {
        BoundedString line(capacity);
        ReadLine(file, line);
        FUZZ_CHECK(line.view() == std::string_view(line_at(n)).substr(0, static_cast<size_t>(capacity)));
        break;
      }
      case 2:
        SkipLine(file);
        break;
      case 3: {
        std::string joined;
        ReadLinePieces(file, [&](std::string_view piece) {
          FUZZ_CHECK(!piece.empty());
          joined += piece;
        });
        FUZZ_CHECK(joined == line_at(n));
        break;
      }
    }
    // The position moves on past each line there is, and stays at the end.
    const long long now = TextPosition(file);
    FUZZ_CHECK(n < expected.size() ? now > position : now == position);
    position = now;
    ++n;
  }
  FUZZ_CHECK(PendingIoError() == 0);
  CloseText(file);
  return 0;
}
