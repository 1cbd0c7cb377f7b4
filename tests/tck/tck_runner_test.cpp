// The conformance runner's own parts: the Gherkin reader (also over every real scenario file),
// values and their comparison, result tables, side effects, the expectations file and the
// scenario steps against a scripted executor.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "platform/file.h"
#include "tests/tck/expectations.h"
#include "tests/tck/fixture_executor.h"
#include "tests/tck/gherkin.h"
#include "tests/tck/result_table.h"
#include "tests/tck/scenario_runner.h"
#include "tests/tck/side_effects.h"
#include "tests/tck/tck_values.h"

namespace lumivale::tck {
namespace {

const std::filesystem::path kTckDir = LUMIVALE_TCK_DIR;

const Scenario* find_scenario(const std::vector<Feature>& features, const std::string& id) {
  for (const Feature& f : features)
    for (const Scenario& s : f.scenarios)
      if (s.id == id) return &s;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Gherkin

constexpr const char* kSampleFeature = R"(# leading comment
@featuretag
Feature: Sample - reader check
  Free text describing the feature.

  Background:
    Given an empty graph
    And having executed:
      """
      CREATE (:Base)
      """

  @ignore @other
  Scenario: [1] Plain scenario
    A description line.
    When executing query:
        """
        MATCH (n)
          RETURN n
        """
    # a comment between steps
    Then the result should be, in any order:
      |   n      |
      | (:Base)  |

  Scenario Outline: [2] Outline <v>
    When executing query:
      """
      RETURN <v> AS <col>
      """
    Then the result should be, in order:
      | <col> |
      | <v>   |

    Examples:
      | v   | col |
      | 1   | x   |
      | 'b' | y   |

    @extag
    Examples:
      | col | v      |
      | z   | [1, 2] |
)";

TEST(TckGherkin, ReadsBackgroundOutlinesTagsDocstringsAndTables) {
  const Feature f = parse_feature(kSampleFeature, "dir/Sample.feature");
  ASSERT_FALSE(f.malformed) << *f.malformed;
  EXPECT_EQ(f.name, "Sample - reader check");
  ASSERT_EQ(f.scenarios.size(), 4u);
  const std::vector<std::string> ids = {"dir/Sample:1", "dir/Sample:2:1", "dir/Sample:2:2",
                                        "dir/Sample:2:3"};
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(f.scenarios[i].id, ids[i]);

  const Scenario& plain = f.scenarios[0];
  EXPECT_EQ(plain.title, "[1] Plain scenario");
  EXPECT_EQ(plain.tags, (std::vector<std::string>{"@featuretag", "@ignore", "@other"}));
  ASSERT_EQ(plain.steps.size(), 4u);  // two background steps first
  EXPECT_EQ(plain.steps[0].text, "an empty graph");
  EXPECT_EQ(plain.steps[1].docstring, "CREATE (:Base)");
  EXPECT_EQ(plain.steps[2].keyword, "When");
  // The opening quotes' indentation is removed, deeper indentation kept.
  EXPECT_EQ(plain.steps[2].docstring, "MATCH (n)\n  RETURN n");
  ASSERT_EQ(plain.steps[3].table.size(), 2u);
  EXPECT_EQ(plain.steps[3].table[0].cells, std::vector<std::string>{"n"});
  EXPECT_EQ(plain.steps[3].table[1].cells, std::vector<std::string>{"(:Base)"});
  EXPECT_EQ(plain.steps[3].table[1].line, 24);

  const Scenario& second = f.scenarios[1];
  EXPECT_EQ(second.steps[2].docstring, "RETURN 1 AS x");
  EXPECT_EQ(second.steps[3].table[0].cells[0], "x");
  EXPECT_EQ(second.steps[3].table[1].cells[0], "1");
  EXPECT_EQ(f.scenarios[2].steps[2].docstring, "RETURN 'b' AS y");
  // Rows count on across Examples tables; their tags join the scenario's.
  EXPECT_EQ(f.scenarios[3].steps[2].docstring, "RETURN [1, 2] AS z");
  EXPECT_TRUE(f.scenarios[3].has_tag("@extag"));
  EXPECT_FALSE(f.scenarios[1].has_tag("@extag"));
}

TEST(TckGherkin, MalformedFileFailsEveryScenarioWithLineAndProblem) {
  struct Case {
    const char* name;
    std::string text;
    std::string problem;
  };
  const std::string head = "Feature: F\n  Scenario: [1] ok\n    Given any graph\n";
  const std::vector<Case> cases = {
      {"unterminated docstring",
       head + "  Scenario: [2] s\n    When executing query:\n      \"\"\"\n      RETURN 1\n",
       "f.feature:6: unterminated docstring"},
      {"cell count differs",
       head + "  Scenario: [2] s\n    Then the result should be, in any order:\n      | a | b |\n"
              "      | 1 |\n",
       "f.feature:7: table row has 1 cells, its header has 2"},
      {"placeholder without column",
       head + "  Scenario Outline: [2] s\n    When executing query:\n      \"\"\"\n"
              "      RETURN <v> AS <w>\n      \"\"\"\n\n    Examples:\n      | v |\n      | 1 |\n",
       "f.feature:5: placeholder <w> has no Examples column"},
      {"step outside a scenario", "Feature: F\n  Given any graph\n  Scenario: [1] s\n",
       "f.feature:2: step outside a scenario"},
      {"row without closing pipe", head + "    And parameters are:\n      | a | 1\n",
       "f.feature:5: table row does not end with |"},
      {"repeated number", head + "  Scenario: [1] again\n    Given any graph\n",
       "f.feature:4: scenario id f:1 repeated"},
      {"title without number", head + "  Scenario: unnumbered\n    Given any graph\n",
       "f.feature:4: scenario title has no number [n]: unnumbered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Feature f = parse_feature(c.text, "f.feature");
    ASSERT_TRUE(f.malformed);
    EXPECT_EQ(*f.malformed, c.problem);
    ASSERT_FALSE(f.scenarios.empty());
    for (const Scenario& s : f.scenarios) EXPECT_EQ(s.malformed, c.problem) << s.id;
  }
  // A file with no readable scenario still yields one failing entry, under the file's id.
  const Feature empty = parse_feature("Given any graph\n", "x/Bad.feature");
  ASSERT_EQ(empty.scenarios.size(), 1u);
  EXPECT_EQ(empty.scenarios[0].id, "x/Bad");
  EXPECT_TRUE(empty.scenarios[0].malformed);
}

TEST(TckGherkin, CellEscapesAndEmptyRows) {
  // Cells in the file: 'x\|y'  |  '\nFoo\n'  |  '\\\\'  |  '\t'
  const Feature f = parse_feature(
      "Feature: F\n  Scenario: [1] s\n    Then the result should be, in any order:\n"
      "      | a | b | c | d |\n"
      "      | 'x\\|y' | '\\nFoo\\n' | '\\\\\\\\' | '\\t' |\n"
      "    And there exists a procedure p():\n      |\n",
      "f.feature");
  ASSERT_FALSE(f.malformed) << *f.malformed;
  const std::vector<std::string>& cells = f.scenarios[0].steps[0].table[1].cells;
  EXPECT_EQ(cells, (std::vector<std::string>{"'x|y'", "'\nFoo\n'", "'\\\\'", "'\\t'"}));
  const std::vector<std::string> values = {"x|y", "\nFoo\n", "\\", "\t"};
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_TRUE(tck_equal(parse_tck_value(cells[i]), values[i], ListOrder::kStrict)) << cells[i];
  ASSERT_EQ(f.scenarios[0].steps[1].table.size(), 1u);
  EXPECT_TRUE(f.scenarios[0].steps[1].table[0].cells.empty());
}

TEST(TckGherkin, MissingOrEmptyFeaturesDirectory) {
  try {
    load_features("/nonexistent");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TCK features not found at /nonexistent");
  }
  const auto empty = std::filesystem::temp_directory_path() / "lumivale_tck_empty_features";
  std::filesystem::create_directories(empty);
  EXPECT_THROW(load_features(empty), std::runtime_error);
  std::filesystem::remove_all(empty);
}

// Every real scenario file reads without a problem, with stable ids, and every expected value
// and parameter in it parses.
TEST(TckGherkin, RealFeatureFiles) {
  const std::vector<Feature> features = load_features(kTckDir / "features");
  ASSERT_EQ(features.size(), 119u);
  std::size_t scenarios = 0, values = 0;
  std::set<std::string> ids;
  for (const Feature& f : features) {
    EXPECT_FALSE(f.malformed) << *f.malformed;
    for (const Scenario& s : f.scenarios) {
      ++scenarios;
      EXPECT_TRUE(ids.insert(s.id).second) << "repeated id " << s.id;
      for (const Step& step : s.steps) {
        const bool params = step.text == "parameters are:";
        if (!params && !step.text.starts_with("the result should be")) continue;
        for (std::size_t r = params ? 0 : 1; r < step.table.size(); ++r) {
          for (std::size_t c = params ? 1 : 0; c < step.table[r].cells.size(); ++c, ++values) {
            EXPECT_NO_THROW(parse_tck_value(step.table[r].cells[c]))
                << s.file << ":" << step.table[r].line << " " << step.table[r].cells[c];
          }
        }
      }
    }
  }
  // 786 scenarios and 146 outlines with 1589 example rows.
  EXPECT_EQ(scenarios, 2375u);
  EXPECT_GT(values, 4000u);
  std::cout << "[ tck      ] " << features.size() << " feature files, " << scenarios
            << " scenarios, " << values << " expected values\n";

  const Scenario* merge = find_scenario(features, "clauses/merge/Merge1:17");
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->title, "[17] Fail on merging node with null property");
  EXPECT_EQ(merge->file, "clauses/merge/Merge1.feature");
  // List11 [2] is an outline (its rows get ids), [3] is a plain scenario (no row ids).
  const Scenario* range = find_scenario(features, "expressions/list/List11:2:2");
  ASSERT_TRUE(range);
  ASSERT_EQ(range->steps[2].table.size(), 2u);  // the Then step's table, row 2 substituted
  EXPECT_EQ(range->steps[2].table[1].cells[0], "[0, -1298]");
  EXPECT_TRUE(find_scenario(features, "expressions/list/List11:3"));
  EXPECT_FALSE(find_scenario(features, "expressions/list/List11:3:2"));
  EXPECT_TRUE(find_scenario(features, "expressions/list/List11:1:1"));
  // The Background of Match5 runs before each of its scenarios.
  const Scenario* match5 = find_scenario(features, "clauses/match/Match5:1");
  ASSERT_TRUE(match5);
  EXPECT_EQ(match5->steps[0].text, "an empty graph");
  EXPECT_EQ(match5->steps[1].text, "having executed:");
}

// ---------------------------------------------------------------------------------------------
// Values

TckNode node(std::vector<std::string> labels, TckMap props = {}) {
  return make_tck_node(std::move(labels), std::move(props));
}
TckRelationship rel(std::string type, TckMap props = {}) {
  return TckRelationship{std::move(type), std::move(props)};
}

TEST(TckValues, ComparisonTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TckPath a_to_b{node({"A"}, make_tck_map({{"name", "a"}})), {{rel("T"), true, node({"B"})}}};
  TckPath b_from_a{node({"B"}), {{rel("T"), false, node({"A"}, make_tck_map({{"name", "a"}}))}}};
  TckPath a_from_b{node({"A"}, make_tck_map({{"name", "a"}})), {{rel("T"), false, node({"B"})}}};
  struct Case {
    const char* expected;
    TckValue actual;
    ListOrder order;
    bool match;
  };
  const std::vector<Case> cases = {
      {"<(:A {name: 'a'})-[:T]->(:B)>", a_to_b, ListOrder::kStrict, true},
      {"<(:A {name: 'a'})-[:T]->(:B)>", b_from_a, ListOrder::kStrict, false},
      {"<(:A {name: 'a'})-[:T]->(:B)>", a_from_b, ListOrder::kStrict, false},
      {"<(:B)<-[:T]-(:A {name: 'a'})>", b_from_a, ListOrder::kStrict, true},
      {"[1, 2]", TckList{2, 1}, ListOrder::kStrict, false},
      {"[1, 2]", TckList{2, 1}, ListOrder::kIgnore, true},
      {"[1, 2]", TckList{1, 2}, ListOrder::kStrict, true},
      {"[1, 1, 2]", TckList{1, 2, 2}, ListOrder::kIgnore, false},
      {"[[1, 2], [3]]", TckList{TckList{3}, TckList{2, 1}}, ListOrder::kIgnore, true},
      {"{k: [1, 2]}", make_tck_map({{"k", TckList{2, 1}}}), ListOrder::kIgnore, true},
      {"{k: [1, 2]}", make_tck_map({{"k", TckList{2, 1}}}), ListOrder::kStrict, false},
      {"1", 1.0, ListOrder::kStrict, false},
      {"1.0", 1, ListOrder::kStrict, false},
      {"1", 1, ListOrder::kStrict, true},
      {"NaN", nan, ListOrder::kStrict, true},
      {"NaN", 0.0, ListOrder::kStrict, false},
      {"(:A:B)", node({"B", "A"}), ListOrder::kStrict, true},
      {"(:A:B)", node({"B", "A"}, make_tck_map({{"k", 1}})), ListOrder::kStrict, false},
      {"(:A:B)", node({"A"}), ListOrder::kStrict, false},
      {"()", node({}), ListOrder::kStrict, true},
      {"3985764.3405892687", parse_tck_value("3985764.3405892686"), ListOrder::kStrict, true},
      {"0.1", 0.1, ListOrder::kStrict, true},
      {"0.1", 0.10000000000000002, ListOrder::kStrict, false},
      {"-Infinity", -std::numeric_limits<double>::infinity(), ListOrder::kStrict, true},
      {"[:T {k: 1}]", rel("T", make_tck_map({{"k", 1}})), ListOrder::kStrict, true},
      {"[:T {k: 1}]", rel("U", make_tck_map({{"k", 1}})), ListOrder::kStrict, false},
      {"[:T]", node({"T"}), ListOrder::kStrict, false},
      {"{a: 1, b: 'x'}", make_tck_map({{"b", "x"}, {"a", 1}}), ListOrder::kStrict, true},
      {"{a: 1}", make_tck_map({{"a", 1}, {"b", TckNull{}}}), ListOrder::kStrict, false},
      {"null", TckNull{}, ListOrder::kStrict, true},
      {"null", 0, ListOrder::kStrict, false},
      {"'\\nFoo\\n'", "\nFoo\n", ListOrder::kStrict, true},
      {"'it\\'s'", "it's", ListOrder::kStrict, true},
      {"'\\u00e9'", "\xc3\xa9", ListOrder::kStrict, true},
      {"true", true, ListOrder::kStrict, true},
      {"true", 1, ListOrder::kStrict, false},
      {"[]", TckList{}, ListOrder::kIgnore, true},
      {"[]", TckMap{}, ListOrder::kIgnore, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " vs " + to_string(c.actual));
    EXPECT_EQ(tck_equal(parse_tck_value(c.expected), c.actual, c.order), c.match);
  }
}

TEST(TckValues, ParsesAndRendersTheTextForm) {
  // text -> rendering (which parses back to an equal value)
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"  -42 ", "-42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5e3", "1500.0"},
      {"-0.5", "-0.5"},
      {".5", "0.5"},
      {"1E-2", "0.01"},
      {"Infinity", "Infinity"},
      {"[1,'a' , [ ], {}]", "[1, 'a', [], {}]"},
      {"{`a b`: null, c: false}", "{`a b`: null, c: false}"},
      {"(:B:A {z: 1, a: 2})", "(:A:B {a: 2, z: 1})"},
      {"[:`T 1`]", "[:`T 1`]"},
      {"<()-[:T]->()<-[:U {k: 'v'}]-(:X)>", "<()-[:T]->()<-[:U {k: 'v'}]-(:X)>"},
      {"[[:X]]", "[[:X]]"},
      {"'tab\\there \\\\ \\\"'", "'tab\\there \\\\ \"'"},
  };
  for (const auto& [text, rendering] : cases) {
    SCOPED_TRACE(text);
    const TckValue v = parse_tck_value(text);
    EXPECT_EQ(to_string(v), rendering);
    EXPECT_TRUE(tck_equal(v, parse_tck_value(to_string(v)), ListOrder::kStrict));
  }
  EXPECT_TRUE(std::signbit(parse_tck_value("-0.0").as<double>()));
  EXPECT_EQ(parse_tck_value("1e400").as<double>(), std::numeric_limits<double>::infinity());
}

TEST(TckValues, RejectsMalformedText) {
  for (const char* text :
       {"", "[1,", "[1 2]", "'abc", "{a 1}", "{a: 1, a: 2}", "(:A", "1x", "99999999999999999999",
        "<(:A)-[:T]-(:B)>", "[1] 2", "'\\q'", "nul", "[:T", "(:A {k})", "1e", "-"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_tck_value(text), TckParseError);
  }
  std::string deep(1000, '[');
  EXPECT_THROW(parse_tck_value(deep), TckParseError);
}

TEST(TckValues, ResultTables) {
  const TckTable expected{{"a", "b"}, {{1, "x"}, {2, "y"}}};
  struct Case {
    const char* name;
    TckTable actual;
    RowOrder rows;
    std::optional<std::string> diff;
  };
  const std::vector<Case> cases = {
      {"same", {{"a", "b"}, {{1, "x"}, {2, "y"}}}, RowOrder::kInOrder, std::nullopt},
      {"columns reordered",
       {{"b", "a"}, {{"y", 2}, {"x", 1}}},
       RowOrder::kAny,
       "expected columns [a, b], got [b, a]"},
      {"rows swapped, any order", {{"a", "b"}, {{2, "y"}, {1, "x"}}}, RowOrder::kAny, std::nullopt},
      {"rows swapped, in order",
       {{"a", "b"}, {{2, "y"}, {1, "x"}}},
       RowOrder::kInOrder,
       "row 1: expected | 1 | 'x' |, got | 2 | 'y' |"},
      {"other column", {{"a", "c"}, {}}, RowOrder::kAny, "expected columns [a, b], got [a, c]"},
      {"missing row",
       {{"a", "b"}, {{1, "x"}}},
       RowOrder::kAny,
       "expected 2 rows, got 1; missing | 2 | 'y' |"},
      {"extra row, in order",
       {{"a", "b"}, {{1, "x"}, {2, "y"}, {3, "z"}}},
       RowOrder::kInOrder,
       "expected 2 rows, got 3; unexpected | 3 | 'z' |"},
      {"duplicate instead",
       {{"a", "b"}, {{1, "x"}, {1, "x"}}},
       RowOrder::kAny,
       "missing | 2 | 'y' |; unexpected | 1 | 'x' |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compare_tables(expected, c.actual, c.rows, ListOrder::kStrict), c.diff);
  }
  // "The result should be empty" names no columns: only the rows count.
  EXPECT_EQ(compare_tables({}, {{"n"}, {}}, RowOrder::kAny, ListOrder::kStrict, false),
            std::nullopt);
  EXPECT_TRUE(compare_tables({}, {{"n"}, {{1}}}, RowOrder::kAny, ListOrder::kStrict, false));
}

// ---------------------------------------------------------------------------------------------
// Side effects

StoreSnapshot snapshot_of(std::vector<std::pair<std::uint64_t, SnapshotNode>> nodes,
                          std::vector<std::pair<std::uint64_t, SnapshotRelationship>> rels = {}) {
  StoreSnapshot s;
  for (auto& [id, n] : nodes) s.nodes.emplace(id, std::move(n));
  for (auto& [id, r] : rels) s.relationships.emplace(id, std::move(r));
  return s;
}

TEST(TckSideEffects, DiffTable) {
  const SnapshotNode andres{{"A"}, make_tck_map({{"name", "Andres"}})};
  struct Case {
    const char* name;
    StoreSnapshot before, after;
    std::map<std::string, std::int64_t> expected;  // counts left out are 0
  };
  const std::vector<Case> cases = {
      {"set a property to a new value",
       snapshot_of({{0, andres}}),
       snapshot_of({{0, {{"A"}, make_tck_map({{"name", "Michael"}})}}}),
       {{"+properties", 1}, {"-properties", 1}}},
      {"set a property to its current value",
       snapshot_of({{0, andres}}),
       snapshot_of({{0, andres}}),
       {}},
      {"an integer becomes a float",
       snapshot_of({{0, {{}, make_tck_map({{"k", 1}})}}}),
       snapshot_of({{0, {{}, make_tck_map({{"k", 1.0}})}}}),
       {{"+properties", 1}, {"-properties", 1}}},
      {"CREATE (:L), (:L)",
       {},
       snapshot_of({{0, {{"L"}, {}}}, {1, {{"L"}, {}}}}),
       {{"+nodes", 2}, {"+labels", 1}}},
      {"a label already in use",
       snapshot_of({{0, {{"L"}, {}}}}),
       snapshot_of({{0, {{"L"}, {}}}, {1, {{"L", "M"}, {}}}}),
       {{"+nodes", 1}, {"+labels", 1}}},
      {"remove :N from all three :N nodes",
       snapshot_of({{0, {{"N"}, {}}}, {1, {{"N"}, {}}}, {2, {{"N", "X"}, {}}}}),
       snapshot_of({{0, {{}, {}}}, {1, {{}, {}}}, {2, {{"X"}, {}}}}),
       {{"-labels", 1}}},
      {"remove :N from one of two",
       snapshot_of({{0, {{"N"}, {}}}, {1, {{"N"}, {}}}}),
       snapshot_of({{0, {{}, {}}}, {1, {{"N"}, {}}}}),
       {}},
      {"delete a node with properties",
       snapshot_of({{0, andres}, {1, {}}}),
       snapshot_of({{1, {}}}),
       {{"-nodes", 1}, {"-labels", 1}, {"-properties", 1}}},
      {"same id, other node: ids decide",
       snapshot_of({{0, andres}}),
       snapshot_of({{1, andres}}),
       {{"+nodes", 1}, {"-nodes", 1}, {"+properties", 1}, {"-properties", 1}}},
      {"create and delete relationships",
       snapshot_of({{0, {}}}, {{5, {"R", {}}}}),
       snapshot_of({{0, {}}}, {{6, {"R", make_tck_map({{"w", 1}, {"v", TckList{1}}})}}}),
       {{"+relationships", 1}, {"-relationships", 1}, {"+properties", 2}}},
      {"remove a relationship property",
       snapshot_of({}, {{5, {"R", make_tck_map({{"w", 1}})}}}),
       snapshot_of({}, {{5, {"R", {}}}}),
       {{"-properties", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SideEffects expected;
    expected.counts = c.expected;
    const SideEffects actual = diff_snapshots(c.before, c.after);
    EXPECT_EQ(compare_side_effects(expected, actual), std::nullopt);
  }
}

TEST(TckSideEffects, ExpectedTable) {
  const SideEffects parsed =
      parse_side_effects({{{"+nodes", "2"}, 3}, {{"+labels", "1"}, 4}}, "f.feature");
  EXPECT_EQ(parsed.get("+nodes"), 2);
  EXPECT_EQ(parsed.get("-nodes"), 0);
  SideEffects actual;
  actual.counts = {{"+nodes", 2}, {"+labels", 2}};
  EXPECT_EQ(compare_side_effects(parsed, actual), "+labels: expected 1, got 2");

  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"+nodez", "1"}, "f.feature:7: unknown side effect +nodez"},
      {{"+nodes", "x"}, "f.feature:7: bad side effect count x"},
      {{"+nodes", "-1"}, "f.feature:7: bad side effect count -1"},
      {{"+nodes"}, "f.feature:7: a side effect row needs 2 cells"},
  };
  for (const auto& [cells, message] : bad) {
    try {
      parse_side_effects({{cells, 7}}, "f.feature");
      ADD_FAILURE() << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_THROW(parse_side_effects({{{"+nodes", "1"}, 3}, {{"+nodes", "1"}, 4}}, "f.feature"),
               std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// Expectations

TEST(TckExpectations, ParsesAndNamesBadLines) {
  const std::set<std::string> known = {"a/B:1", "a/B:2", "a/B:3:1"};
  const Expectations e = parse_expectations(
      "# comment\n\na/B:1 missing feature X (issue 7)\n  a/B:3:1\tdeliberate: decision Y\n"
      "a/B:9 typo\na/B:1 again\na/B:2\n",
      "exp.txt", known);
  ASSERT_EQ(e.entries.size(), 2u);
  EXPECT_EQ(e.entries[0].id, "a/B:1");
  EXPECT_EQ(e.entries[0].reason, "missing feature X (issue 7)");
  EXPECT_EQ(e.entries[1].id, "a/B:3:1");
  EXPECT_EQ(e.entries[1].line, 4);
  EXPECT_EQ(e.errors, (std::vector<std::string>{
                          "exp.txt:5: unknown scenario id a/B:9",
                          "exp.txt:6: scenario id a/B:1 repeated (first on line 3)",
                          "exp.txt:7: no reason given for a/B:2",
                      }));
}

TEST(TckExpectations, JudgesRuns) {
  const std::set<std::string> known = {"F:1", "F:2", "F:3", "F:4"};
  const std::vector<ScenarioResult> results = {
      {"F:1", "[1] one", Outcome::kPassed, ""},
      {"F:2", "[2] two", Outcome::kFailed, "row 1 differs"},
      {"F:3", "[3] three", Outcome::kSkipped, "tagged @ignore"},
      {"F:4", "[4] four", Outcome::kPassed, ""},
  };
  struct Case {
    const char* name;
    std::string file;
    bool ok;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"exact",
       "F:2 why\nF:3 why\n",
       true,
       {"FAIL F:2 [2] two: row 1 differs (expected)", "2 passed, 1 failed, 1 skipped"}},
      {"regressions",
       "",
       false,
       {"FAIL F:2 [2] two: row 1 differs", "SKIP F:3 [3] three: tagged @ignore",
        "REGRESSION F:2: fails and is not listed in exp.txt",
        "REGRESSION F:3: skipped and is not listed in exp.txt", "2 passed, 1 failed, 1 skipped"}},
      {"stale",
       "F:2 why\nF:3 why\nF:4 why\n",
       false,
       {"FAIL F:2 [2] two: row 1 differs (expected)", "PASSES NOW F:4: remove it from exp.txt",
        "2 passed, 1 failed, 1 skipped"}},
      {"bad line",
       "F:2 why\nF:3 why\nF:5 why\n",
       false,
       {"FAIL F:2 [2] two: row 1 differs (expected)", "exp.txt:3: unknown scenario id F:5",
        "2 passed, 1 failed, 1 skipped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunReport report =
        judge_run(results, parse_expectations(c.file, "exp.txt", known), "exp.txt");
    EXPECT_EQ(report.ok, c.ok);
    EXPECT_EQ(report.lines, c.lines);
  }
}

// ---------------------------------------------------------------------------------------------
// Scenario steps, against an executor that answers from a script.

class ScriptedExecutor final : public Executor {
 public:
  // What a query does: fail, throw something else, or return a table after changing the graph.
  struct Answer {
    std::optional<QueryFailure> failure;
    bool throw_other = false;
    TckTable table;
    std::function<void(StoreSnapshot&)> change;
  };
  std::map<std::string, Answer> answers;
  std::vector<std::string> ran;
  std::vector<TckMap> parameters_seen;
  std::vector<ProcedureDeclaration> procedures;
  StoreSnapshot graph;

  void reset() override {
    graph = {};
    ran.clear();
    procedures.clear();
  }
  void define_procedure(const ProcedureDeclaration& p) override { procedures.push_back(p); }
  TckTable execute(const std::string& query, const TckMap& parameters,
                   std::chrono::milliseconds) override {
    ran.push_back(query);
    parameters_seen.push_back(parameters);
    auto it = answers.find(query);
    if (it == answers.end())
      throw QueryFailure(ErrorKind::kSyntax, ErrorPhase::kCompile, "no script for " + query);
    if (it->second.failure) throw *it->second.failure;
    if (it->second.throw_other) throw std::runtime_error("boom");
    if (it->second.change) it->second.change(graph);
    return it->second.table;
  }
  StoreSnapshot snapshot() override { return graph; }
};

ScenarioResult run_text(const std::string& body, ScriptedExecutor& executor,
                        const std::filesystem::path& graphs = kTckDir / "graphs") {
  const Feature f = parse_feature("Feature: T\n  Scenario: [1] s\n" + body, "T.feature");
  EXPECT_FALSE(f.malformed) << *f.malformed;
  RunOptions options;
  options.graphs_dir = graphs;
  return run_scenario(f.scenarios.at(0), executor, options);
}

std::string query_step(const std::string& query, bool control = false) {
  return std::string("    When executing ") + (control ? "control " : "") +
         "query:\n      \"\"\"\n      " + query + "\n      \"\"\"\n";
}

TEST(TckScenario, ErrorClassTable) {
  using K = ErrorKind;
  const std::vector<std::tuple<const char*, ErrorKind, bool>> cases = {
      {"SyntaxError", K::kSyntax, true},
      {"SyntaxError", K::kSemantic, false},
      {"SemanticError", K::kSemantic, true},
      {"TypeError", K::kType, true},
      {"TypeError", K::kRuntime, false},
      {"ParameterMissing", K::kSemantic, true},
      {"ArgumentError", K::kType, true},
      {"ArgumentError", K::kSemantic, true},
      {"ArgumentError", K::kRuntime, false},
      {"ProcedureError", K::kRuntime, true},
      {"ProcedureError", K::kSemantic, true},
      {"ConstraintVerificationFailed", K::kGraph, true},
      {"ConstraintVerificationFailed", K::kRuntime, false},
      {"ArgumentError", K::kMissingCapability, false},
      {"SemanticError", K::kMissingCapability, false},
      {"ProcedureError", K::kMissingCapability, false},
      {"EntityNotFound", K::kGraph, true},
      {"EntityNotFound", K::kSemantic, true},
      {"NoSuchError", K::kRuntime, false},
  };
  for (const auto& [name, kind, match] : cases)
    EXPECT_EQ(error_class_matches(name, kind), match) << name << " " << error_kind_name(kind);
}

TEST(TckScenario, StepOutcomes) {
  ScriptedExecutor ex;
  ex.answers["RETURN 1 AS x"] = {std::nullopt, false, {{"x"}, {{1}}}, nullptr};
  ex.answers["CREATE (:L), (:L)"] = {std::nullopt, false, {}, [](StoreSnapshot& g) {
                                       g.nodes[0] = {{"L"}, {}};
                                       g.nodes[1] = {{"L"}, {}};
                                     }};
  ex.answers["BAD COMPILE"] = {
      QueryFailure(ErrorKind::kSyntax, ErrorPhase::kCompile, "Variable `k` not defined"),
      false,
      {},
      nullptr};
  ex.answers["NOT BUILT"] = {QueryFailure(ErrorKind::kMissingCapability, ErrorPhase::kRuntime,
                                          "function not available yet: range"),
                             false,
                             {},
                             nullptr};
  ex.answers["BAD RUN"] = {
      QueryFailure(ErrorKind::kType, ErrorPhase::kRuntime, "bad type"), false, {}, nullptr};
  ex.answers["THROWS"] = {std::nullopt, true, {}, nullptr};
  ex.answers["NAMED CODE"] = {QueryFailure(ErrorKind::kSyntax, ErrorPhase::kCompile,
                                           "syntax error at position 0: VariableAlreadyBound: `a`"),
                              false,
                              {},
                              nullptr};

  const std::string rows_x1 =
      "    Then the result should be, in any order:\n      | x |\n      | 1 |\n";
  struct Case {
    const char* name;
    std::string body;
    Outcome outcome;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"pass",
       "    Given an empty graph\n" + query_step("RETURN 1 AS x") + rows_x1 +
           "    And no side effects\n",
       Outcome::kPassed, ""},
      {"side effects",
       query_step("CREATE (:L), (:L)") + "    Then the result should be empty\n" +
           "    And the side effects should be:\n      | +nodes | 2 |\n"
           "      | +labels | 1 |\n",
       Outcome::kPassed, ""},
      {"wrong side effects",
       query_step("CREATE (:L), (:L)") +
           "    Then the result should be empty\n    And no side effects\n",
       Outcome::kFailed, "side effects +nodes: expected 0, got 2"},
      {"setup after-effects are not counted",
       "    And having executed:\n      \"\"\"\n      CREATE (:L), (:L)\n      \"\"\"\n" +
           query_step("RETURN 1 AS x") + rows_x1 + "    And no side effects\n",
       Outcome::kPassed, ""},
      {"control query",
       query_step("CREATE (:L), (:L)", true) + "    Then the result should be empty\n",
       Outcome::kPassed, ""},
      {"compile error expected",
       query_step("BAD COMPILE") +
           "    Then a SyntaxError should be raised at compile time: UndefinedVariable\n",
       Outcome::kPassed, ""},
      {"any time", query_step("BAD RUN") + "    Then a TypeError should be raised at any time: *\n",
       Outcome::kPassed, ""},
      {"the right class with another detail code",
       query_step("BAD COMPILE") +
           "    Then a SyntaxError should be raised at compile time: VariableAlreadyBound\n",
       Outcome::kFailed,
       "expected SyntaxError at compile time (VariableAlreadyBound), got Syntax error at compile "
       "time: Variable `k` not defined (not a VariableAlreadyBound message)"},
      {"a message naming the detail code",
       query_step("NAMED CODE") +
           "    Then a SyntaxError should be raised at compile time: VariableAlreadyBound\n",
       Outcome::kPassed, ""},
      {"a message naming another detail code",
       query_step("NAMED CODE") +
           "    Then a SyntaxError should be raised at compile time: UndefinedVariable\n",
       Outcome::kFailed, "expected SyntaxError at compile time (UndefinedVariable)"},
      {"a missing capability is never the expected error",
       query_step("NOT BUILT") + "    Then a ArgumentError should be raised at runtime: *\n",
       Outcome::kFailed,
       "expected ArgumentError at runtime (*), got missing capability error at runtime"},
      {"in order, ignoring element order for lists",
       query_step("RETURN 1 AS x") +
           "    Then the result should be, in order (ignoring element order for lists):\n"
           "      | x |\n      | 1 |\n",
       Outcome::kPassed, ""},
      {"wrong phase",
       query_step("BAD RUN") + "    Then a TypeError should be raised at compile time: X\n",
       Outcome::kFailed,
       "expected TypeError at compile time (X), got Type error at runtime: bad type"},
      {"wrong class",
       query_step("BAD COMPILE") + "    Then a SemanticError should be raised at compile time: X\n",
       Outcome::kFailed,
       "expected SemanticError at compile time (X), got Syntax error at compile time: Variable `k` "
       "not defined"},
      {"rows where an error was expected",
       query_step("RETURN 1 AS x") + "    Then a SyntaxError should be raised at compile time: X\n",
       Outcome::kFailed,
       "expected SyntaxError at compile time (X), got a result with 1 rows, first | 1 |"},
      {"error where rows were expected", query_step("BAD RUN") + rows_x1, Outcome::kFailed,
       "expected 1 rows, got Type error at runtime: bad type"},
      {"unexpected error, unchecked", query_step("BAD RUN") + "    And no side effects\n",
       Outcome::kFailed, "unexpected Type error at runtime: bad type"},
      {"another exception", query_step("THROWS") + rows_x1, Outcome::kFailed,
       "expected 1 rows, got error: boom"},
      {"setup failure",
       "    And having executed:\n      \"\"\"\n      BAD RUN\n      \"\"\"\n" +
           query_step("RETURN 1 AS x") + rows_x1,
       Outcome::kFailed, "setup failed: bad type"},
      {"unparsable expected value",
       query_step("RETURN 1 AS x") + "    Then the result should be, in any order:\n      | x |\n"
                                     "      | [1, |\n",
       Outcome::kFailed, "cannot parse expected value at T.feature:9"},
      {"missing named graph", "    Given the nosuch graph\n", Outcome::kFailed,
       "setup failed: graph nosuch: cannot read metadata "},
      {"unsupported step",
       "    And there exists a trigger t:\n      |\n" + query_step("RETURN 1 AS x") + rows_x1,
       Outcome::kSkipped, "unsupported step: And there exists a trigger t:"},
      {"procedure table header not naming the fields",
       "    And there exists a procedure test.p(in :: INTEGER?) :: (out :: STRING?):\n"
       "      | in | x |\n      | 1 | 'a' |\n" +
           query_step("RETURN 1 AS x") + rows_x1,
       Outcome::kFailed, "T.feature:4: the table's header does not name the procedure's fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScenarioResult r = run_text(c.body, ex);
    EXPECT_EQ(r.outcome, c.outcome) << r.detail;
    EXPECT_TRUE(r.detail.starts_with(c.detail)) << r.detail;
  }
}

TEST(TckScenario, ProcedureDeclarationReachesTheExecutor) {
  ScriptedExecutor ex;
  ex.answers["RETURN 1 AS x"] = {std::nullopt, false, {{"x"}, {{1}}}, nullptr};
  const ScenarioResult r = run_text(
      "    And there exists a procedure test.my.proc(name :: STRING?, in :: INTEGER?) :: "
      "(city :: STRING?, code :: INTEGER?) :\n"
      "      | name | in | city | code |\n"
      "      | 'a'  | 1  | 'x'  | 2    |\n"
      "      | null | 3  | 'y'  | null |\n"
      "    And there exists a procedure test.doNothing() :: ():\n      |\n" +
          query_step("RETURN 1 AS x") +
          "    Then the result should be, in any order:\n      | x |\n      | 1 |\n",
      ex);
  ASSERT_EQ(r.outcome, Outcome::kPassed) << r.detail;
  ASSERT_EQ(ex.procedures.size(), 2u);
  const ProcedureDeclaration& p = ex.procedures[0];
  EXPECT_EQ(p.name, "test.my.proc");
  EXPECT_EQ(p.text,
            "test.my.proc(name :: STRING?, in :: INTEGER?) :: (city :: STRING?, code :: "
            "INTEGER?)");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(p.parameters, (Fields{{"name", "STRING?"}, {"in", "INTEGER?"}}));
  EXPECT_EQ(p.outputs, (Fields{{"city", "STRING?"}, {"code", "INTEGER?"}}));
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_TRUE(tck_equal(TckValue(TckList(p.rows[1].begin(), p.rows[1].end())),
                        parse_tck_value("[null, 3, 'y', null]"), ListOrder::kStrict));
  EXPECT_EQ(ex.procedures[1].name, "test.doNothing");
  EXPECT_TRUE(ex.procedures[1].parameters.empty());
  EXPECT_TRUE(ex.procedures[1].outputs.empty());
  EXPECT_TRUE(ex.procedures[1].rows.empty());
}

TEST(TckScenario, NamedGraphRunsItsScriptsAndParametersReachTheQuery) {
  ScriptedExecutor ex;
  const std::string script = [] {
    std::string text = platform::read_file(kTckDir / "graphs/binary-tree-1/binary-tree-1.cypher");
    while (!text.empty() &&
           (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ';'))
      text.pop_back();
    return text;
  }();
  ex.answers[script] = {};
  ex.answers["RETURN $p AS x"] = {std::nullopt, false, {{"x"}, {{TckList{1, 2}}}}, nullptr};
  const ScenarioResult r = run_text(
      "    Given the binary-tree-1 graph\n    And parameters are:\n      | p | [1, 2] |\n" +
          query_step("RETURN $p AS x") +
          "    Then the result should be, in any order:\n      | x |\n      | [1, 2] |\n",
      ex);
  EXPECT_EQ(r.outcome, Outcome::kPassed) << r.detail;
  ASSERT_EQ(ex.ran.size(), 2u);
  EXPECT_EQ(ex.ran[0], script);
  EXPECT_TRUE(tck_equal(ex.parameters_seen.back(), make_tck_map({{"p", TckList{1, 2}}}),
                        ListOrder::kStrict));
}

TEST(TckScenario, MalformedAndIgnoredScenarios) {
  ScriptedExecutor ex;
  const Feature f = parse_feature(
      "Feature: T\n  @ignore\n  Scenario: [1] s\n    Given any graph\n  Scenario: [2] t\n"
      "    When executing query:\n      \"\"\"\n      RETURN 1\n",
      "T.feature");
  RunOptions options;
  const ScenarioResult ignored = run_scenario(f.scenarios[0], ex, options);
  const ScenarioResult broken = run_scenario(f.scenarios[1], ex, options);
  // A malformed file fails every scenario, the ignored one too.
  EXPECT_EQ(ignored.outcome, Outcome::kFailed);
  EXPECT_EQ(broken.detail, "T.feature:7: unterminated docstring");
  EXPECT_TRUE(ex.ran.empty());
}

TEST(TckScenario, FixtureExecutorIsOnlyALiteralReader) {
  FixtureExecutor ex;
  const TckTable t = ex.execute("RETURN [1, 2] AS x", {}, std::chrono::milliseconds(1));
  EXPECT_EQ(t.columns, std::vector<std::string>{"x"});
  EXPECT_TRUE(tck_equal(t.rows.at(0).at(0), TckList{1, 2}, ListOrder::kStrict));
  EXPECT_THROW(ex.execute("MATCH (n) RETURN n AS x", {}, std::chrono::milliseconds(1)),
               QueryFailure);
}

}  // namespace
}  // namespace lumivale::tck
