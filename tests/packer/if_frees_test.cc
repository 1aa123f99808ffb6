// --if-frees: the sizes it takes, exactly, and the decision a size makes.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packer/options.h"
#include "tests/support/board_fixture.h"
#include "tests/support/test_board.h"
#include "tests/support/test_support.h"

namespace {

constexpr long long kMost = std::numeric_limits<long long>::max();  // 2^63 - 1

ParsedOptions Parse(const std::string& size) {
  const char* argv[] = {"qvlmsgpack", "--if-frees", size.c_str()};
  return ParseOptions(3, argv);
}

TEST(IfFreesSizeTest, EverySizeThatFitsIn63BitsIsTakenExactly) {
  struct Case {
    const char* size;
    long long bytes;
    int percent;
  };
  const Case cases[] = {
      {"0", 0, -1},
      {"1k", 1024, -1},
      {"8589934591G", kMost - (1LL << 30) + 1, -1},
      {"8796093022207M", kMost - (1LL << 20) + 1, -1},
      {"9007199254740991K", kMost - (1LL << 10) + 1, -1},
      {"9223372036854775807", kMost, -1},
      {"0009223372036854775807", kMost, -1},
      {"0%", -1, 0},
      {"100%", -1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const ParsedOptions parsed = Parse(c.size);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.if_frees_bytes, c.bytes);
    EXPECT_EQ(parsed.options.if_frees_percent, c.percent);
  }
}

TEST(IfFreesSizeTest, ASizePast63BitsIsAUsageErrorThatSaysSo) {
  const std::string too_large = "--if-frees: too large, past 9223372036854775807 bytes (2^63 - 1): ";
  const std::string no_size = "--if-frees: not a size (bytes, K, M, G or a percentage): ";
  struct Case {
    const char* size;
    std::string error;
  };
  const Case cases[] = {
      {"8589934592G", too_large + "'8589934592G'"},    // 2^63: wrapped to below 0, it packed every time
      {"17179869184G", too_large + "'17179869184G'"},  // 2^64: wrapped to 0
      {"8796093022208M", too_large + "'8796093022208M'"},
      {"9007199254740992K", too_large + "'9007199254740992K'"},
      {"9223372036854775808", too_large + "'9223372036854775808'"},
      {"99999999999999999999999999", too_large + "'99999999999999999999999999'"},
      {"101%", no_size + "'101%'"},
      {"99999999999999999999%", no_size + "'99999999999999999999%'"},
      {"", no_size + "''"},
      {"G", no_size + "'G'"},
      {"12Q", no_size + "'12Q'"},
      {"-5", no_size + "'-5'"},
      {"1.5M", no_size + "'1.5M'"},
      {"99999999999999999999x", no_size + "'99999999999999999999x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(Parse(c.size).error, c.error);
  }
  // The program refuses it before it touches the board.
  TestBoard board;
  ProgramRun run = board.Run({"--if-frees", "8589934592G"});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.console.rfind("qvlmsgpack: " + too_large + "'8589934592G'\nUsage: ", 0), 0u) << run.console;
  EXPECT_TRUE(board.HoldsOldPair());
}

TEST(IfFreesSizeTest, APercentageIsMetOnlyByEnoughWholeBytes) {
  struct Case {
    const char* size;
    long long frees, pair;
    bool enough;
  };
  const Case cases[] = {
      {"34%", 3396, 10000, false},  // 33.96 %
      {"34%", 3400, 10000, true},
      {"34%", 158, 465, false},  // 34 % of 465 is 158.1: 158 bytes are not enough
      {"34%", 159, 465, true},
      {"33%", 154, 465, true},  // 153.45
      {"33%", 153, 465, false},
      {"1%", 1, 1, true},  // 0.01 bytes: any byte freed is enough, none is not
      {"1%", 0, 1, false},
      {"0%", 0, 1000, true},
      {"0%", -1, 1000, false},  // a pack that grows the pair frees less than nothing
      {"100%", kMost, kMost, true},  // no product overflows
      {"100%", kMost - 1, kMost, false},
      {"99%", kMost / 100 * 99 + 7, kMost, true},  // 99 % of 2^63 - 1 is 9131138316486228048.93
      {"99%", kMost / 100 * 99 + 6, kMost, false},
      {"50%", 0, 0, true},  // an empty pair
      {"1000", 999, 5000, false},
      {"1000", 1000, 5000, true},
      {"9223372036854775807", kMost, kMost, true},
      {"9223372036854775807", kMost - 1, kMost, false},
      {"0", -5, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " of " + std::to_string(c.pair) + ", freeing " + std::to_string(c.frees));
    const ParsedOptions parsed = Parse(c.size);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(FreesEnough(parsed.options, c.frees, c.pair), c.enough);
  }
  // Without --if-frees every pack is worth it, even one that grows the pair.
  EXPECT_TRUE(FreesEnough(PackerOptions{}, -100, 5000));
}

// A pack that frees too little says what it would free, however little:
// below 0 when the pack would grow the pair, and so it says. Nothing is
// deleted, so there is no count line.
TEST(IfFreesScreenTest, TooLittleGivesTheRealFigureAndNoCount) {
  const std::string shared_line(60, 's');
  struct Case {
    const char* what;
    std::string base, text;
    const char* size;
    std::string screen_line, log_line;
  };
  const Case cases[] = {
      {"frees less than asked", SmallBoardBase(), SmallBoardText(), "1K",
       "Se liberar\u00edan 154 bytes, menos de lo pedido: la base queda como estaba.",
       "QVLMSGPACK not packed: it would free 154 of 465 bytes, too little; nothing changed"},
      // Two kept messages of one line: a pack writes a copy for each.
      {"would grow the pair",
       BaseBytes({{.start_line = 0, .line_count = 1}, {.start_line = 0, .line_count = 1}}),
       TextBytes({shared_line}), "0",
       "Se liberar\u00edan -62 bytes (la base crecer\u00eda), menos de lo pedido: la base queda como estaba.",
       "QVLMSGPACK not packed: it would free -62 of 364 bytes (the pair would grow), too little; nothing changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board(c.base, c.text);
    board.NameLog("ACTIVITY.LOG");
    ProgramRun run = board.Run({"--if-frees", c.size, "--log"});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string end = "Compactando...\\\r\n\r\n" + c.screen_line + "\r\nListo.\r\n";
    EXPECT_TRUE(run.console.size() > end.size() && run.console.substr(run.console.size() - end.size()) == end)
        << run.console;
    EXPECT_EQ(run.console.find("mensajes borrados"), std::string::npos);
    const std::string log = ReadFile(board.root / "ACTIVITY.LOG");
    EXPECT_NE(log.find(c.log_line + "\r\n"), std::string::npos) << log;
    EXPECT_TRUE(board.HoldsOldPair());
  }
}

}  // namespace
