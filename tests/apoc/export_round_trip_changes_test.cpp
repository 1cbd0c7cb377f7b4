// What a round trip through each export format still changes, as the README's table lists it:
// one node holding every listed case, exported by apoc.export.<format>.all, read back by the
// matching import into an empty graph, and each property compared with the table's entry.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/lexer/split_statements.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "tests/apoc/import_test_support.h"
#include "tests/cypher/record_text_util.h"

namespace lumivale::cypher {
namespace {

using testing::imports::ImportFiles;

std::string run(const core::GraphAccess& graph, const std::string& query,
                const session::ParameterMap& parameters = {}) {
  return lumivale::cypher::testing::records_text(graph, query, parameters);
}

const char* const kKeys[] = {"nan", "inf", "bytes", "pt", "i",   "bo",     "li",
                             "lt",  "iso", "d",     "sp", "_id", "_labels"};

// The node's labels, then each key's type, with the value of the texts: "STRING 'text'".
std::map<std::string, std::string> read_back(const core::GraphAccess& graph) {
  std::map<std::string, std::string> out;
  out["labels"] = run(graph, "MATCH (n) RETURN apoc.coll.sort(labels(n))");
  for (const char* key : kKeys) {
    const std::string k = std::string("n.`") + key + "`";
    out[key] = run(graph, "MATCH (n) RETURN valueType(" + k + ") + CASE WHEN " + k +
                              " IS :: STRING NOT NULL THEN ' ' + " + k + " ELSE '' END");
  }
  return out;
}

TEST(ExportRoundTrip, ChangesAreTheListedOnes) {
  ImportFiles files;
  core::GraphStore graph;
  ASSERT_EQ(run(graph,
                "CREATE (:`a:b` {nan: 0.0 / 0.0, inf: 1.0 / 0.0, bytes: $bytes, "
                "pt: point({x: 1.5, y: 2.5}), i: 7, bo: true, li: [1, 2], lt: localtime('12:00'), "
                "iso: '2020-01-02', d: date('2020-01-02'), sp: '  padded  ', `_id`: 'mine'})",
                {{"bytes", CypherValue::bytes({1, 2, 255})}}),
            "");
  const auto t = [](const char* type, const char* text = nullptr) {
    return "[\"" + std::string(type) + " NOT NULL" + (text ? std::string(" ") + text : "") + "\"]";
  };
  const std::string null = "[\"NULL\"]";
  const std::map<std::string, std::string> original = {
      {"labels", "[[\"a:b\"]]"},
      {"nan", t("FLOAT")},
      {"inf", t("FLOAT")},
      {"bytes", t("BYTEARRAY")},
      {"pt", t("POINT")},
      {"i", t("INTEGER")},
      {"bo", t("BOOLEAN")},
      {"li", t("LIST<INTEGER NOT NULL>")},
      {"lt", t("LOCAL TIME")},
      {"iso", t("STRING", "2020-01-02")},
      {"d", t("DATE")},
      {"sp", t("STRING", "  padded  ")},
      {"_id", t("STRING", "mine")},
      {"_labels", null},
  };
  ASSERT_EQ(read_back(graph), original);
  const auto changed = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> out = original;
    for (auto& [key, value] : changes) out[key] = std::move(value);
    return out;
  };
  // Every key of the GraphML export and every column of the CSV file reads back as text.
  const std::map<std::string, std::string> as_text = {
      {"nan", t("STRING", "NaN")},
      {"inf", t("STRING", "inf")},
      {"bytes", t("STRING", "0102FF")},
      {"pt", t("STRING", "{crs: \"cartesian\", srid: 7203, x: 1.5, y: 2.5}")},
      {"i", t("STRING", "7")},
      {"bo", t("STRING", "true")},
      {"li", t("STRING", "[1, 2]")},
      {"lt", t("STRING", "12:00")},
      {"iso", t("DATE")},
  };
  auto graphml = changed(as_text);
  graphml["sp"] = t("STRING", "padded");
  graphml["labels"] = "[[\"a\", \"b\"]]";
  auto csv = changed(as_text);
  csv["labels"] = "[[]]";
  csv["_labels"] = t("STRING", ":a:b");
  struct Format {
    std::string name;
    std::string import;  // the call that reads the file `f` back; empty: replay the script
    std::map<std::string, std::string> expected;
  };
  const Format formats[] = {
      {"json", "CALL apoc.import.json($f)",
       changed({{"nan", null},
                {"inf", null},
                {"bytes", t("STRING", "AQL/")},
                {"lt", t("STRING", "12:00")},
                {"iso", t("DATE")}})},
      {"csv", "CALL apoc.import.csv([{fileName: $f, labels: []}], [], {})", csv},
      {"cypher", "", changed({{"bytes", t("STRING", "0102FF")}, {"pt", as_text.at("pt")}})},
      {"graphml", "CALL apoc.import.graphml($f, {})", graphml},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    const std::string path = files.write("g." + format.name, "");
    const session::ParameterMap f = {{"f", CypherValue::string(path)}};
    ASSERT_EQ(
        run(graph, "CALL apoc.export." + format.name + ".all($f, {}) YIELD nodes RETURN nodes", f),
        "[1]");
    core::GraphStore back;
    if (format.import.empty()) {
      const session::QueryResult script = session::execute_query(
          graph, "CALL apoc.export.cypher.all(null, {}) YIELD data RETURN data", {});
      for (const std::string_view statement :
           split_statements(script.records.at(0).at(0).as_string())) {
        ASSERT_EQ(run(back, std::string(statement)), "") << statement;
      }
    } else {
      ASSERT_EQ(run(back, format.import + " YIELD nodes RETURN nodes", f), "[1]");
    }
    const std::map<std::string, std::string> got = read_back(back);
    for (const auto& [key, want] : format.expected) EXPECT_EQ(got.at(key), want) << key;
  }
}

}  // namespace
}  // namespace lumivale::cypher
