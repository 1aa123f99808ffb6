// Writes the fuzz targets' seed inputs, one folder per target:
//   fuzz_seeds DIR      (DIR/text_file_fuzz/1, DIR/record_file_fuzz/1, ...)
// Written here rather than kept as files: most hold CR, LF, Ctrl-Z and
// record bytes that a text file in the repository would not keep intact.

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/board_fixture.h"

namespace {

using Seeds = std::vector<std::string>;

// Bytes 0-1: capacity and order of operations (text_file_fuzz); byte 0-1:
// record size and buffer (record_file_fuzz).
std::string Prefixed(char a, char b, const std::string& rest) { return std::string{a, b} + rest; }

std::string Long(char c, size_t n) { return std::string(n, c); }

// The capacity is 1 + byte 0 % 255, so \x4f gives 80. Byte 1 holds four operations, two bits each
// from the low end: \x1b runs pieces, skip, ReadLine, whole line. In the last seed 16383
// characters and their CR match the 16384-byte input buffer exactly, so the LF falls just past it.
Seeds TextSeeds() {
  return {
      Prefixed('\x4f', '\x00', "first line\r\nsecond\r\n"),
      Prefixed('\x02', '\x1b', "abc\rdef\nghi\r\n\r\nLF\nonly\r"),
      Prefixed('\x09', '\xe4', "before\x1a" "after\r\nhidden\r\n"),
      Prefixed('\xfe', '\x93', Long('w', 300) + "\r\nshort\r\n" + Long('v', 3000) + "\rend"),
      Prefixed('\x00', '\x6c', "\r\n\r\n\r\r\n\n\x1a"),
      Prefixed('\x7f', '\xc6', Long('x', 16383) + "\r\n" + Long('y', 2100) + "\r\nlast\r\n"),
  };
}

// \x96 is 150, which makes 151-byte records; \x06 makes 7-byte ones, so 703 bytes are 100 whole
// records and 3 bytes of an incomplete one. Each start_line is the previous one plus its
// line_count, the deleted message included.
Seeds RecordSeeds() {
  std::vector<BoardMessage> messages = {{.start_line = 0, .line_count = 2, .number = 1, .seed = 3},
                                        {.start_line = 2, .line_count = 1, .deleted = 1, .number = 2},
                                        {.start_line = 3, .line_count = 4, .number = 3, .seed = 9}};
  const std::string base = BaseBytes(messages);
  return {
      Prefixed('\x96', '\x00', base),
      Prefixed('\x96', '\x02', base + "incomplete"),
      Prefixed('\x00', '\x05', "0123456789"),
      Prefixed('\x06', '\xff', Long('r', 7 * 100 + 3)),
      Prefixed('\xfe', '\x01', ""),
  };
}

// The low length byte goes first, as the target reads it: 100 bytes of config give 0x64 0x00. A
// config past 65535 bytes would not fit the two bytes.
std::string ConfigSeed(const std::string& config, const std::string& language) {
  return std::string{static_cast<char>(config.size() & 0xff), static_cast<char>(config.size() >> 8)} + config +
         language;
}

Seeds ConfigSeeds() {
  const std::string macros =
      "|BB |SY |SI |CA |NO |CN |C# |CD |CT |BP |SP |PO |MP |MS |ML |BM\r\n"
      "|UN |UA |UG |US |UC |UP |UO |UB |UU |UD |KU |KD |DL |LD |LT |TO |TL\r\n"
      "|D0 |D9 |DA |DJ ^ caret^^ |ZZ | |\r\n"
      "plain line\r\n";
  std::string patterned = ConfigBytes("C:\\MSGS");
  // 7 is odd, so the low byte of i * 7 runs through all 256 values before repeating, from 0xE0 at
  // i = 800.
  for (size_t i = 800; i < patterned.size(); ++i) patterned[i] = static_cast<char>(i * 7);
  std::string uo_lines;
  for (int n = 1; n <= 60; ++n) uo_lines += "line " + std::to_string(n) + " |UO|UO\r\n";
  return {
      ConfigSeed(ConfigBytes("C:\\MSGS"), macros),
      ConfigSeed(patterned, macros + macros),
      ConfigSeed(patterned, uo_lines),
      ConfigSeed(std::string(100, 'c'), macros),
      ConfigSeed("", "\x1a"),
  };
}

Seeds ToIntSeeds() { return {"  440", "-12", "+$1F", "$ffff", "65536", "12 ", "$", "-", "", "99999999999999999999"}; }

// The tone is in columns 1-4 and the duration in 6-9; $1B8 and $0FA are 440 and 250 again. Tones
// of 18 or less keep the one before. The literal is split after \x1a because the digits that
// follow would join the escape.
Seeds TuneSeeds() {
  return {
      "# a comment\r\n 440  250\r\n$1B8 $0FA\r\n  18  100\r\n   0 1000\r\n",
      "-100 -200\r\n1000x2000 tail\r\n12\r\n\r\n\x1a" "1000 1000\r\n",
      "#\r\n" + Long('9', 300) + "\r\n  50  50",
  };
}

// The explicit lengths keep the NUL between pattern and name: 5 + 1 + 11 = 17 and 6 + 1 + 7 = 14.
Seeds DosNameSeeds() {
  return {"MSGS\\MSGBASE.QVL", "msgs\\MSG.TXT", "C:\\SUB DIR\\TUNE.MUS", "D:MSGBASE.QVL", "Z:\\NOWHERE",
          "\x82T\x82.TXT", "A.B.C\\..\\CONFIG.QVL", std::string("*.QVL\0MSGBASE.QVL", 17),
          std::string("M?G*.*\0msg.txt", 14), Long('N', 90)};
}

bool WriteSeeds(const std::string& dir, const Seeds& seeds) {
  mkdir(dir.c_str(), 0755);
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = dir + "/" + std::to_string(i + 1);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(seeds[i].data(), 1, seeds[i].size(), file) == seeds[i].size();
    // fclose comes first in the test so that the file is closed after a short write too; it also
    // reports buffered bytes that could not be written.
    if (std::fclose(file) != 0 || !ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // WriteSeeds makes one level only, so DIR must exist first. An existing directory is no error;
  // any other failure shows when a seed is opened.
  mkdir(dir.c_str(), 0755);
  const std::map<std::string, Seeds> targets = {
      {"text_file_fuzz", TextSeeds()},     {"record_file_fuzz", RecordSeeds()},
      {"config_language_fuzz", ConfigSeeds()}, {"to_int_fuzz", ToIntSeeds()},
      {"play_lines_fuzz", TuneSeeds()},    {"dos_name_fuzz", DosNameSeeds()},
  };
  for (const auto& [target, seeds] : targets) {
    if (!WriteSeeds(dir + "/" + target, seeds)) {
      std::perror(target.c_str());
      return 1;
    }
  }
  return 0;
}
