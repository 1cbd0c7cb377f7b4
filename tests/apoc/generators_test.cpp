// The five graph generators by what they create: node and relationship counts, labels and types,
// the ring of the small-world model without rewiring, no self-loops or repeated pairs where a
// model forbids them, and the same graph twice from one fixed seed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/storage/memory_limit.h"
#include "apoc/procedures/procedures.h"
#include "cypher/eval/query_limits.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;
namespace apoc = lumivale::apoc;

namespace {

// Every relationship as [start position, end position], node positions counted from the first
// node created, in creation order of the relationships.
const char* const kPairs =
    "MATCH (n) WITH min(id(n)) AS first MATCH (a)-[r]->(b) WITH first, r, a, b ORDER BY id(r) "
    "RETURN collect([id(a) - first, id(b) - first])";

// Relationships whose ends are one node, and unordered pairs seen more than once.
const char* const kLoopsAndRepeats =
    "MATCH (a)-[r]->(b) WITH collect(CASE WHEN id(a) < id(b) THEN [id(a), id(b)] "
    "ELSE [id(b), id(a)] END) AS pairs, sum(CASE WHEN a = b THEN 1 ELSE 0 END) AS loops "
    "UNWIND pairs AS p WITH loops, p, count(*) AS c "
    "RETURN loops, sum(CASE WHEN c > 1 THEN 1 ELSE 0 END), sum(c)";

TEST(ApocGenerators, CountsLabelsAndArguments) {
  const char* labels = "MATCH (n) RETURN labels(n), count(*)";
  run_cases({
      {{}, "CALL apoc.generate.complete(4)", "", "nodes_created=4 relationships_created=6",
       kPairs, "[[[0, 1], [0, 2], [0, 3], [1, 2], [1, 3], [2, 3]]]"},
      {{}, "CALL apoc.generate.complete(0)", "", ""},
      {{}, "CALL apoc.generate.complete(-3)", "", ""},
      {{}, "CALL apoc.generate.complete(null)", "", ""},
      {{}, "CALL apoc.generate.complete(3.9)", "", "nodes_created=3 relationships_created=3"},
      {{}, "CALL apoc.generate.complete('3')", "", ""},
      {{}, "CALL apoc.generate.complete(2, null, 42)", "", "nodes_created=2 relationships_created=1",
       "MATCH (a:Person)-[r:FRIEND_OF]->(b:Person) RETURN count(r)", "[1]"},
      {{}, "CALL apoc.generate.complete(2, '', 'T')", "", "nodes_created=2 relationships_created=1",
       "MATCH (a)-[r:T]->(b) RETURN labels(a)", R"([[""]])"},
      {{}, "CALL apoc.generate.ba(1, 5)", "", "nodes_created=2 relationships_created=1"},
      {{}, "CALL apoc.generate.ba(5, 2, 'B', 'L')", "", "nodes_created=5 relationships_created=7",
       labels, R"([["B"], 5])"},
      {{}, "CALL apoc.generate.ws(2, 2, 0.0)", "", "nodes_created=3 relationships_created=3"},
      {{}, "CALL apoc.generate.ws(10, 5, 0)", "", "nodes_created=10 relationships_created=20",
       "MATCH (n) WITH min(id(n)) AS first MATCH (a)-[r]->(b) "
       "RETURN sum(CASE WHEN (id(b) - id(a) + 10) % 10 IN [1, 2] THEN 1 ELSE 0 END)",
       "[20]"},
      {{}, "CALL apoc.generate.er(4, 100)", "", "nodes_created=4 relationships_created=6",
       kLoopsAndRepeats, "[0, 0, 6]"},
      {{}, "CALL apoc.generate.er(4, -1)", "", "nodes_created=4"},
      {{}, "CALL apoc.generate.simple([3, 3, 2, 2, 2], 'V', 'E')", "",
       "nodes_created=5 relationships_created=6",
       "MATCH (n:V) WITH n ORDER BY id(n) RETURN collect(COUNT { (n)-[:E]-() })",
       "[[3, 3, 2, 2, 2]]"},
      {{}, "CALL apoc.generate.simple([2, 'x', 1, 1])", "",
       "nodes_created=3 relationships_created=2"},
      {{}, "CALL apoc.generate.simple('no list')", "", ""},
      {{}, "CALL apoc.generate.simple([3, 1])",
       "error: semantic error: apoc.generate.simple: degree sequence is not graphical"},
      // The failing run's writes stay in the caller's transaction: one relationship before the
      // third node finds no partner left.
      {{}, "CALL apoc.generate.simple([1, 1, 1])",
       "error: semantic error: apoc.generate.simple: degree sequence is not graphical", nullptr,
       "MATCH ()-[r]->() RETURN count(r)", "[1]"},
      {{}, "CALL apoc.generate.ba(5)", "error: semantic error: apoc.generate.ba is missing argument 2"},
      {{}, "CALL apoc.generate.ws(5, 2)",
       "error: semantic error: apoc.generate.ws is missing argument 3"},
      {{}, "CALL apoc.generate.complete()",
       "error: semantic error: apoc.generate.complete is missing argument 1"},
      {{}, "CALL apoc.generate.complete(1 / 0)", "error: type error: division by zero"},
      // Input rows pass through; each builds a graph of its own.
      {{}, "UNWIND [2, 3] AS n CALL apoc.generate.complete(n) RETURN n", "[2] [3]",
       "nodes_created=5 relationships_created=4"},
      {{}, "MATCH (n:Missing) CALL apoc.generate.complete(3) RETURN n", "", ""},
  });
}

TEST(ApocGenerators, ModelStructure) {
  run_cases({
      // Preferential attachment: 1 + 2 + 3 per later node, never a loop or a repeated pair.
      {{}, "CALL apoc.generate.ba(100, 3)", "", "nodes_created=100 relationships_created=294",
       kLoopsAndRepeats, "[0, 0, 294]"},
      {{}, "CALL apoc.generate.er(100, 300)", "", "nodes_created=100 relationships_created=300",
       kLoopsAndRepeats, "[0, 0, 300]"},
      {{}, "CALL apoc.generate.complete(30)", "", "nodes_created=30 relationships_created=435",
       kLoopsAndRepeats, "[0, 0, 435]"},
      // Rewiring every relationship keeps their number and their starts, never a loop.
      {{}, "CALL apoc.generate.ws(50, 4, 1.0)", "", "nodes_created=50 relationships_created=100",
       "MATCH (a)-[r]->(b) WITH a, count(r) AS out, sum(CASE WHEN a = b THEN 1 ELSE 0 END) AS "
       "loops RETURN min(out), max(out), sum(loops)",
       "[2, 2, 0]"},
  });
}

TEST(ApocGenerators, FixedSeedRepeatsAGraph) {
  auto pairs_of = [](const char* query) {
    lumivale::core::GraphStore graph;
    EXPECT_EQ(run(graph, query).records, "") << query;
    return run(graph, kPairs).records;
  };
  apoc::fix_generator_seed_for_tests(12345);
  const std::string first = pairs_of("CALL apoc.generate.ws(100, 4, 0.5)");
  const std::string second = pairs_of("CALL apoc.generate.ws(100, 4, 0.5)");
  const std::string other_first = pairs_of("CALL apoc.generate.er(100, 300)");
  const std::string other_second = pairs_of("CALL apoc.generate.er(100, 300)");
  apoc::fix_generator_seed_for_tests(std::nullopt);
  EXPECT_EQ(first, second);
  EXPECT_EQ(other_first, other_second);
  // Half the relationships rewired: not the plain ring.
  lumivale::core::GraphStore ring;
  run(ring, "CALL apoc.generate.ws(100, 4, 0)");
  EXPECT_NE(first, run(ring, kPairs).records);
  EXPECT_NE(pairs_of("CALL apoc.generate.er(100, 300)"),
            pairs_of("CALL apoc.generate.er(100, 300)"));
}

// A node count whose id list alone passes the memory limit is refused before any node exists.
TEST(ApocGenerators, CountPastTheMemoryLimit) {
  lumivale::core::set_memory_limit(std::uint64_t{1} << 30);
  lumivale::core::GraphStore graph;
  const Outcome got = run(graph, "CALL apoc.generate.complete(1000000000)");
  lumivale::core::set_memory_limit(0);
  EXPECT_EQ(got.records,
            std::string("error: runtime error: ") + lumivale::cypher::eval::kMemoryLimitMessage);
  EXPECT_EQ(graph.node_count(), 0u);
}

TEST(ApocGenerators, ReadOnlyViewRefusesAndKeepsTheGraph) {
  expect_read_only_refusal({"CREATE (:Old)"}, "CALL apoc.generate.complete(3)",
                           "MATCH (n) RETURN count(n)");
  expect_rollback_leaves_nothing({"CREATE (:Old)"}, "CALL apoc.generate.ba(20, 2)",
                                 "MATCH (n) RETURN count(n)");
}

}  // namespace
