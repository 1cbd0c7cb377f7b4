// Reader for the Gherkin subset the conformance scenarios use: features, a background, plain
// scenarios and outlines expanded row by row into scenarios with stable ids, tags, docstrings
// and tables. A malformed file still yields its scenarios, each marked with the file's problem.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::tck {

// One table row with the file line it came from (expected values report that line).
struct TableRow {
  std::vector<std::string> cells;  // trimmed
  int line = 0;
};

struct Step {
  std::string keyword;  // Given, When, Then, And, But or *
  std::string text;     // after the keyword, trimmed, placeholders replaced
  int line = 0;
  std::optional<std::string> docstring;  // indentation of the opening quotes removed
  std::vector<TableRow> table;           // empty when the step has none
};

struct Scenario {
  std::string id;     // "<path without .feature>:<n>" plus ":<example row>" for outlines
  std::string title;  // as written after "Scenario:" / "Scenario Outline:"
  std::string file;   // path under the features directory, with ".feature"
  int line = 0;
  std::vector<std::string> tags;  // feature, scenario and Examples tags, with '@'
  std::vector<Step> steps;        // background steps first
  // Set when the file is malformed: "<file>:<line>: <problem>"; the scenario then fails.
  std::optional<std::string> malformed;

  bool has_tag(std::string_view tag) const;
};

struct Feature {
  std::string file;  // path under the features directory, with ".feature"
  std::string name;
  std::vector<Scenario> scenarios;
  std::optional<std::string> malformed;  // the first problem, "<file>:<line>: <problem>"
};

// Parses one feature file's text. `file` is the path under the features directory (for example
// "clauses/merge/Merge1.feature"); ids are derived from it. Never throws on bad content: a
// problem marks every scenario, and a file without a readable scenario yields one scenario with
// the id of the file so the problem cannot go unnoticed.
Feature parse_feature(std::string_view text, const std::string& file);

// Reads and parses every *.feature file below `dir`, sorted by path. Throws std::runtime_error
// "TCK features not found at <dir>" when the directory is missing or holds no feature file.
std::vector<Feature> load_features(const std::filesystem::path& dir);

}  // namespace lumivale::tck
