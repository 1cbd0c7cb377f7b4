// apoc.search.* and apoc.stats.degrees / apoc.math.regr through whole statements: operators and
// their case, nodes reported once, the reduced rows' values, and the degree distributions'
// nearest ranks, type entries and directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

TEST(ApocSearch, OperatorsFlagsAndRows) {
  const std::vector<const char*> people = {
      "CREATE (:P {name: 'Jo', n: 1}), (:P {name: 'Joe', nick: 'Jo', n: 9}), (:P {name: 'Al', n: 10}), "
      "(:P:Q {name: 'Jon', n: 9.0}), (:Q {name: 'Jo'}), (:P {name: 42})"};
  const std::string names = " YIELD node RETURN node.name";
  const std::vector<std::tuple<std::string, const char*>> cases = {
      {"CALL apoc.search.node({P: 'name'}, 'STARTS WITH', 'Jo')" + names, R"(["Jo"] ["Joe"] ["Jon"])"},
      {"CALL apoc.search.node({P: 'name'}, 'starts_with', 'Jo')" + names, ""},
      {"CALL apoc.search.node({P: 'name'}, 'Ends With', 'o')" + names, R"(["Jo"])"},
      {"CALL apoc.search.node({P: ['nick', 'name']}, 'contains', 'Jo')" + names, R"(["Jo"] ["Joe"] ["Jon"])"},
      {"CALL apoc.search.nodeAll({P: ['name', 'nick']}, 'contains', 'Jo')" + names, R"(["Joe"])"},
      // Text operators only between Strings; equality across Integer and Float.
      {"CALL apoc.search.node({P: 'name'}, 'contains', 4)" + names, ""},
      {"CALL apoc.search.node({P: 'n'}, 1, 9)" + names, R"(["Joe"] ["Jon"])"},
      {"CALL apoc.search.node({P: 'n'}, 'exact', 9)" + names, R"(["Joe"] ["Jon"])"},
      {"CALL apoc.search.node({P: 'n'}, '<', 10)" + names, R"(["Jo"] ["Joe"] ["Jon"])"},
      {"CALL apoc.search.node({P: 'n'}, '>', 9)" + names, R"(["Al"])"},
      {"CALL apoc.search.node({P: 'n'}, '<=', 10)" + names, ""},
      // Labels in key order; a node carrying two listed labels once.
      {"CALL apoc.search.node({Q: 'name', P: 'name'}, '=', 'Jon')" + names, R"(["Jon"])"},
      {"CALL apoc.search.node({Q: 'name', P: 'name', X: 5}, 'starts with', 'Jo')" + names,
       R"(["Jo"] ["Joe"] ["Jon"] ["Jo"])"},
      // An empty list: every node for nodeAll, none for node.
      {"CALL apoc.search.nodeAll({Q: []}, '=', 1)" + names, R"(["Jon"] ["Jo"])"},
      {"CALL apoc.search.node({Q: []}, '=', 1)" + names, ""},
      {"CALL apoc.search.node('{\"P\": \"name\"}', '=', 'Jo')" + names, ""},
      {"CALL apoc.search.nodeReduced({P: ['name', 'nick']}, 'STARTS WITH', 'Jo') YIELD id, labels, values "
       "RETURN labels, values ORDER BY id",
       R"([["P"], {name: "Jo"}] [["P"], {name: "Joe", nick: "Jo"}] [["P", "Q"], {name: "Jon"}])"},
      // A name listed twice: the later match wins, in name order.
      {"CALL apoc.search.nodeAllReduced({Q: ['name', 'name']}, 'contains', 'o') YIELD values RETURN values",
       R"([{name: "Jon"}] [{name: "Jo"}])"},
      {"CALL apoc.search.multiSearchReduced({P: 'n'}, '>', 9) YIELD values RETURN values", "[{n: 10}]"},
      // Each input row searches afresh.
      {"UNWIND ['Al', 'Jo'] AS v CALL apoc.search.node({P: 'name'}, '=', v) YIELD node RETURN v, node.name",
       R"(["Al", "Al"] ["Jo", "Jo"])"},
      {"CALL apoc.search.node({P: 'name'}, '=')",
       "error: semantic error: apoc.search.node is missing argument 3"},
  };
  for (const auto& [query, expected] : cases) run_case({people, query.c_str(), expected});
}

TEST(ApocStats, DegreesAndRegression) {
  const std::vector<const char*> tens = {"UNWIND range(0, 9) AS i CREATE (:D {i: i})",
                                         "MATCH (n:D), (m:D) WHERE m.i < n.i CREATE (n)-[:E]->(m)"};
  const std::vector<const char*> small = {
      "CREATE (a {k: 'a'})-[:KNOWS]->(b {k: 'b'}), (a)-[:KNOWS]->(c {k: 'c'}), (c)-[:LIKES]->(a), "
      "(b)-[:LIKES]->(b), (d {k: 'd'})"};
  const char* columns =
      " YIELD type, direction, total, p50, p75, p90, p95, p99, p999, max, min, mean RETURN type, "
      "direction, total, p50, p75, p90, p95, p99, p999, max, min, mean";
  const auto degrees = [&](const char* arguments) {
    return std::string("CALL apoc.stats.degrees(") + arguments + ")" + columns;
  };
  const std::vector<std::tuple<std::vector<const char*>, std::string, const char*>> cases = {
      {tens, degrees("'E>'"),
       R"(["E", "OUTGOING", 45, 4, 7, 8, 9, 9, 9, 9, 0, 4.5] ["E", "INCOMING", 45, 4, 7, 8, 9, 9, 9, 9, 0, 4.5])"},
      // KNOWS out-degrees 0, 0, 0, 2 and in-degrees 0, 0, 1, 1; the filter's directions dropped.
      {small, degrees("'<KNOWS|LIKES>'"),
       R"(["KNOWS", "OUTGOING", 2, 0, 0, 2, 2, 2, 2, 2, 0, 0.5] ["KNOWS", "INCOMING", 2, 0, 1, 1, 1, 1, 1, 1, 0, 0.5] )"
       R"(["LIKES", "OUTGOING", 2, 0, 1, 1, 1, 1, 1, 1, 0, 0.5] ["LIKES", "INCOMING", 2, 0, 1, 1, 1, 1, 1, 1, 0, 0.5])"},
      // Every type in use, in the view's order; a bare arrow counts every type.
      {small, "CALL apoc.stats.degrees() YIELD type, direction RETURN type, direction",
       R"(["KNOWS", "OUTGOING"] ["KNOWS", "INCOMING"] ["LIKES", "OUTGOING"] ["LIKES", "INCOMING"])"},
      {small, "CALL apoc.stats.degrees(42) YIELD type RETURN count(*)", "[4]"},
      {small, degrees("' > '"),
       R"(["", "OUTGOING", 4, 1, 1, 2, 2, 2, 2, 2, 0, 1.0] ["", "INCOMING", 4, 1, 1, 2, 2, 2, 2, 2, 0, 1.0])"},
      {small, degrees("'NONE'"),
       R"(["NONE", "OUTGOING", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0] ["NONE", "INCOMING", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0])"},
      {{}, degrees(""), ""},
      {{}, degrees("'KNOWS'"),
       R"(["KNOWS", "OUTGOING", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0] ["KNOWS", "INCOMING", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0])"},
      // The filter is read once, from the first row; every row gets the same rows.
      {small, "UNWIND ['KNOWS', 'LIKES'] AS t CALL apoc.stats.degrees(t) YIELD type, direction RETURN t, type, direction",
       R"(["KNOWS", "KNOWS", "OUTGOING"] ["KNOWS", "KNOWS", "INCOMING"] ["LIKES", "KNOWS", "OUTGOING"] ["LIKES", "KNOWS", "INCOMING"])"},
      {small, "UNWIND [] AS t CALL apoc.stats.degrees(1 / 0) YIELD type RETURN type", ""},
      {small, "UNWIND [0] AS z CALL apoc.stats.degrees(1 / z) YIELD type RETURN type",
       "error: type error: division by zero"},
  };
  for (const auto& [setup, query, expected] : cases) run_case({setup, query.c_str(), expected});

  const char* regr = "CALL apoc.math.regr('Q', 'y', 'x') YIELD slope, r2, avgX, avgY RETURN slope, r2, avgX, avgY";
  run_cases({
      {{"CREATE (:Q {x: 1, y: 2}), (:Q {x: 2, y: 4}), (:Q {x: 3, y: 6}), (:Q {x: 'no', y: 1}), (:Q {x: 4})"},
       regr, "[2.0, 1.0, 2.0, 4.0]"},
      {{"CREATE (:Q {x: 1.5, y: 2}), (:Q {x: 2, y: 1}), (:Q {x: 3, y: 4})"}, regr,
       "[1.5714285714285718, 0.6173469387755105, 2.1666666666666665, 2.3333333333333335]"},
      {{"CREATE (:Q {x: 1, y: 2})"}, regr, "[0.0, 0.0, 0.0, 0.0]"},
      {{"CREATE (:Q {x: 1, y: 2}), (:Q {x: 1, y: 5})"}, regr, "[0.0, 0.0, 1.0, 3.5]"},
      {{"CREATE (:Q {x: 1, y: 2}), (:Q {x: 3, y: 2})"}, regr, "[0.0, 0.0, 2.0, 2.0]"},
      {{}, "CALL apoc.math.regr(5, 'y', 'x') YIELD slope RETURN slope", ""},
      {{}, "CALL apoc.math.regr('Q', 'y')", "error: semantic error: apoc.math.regr is missing argument 3"},
  });
}

}  // namespace
