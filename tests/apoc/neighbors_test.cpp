// apoc.neighbors.athop, tohop, byhop and their count forms through whole statements: hop lists
// by first discovery, the distance defaults, the final empty hop, the filter's directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const char* const kFixture =
    "CREATE (a:H {n: 'a'})-[:R]->(b:H {n: 'b'})-[:R]->(c:H {n: 'c'})-[:R]->(d:H {n: 'd'}), "
    "(p {n: 'p'})-[:U]->(q {n: 'q'})-[:U]->(r {n: 'r'})-[:U]->(p), (p)-[:KNOWS]->(q), "
    "(lone {n: 'lone'}), (s {n: 's'})-[:L]->(s)";

TEST(ApocNeighbors, HopsThroughStatements) {
  const std::vector<const char*> fixture = {kFixture};
  const auto from = [](const char* n, const std::string& call, const char* ret) {
    return std::string("MATCH (s {n: '") + n + "'}) CALL apoc.neighbors." + call + " RETURN " + ret;
  };
  const std::vector<std::tuple<std::string, const char*>> cases = {
      {from("a", "athop(s, '', 2) YIELD node", "node.n"), R"(["c"])"},
      {from("a", "tohop(s, '', 2) YIELD node", "node.n"), R"(["b"] ["c"])"},
      {from("a", "byhop(s, '', 2) YIELD nodes", "[x IN nodes | x.n]"), R"([["b"]] [["c"]])"},
      {from("a", "byhop.count(s, '', 2) YIELD value", "value"), "[[1, 1]]"},
      {from("a", "athop.count(s, '', 2) YIELD value", "value"), "[1]"},
      {from("a", "tohop.count(s, '', 2) YIELD value", "value"), "[2]"},
      // From the middle, both directions; the filter's arrows choose a side.
      {from("b", "tohop(s, null, 5) YIELD node", "node.n"), R"(["c"] ["a"] ["d"])"},
      {from("c", "tohop(s, '<', 5) YIELD node", "node.n"), R"(["b"] ["a"])"},
      {from("c", "tohop(s, 'R>', 5) YIELD node", "node.n"), R"(["d"])"},
      // Distances below 2, or not Integers, are 1.
      {from("a", "tohop(s, '', 0) YIELD node", "node.n"), R"(["b"])"},
      {from("a", "tohop(s, '', -3) YIELD node", "node.n"), R"(["b"])"},
      {from("a", "tohop(s, '', 1.5) YIELD node", "node.n"), R"(["b"])"},
      {from("a", "tohop(s) YIELD node", "node.n"), R"(["b"])"},
      // Without relationships: the one hop tried finds nothing.
      {from("lone", "athop(s, '', 3) YIELD node", "node.n"), ""},
      {from("lone", "tohop.count(s, '', 3) YIELD value", "value"), "[0]"},
      {from("lone", "athop.count(s, '', 3) YIELD value", "value"), "[0]"},
      {from("lone", "byhop(s, '', 3) YIELD nodes", "nodes"), "[[]]"},
      {from("lone", "byhop.count(s, '', 3) YIELD value", "value"), "[[0]]"},
      // A walk that stops early: athop has no list at the requested hop.
      {from("c", "byhop.count(s, 'R>', 3) YIELD value", "value"), "[[1, 0]]"},
      {from("c", "byhop(s, 'R>', 3) YIELD nodes", "[x IN nodes | x.n]"), R"([["d"]] [[]])"},
      {from("c", "athop(s, 'R>', 2) YIELD node", "node.n"), ""},
      // The triangle: both found at hop 1 (q once, though two relationships reach it); the start
      // is never listed, also through a self-loop.
      {from("p", "byhop(s, '', 2) YIELD nodes", "[x IN nodes | x.n]"), R"([["q", "r"]] [[]])"},
      {from("s", "byhop.count(s, '', 2) YIELD value", "value"), "[[0]]"},
      // Starts that are not nodes give no rows; errors in the other arguments end the call.
      {"CALL apoc.neighbors.tohop(null, '', 2) YIELD node RETURN node", ""},
      {"CALL apoc.neighbors.byhop.count(42) YIELD value RETURN value", ""},
      {"CALL apoc.neighbors.athop()", "error: semantic error: apoc.neighbors.athop is missing argument 1"},
      {"UNWIND [1, 0] AS i MATCH (s {n: 'a'}) CALL apoc.neighbors.tohop(s, '', 1 / i) YIELD node "
       "RETURN node",
       "error: type error: division by zero"},
      {"UNWIND [1, 0] AS i CALL apoc.neighbors.tohop(1 / i, '', 2) YIELD node RETURN node",
       "error: type error: division by zero"},
  };
  for (const auto& [query, expected] : cases) run_case({fixture, query.c_str(), expected});
}

}  // namespace
