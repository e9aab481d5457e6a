// The README's settings table is made from the planner descriptors' key
// tables and the planner interface's own keys. A mismatch fails with a diff
// and the command that rewrites the README's table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "planner_interface/planner_interface_keys.h"
#include "planner_interface/postprocess_options.h"
#include "planners/planner_registry.h"

namespace {

const char* const kBegin =
    "<!-- settings table: generated from the planners' key tables by "
    "tests/planners/settings_table_test.cpp; do not edit by hand -->";
const char* const kEnd = "<!-- end of settings table -->";
const char* const kRewriteCommand =
    "QEL_WRITE_SETTINGS_TABLE=1 build/release/tests/planners/settings_table_test";

std::string cell(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '|' || *c == '*' || *c == '_' || *c == '<' || *c == '>') out += '\\';
    out += *c;
  }
  return out;
}

struct Row {
  std::string key, fallback, unit, meaning;
  std::vector<std::string> planners;
};

// One row per distinct (key, default, unit, meaning), in the order of first
// reading: the interface's keys, then the single-arm planners', then the
// multi-arm ones'.
std::vector<Row> rows() {
  std::vector<Row> table;
  const auto add = [&](const qel::ParamKey& param, const std::string& planner) {
    Row row{param.key,
            param.fallback ? "`\"" + std::string(param.fallback) + "\"`" : "-",
            param.unit ? param.unit : "",
            param.meaning ? cell(param.meaning) : "",
            {}};
    for (Row& known : table) {
      if (known.key == row.key && known.fallback == row.fallback && known.unit == row.unit &&
          known.meaning == row.meaning) {
        if (known.planners.empty() || known.planners.back() != planner) {
          known.planners.push_back(planner);
        }
        return;
      }
    }
    row.planners.push_back(planner);
    table.push_back(row);
  };
  for (const qel::ParamKey* param : qel::plannerInterfaceKeys()) add(*param, "all");
  for (const qel::AgentKind agents : {qel::AgentKind::kSingle, qel::AgentKind::kMulti}) {
    for (const auto& [id, planner] : qel::plannerRegistry()) {
      if (planner->agents != agents) continue;
      for (const qel::ParamKey* param : planner->params) add(*param, id);
      for (const qel::ParamKey* param : planner->step_keys) add(*param, id);
    }
  }
  return table;
}

std::string settingsTable() {
  std::ostringstream out;
  out << "| key | default | unit | read by | what it does |\n|---|---|---|---|---|\n";
  for (const Row& row : rows()) {
    std::string planners;
    for (const std::string& id : row.planners) planners += (planners.empty() ? "" : ", ") + id;
    out << "| `" << row.key << "` | " << row.fallback << " | " << row.unit << " | " << planners
        << " | " << row.meaning << " |\n";
  }
  return out.str();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's text between the markers, and where it starts and ends.
struct Block {
  std::string text;
  std::size_t begin = std::string::npos, end = std::string::npos;
};

Block readmeBlock(const std::string& readme) {
  Block block;
  const std::size_t begin = readme.find(kBegin);
  if (begin == std::string::npos) return block;
  block.begin = readme.find('\n', begin) + 1;
  block.end = readme.find(kEnd, block.begin);
  if (block.end == std::string::npos) return Block{};
  block.text = readme.substr(block.begin, block.end - block.begin);
  return block;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Lines only in the README ("-") and only in the generated table ("+").
std::string lineDiff(const std::string& readme, const std::string& generated) {
  std::map<std::string, int> count;
  for (const std::string& line : lines(generated)) ++count[line];
  std::string removed;
  for (const std::string& line : lines(readme)) {
    if (count[line]-- <= 0) removed += "- " + line + "\n";
  }
  std::map<std::string, int> have;
  for (const std::string& line : lines(readme)) ++have[line];
  std::string added;
  for (const std::string& line : lines(generated)) {
    if (have[line]-- <= 0) added += "+ " + line + "\n";
  }
  return removed + added;
}

TEST(SettingsTableTest, ReadmeTableIsTheDescriptorsTable) {
  const std::string path = QEL_README_PATH;
  std::string readme = readFile(path);
  const Block block = readmeBlock(readme);
  ASSERT_NE(block.begin, std::string::npos)
      << path << " has no settings table between \"" << kBegin << "\" and \"" << kEnd << "\"";
  const std::string generated = settingsTable();
  if (std::getenv("QEL_WRITE_SETTINGS_TABLE") != nullptr && block.text != generated) {
    readme.replace(block.begin, block.end - block.begin, generated);
    std::ofstream(path) << readme;
    std::cout << "rewrote the settings table of " << path << "\n";
    return;
  }
  EXPECT_EQ(block.text, generated)
      << "The README's settings table differs from the planners' key tables:\n"
      << lineDiff(block.text, generated) << "Rewrite it with: " << kRewriteCommand;
}

TEST(SettingsTableTest, EveryKeySaysWhatItDoes) {
  std::vector<const qel::ParamKey*> keys = qel::plannerInterfaceKeys();
  for (const auto& [id, planner] : qel::plannerRegistry()) {
    keys.insert(keys.end(), planner->params.begin(), planner->params.end());
    keys.insert(keys.end(), planner->step_keys.begin(), planner->step_keys.end());
  }
  for (const qel::ParamKey* param : keys) {
    EXPECT_TRUE(param->meaning != nullptr && *param->meaning != '\0') << param->key;
  }
}

// The post-processing keys are the reader's: each refuses a bad value, and
// its documented default reads as an absent key does.
TEST(SettingsTableTest, PostprocessKeysAreReadWithTheirDefaults) {
  using qel::trajectory_processing::PostProcessOptions;
  const auto fields = [](const PostProcessOptions& o) {
    std::ostringstream text;
    text << o.enable << ' ' << o.timeout << ' ' << o.max_iterations << ' ' << o.chunk_size << ' '
         << o.smooth << ' ' << o.densify_resolution << ' ' << o.output_resolution << ' ' << o.alpha
         << ' ' << o.min_change << ' ' << o.velocity_scale << ' ' << o.accel_scale << ' '
         << o.accel_limits.size();
    return text.str();
  };
  const std::string absent = fields(qel::postProcessOptionsFromContext({}));
  int documented = 0;
  for (const qel::ParamKey* param : qel::plannerInterfaceKeys()) {
    const std::string key = param->key;
    if (key.rfind("postprocess_", 0) != 0) continue;
    ++documented;
    EXPECT_THROW(qel::postProcessOptionsFromContext({{key, std::string("x")}}),
                 std::invalid_argument)
        << key;
    if (param->fallback != nullptr) {
      EXPECT_EQ(fields(qel::postProcessOptionsFromContext({{key, std::string(param->fallback)}})),
                absent)
          << key;
    }
  }
  EXPECT_EQ(documented, 13);  // "postprocess_preset" and the twelve options
}

}  // namespace
