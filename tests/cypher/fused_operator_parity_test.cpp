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
    if (c.rows != nullptr) {
      EXPECT_EQ(plain, c.rows) << c.query;
    }
    for (const bool optimize : {false, true}) {
      for (const bool shortcuts : {false, true}) {
        EXPECT_EQ(run(graph, c.query, optimize, shortcuts), plain)
            << c.query << (optimize ? " optimized" : " as planned")
            << (shortcuts ? " with shortcuts" : " without shortcuts");
      }
    }
  }
}

// Each statement, which writes, over a fresh graph with and without the shortcuts: the same rows
// (sorted), and no error.
template <std::size_t N, class Build>
void expect_write_parity(const char* const (&queries)[N], const Build& build) {
  for (const char* query : queries) {
    std::string plain;
    for (const bool shortcuts : {false, true}) {
      core::GraphStore graph;
      build(graph);
      const std::string out = testing::run_statement(graph, query, {true, shortcuts, true});
      if (!shortcuts) plain = out;
      EXPECT_EQ(out, plain) << query;
      EXPECT_EQ(out.find("error"), std::string::npos) << out;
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

// The Filter over a single step fused into the expansion: string sets on a relationship
// property (answered from relationship-index bitsets on the indexed fixture, from the property
// elsewhere), end-node labels, and the conjuncts after them, with the rows and the errors of the
// plain Filter.
TEST(FusedOperatorParity, FilteredExpansionKeepsWhatTheFilterKeeps) {
  const std::vector<ParityCase> cases = {
      // A relationship without k: NOT IN over a non-empty list is null for it, so it goes.
      {"MATCH (a:L)-[r:T]->(b) WHERE NOT r.k IN ['a'] RETURN count(*)", "(500;)"},
      {"MATCH (a:L)-[r:T]->(b) WHERE NOT r.k IN ['a', 'b', 'c'] RETURN count(*)", "(0;)"},
      {"MATCH (a:L)-[r:T]->(b) WHERE NOT r.k IN [] RETURN count(*)", "(1000;)"},
      {"MATCH (a:L)-[r:T]->(b) WHERE r.k IN [] RETURN count(*)", "(0;)"},
      {"MATCH (a:L)-[r:T]->(b) WHERE r.k IN ['b', 'c'] RETURN count(*)", "(500;)"},
      {"MATCH (a:L)-[r:T]->(b) WHERE r.k = 'b' OR r.k = 'c' RETURN count(*)", "(500;)"},
      {"MATCH (a:L)-[r:T]->(b:L) WHERE NOT r.k IN ['c'] AND b.v < 10 RETURN a.v, b.v"},
      {"MATCH (a:L)-[r:T]->(b:Nope) RETURN count(*)", "(0;)"},
      {"MATCH (a:L)-[r]-(b) WHERE r.k IN ['a'] AND a.v < 20 RETURN a.v, r.k, b.v ORDER BY a.v, "
       "b.v"},
      // Both ends bound: the step joins them, the tests still apply.
      {"MATCH (a:L {v: 1}), (b:L {v: 8}) MATCH (a)-[r]-(b) WHERE NOT r.k IN ['x'] RETURN r.k"},
      // Conjuncts after a null test still run: their error is the statement's, as without the
      // fused form; after a false one they do not.
      {"MATCH (a:L)-[r:T]->(b) WHERE r.k IN ['zzz'] AND 1 / (b.v - b.v) = 1 RETURN count(*)",
       "error: type error: division by zero"},
      {"MATCH (a:L)-[r:T]->(b) WHERE b:Nope AND 1 / (b.v - b.v) = 1 RETURN count(*)", "(0;)"},
      {"MATCH (a:L)-[r:T]->(b) WHERE NOT r.k IN ['a', 'b', 'c'] AND 1 / (b.v - b.v) = 1 "
       "RETURN count(*)",
       "error: type error: division by zero"},
      {"MATCH (a:L)-[r:T]->(b) WHERE r.k IN ['a'] AND b.v % 2 = 0 RETURN count(*)"},
  };
  core::GraphStore indexed;
  core::build_indexed_graph(indexed, 1000);
  expect_parity(indexed, cases);
  // The same graph without the relationship index: every answer comes from the property.
  core::GraphStore plain;
  core::build_indexed_graph(plain, 1000);
  ASSERT_EQ(run(plain, "DROP INDEX T_k", true, true), "");
  expect_parity(plain, cases);
}

// Conjuncts the expansion answers itself wherever they are written, with the rows and the errors
// of the plain Filters: an end-node property unequal to a constant after a label (from the node
// index), a second negated string set over a large input (from relationship-index seeks), tests
// after conjuncts evaluated on the row, and the Filters of the pattern and of WHERE in their order.
TEST(FusedOperatorParity, FilteredExpansionAnswersConjunctsWhereverWritten) {
  core::GraphStore graph;
  core::build_indexed_graph(graph, 200);
  // End nodes without v, with v as a float equal to an integer, with a list; a relationship
  // whose k is no string.
  ASSERT_EQ(run(graph,
                "MATCH (a:L {v: 1}) CREATE (a)-[:T {k: 'a'}]->(:L {s: 'none'}), "
                "(a)-[:T {k: 'b'}]->(:L:K {v: 5.0}), (a)-[:T {k: 5}]->(:L {v: [5]})",
                true, true),
            "");
  expect_parity(
      graph,
      {
          {"MATCH (a:L)-[r:T]->(b:L) WHERE b.v <> 5 RETURN count(*)"},
          // End nodes met from many start rows, with and without the label.
          {"MATCH (a:L)-[r]-(b) WHERE b:K RETURN a.v, b.v", "(1;5.0;)"},
          {"MATCH (a:L)-[r]-(b) WHERE b:L AND NOT b:K RETURN count(*)"},
          {"MATCH (a:L)-[r:T]->(b:L) WHERE b.v <> 5 RETURN b.v ORDER BY b.v DESC LIMIT 3"},
          {"MATCH (a:L)-[r:T]->(b) WHERE b.v <> 5 AND b:L RETURN count(*)"},
          {"MATCH (a:L)-[r:T]->(b:L) WHERE b.v <> 'x' RETURN count(*)"},
          {"MATCH (a:L)-[r:T]->(b:L) WHERE b.s <> 'n7' AND r.k IN ['a', 'c'] RETURN count(*)"},
          {"MATCH (a:L)-[r:T]->(b:L {v: 5}) WHERE NOT r.k IN ['c'] RETURN count(*)"},
          {"MATCH (a:L)-[r:T]->(b) WHERE b.v % 3 = 0 AND r.k IN ['b'] RETURN count(*)"},
          {"MATCH (a:L)-[r:T]->(b) WHERE NOT r.k IN ['a'] AND NOT r.k IN ['b'] RETURN count(*)"},
          {"MATCH (a:L) WHERE a.v < 20 MATCH (a)-[r:T]->(b) WHERE NOT r.k IN ['a'] AND "
           "NOT r.k IN ['b'] RETURN a.v, b.v ORDER BY a.v, b.v"},
          {"MATCH (a:L {v: 1})-[r:T]->(b) WHERE NOT r.k IN ['x'] AND NOT r.k IN ['a'] "
           "RETURN r.k ORDER BY r.k"},
          // A conjunct evaluated on the row fails before a later test could drop the row.
          {"MATCH (a:L)-[r:T]->(b) WHERE 1 / (b.v - b.v) = 1 AND r.k IN ['zzz'] RETURN count(*)",
           "error: type error: division by zero"},
          {"MATCH (a:L)-[r:T]->(b:L) WHERE r.k IN ['a'] AND b.v <> 5 AND 1 / (a.v - a.v) = 1 "
           "RETURN count(*)",
           "error: type error: division by zero"},
          {"MATCH (a:L)-[r:T]->(b:Nope) WHERE 1 / (b.v - b.v) = 1 RETURN count(*)", "(0;)"},
      });
}

// The end node's label test remembers its answers in a cache that grows with the end nodes
// asked about, until the ends asked about outnumber an eighth of the nodes and the label's members
// are listed: answers from the cache through each size it takes, then from the listing.
TEST(FusedOperatorParity, FilteredExpansionLabelAnswersSurviveTheCacheGrowing) {
  core::GraphStore graph;
  testing::run_statement(graph, "UNWIND range(0, 2999) AS i CREATE (:S {i: i})");
  testing::run_statement(graph, "MATCH (n:S) WHERE n.i % 3 = 0 SET n:K");
  // Three hubs over the same 300 ends, in a different order each: the later hubs meet ends the
  // cache answered before it grew and after.
  testing::run_statement(graph,
                         "UNWIND range(1, 3) AS h CREATE (hub:H {h: h}) WITH hub, h "
                         "MATCH (n:S) WHERE n.i < 300 "
                         "WITH hub, h, n ORDER BY (n.i * h * 7919) % 300 "
                         "CREATE (hub)-[:R]->(n)");
  expect_parity(graph, {
                           {"MATCH (h:H)-[:R]->(b) WHERE b:K RETURN count(*)", "(300;)"},
                           {"MATCH (h:H)-[:R]->(b:K) RETURN h.h, count(*) ORDER BY h.h",
                            "(1;100;)(2;100;)(3;100;)"},
                           {"MATCH (h:H)-[:R]->(b) WHERE NOT b:K RETURN sum(b.i)"},
                       });
}

// A write above or below the expansion changes what the indexes answered: the tests read the
// graph again, as the plain Filter does.
TEST(FusedOperatorParity, FilteredExpansionAfterWritesReadsTheGraph) {
  const char* const queries[] = {
      "MATCH (a:L)-[r:T]-(b) WHERE NOT r.k IN ['a'] SET r.k = 'a' RETURN count(*)",
      "MATCH (a:L)-[r:T]-(b:L) WHERE b.v <> 3 SET b.v = 3 RETURN count(*)",
      "MATCH (x:L) WHERE x.v < 60 SET x.v = 3 WITH x MATCH (x)-[r:T]->(b:L) WHERE b.v <> 3 "
      "RETURN count(*)",
  };
  expect_write_parity(queries,
                      [](core::GraphStore& graph) { core::build_indexed_graph(graph, 100); });
}

// A projection over many more rows than nodes keeps the end nodes' integers it has read, and the
// end node's label test lists the label's members; nodes without an integer send the batch the
// general way, and a write between batches (a subquery run per row) makes both read the store.
TEST(FusedOperatorParity, ProjectionKeepsIntegersOnlyWhileNothingIsWritten) {
  const auto dense_graph = [](core::GraphStore& graph) {
    testing::run_statement(graph, "UNWIND range(1, 40) AS i CREATE (:P {x: i, y: i * 10})");
    testing::run_statement(graph, "MATCH (a:P), (b:P) WHERE a.x <> b.x CREATE (a)-[:K]->(b)");
    // An end without the label, met often enough that the label's members are listed.
    testing::run_statement(graph,
                           "CREATE (q:Q {x: 99}) WITH q MATCH (a:P) WHERE a.x <= 20 "
                           "CREATE (a)-[:K]->(q)");
  };
  core::GraphStore graph;
  dense_graph(graph);
  const std::vector<ParityCase> reads = {
      {"MATCH (n:P)-[:K]->(m:P) RETURN n.x, m.x"},
      {"MATCH (n:P)-[:K]->(m:P) RETURN m.y, n.x, m.x, m.y"},
      {"MATCH (n:P)-[:K]->(m:P) WITH n.x AS a, m.x AS b RETURN sum(a * 100 + b) AS s",
       "(3229980;)"},
      {"MATCH (n:P)-[:K]->(m) RETURN n.x, m.y"},
  };
  expect_parity(graph, reads);
  // Late in the walk, end nodes holding no integer under the key, or none at all.
  testing::run_statement(graph,
                         "MATCH (a:P {x: 39}) CREATE (a)-[:K]->(:P {x: 'text'}), "
                         "(a)-[:K]->(:P {y: 1}), (a)-[:K]->(:P {x: 2.5})");
  for (ParityCase c : reads) {
    c.rows = nullptr;  // the sum now meets a text
    expect_parity(graph, {c});
  }

  const char* const writes[] = {
      "MATCH (n:P)-[:K]->(m:P) SET m.x = m.x + 1 RETURN n.x, m.x",
      "MATCH (n:P)-[:K]->(m:P) CALL { WITH m SET m.x = m.x + 1 } RETURN n.x, m.x",
      "MATCH (n:P)-[:K]->(m:P) CALL { WITH n MATCH (n)-[:K]->(q:Q) SET q:P } RETURN n.x, m.x",
      "MATCH (n:P)-[:K]->(m:P) CALL { WITH m REMOVE m:P } RETURN n.x, m.x",
      "MATCH (n:P)-[:K]->(m:P) WITH n.x AS a, m.x AS b MATCH (q:P {x: b}) SET q.x = b + 100 "
      "RETURN a, b",
      "MATCH (n:P)-[:K]->(m:P) WITH n.x AS a, m.y AS b MATCH (q:P {y: b}) DETACH DELETE q "
      "RETURN a, b",
  };
  expect_write_parity(writes, dense_graph);
}

// The fused scan reads the integer properties its filter asks of the scanned node a batch at a
// time; everything else (other kinds, missing values, other objects, unknown keys) is read as the
// plain filter reads it. Over two and a half batches: x is an integer but every 7th node holds
// text, every 11th a float and every 13th nothing; the first batch of s holds no integer.
TEST(FusedOperatorParity, ScanFilterReadsIntegerColumnsAhead) {
  core::GraphStore graph;
  testing::run_statement(graph,
                         "UNWIND range(0, 2599) AS i CREATE (:P {x: CASE WHEN i % 13 = 0 THEN "
                         "null WHEN i % 11 = 0 THEN i + 0.5 WHEN i % 7 = 0 THEN 't' + i ELSE i "
                         "END, y: i % 100, s: CASE WHEN i < 1500 THEN 'a' + i ELSE i END})");
  expect_parity(graph, {
                           {"MATCH (n:P) WHERE n.x % 3 = 0 RETURN n.x"},
                           {"MATCH (n:P) WHERE n.x > 2000 AND n.y < 10 RETURN n.x, n.y"},
                           {"MATCH (n:P) WHERE n.x IS NULL RETURN count(*)", "(200;)"},
                           {"MATCH (n:P) WHERE n.x = toString(n.x) RETURN count(*)"},
                           {"MATCH (n:P) WHERE n.s >= 2500 OR n.s STARTS WITH 'a9' RETURN n.s"},
                           {"MATCH (n:P) WHERE n.x + n.absent IS NULL RETURN count(*)", "(2600;)"},
                           {"MATCH (n:P) WHERE n.y = {y: 42}.y RETURN n.x"},
                           {"MATCH (n:P) WHERE n.x / (n.x - 1200) > 1 RETURN n.x"},
                       });
}

// Items of the fused scan that compute over the scanned node read what the direct items read
// from one lookup of the node: every kind of value, missing keys, items in either order, the
// same key read twice in one item, errors, items that run a subquery, and a LIMIT.
TEST(FusedOperatorParity, ScanItemsShareTheNodesReads) {
  core::GraphStore graph;
  testing::run_statement(graph,
                         "UNWIND range(0, 299) AS i CREATE (:P {x: CASE WHEN i % 13 = 0 THEN "
                         "null WHEN i % 11 = 0 THEN i + 0.5 WHEN i % 7 = 0 THEN 't' + i WHEN i % "
                         "5 = 0 THEN [i] ELSE i END, y: i % 10})");
  testing::run_statement(graph, "MATCH (a:P {y: 3}), (b:P {y: 4}) WHERE a.x = 3 CREATE (a)-[:K]->(b)");
  expect_parity(graph, {
                           {"MATCH (n:P) RETURN n.x, n.x * 2, n.y"},
                           {"MATCH (n:P) RETURN n.x + n.y AS s, n.x, n.y, n.absent"},
                           {"MATCH (n:P) RETURN toString(n.x) AS t, n.x AS x"},
                           {"MATCH (n:P) RETURN n.y, n.y * n.y + n.y AS q, n.x IS NULL AS z"},
                           {"MATCH (n:P) RETURN n.y, n.x / (n.y - n.y) AS e"},
                           {"MATCH (n:P) RETURN n.y, COUNT { (n)-->(m) WHERE m.y = n.y + 1 } AS c"},
                           {"MATCH (n:P) RETURN n.x, n.absent + 1 AS a LIMIT 17"},
                       });
}

// A LIMIT over a chain of steps stops the walk at the limit, in the order the steps produce; a
// step whose target an earlier step bound only closes onto it, row by row.
TEST(FusedOperatorParity, LimitOverAnExpansionChainKeepsTheOrder) {
  core::GraphStore graph;
  core::build_complete_graph(graph, 60);
  for (const char* query : {"MATCH (a)-->(b)-->(c)-->(b) RETURN id(a), id(b), id(c) LIMIT 50",
                            "MATCH (a)-->(b)-->(c)-->(d) RETURN id(a), id(d) LIMIT 7",
                            "MATCH (a)-->(b)-->(c) RETURN id(c) LIMIT 0"}) {
    const std::string plain = testing::run_statement(graph, query, {true, false});
    EXPECT_EQ(testing::run_statement(graph, query, {true, true}), plain) << query;
    EXPECT_EQ(plain.find("error"), std::string::npos) << plain;
  }
  // Shapes of the small fixture: repeated and unknown types, a self-loop, relationships bound
  // before the chain, null starts, writes below it, and limits that are huge, zero or wrong. A
  // LIMIT without ORDER BY keeps the rows its plan reaches first, so each plan is compared with
  // itself lowered to the plain operators, row order included.
  core::GraphStore small;
  core::build_small_graph(small);
  const ParityCase cases[] = {
      {"MATCH (a)-[:A|A]->(b)-[:B|A|B]-(c) RETURN id(a), id(b), id(c) LIMIT 9"},
      {"MATCH (a)-[:A]->(b)-[:NONE|B]->(c) RETURN id(a), id(c) LIMIT 5"},
      {"MATCH (a)-[r]-(b)-[s]-(a) RETURN id(a), id(b), id(r), id(s) LIMIT 12"},
      {"MATCH (x)-[q]->(y) WITH q LIMIT 3 MATCH (a)-[q]->(b)-->(c)<--(d) "
       "RETURN id(a), id(c), id(d) LIMIT 8"},
      {"MATCH (x)-[q]->(y) MATCH (a)-->(b)-->(c) WHERE id(a) = 4 "
       "RETURN id(q), id(b), id(c) LIMIT 30"},
      {"OPTIONAL MATCH (z:Nope) WITH z MATCH (z)-->(b)-->(c) RETURN id(c) LIMIT 3", ""},
      {"MATCH (a) WITH a ORDER BY id(a) DESC MATCH (a)-->(b)<--(c) RETURN id(a), id(b), "
       "id(c) LIMIT 20"},
      {"MATCH (a)-->(b)-->(c) WITH c LIMIT 9223372036854775807 RETURN count(*)", "(31;)"},
      {"MATCH (a)-->(b)-->(c) WITH c LIMIT 0 RETURN count(*)", "(0;)"},
      {"MATCH (a)-->(b)-->(c) RETURN id(c) LIMIT toInteger('-1')",
       "error: semantic error: LIMIT must be a non-negative integer"},
      {"MATCH (a)-->(b)-->(c) RETURN id(c) LIMIT 'x'",
       "error: type error: expected integer, got STRING"},
      {"WITH 5 AS v MATCH (a {v: v})-->(b)-->(c) RETURN id(c) LIMIT 4"},
  };
  for (const ParityCase& c : cases) {
    for (const bool optimize : {false, true}) {
      const std::string plain = testing::run_statement(small, c.query, {optimize, false});
      if (c.rows != nullptr) {
        EXPECT_EQ(plain, c.rows) << c.query;
      }
      EXPECT_EQ(testing::run_statement(small, c.query, {optimize, true}), plain)
          << c.query << (optimize ? " optimized" : " as planned");
    }
  }
  // A write below the chain happens for every row, as the eager limit makes it happen.
  for (const bool shortcuts : {false, true}) {
    core::GraphStore g;
    core::build_small_graph(g);
    EXPECT_EQ(testing::run_statement(
                  g, "MATCH (a) CREATE (:M) WITH a MATCH (a)-->(b)-->(c) RETURN id(a) LIMIT 1",
                  {true, shortcuts}),
              "(0;)");
    EXPECT_EQ(testing::run_statement(g, "MATCH (m:M) RETURN count(*)"), "(12;)") << shortcuts;
  }
  // Every row of the closing pattern closes: b is both the second and the last node.
  EXPECT_EQ(testing::run_statement(graph,
                                   "MATCH (a)-->(b)-->(c)-->(b) WITH a, b, c LIMIT 50 "
                                   "MATCH (c)-[r]->(b) RETURN count(r)"),
            "(50;)");
}

}  // namespace
}  // namespace lumivale::cypher
