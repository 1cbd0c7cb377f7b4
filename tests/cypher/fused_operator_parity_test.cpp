// The fast forms of matching (index and point scans, fused expansions, joins, limits over
// expansion chains) against the plain operators: every query of a table runs with and without the
// optimizer and the shortcuts over the "small" and "indexed" fixtures, and all four runs must give
// the same rows, or fail with the same error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/sample_graphs.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

std::string run(core::GraphStore& graph, const std::string& text, bool optimize, bool shortcuts) {
  const bool sorted = text.find("ORDER BY") == std::string::npos;
  return testing::run_statement(graph, text, {optimize, shortcuts, sorted});
}

struct ParityCase {
  const char* query;
  // Rows of every run; null when only the agreement is checked.
  const char* rows = nullptr;
};

void expect_parity(core::GraphStore& graph, const std::vector<ParityCase>& cases) {
  for (const ParityCase& c : cases) {
    const std::string plain = run(graph, c.query, false, false);
    EXPECT_EQ(plain.find("is not supported yet"), std::string::npos) << c.query << "\n" << plain;
    if (c.rows != nullptr) EXPECT_EQ(plain, c.rows) << c.query;
    for (const bool optimize : {false, true}) {
      for (const bool shortcuts : {false, true}) {
        EXPECT_EQ(run(graph, c.query, optimize, shortcuts), plain)
            << c.query << (optimize ? " optimized" : " as planned")
            << (shortcuts ? " with shortcuts" : " without shortcuts");
      }
    }
  }
}

TEST(FusedOperatorParity, TextAndPointScansOnlyNarrow) {
  core::GraphStore graph;
  core::build_indexed_graph(graph, 200);
  expect_parity(graph,
                {
                    {"MATCH (n:L) WHERE n.s STARTS WITH 'n1' RETURN count(*) AS c", "(111;)"},
                    {"MATCH (n:L) WHERE n.s ENDS WITH '99' RETURN n.v", "(199;)(99;)"},
                    {"MATCH (n:L) WHERE n.s CONTAINS '5' RETURN count(*)"},
                    {"MATCH (n:L) WHERE n.s = 'n17' RETURN n.v", "(17;)"},
                    // Not a string: every node is a candidate and the test drops it.
                    {"MATCH (n:L) WHERE n.s STARTS WITH null RETURN count(*)", "(0;)"},
                    {"MATCH (n:L) WHERE n.s = 5 RETURN count(*)", "(0;)"},
                    {"MATCH (n:L) WHERE point.distance(n.p, point({x: 10, y: 5})) < 7 "
                     "RETURN n.v ORDER BY n.v"},
                    {"MATCH (n:L) WHERE point.distance(n.p, point({x: 10, y: 5})) < -1 "
                     "RETURN count(*)",
                     "(0;)"},
                    {"MATCH (n:L) WHERE point.withinbbox(n.p, point({x: 0, y: 0}), "
                     "point({x: 20, y: 5})) RETURN n.v ORDER BY n.v"},
                    {"MATCH (n:L) WHERE point.withinbbox(n.p, point({x: 20, y: 5}), "
                     "point({x: 0, y: 0})) RETURN count(*)",
                     "(0;)"},
                    {"MATCH (n:L) RETURN n.v ORDER BY point.distance(n.p, point({x: 100, "
                     "y: 3})) LIMIT 4"},
                    {"MATCH (n:L) RETURN n.v ORDER BY point.distance(n.p, point({x: 1, y: "
                     "1, z: 1})) LIMIT 2"},
                });
  // Nodes the point test cannot compare: one without a point, one with a point of another
  // reference system, and (added last) one holding a text. Fewer comparable points than the
  // nearest-points count asks for fill up with the nodes that have none, as the plain sort does.
  run(graph, "CREATE (:L {v: -1}), (:L {v: -2, p: point({x: 1, y: 1, z: 1})})", true, true);
  expect_parity(graph, {
                           {"MATCH (n:L) WHERE point.distance(n.p, point({x: 10, y: 5})) < 3 "
                            "RETURN n.v",
                            "error: type error: point.distance() requires both points to use the "
                            "same CRS (got SRIDs 9157 and 7203)"},
                           {"MATCH (n:L) WHERE n.v < 0 OR n.v > 195 RETURN n.v ORDER BY "
                            "point.distance(n.p, point({x: 1, y: 1, z: 1})) LIMIT 3"},
                           {"MATCH (n:L) RETURN n.v ORDER BY point.distance(n.p, point({x: 1, y: "
                            "1, z: 1})) LIMIT 3",
                            "error: type error: point.distance() requires both points to use the "
                            "same CRS (got SRIDs 7203 and 9157)"},
                       });
  run(graph, "MATCH (n:L {v: -2}) SET n.p = 'nowhere'", true, true);
  expect_parity(graph, {
                           {"MATCH (n:L) WHERE point.withinbbox(n.p, point({x: 0, y: 0}), "
                            "point({x: 20, y: 5})) RETURN n.v",
                            "error: type error: point.withinBBox() requires point arguments"},
                           {"MATCH (n:L) RETURN n.v ORDER BY point.distance(n.p, point({x: 100, "
                            "y: 3})) LIMIT 4",
                            "error: type error: point.distance() requires point arguments"},
                       });
}

// The index keeps -0.0 apart from 0.0 while = does not: every seek and range at zero covers
// both zeros.
TEST(FusedOperatorParity, SeeksAtZeroCoverBothZeros) {
  core::GraphStore graph;
  core::build_indexed_graph(graph, 10);
  run(graph, "CREATE (:L {v: -0.0}), (:L {v: 0.0})", true, true);
  expect_parity(graph,
                {
                    {"MATCH (n:L) WHERE n.v = 0 RETURN count(*)", "(3;)"},
                    {"MATCH (n:L) WHERE n.v = -0.0 RETURN count(*)", "(3;)"},
                    {"MATCH (n:L) WHERE n.v >= 0 RETURN count(*)", "(12;)"},
                    {"MATCH (n:L) WHERE n.v < 0.0 RETURN count(*)", "(0;)"},
                    {"MATCH (n:L) WHERE n.v > -0.0 RETURN count(*)", "(9;)"},
                    {"MATCH (n:L) WHERE n.v <= -0.0 RETURN count(*)", "(3;)"},
                    {"MATCH (a:L {v: 1}), (b:L) WHERE b.v = a.v - 1 RETURN count(*)", "(3;)"},
                });
}

}  // namespace
}  // namespace lumivale::cypher
