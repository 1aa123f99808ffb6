// The lines the check is told of in the damage look's read of MSG.TXT: the
// same lines the text file layer reads, and the same look for damage as a
// read that is told of none.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/io_error.h"
#include "common/text_file.h"
#include "packer/text_damage.h"
#include "tests/support/test_support.h"

namespace {

struct SeenLine {
  long long bytes, line_feeds;
  bool operator==(const SeenLine&) const = default;
};

class RecordedLines : public TextLines {
 public:
  void Line(long long n, long long bytes, long long line_feeds) override {
    EXPECT_EQ(n, static_cast<long long>(lines.size())) << "lines come in order, numbered from 0";
    lines.push_back({bytes, line_feeds});
  }
  std::vector<SeenLine> lines;
};

// The lines as common/text_file.h reads them, to the end of the data or the
// Ctrl-Z: a read that moves on no byte is the end.
std::vector<SeenLine> TextFileLines(const std::string& name) {
  std::vector<SeenLine> lines;
  TextFile text;
  OpenTextRead(text, name);
  for (long long at = TextPosition(text);;) {
    std::string line;
    ReadWholeLine(text, line);
    if (TextPosition(text) == at) break;
    at = TextPosition(text);
    long long feeds = 0;
    for (char c : line) feeds += c == '\n';
    lines.push_back({static_cast<long long>(line.size()), feeds});
  }
  CloseText(text);
  return lines;
}

TEST(TextLinesTest, TheLinesToldAreThoseTheTextFileReadsAndTheLookIsTheSame) {
  const size_t block = kTextScanBlock;
  std::string filled;
  while (filled.size() < block) filled += "abcdef\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"CR LF lines", "one\r\ntwo\r\n\r\nfour\r\n"},
      {"a last line without a line end", "one\r\nlast"},
      {"CR only, CR CR LF, LF CR", "a\rb\r\r\nc\n\rd"},
      {"LF-only line ends: one line", "a\nb\nc\n"},
      {"an LF right after a line's LF", "a\r\n\nb\r\n"},
      {"an LF first", "\nx\r\n"},
      {"a Ctrl-Z in a line", "ab\x1a" "cd\r\nef\r\n"},
      {"a Ctrl-Z right after a CR", "ab\r\x1a\n"},
      {"Ctrl-Zs at the end", "ab\r\n\x1a\x1a"},
      {"a CR LF split between two blocks", std::string(block - 1, 'x') + "\r\ny\n"},
      {"a CR at a block's end, no LF after it", std::string(block - 1, 'x') + "\r" + "y\r\n"},
      {"a line across a block's end", std::string(block + 10, 'x') + "\r\n"},
      {"a Ctrl-Z at a block's last byte", filled.substr(0, block - 1) + "\x1a" + "more\r\n"},
      {"Ctrl-Zs for a whole block, then text", filled + std::string(block, '\x1a') + "x"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    WorkingDir dir;
    WriteFile(dir / "MSG.TXT", text);
    RecordedLines told;
    TextScan with_lines, without;
    DamageStep step = DamageStep::kNone;
    ASSERT_EQ(ScanText("MSG.TXT", with_lines, step, &told), 0);
    ASSERT_EQ(ScanText("MSG.TXT", without, step), 0);
    EXPECT_EQ(told.lines, TextFileLines("MSG.TXT"));
    EXPECT_EQ(with_lines.bytes, static_cast<long long>(text.size()));
    EXPECT_EQ(with_lines.line_feeds, without.line_feeds);
    EXPECT_EQ(with_lines.bare_line_feeds, without.bare_line_feeds);
    EXPECT_EQ(with_lines.ctrl_z, without.ctrl_z);
    EXPECT_EQ(with_lines.text_after_ctrl_z, without.text_after_ctrl_z);
    EXPECT_EQ(with_lines.first_hidden_line, without.first_hidden_line);
    EXPECT_EQ(with_lines.lines, without.lines);
    EXPECT_EQ(PendingIoError(), 0);
  }
}

}  // namespace
