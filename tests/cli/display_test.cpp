#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli/display/csv_output.h"
#include "cli/display/error_display.h"
#include "cli/display/json_lines.h"
#include "cli/display/plan_tree.h"
#include "cli/display/result_display.h"
#include "cli/display/table.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cli {
namespace {

using cypher::CypherValue;
using Row = std::vector<CypherValue>;

CypherValue i(std::int64_t v) { return CypherValue::integer(v); }
CypherValue f(double v) { return CypherValue::floating(v); }
CypherValue s(std::string v) { return CypherValue::string(std::move(v)); }

struct Printed {
  std::string out;
  std::string err;
};

Printed print(const std::vector<std::string>& columns, const std::vector<Row>& rows,
              const Summary& summary, const std::optional<CypherValue>& plan, OutputFormat format,
              std::optional<std::size_t> width = std::nullopt) {
  std::ostringstream out, err;
  print_result(ShellOutput{&out, &err, width}, columns, rows, summary, plan, format);
  return {out.str(), err.str()};
}

Summary counters(std::vector<std::pair<std::string, std::int64_t>> pairs) {
  Summary out;
  for (auto& [name, n] : pairs) out.emplace_back(name, PackStreamValue::integer(n));
  return out;
}

TEST(ResultTable, DrawsBordersSeparatorsAndRowCount) {
  const Printed p =
      print({"n.id", "n.age"}, {{i(1), i(42)}, {i(2), i(7)}}, {}, {}, OutputFormat::Table);
  EXPECT_EQ(p.out,
            "+------+-------+\n"
            "| n.id | n.age |\n"
            "+======+=======+\n"
            "| 1    | 42    |\n"
            "|------+-------|\n"
            "| 2    | 7     |\n"
            "+------+-------+\n"
            "2 rows\n");
  EXPECT_EQ(print({"x"}, {}, {}, {}, OutputFormat::Table).out,
            "+---+\n| x |\n+===+\n+---+\n0 rows\n");
}

TEST(ResultTable, CellsShowValueTextsAndSpanLines) {
  const Printed p =
      print({"v"}, {{s("a\nbb")}, {CypherValue()}, {f(3)}}, {}, {}, OutputFormat::Table);
  EXPECT_EQ(p.out,
            "+------+\n| v    |\n+======+\n"
            "| \"a   |\n| bb\"  |\n|------|\n"
            "| null |\n|------|\n"
            "| 3.0  |\n+------+\n3 rows\n");
}

TEST(ResultTable, CountersFollowTheRowCountInSummaryOrder) {
  const Summary summary = {{"properties_set", PackStreamValue::integer(4)},
                           {"nodes-created", PackStreamValue::integer(9)},
                           {"nodes_created", PackStreamValue::string("2")},
                           {"nodes_created", PackStreamValue::integer(1)},
                           {"labels_added", PackStreamValue::integer(0)},
                           {"nodes_created", PackStreamValue::integer(2)},
                           {"db", PackStreamValue::string("neo")}};
  const Printed p = print({"x"}, {{i(1)}}, summary, {}, OutputFormat::Table);
  EXPECT_NE(p.out.find("\n1 row, 4 properties set, 1 nodes created, 2 nodes created\n"),
            std::string::npos)
      << p.out;
  EXPECT_NE(print({"x"}, {{i(1)}}, counters({{"nodes-created", 3}}), {}, OutputFormat::Table)
                .out.find("\n1 row\n"),
            std::string::npos);
}

TEST(ResultTable, WithoutColumnsOnlyTheCountersShowInEveryFormat) {
  for (OutputFormat format : {OutputFormat::Table, OutputFormat::Json, OutputFormat::Csv}) {
    EXPECT_EQ(
        print({}, {}, counters({{"nodes_created", 2}, {"properties_set", 4}}), {}, format).out,
        "2 nodes created, 4 properties set\n");
    EXPECT_EQ(print({}, {}, {}, {}, format).out, "");
  }
}

TEST(ResultTable, PlanComesFirstInEveryFormat) {
  CypherValue::Map leaf{{"operatorType", s("AllNodesScan")},
                        {"args", CypherValue::map({})},
                        {"children", CypherValue::list({})}};
  const CypherValue plan =
      CypherValue::map({{"operatorType", s("Projection")},
                        {"args", CypherValue::map({})},
                        {"children", CypherValue::list({CypherValue::map(leaf)})}});
  EXPECT_EQ(print({"x"}, {{i(1)}}, {}, plan, OutputFormat::Json).out,
            "Query Plan:\nProjection\n└── AllNodesScan\n\n{\"x\":1}\n");
  EXPECT_EQ(print({"x"}, {}, {}, plan, OutputFormat::Csv).out,
            "Query Plan:\nProjection\n└── AllNodesScan\n\nx\n");
  EXPECT_EQ(print({}, {}, {}, plan, OutputFormat::Table).out,
            "Query Plan:\nProjection\n└── AllNodesScan\n\n");
}

TEST(TableWidth, CountsTerminalColumns) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"abc", 3},
      {"", 0},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two ideographs
      {"\xEF\xBC\xA1", 2},              // fullwidth A
      {"e\xCC\x81", 1},                 // e and a combining acute accent
      {"a\xE2\x80\x8B"
       "b",
       2},                       // zero-width space
      {"\xC3\xA9t\xC3\xA9", 3},  // precomposed accents
      {"\xF0\x9F\x98\x80", 2},   // emoji
      {"\xFF"
       "a",
       2},  // a byte that is not UTF-8 counts one
      // Long texts go eight bytes at a time: a control or DEL anywhere counts 0.
      {"abcdefgh\x01ijklmnop", 16},
      {"abcdefghijklmno~", 16},
      {"abcdefgh\x7F", 8},
      {"abcdefghijklmn\xC3\xA9", 15},
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(TableWidth, WrapsAtWordsAndBreaksOnlyOverlongWords) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(wrap_line("the quick brown fox", 10), (V{"the quick", "brown fox"}));
  EXPECT_EQ(wrap_line("abcdefghijkl xy", 5), (V{"abcde", "fghij", "kl xy"}));
  EXPECT_EQ(wrap_line("short", 10), (V{"short"}));
  // Ideographs may break anywhere and count two columns each.
  EXPECT_EQ(wrap_line("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 4),
            (V{"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E"}));
}

TEST(TableWidth, NarrowsTheWidestColumnsFirst) {
  using W = std::vector<std::size_t>;
  // Natural widths kept when they fit or when there is no terminal.
  EXPECT_EQ(fit_column_widths({3, 50}, std::nullopt), (W{3, 50}));
  EXPECT_EQ(fit_column_widths({3, 10}, 20), (W{3, 10}));
  // 40 columns less the frame (3 per column and 1) leave 33: the narrow column keeps its width.
  EXPECT_EQ(fit_column_widths({3, 100}, 40), (W{3, 30}));
  EXPECT_EQ(fit_column_widths({20, 100, 100}, 40), (W{10, 10, 10}));
  // 30 columns left: a cap of 12, and the one column over goes to the leftmost capped column.
  EXPECT_EQ(fit_column_widths({5, 40, 30}, 40), (W{5, 13, 12}));
  EXPECT_EQ(fit_column_widths({50, 50}, 3), (W{1, 1}));
}

TEST(TableWidth, FittedTableStaysInsideTheTerminal) {
  const std::string cell =
      "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut";
  const Printed p = print({"id", "text"}, {{i(1), s(cell)}}, {}, {}, OutputFormat::Table, 40);
  std::istringstream lines(p.out);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(display_width(line), 40u) << line;
  }
  EXPECT_GT(count, 7u) << p.out;
  EXPECT_NE(p.out.find("| 1  | \"lorem ipsum dolor sit amet     |"), std::string::npos) << p.out;
  // Without a terminal the same table keeps its natural width.
  EXPECT_NE(print({"id", "text"}, {{i(1), s(cell)}}, {}, {}, OutputFormat::Table).out.find(cell),
            std::string::npos);
}

TEST(JsonLines, FloatForms) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0.1, "0.1"},         {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},   {1.5e-7, "1.5e-7"},
      {3.0, "3.0"},         {-2.5, "-2.5"},       {0.0, "0.0"},
      {-0.0, "-0.0"},       {1.5e300, "1.5e300"}, {9999999999999998.0, "9999999999999998.0"},
      {-1e16, "-1e16"},     {5e-324, "5e-324"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_json_float(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(JsonLines, StringEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f/\xC3\xA9\xE2\x80\xA8", "\"\x7f/\xC3\xA9\xE2\x80\xA8\""},
  };
  for (const Case& c : cases) {
    std::string out;
    write_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonLines, RowsSortMembersAndGraphValuesCarryDebugTexts) {
  cypher::NodeValue node{7, {"P", "Q"}, {}};
  node.properties.emplace("age", core::PropertyValue(42));
  node.properties.emplace("name", core::PropertyValue("A\"n"));
  node.properties.emplace("tiny", core::PropertyValue(1.5e-5));
  node.properties.emplace("raw", core::PropertyValue(core::PropertyValue::Bytes{1, 255}));
  cypher::EdgeValue edge{3, "KNOWS", 7, 8, {}};
  cypher::PathValue path;
  path.nodes = {CypherValue::node(node)};
  path.edges = {CypherValue::edge(edge)};
  const Printed p = print(
      {"b", "a", "n", "r", "p", "x", "m", "a"},
      {{i(2), i(1), CypherValue::node(node), CypherValue::edge(edge), CypherValue::path(path),
        f(std::numeric_limits<double>::quiet_NaN()),
        CypherValue::map({{"z", f(-INFINITY)},
                          {"k", CypherValue::list({CypherValue::boolean(true), CypherValue()})}}),
        s("later")}},
      {}, {}, OutputFormat::Json);
  const std::string n =
      "{\"_id\":7,\"_labels\":[\"P\",\"Q\"],\"_properties\":{\"age\":\"Int(42)\",\"name\":"
      "\"String(\\\"A\\\\\\\"n\\\")\",\"raw\":\"Bytes([1, 255])\",\"tiny\":\"Float(1.5e-5)\"}}";
  const std::string e =
      "{\"_end\":8,\"_id\":3,\"_properties\":{},\"_start\":7,\"_type\":\"KNOWS\"}";
  EXPECT_EQ(p.out, "{\"a\":\"later\",\"b\":2,\"m\":{\"k\":[true,null],\"z\":null},\"n\":" + n +
                       ",\"p\":{\"_edges\":[" + e + "],\"_nodes\":[" + n + "]},\"r\":" + e +
                       ",\"x\":null}\n");
  // Kinds without a JSON form carry their display text; a short row fills only its columns.
  const CypherValue bytes = CypherValue::bytes({0x0a, 0xff});
  EXPECT_EQ(print({"b", "c"}, {{bytes}}, {}, {}, OutputFormat::Json).out,
            "{\"b\":\"" + cypher::values::fmt_value(bytes) + "\"}\n");
}

TEST(JsonLines, DirectWriterGivesTheTextOfTheGeneralConversion) {
  cypher::NodeValue node{1, {"L"}, {}};
  node.properties.emplace("p", core::PropertyValue(core::Point2D{1.5, 2.5, 4326}));
  node.properties.emplace("v", core::PropertyValue(core::PropertyValue::Vector{0.5f, 1e-5f}));
  node.properties.emplace(
      "m", core::PropertyValue(core::PropertyValue::Map{{"k", core::PropertyValue(1)}}));
  cypher::EdgeValue edge{2, "T\"y", 1, 1, {}};
  edge.properties.emplace("w", core::PropertyValue(0.25));
  cypher::PathValue path;
  path.nodes = {CypherValue::node(node), CypherValue::node_ref(9)};
  path.edges = {CypherValue::edge_ref({4, 0, 1, 9})};
  const std::vector<CypherValue> values = {
      CypherValue(),
      CypherValue::boolean(false),
      i(-7),
      f(0.5),
      f(-INFINITY),
      s("a\u0001\"b"),
      CypherValue::list({i(1), CypherValue::list({}), CypherValue::map({})}),
      CypherValue::map({{"z", CypherValue::node(node)}, {"a", CypherValue::edge(edge)}}),
      CypherValue::node(node),
      CypherValue::edge(edge),
      CypherValue::path(path),
      CypherValue::node_ref(3),
      CypherValue::bytes({}),
      CypherValue::bytes({1, 2})};
  for (const CypherValue& v : values) {
    std::string general, direct;
    write_json(general, result_value_to_json(v));
    write_result_value_json(direct, v);
    EXPECT_EQ(direct, general);
  }
  // Whole rows, repeated names and short rows included.
  const std::vector<std::vector<std::string>> column_sets = {
      {"b", "a", "b", "c"}, {"x"}, {"a", "a", "a"}, {"d", "c", "b", "a"}, {}};
  const std::vector<Row> rows = {{i(1), i(2), i(3), i(4)}, {i(1)}, {i(1), i(2)}, {}};
  for (const auto& columns : column_sets) {
    const std::vector<std::size_t> order = json_member_order(columns);
    for (const Row& row : rows) {
      std::string general, direct;
      write_json_row(general, columns, row);
      write_json_row(direct, columns, order, row);
      EXPECT_EQ(direct, general) << columns.size() << " columns, " << row.size() << " values";
    }
  }
}

TEST(CsvOutput, QuotesOnlyWhereNeeded) {
  std::ostringstream out;
  {
    CsvWriter csv(out);
    csv.write_record({"x", "y", "z", "w"});
    csv.write_row({s("a,b"), CypherValue(), CypherValue::list({i(1), i(2)}), s("say \"hi\"")});
    csv.write_row({s("line\nbreak"), s("cr\r"), s("plain"), i(-5)});
    csv.write_row({CypherValue()});
    csv.write_row({s("")});
    csv.write_row({CypherValue(), CypherValue()});
    csv.write_row({f(2), CypherValue::boolean(false), s("\""), s("\xC3\xA9")});
  }
  EXPECT_EQ(out.str(),
            "x,y,z,w\n"
            "\"a,b\",,\"[1, 2]\",\"say \"\"hi\"\"\"\n"
            "\"line\nbreak\",\"cr\r\",plain,-5\n"
            "\"\"\n"
            "\"\"\n"
            ",\n"
            "2.0,false,\"\"\"\",\xC3\xA9\n");
  EXPECT_EQ(print({"x"}, {{CypherValue()}}, {}, {}, OutputFormat::Csv).out, "x\n\"\"\n");
}

TEST(CsvOutput, LargeResultsPassThroughTheBufferWhole) {
  std::vector<Row> rows;
  std::string expected = "n,t\n";
  for (int k = 0; k < 5000; ++k) {
    rows.push_back({i(k), s("v" + std::to_string(k))});
    expected += std::to_string(k) + ",v" + std::to_string(k) + "\n";
  }
  EXPECT_EQ(print({"n", "t"}, rows, {}, {}, OutputFormat::Csv).out, expected);
}

CypherValue op(std::string name, CypherValue::Map args, CypherValue::List children) {
  return CypherValue::map({{"operatorType", s(std::move(name))},
                           {"args", CypherValue::map(std::move(args))},
                           {"children", CypherValue::list(std::move(children))}});
}

TEST(PlanTree, ConnectorsPrefixesAndArguments) {
  struct Case {
    CypherValue plan;
    std::string text;
  };
  const CypherValue scan = op("AllNodesScan", {}, {});
  const Case cases[] = {
      {op("Limit", {}, {op("Sort", {}, {op("Filter", {}, {scan})})}),
       "Limit\n└── Sort\n    └── Filter\n        └── AllNodesScan\n"},
      {op("CartesianProduct", {}, {op("Filter", {}, {scan}), scan}),
       "CartesianProduct\n├── Filter\n│   └── AllNodesScan\n└── AllNodesScan\n"},
      {op("Root", {}, {op("A", {}, {scan}), op("B", {}, {scan}), op("C", {}, {scan})}),
       "Root\n├── A\n│   └── AllNodesScan\n├── B\n│   └── AllNodesScan\n└── C\n"
       "    └── AllNodesScan\n"},
      {op("Op",
          {{"mode", s("x")},
           {"limit", i(10)},
           {"Z", CypherValue::boolean(true)},
           {"neg", i(-3)},
           {"f", f(2)},
           {"l", CypherValue::list({i(1), s("a")})},
           {"nul", CypherValue()}},
          {}),
       "Op (Z: true, f: 2.0, l: [1, \"a\"], limit: 10, mode: x, neg: -3, nul: null)\n"},
      // A missing or ill-typed name shows "?"; ill-typed args and children draw nothing more.
      {CypherValue::map({{"args", s("oops")}, {"children", i(1)}}), "?\n"},
      {CypherValue::map({{"operatorType", i(5)}}), "?\n"},
      // A child that is not a map is skipped with its subtree; lastness is by list position.
      {op("Root", {}, {scan, i(1)}), "Root\n├── AllNodesScan\n"},
      {i(3), ""},
  };
  for (const Case& c : cases) {
    std::string out;
    render_plan_tree(out, c.plan);
    EXPECT_EQ(out, c.text);
  }
  // Below a child that is not last, the grandchildren of a last child get "│   " then "    ".
  std::string out;
  render_plan_tree(out, op("R", {}, {op("A", {}, {op("B", {}, {scan})}), scan}));
  EXPECT_EQ(out, "R\n├── A\n│   └── B\n│       └── AllNodesScan\n└── AllNodesScan\n");
}

TEST(ErrorCaret, PositionIsReadAfterTheFirstPhrase) {
  struct Case {
    std::string message;
    std::optional<std::uint64_t> position;
  };
  const Case cases[] = {
      {"syntax error at position 10: unexpected", 10},
      {"at position 7", 7},
      {"bad at position x, later position 5", std::nullopt},
      {"only position 5 here", 5},
      {"no phrase at all", std::nullopt},
      {"at position 18446744073709551615", 18446744073709551615ull},
      {"at position 18446744073709551616", std::nullopt},
      {"position 3 then at position 9", 9},
      {"at position 0012x", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(error_position(c.message), c.position) << c.message;
}

TEST(ErrorCaret, CaretSitsUnderTheByteAndNeverPastTheEnd) {
  struct Case {
    std::string statement;
    std::string message;
    std::string printed;
  };
  const Case cases[] = {
      {"RETURN 1 +", "syntax error at position 10: x",
       "ERROR: syntax error at position 10: x\n  RETURN 1 +\n            ^\n"},
      {"RETURN 1 + 2 + 3 + 4", "at position 99",
       "ERROR: at position 99\n  RETURN 1 + 2 + 3 + 4\n"
       "                      ^\n"},
      {"MATCH (n)\nRETURN m", "at position 17",
       "ERROR: at position 17\n  MATCH (n)\nRETURN m\n"
       "                   ^\n"},
      {"RETURN x", "Variable `x` not defined", "ERROR: Variable `x` not defined\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    print_query_error(err, c.statement, c.message);
    EXPECT_EQ(err.str(), c.printed);
  }
}

TEST(OutputFormatName, ParseLowerCasesAndNeverTrims) {
  struct Case {
    std::string text;
    std::optional<OutputFormat::Kind> kind;
  };
  const Case cases[] = {
      {"table", OutputFormat::Table},
      {"JSON", OutputFormat::Json},
      {"Csv", OutputFormat::Csv},
      {"CSV", OutputFormat::Csv},
      {" table", std::nullopt},
      {"csv ", std::nullopt},
      {"", std::nullopt},
      {"text", std::nullopt},
      {"xml", std::nullopt},
      {"T\xC3\x80"
       "BLE",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<OutputFormat> parsed = OutputFormat::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(static_cast<OutputFormat::Kind>(*parsed), *c.kind);
    }
  }
  EXPECT_EQ(OutputFormat(OutputFormat::Csv).name(), "Csv");
}

}  // namespace
}  // namespace lumivale::cli
