// The man pages are the reference for the options and the report locations:
// every option a program's usage text names must stand in the page's
// SYNOPSIS and OPTIONS, and every report location the code defines in its
// DIAGNOSTICS. The options come from the usage texts themselves, the
// locations from the step headers as the compiler reads them.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "packer/packer_steps.h"
#include "packer/usage.h"
#include "player/player_steps.h"
#include "player/usage.h"
#include "tests/support/test_support.h"

namespace {

std::string SourceFile(const std::string& relative) { return ReadFile(std::string(QVL_SOURCE_DIR) + "/" + relative); }

// A section of a man page's source (from ".SH NAME" to the next ".SH"), as
// plain text: roff's \- is a hyphen, \e a backslash; font changes, \& and \c
// are dropped.
std::string Section(const std::string& page, const std::string& name) {
  std::string source;
  bool inside = false;
  size_t start = 0;
  while (start < page.size()) {
    size_t end = page.find('\n', start);
    if (end == std::string::npos) end = page.size();
    std::string line = page.substr(start, end - start);
    start = end + 1;
    if (line.rfind(".SH", 0) == 0) {
      std::string title = line.substr(3);
      title.erase(0, title.find_first_not_of(" \""));
      title.erase(title.find_last_not_of(" \"") + 1);
      inside = title == name;
      continue;
    }
    if (inside) source += line + "\n";
  }
  std::string text;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\\' || i + 1 == source.size()) {
      text += source[i];
      continue;
    }
    char escape = source[++i];
    if (escape == '-') {
      text += '-';
    } else if (escape == 'e') {
      text += '\\';
    } else if (escape == 'f' && i + 1 < source.size()) {
      // \fB, \f(BI, \f[BI]
      char font = source[++i];
      if (font == '(') i += 2;
      if (font == '[') i = source.find(']', i);
      if (i == std::string::npos) break;
    } else if (escape != '&' && escape != 'c') {
      text += '\\';
      text += escape;
    }
  }
  return text;
}

bool IsWordPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Whether `word` stands in `text` on its own: no letter, digit or hyphen
// right before or after it.
bool HasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool starts = at == 0 || !IsWordPart(text[at - 1]);
    bool ends = at + word.size() == text.size() || !IsWordPart(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// The options a usage text names: "-q", "--if-frees", ... where a word
// starts with them (so not the "-bit" of "16-bit").
std::set<std::string> OptionsOf(const std::string& usage) {
  std::set<std::string> options;
  const std::string before = " \t\n[|(,\"";
  for (size_t i = 0; i < usage.size(); ++i) {
    if (usage[i] != '-' || (i > 0 && before.find(usage[i - 1]) == std::string::npos)) continue;
    size_t letter = i + (i + 1 < usage.size() && usage[i + 1] == '-' ? 2 : 1);
    if (letter >= usage.size() || !std::isalpha(static_cast<unsigned char>(usage[letter]))) continue;
    size_t end = letter;
    while (end < usage.size() && IsWordPart(usage[end])) ++end;
    options.insert(usage.substr(i, end - i));
    i = end;
  }
  return options;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The steps of `enum class NAME : uint16_t { ... };` in a header, with their
// values as the compiler counts them (one more than the step before, unless
// given).
std::map<std::string, uint16_t> StepsOf(const std::string& header, const std::string& enum_name) {
  std::map<std::string, uint16_t> steps;
  const std::string opening = "enum class " + enum_name + " : uint16_t {";
  size_t begin = header.find(opening);
  if (begin == std::string::npos) return steps;
  begin += opening.size();
  std::string body;
  for (size_t i = begin; i < header.size() && header.compare(i, 2, "};") != 0; ++i) {
    if (header.compare(i, 2, "//") == 0) i = header.find('\n', i);  // a comment, to the line end
    if (i == std::string::npos) break;
    body += header[i];
  }
  long next = 0;
  size_t start = 0;
  while (start <= body.size()) {
    size_t comma = body.find(',', start);
    if (comma == std::string::npos) comma = body.size();
    std::string entry = body.substr(start, comma - start);
    start = comma + 1;
    size_t equals = entry.find('=');
    std::string name = Trimmed(entry.substr(0, equals));
    if (name.empty()) continue;
    long value = equals == std::string::npos ? next : std::stol(Trimmed(entry.substr(equals + 1)), nullptr, 0);
    steps[name] = static_cast<uint16_t>(value);
    next = value + 1;
  }
  return steps;
}

// A module's number from its header: `constexpr uint16_t kNAME = 0xNNNN;`.
uint16_t ModuleOf(const std::string& header, const std::string& name) {
  const std::string definition = "constexpr uint16_t " + name + " = ";
  size_t at = header.find(definition);
  if (at == std::string::npos) return 0;
  return static_cast<uint16_t>(std::stoul(header.substr(at + definition.size()), nullptr, 0));
}

std::string Location(uint16_t module, uint16_t step) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", module, step);
  return text;
}

struct Program {
  const char* page;
  const char* usage;
  const char* header;
  const char* module;
  std::vector<std::string> enums;
  const char* (*describe)(IoLocation);
};

const Program kPrograms[] = {
    {"man/qvlmsgpack.1", kPackerHelp, "packer/packer_steps.h", "kPackerModule", {"PackStep", "CheckStep"},
     PackerStepDoing},
    {"man/qvlplay.1", kPlayerHelp, "player/player_steps.h", "kPlayerModule", {"PlayStep"}, PlayerStepDoing},
};

TEST(ManPages, NameEveryOptionOfTheUsageText) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.page);
    const std::string page = SourceFile(p.page);
    const std::string synopsis = Section(page, "SYNOPSIS"), options = Section(page, "OPTIONS");
    ASSERT_FALSE(synopsis.empty());
    ASSERT_FALSE(options.empty());
    std::set<std::string> named = OptionsOf(p.usage);
    EXPECT_TRUE(named.count("--help") && named.count("--version")) << "the usage text was not read";
    for (const std::string& option : named) {
      EXPECT_TRUE(HasWord(synopsis, option)) << option << " is not in the SYNOPSIS";
      EXPECT_TRUE(HasWord(options, option)) << option << " is not in OPTIONS";
    }
  }
}

TEST(ManPages, NameEveryReportLocationOfTheCode) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.page);
    const std::string header = SourceFile(p.header);
    const uint16_t module = ModuleOf(header, p.module);
    ASSERT_NE(module, 0) << p.module << " not found in " << p.header;
    std::set<uint16_t> defined;
    for (const std::string& name : p.enums) {
      std::map<std::string, uint16_t> steps = StepsOf(header, name);
      EXPECT_FALSE(steps.empty()) << name << " not found in " << p.header;
      for (const auto& [step_name, step] : steps) {
        defined.insert(step);
        // The header as read here is the header as compiled.
        EXPECT_NE(p.describe(static_cast<IoLocation>(module) << 16 | step), nullptr) << step_name;
      }
    }
    size_t described = 0;
    for (uint32_t step = 0; step <= 0xFFFF; ++step) {
      if (p.describe(static_cast<IoLocation>(module) << 16 | step)) ++described;
    }
    EXPECT_EQ(described, defined.size()) << "steps described that were not read from " << p.header;
    const std::string diagnostics = Section(SourceFile(p.page), "DIAGNOSTICS");
    for (uint16_t step : defined) {
      EXPECT_TRUE(HasWord(diagnostics, Location(module, step)))
          << Location(module, step) << " (" << p.describe(static_cast<IoLocation>(module) << 16 | step)
          << ") is not in DIAGNOSTICS";
    }
  }
}

// The parsing above, on what it must tell apart.
TEST(ManPages, ReadTheirSourcesAsGroffShowsThem) {
  const std::string page = ".SH SYNOPSIS\n.BR \\-\\-if\\-frees \" SIZE\"\n\\fB\\-q\\fR\\c\n.SH OPTIONS\nnone\n";
  EXPECT_EQ(Section(page, "SYNOPSIS"), ".BR --if-frees \" SIZE\"\n-q\n");
  EXPECT_TRUE(HasWord("[--if-frees SIZE]", "--if-frees"));
  EXPECT_FALSE(HasWord("--if-frees-more", "--if-frees"));
  EXPECT_FALSE(HasWord("--all", "-a"));
  EXPECT_EQ(OptionsOf("Usage: x [-q] --help | --version\n16-bit, a \"-\" (-C DIR)"),
            (std::set<std::string>{"-q", "--help", "--version", "-C"}));
  EXPECT_EQ(StepsOf("enum class S : uint16_t {\n  kA = 0x0001,\n  kB,  // b, c\n  kC = 0x0101,\n  kD\n};", "S"),
            (std::map<std::string, uint16_t>{{"kA", 1}, {"kB", 2}, {"kC", 0x101}, {"kD", 0x102}}));
}

}  // namespace
