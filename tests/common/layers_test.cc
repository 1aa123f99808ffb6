// The layers of common/, computed from its includes, against the table of
// docs/design.md. A module is a name's .h and .cc together; its layer is 0
// when it includes no other module of common/, else one more than the
// highest layer among those it includes. A row of the table gives a layer
// or a range of them ("5–6"); each module sits in the row of its layer, so
// no row includes a row below it, and only a row of several layers has
// includes within it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kCommon = fs::path(QVL_SOURCE_DIR) / "common";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each module and the other modules of common/ it includes.
std::map<std::string, std::set<std::string>> Includes() {
  std::map<std::string, std::set<std::string>> includes;
  const std::regex include_line(R"re(#include "common/([a-z0-9_]+)\.h")re");
  for (const auto& entry : fs::directory_iterator(kCommon)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".h" && path.extension() != ".cc") continue;
    const std::string module = path.stem().string();
    std::set<std::string>& uses = includes[module];
    const std::string text = ReadText(path);
    for (std::sregex_iterator it(text.begin(), text.end(), include_line), end; it != end; ++it) {
      if ((*it)[1] != module) uses.insert((*it)[1]);
    }
  }
  return includes;
}

// The layer of every module; a module in a circle of includes gets -1.
std::map<std::string, int> Layers(const std::map<std::string, std::set<std::string>>& includes) {
  std::map<std::string, int> layers;
  std::set<std::string> on_the_way;
  std::function<int(const std::string&)> layer_of = [&](const std::string& module) {
    if (auto known = layers.find(module); known != layers.end()) return known->second;
    if (!on_the_way.insert(module).second) return -1;
    int layer = 0;
    for (const std::string& used : includes.at(module)) {
      const int below = includes.count(used) ? layer_of(used) : 0;
      if (below < 0) {
        layer = -1;
        break;
      }
      layer = std::max(layer, below + 1);
    }
    on_the_way.erase(module);
    layers[module] = layer;
    return layer;
  };
  for (const auto& [module, uses] : includes) layer_of(module);
  return layers;
}

struct Row {
  int first = 0;
  int last = 0;
  std::set<std::string> modules;
};

// The rows of the table under "How common/ is layered".
std::vector<Row> TableRows() {
  std::istringstream doc(ReadText(fs::path(QVL_SOURCE_DIR) / "docs" / "design.md"));
  const std::regex row_line(R"re(^\| (\d+)(?:–(\d+))? \| ([^|]*) \|)re");
  const std::regex name("`([a-z0-9_]+)`");
  std::vector<Row> rows;
  bool in_section = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## How common/ is layered";
    std::smatch cells;
    if (!in_section || !std::regex_search(line, cells, row_line)) continue;
    Row row;
    row.first = std::stoi(cells[1]);
    row.last = cells[2].matched ? std::stoi(cells[2]) : row.first;
    const std::string files = cells[3];
    for (std::sregex_iterator it(files.begin(), files.end(), name), end; it != end; ++it) {
      row.modules.insert((*it)[1]);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(Layers, TheDesignTableIsTheLayeringOfTheIncludes) {
  const auto includes = Includes();
  const auto layers = Layers(includes);
  ASSERT_FALSE(layers.empty());
  std::string computed;
  for (const auto& [module, layer] : layers) {
    computed += "  " + module + ": " + std::to_string(layer) + "\n";
    EXPECT_GE(layer, 0) << module << " is in a circle of includes";
  }
  const std::vector<Row> rows = TableRows();
  ASSERT_FALSE(rows.empty()) << "no table under \"How common/ is layered\"";
  std::set<std::string> listed;
  std::string misplaced;
  int previous_first = 0;
  int previous_last = -1;
  for (const Row& row : rows) {
    // Rows of the same layers may follow each other; else they go up without a gap.
    EXPECT_TRUE((row.first == previous_first && row.last == previous_last) || row.first == previous_last + 1)
        << "row " << row.first << "–" << row.last << " after " << previous_first << "–" << previous_last;
    EXPECT_LE(row.first, row.last);
    previous_first = row.first;
    previous_last = row.last;
    for (const std::string& module : row.modules) {
      EXPECT_TRUE(listed.insert(module).second) << module << " is listed twice";
      auto layer = layers.find(module);
      if (layer == layers.end()) {
        ADD_FAILURE() << module << " is in the table but not in common/";
        continue;
      }
      if (layer->second < row.first || layer->second > row.last) {
        misplaced += "  " + module + " is listed in " + std::to_string(row.first) + "–" + std::to_string(row.last) +
                     " but its includes make it " + std::to_string(layer->second) + "\n";
      }
    }
  }
  EXPECT_TRUE(misplaced.empty()) << misplaced << "computed:\n" << computed;
  for (const auto& [module, layer] : layers) {
    EXPECT_TRUE(listed.count(module)) << module << " (layer " << layer << ") is missing from the table";
  }
}

}  // namespace
