// The layers of common/, computed from its includes, against the table of
// docs/design.md. A module is a name's .h and .cc together; its layer is 0
// when it includes no other module of common/, else one more than the
// highest layer among those it includes. A row of the table gives a layer
// or a range of them ("5–6"); each module sits in the row of its layer, so
// no row includes a row below it, and only a row of several layers has
// includes within it.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kCommon = fs::path(QVL_SOURCE_DIR) / "common";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names between `open` and `close` in `text`, where each is a run of
// lower-case letters, digits and underscores (plain scanning: the sanitized
// build's compiler warns inside std::regex).
std::vector<std::string> NamesBetween(const std::string& text, const std::string& open, const std::string& close) {
  std::vector<std::string> names;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    size_t end = at + open.size();
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                 std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
      ++end;
    }
    if (end > at + open.size() && text.compare(end, close.size(), close) == 0) {
      names.push_back(text.substr(at + open.size(), end - at - open.size()));
    }
  }
  return names;
}

// Each module and the other modules of common/ it includes.
std::map<std::string, std::set<std::string>> Includes() {
  std::map<std::string, std::set<std::string>> includes;
  for (const auto& entry : fs::directory_iterator(kCommon)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".h" && path.extension() != ".cc") continue;
    const std::string module = path.stem().string();
    std::set<std::string>& uses = includes[module];
    for (const std::string& used : NamesBetween(ReadText(path), "#include \"common/", ".h\"")) {
      if (used != module) uses.insert(used);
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

// The rows of the table under "How common/ is layered": "| 5 | `a`, `b` | ..."
// or "| 5–6 | ...".
std::vector<Row> TableRows() {
  std::istringstream doc(ReadText(fs::path(QVL_SOURCE_DIR) / "docs" / "design.md"));
  std::vector<Row> rows;
  bool in_section = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## How common/ is layered";
    const bool row_line =
        line.rfind("| ", 0) == 0 && line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[2]));
    if (!in_section || !row_line) continue;
    const size_t cell_end = line.find(" | ", 2);
    const size_t files_end = cell_end == std::string::npos ? std::string::npos : line.find(" |", cell_end + 3);
    if (files_end == std::string::npos) continue;
    const std::string layers = line.substr(2, cell_end - 2);
    Row row;
    row.first = std::stoi(layers);
    const size_t dash = layers.find("\u2013");
    row.last = dash == std::string::npos ? row.first : std::stoi(layers.substr(dash + std::string("\u2013").size()));
    for (const std::string& name : NamesBetween(line.substr(cell_end + 3, files_end - cell_end - 3), "`", "`")) {
      row.modules.insert(name);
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
