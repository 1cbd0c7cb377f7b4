// The apoc.static.* procedures over the process-wide store (previous values, removal by null,
// byte-ordered prefix listing, keys of the wrong kind, values of every kind copied, and readers
// beside a writer on several threads), and the example film graph with the warm-up report: the
// data set's exact shape, a second load, no write without input rows, refusal on a read
// transaction, one progress row per input row.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/functions/static_value_store.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::testing::apoc_updates;

namespace {

std::string records(core::GraphAccess& graph, const std::string& query) {
  return run(graph, query).records;
}

TEST(ApocStaticProcedures, SetGetListAndRemove) {
  core::GraphStore g;
  const auto q = [&](const std::string& query) { return records(g, query); };
  EXPECT_EQ(q("CALL apoc.static.set('t1.a', 1) YIELD value RETURN value"), "[null]");
  EXPECT_EQ(q("CALL apoc.static.set('t1.a', 2) YIELD value RETURN value"), "[1]");
  EXPECT_EQ(q("CALL apoc.static.get('t1.a') YIELD value RETURN value"), "[2]");
  q("CALL apoc.static.set('t1.b', 'x')");
  q("CALL apoc.static.set('t1.ab', [1, {k: 'v'}])");
  // A key that is a prefix of another sorts first; bytes, not letters, decide ("B" < "a").
  q("CALL apoc.static.set('t1.B', true)");
  const char* all = "CALL apoc.static.list('t1.') YIELD key, value RETURN key, value";
  EXPECT_EQ(q(all),
            R"(["t1.B", true] ["t1.a", 2] ["t1.ab", [1, {k: "v"}]] ["t1.b", "x"])");
  EXPECT_EQ(q("CALL apoc.static.list('t1.a') YIELD key RETURN key"), R"(["t1.a"] ["t1.ab"])");
  EXPECT_EQ(q("CALL apoc.static.list('t1.zz') YIELD key RETURN key"), "");
  // Setting null removes the key and hands back what it held; a second removal finds nothing.
  EXPECT_EQ(q("CALL apoc.static.set('t1.a', null) YIELD value RETURN value"), "[2]");
  EXPECT_EQ(q("CALL apoc.static.set('t1.a', null) YIELD value RETURN value"), "[null]");
  EXPECT_EQ(q("CALL apoc.static.get('t1.a') YIELD value RETURN value"), "[null]");
  EXPECT_EQ(q("CALL apoc.static.list('t1.a') YIELD key RETURN key"), R"(["t1.ab"])");
  // Without a String prefix (none, null, a number, an argument that fails) everything is listed.
  for (const char* arg : {"", "null", "7", "1 / 0"}) {
    const std::string listed = q(std::string("CALL apoc.static.list(") + arg +
                                 ") YIELD key WHERE key STARTS WITH 't1.' RETURN key");
    EXPECT_EQ(listed, R"(["t1.B"] ["t1.ab"] ["t1.b"])") << arg;
  }
}

TEST(ApocStaticProcedures, ArgumentsKindsAndErrors) {
  core::GraphStore g;
  run_cases({
      // A key of the wrong kind gives no row, and set then never evaluates argument 2.
      {{}, "CALL apoc.static.get(5) YIELD value RETURN value", ""},
      {{}, "CALL apoc.static.set(5) YIELD value RETURN value", ""},
      {{}, "CALL apoc.static.set(null, 1 / 0) YIELD value RETURN value", ""},
      {{}, "CALL apoc.static.get() YIELD value RETURN value",
       "error: semantic error: apoc.static.get is missing argument 1"},
      {{}, "CALL apoc.static.set('t2.k') YIELD value RETURN value",
       "error: semantic error: apoc.static.set is missing argument 2"},
      {{}, "CALL apoc.static.set() YIELD value RETURN value",
       "error: semantic error: apoc.static.set is missing argument 1"},
      {{}, "CALL apoc.static.set('t2.k', 1 / 0) YIELD value RETURN value",
       "error: type error: division by zero"},
      // A failed set stored nothing.
      {{}, "CALL apoc.static.get('t2.k') YIELD value RETURN value", "[null]"},
      // One row per input row, each with the value before it.
      {{}, "UNWIND [1, 2, 3] AS i CALL apoc.static.set('t2.n', i) YIELD value RETURN i, value",
       "[1, null] [2, 1] [3, 2]"},
  });
}

TEST(ApocStaticProcedures, ValuesComeBackAsCopies) {
  core::GraphStore g;
  records(g, "CREATE (:P {name: 'n', xs: [1, 2]})-[:R {w: 1.5}]->(:Q)");
  records(g,
          "MATCH p = (a:P)-[r]->(b) CALL apoc.static.set('t3.v', "
          "{node: a, rel: r, path: p, list: [date('2020-01-02'), point({x: 1, y: 2})]}) "
          "YIELD value RETURN value");
  EXPECT_EQ(records(g,
                    "MATCH p = (a:P)-[r]->(b) CALL apoc.static.get('t3.v') YIELD value "
                    "RETURN value.node = a, value.rel = r, value.path = p, labels(value.node), "
                    "value.node.xs, type(value.rel), value.rel.w, value.list"),
            R"([true, true, true, ["P"], [1, 2], "R", 1.5, [2020-01-02, )"
            R"({crs: "cartesian", srid: 7203, x: 1.0, y: 2.0}]])");
  // The store's copy is not the statement's: a later set of the same key leaves it whole.
  EXPECT_EQ(records(g, "CALL apoc.static.set('t3.v', 0) YIELD value RETURN size(value.list)"),
            "[2]");
}

// Readers (get and list) beside one writer: every value read is one that was written whole, and
// the writer's count of changes is what the last read sees.
TEST(ApocStaticProcedures, ReadersBesideAWriter) {
  constexpr int kWrites = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      core::GraphStore g;
      while (!done.load()) {
        const std::string got =
            t % 2 == 0 ? records(g, "CALL apoc.static.get('t4.n') YIELD value RETURN value")
                       : records(g, "CALL apoc.static.list('t4.') YIELD key, value RETURN value");
        // Written values are [i, i]; a torn or mixed value would show two different numbers.
        if (got != "[null]" && got != "") {
          const std::size_t comma = got.find(", ");
          const std::string first = got.substr(got.find_last_of('[', comma) + 1,
                                               comma - got.find_last_of('[', comma) - 1);
          if (got.find("[" + first + ", " + first + "]") == std::string::npos) ++bad;
        }
      }
    });
  }
  core::GraphStore g;
  for (int i = 0; i < kWrites; ++i) {
    records(g, "CALL apoc.static.set('t4.n', [" + std::to_string(i) + ", " + std::to_string(i) +
                   "])");
  }
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(records(g, "CALL apoc.static.get('t4.n') YIELD value RETURN value"),
            "[[" + std::to_string(kWrites - 1) + ", " + std::to_string(kWrites - 1) + "]]");
  EXPECT_EQ(functions::static_store_set("t4.n", CypherValue::null())->as_list().size(), 2u);
}

const char* const kShape =
    "MATCH (n) WITH labels(n) AS l, count(*) AS c, sum(size(keys(n))) AS props "
    "RETURN l, c, props ORDER BY l[0]";

TEST(ApocExampleData, LoadsTheFilmGraph) {
  run_cases({
      {{},
       "CALL apoc.example.movies() YIELD file, source, format, nodes, relationships, properties, "
       "rows, batchSize, batches, done, data RETURN *",
       R"x(["movies.cypher", "built-in example movie database (invented)", "cypher", 169, 250, )x"
       "558, 0, -1, 0, true, null]",
       "nodes_created=169 relationships_created=250 properties_set=558 labels_added=169", kShape,
       R"([["Movie"], 38, 113] [["Person"], 131, 257])"},
      {{},
       "CALL apoc.example.movies() YIELD nodes RETURN nodes",
       "[169]", nullptr,
       "MATCH ()-[r]->() WITH type(r) AS t, count(*) AS c, sum(size(keys(r))) AS props "
       "RETURN t, c, props ORDER BY t",
       R"(["ACTED_IN", 172, 172] ["DIRECTED", 44, 0] ["FOLLOWS", 3, 0] ["PRODUCED", 14, 0] )"
       R"(["REVIEWED", 8, 16] ["WROTE", 9, 0])"},
      {{},
       "CALL apoc.example.movies() YIELD nodes RETURN nodes",
       "[169]", nullptr,
       "MATCH (m:Movie) RETURN count(m.tagline), count(DISTINCT m.title), "
       "min(m.released) > 1900, all(x IN collect(m.released) WHERE x IS :: INTEGER)",
       "[37, 38, true, true]"},
      {{},
       "CALL apoc.example.movies() YIELD nodes RETURN nodes",
       "[169]", nullptr,
       "MATCH (p:Person) RETURN count(p.born), count(DISTINCT p.name), "
       "COUNT { MATCH (:Person)-[r:ACTED_IN]->() WHERE size(r.roles) > 0 }, "
       "COUNT { MATCH (:Person)-[r:REVIEWED]->(:Movie) WHERE r.rating IS :: INTEGER AND "
       "r.summary IS :: STRING }",
       "[126, 131, 172, 8]"},
      // The script has no MERGE: a second call creates everything again and reports the same.
      {{"CALL apoc.example.movies()"},
       "CALL apoc.example.movies() YIELD nodes, relationships, properties RETURN *",
       "[169, 250, 558]", nullptr, "MATCH (n) RETURN count(n)", "[338]"},
      // No input row: nothing runs, nothing is written.
      {{}, "MATCH (n:Missing) CALL apoc.example.movies() YIELD nodes RETURN nodes", "", "",
       "MATCH (n) RETURN count(n)", "[0]"},
      // Several input rows: the data set once, the same counts bound to each row.
      {{}, "UNWIND [1, 2, 3] AS i CALL apoc.example.movies() YIELD nodes RETURN i, nodes",
       "[1, 169] [2, 169] [3, 169]", nullptr, "MATCH (n) RETURN count(n)", "[169]"},
      // A statement that created things before the call: only the call's own share is reported.
      {{}, "CREATE (:X {a: 1}) WITH 1 AS one CALL apoc.example.movies() YIELD nodes, properties "
           "RETURN nodes, properties",
       "[169, 558]", "nodes_created=170 relationships_created=250 properties_set=559 labels_added=170"},
  });
  expect_read_only_refusal({}, "CALL apoc.example.movies()", "MATCH (n) RETURN count(n)");
}

TEST(ApocExampleData, WarmupReportsTheGraphSize) {
  run_cases({
      {{}, "CALL apoc.warmup.run() YIELD pageSize, totalTime, nodesTotal, relsTotal, "
           "transactionWasTerminated RETURN *",
       "[0, 0, 0, 0, false]"},
      {{"CALL apoc.example.movies()"},
       "CALL apoc.warmup.run(true, true) YIELD nodesTotal, relsTotal RETURN nodesTotal, relsTotal",
       "[169, 250]"},
      // Writes earlier in the statement are seen, once per input row.
      {{}, "CREATE (:N)-[:R]->(:N) WITH * UNWIND [1, 2] AS i CALL apoc.warmup.run() "
           "YIELD nodesTotal, relsTotal RETURN i, nodesTotal, relsTotal",
       "[1, 2, 1] [2, 2, 1]"},
  });
}

}  // namespace
