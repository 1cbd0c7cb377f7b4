// Renaming types, labels and property keys across the graph, boolean normalisation and
// categories, through whole statements on one small graph (two labelled nodes, parallel
// relationships, a loop, properties on both kinds): the graph after each call, which
// relationships are new, the batch rows, the counters, and the refusal of a read transaction.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

// Nodes a 0, b 1; relationships 0 and 1 a -> b (T), 2 a loop on b (L).
const char* const kGraph =
    "CREATE (a:A {n: 'a', p: 1})-[:T {w: 1, p: 'x'}]->(b:B {n: 'b'}), (a)-[:T {w: 2}]->(b), "
    "(b)-[:L {w: 3}]->(b)";
const char* const kNodes = "MATCH (x) RETURN id(x), labels(x), properties(x) ORDER BY id(x)";
const char* const kEdges =
    "MATCH (x)-[r]->(y) RETURN id(r), type(r), id(x), id(y), properties(r) ORDER BY id(r)";
const char* const kBatch = " YIELD batches, total, timeTaken, committedOperations, "
                           "failedOperations RETURN batches, total, timeTaken, "
                           "committedOperations, failedOperations";

std::string with_batch(const char* call) { return std::string(call) + kBatch; }

TEST(ApocRefactorRename, TypesAndLabels) {
  const std::string type_to_u = with_batch("CALL apoc.refactor.rename.type('T', 'U')");
  const std::string type_to_t = with_batch("CALL apoc.refactor.rename.type('T', 'T')");
  const std::string type_none = with_batch("CALL apoc.refactor.rename.type('Z', 'U')");
  const std::string label_to_b = with_batch("CALL apoc.refactor.rename.label('A', 'B')");
  const std::string label_to_a = with_batch("CALL apoc.refactor.rename.label('A', 'A')");
  run_cases({
      // Every relationship of the type is replaced, keeping endpoints and properties.
      {{kGraph}, type_to_u.c_str(), "[1, 2, 0, 2, 0]",
       "relationships_created=2 relationships_deleted=2", kEdges,
       "[2, \"L\", 1, 1, {w: 3}] [3, \"U\", 0, 1, {p: \"x\", w: 1}] [4, \"U\", 0, 1, {w: 2}]"},
      // Renaming to the same type still replaces; the ids are taken once.
      {{kGraph}, type_to_t.c_str(), "[1, 2, 0, 2, 0]",
       "relationships_created=2 relationships_deleted=2", kEdges,
       "[2, \"L\", 1, 1, {w: 3}] [3, \"T\", 0, 1, {p: \"x\", w: 1}] [4, \"T\", 0, 1, {w: 2}]"},
      {{kGraph}, type_none.c_str(), "[1, 0, 0, 0, 0]", ""},
      {{kGraph}, label_to_b.c_str(), "[1, 1, 0, 1, 0]", "labels_added=1 labels_removed=1",
       kNodes, R"([0, ["B"], {n: "a", p: 1}] [1, ["B"], {n: "b"}])"},
      {{kGraph}, label_to_a.c_str(), "[1, 1, 0, 1, 0]", "labels_added=1 labels_removed=1",
       kNodes, R"([0, ["A"], {n: "a", p: 1}] [1, ["B"], {n: "b"}])"},
      // A node that has both labels loses the old one and gains nothing.
      {{"CREATE (:O:N), (:O)"},
       "CALL apoc.refactor.rename.label('O', 'N') YIELD total RETURN total", "[2]",
       "labels_added=1 labels_removed=2", "MATCH (n) RETURN labels(n)", R"([["N"]] [["N"]])"},
      // Names that are not Strings: no row, no change.
      {{kGraph}, "CALL apoc.refactor.rename.type(1, 'U') YIELD total RETURN total", "", ""},
      {{kGraph}, "CALL apoc.refactor.rename.label('A', null) YIELD total RETURN total", "", ""},
      {{kGraph}, "CALL apoc.refactor.rename.type('T')",
       "error: semantic error: apoc.refactor.rename.type is missing argument 2"},
  });
}

TEST(ApocRefactorRename, PropertyKeys) {
  run_cases({
      // Only entities that had the old key count; a value under the new key is replaced.
      {{kGraph}, "CALL apoc.refactor.rename.nodeProperty('p', 'q') YIELD total RETURN total",
       "[1]", "properties_set=1", kNodes,
       R"([0, ["A"], {n: "a", q: 1}] [1, ["B"], {n: "b"}])"},
      {{kGraph}, "CALL apoc.refactor.rename.nodeProperty('n', 'p') YIELD total RETURN total",
       "[2]", "properties_set=2", kNodes, R"([0, ["A"], {p: "a"}] [1, ["B"], {p: "b"}])"},
      {{kGraph}, "CALL apoc.refactor.rename.nodeProperty('p', 'p') YIELD total RETURN total",
       "[1]", "properties_set=1", kNodes,
       R"([0, ["A"], {n: "a", p: 1}] [1, ["B"], {n: "b"}])"},
      // The entity list: an empty one means every node, a non-empty one only its nodes.
      {{kGraph},
       "CALL apoc.refactor.rename.nodeProperty('n', 'm', []) YIELD total RETURN total", "[2]",
       "properties_set=2"},
      {{kGraph},
       "CALL apoc.refactor.rename.nodeProperty('n', 'm', [1]) YIELD total RETURN total", "[0]",
       ""},
      {{kGraph},
       "MATCH (b:B) CALL apoc.refactor.rename.nodeProperty('n', 'm', [b]) YIELD total "
       "RETURN total",
       "[1]", "properties_set=1", kNodes,
       R"([0, ["A"], {n: "a", p: 1}] [1, ["B"], {m: "b"}])"},
      // Relationships of every type, in place: the ids stay.
      {{kGraph},
       "CALL apoc.refactor.rename.typeProperty('w', 'v', 'all') YIELD batches, total, "
       "committedOperations RETURN batches, total, committedOperations",
       "[1, 3, 3]", "properties_set=3", kEdges,
       "[0, \"T\", 0, 1, {p: \"x\", v: 1}] [1, \"T\", 0, 1, {v: 2}] [2, \"L\", 1, 1, {v: 3}]"},
      {{kGraph},
       "MATCH ()-[r:L]->() CALL apoc.refactor.rename.typeProperty('w', 'v', [r]) YIELD total "
       "RETURN total",
       "[1]", "properties_set=1"},
      {{kGraph}, "CALL apoc.refactor.rename.typeProperty(null, 'v') YIELD total RETURN total",
       "", ""},
      {{kGraph}, "CALL apoc.refactor.rename.nodeProperty('n')",
       "error: semantic error: apoc.refactor.rename.nodeProperty is missing argument 2"},
  });
}

TEST(ApocRefactorRename, NormalizeAsBoolean) {
  const char* values =
      "CREATE (:V {p: 'Y'}), (:V {p: 1.0}), (:V {p: 'y'}), (:V {p: 0}), (:V {p: true}), (:V)";
  run_cases({
      // Numbers compare numerically, Strings exactly; a value in neither list is removed; every
      // node that had the property counts.
      {{values},
       "MATCH (v:V) CALL apoc.refactor.normalizeAsBoolean(v, 'p', ['Y', 1], ['N', 0]) "
       "RETURN count(*)",
       "[6]", "properties_set=5", "MATCH (v:V) RETURN v.p ORDER BY id(v)",
       "[true] [true] [null] [false] [null] [null]"},
      // The input rows come back unchanged whatever happened.
      {{kGraph},
       "MATCH ()-[r:T]->() CALL apoc.refactor.normalizeAsBoolean(r, 'w', [1], []) "
       "RETURN r.w ORDER BY r.w",
       "[1] [2]", ""},
      {{kGraph},
       "MATCH (a:A) CALL apoc.refactor.normalizeAsBoolean(a, 1, 1 / 0, 1 / 0) RETURN a.p", "[1]",
       ""},
      {{kGraph}, "MATCH (a:A) CALL apoc.refactor.normalizeAsBoolean(a, 'p', [1]) RETURN 1",
       "error: semantic error: apoc.refactor.normalizeAsBoolean is missing argument 4"},
  });
}

TEST(ApocRefactorRename, Categorize) {
  const char* values = "CREATE (:P {c: 1}), (:P {c: '1'}), (:P {c: 2}), (:P)";
  const char* links =
      "MATCH (p:P)-[:IN]-(c:Cat) RETURN id(p), id(c), c.name, keys(p), "
      "startNode(head([(p)-[r:IN]-(c) | r])) = p ORDER BY id(p)";
  run_cases({
      // Values with one text share a category holding the first value seen; the source key goes.
      {{values},
       "CALL apoc.refactor.categorize('c', 'IN', true, 'Cat', 'name') RETURN 1", "[1]",
       "nodes_created=2 relationships_created=3 properties_set=3", links,
       "[0, 4, 1, [], true] [1, 4, 1, [], true] [2, 5, 2, [], true]"},
      {{values},
       "CALL apoc.refactor.categorize('c', 'IN', 'yes', 'Cat', 'name') RETURN 1", "[1]",
       "nodes_created=2 relationships_created=3 properties_set=3", links,
       "[0, 4, 1, [], false] [1, 4, 1, [], false] [2, 5, 2, [], false]"},
      // A second row finds nothing left to move.
      {{values},
       "UNWIND [1, 2] AS i CALL apoc.refactor.categorize('c', 'IN', true, 'Cat', 'name') "
       "RETURN i",
       "[1] [2]", "nodes_created=2 relationships_created=3 properties_set=3"},
      // A name that is not a String leaves the row alone; later arguments are not evaluated.
      {{values}, "CALL apoc.refactor.categorize('c', 1, 1 / 0, 1 / 0, 1 / 0) RETURN 1", "[1]",
       ""},
      {{values}, "CALL apoc.refactor.categorize('c', 'IN', true, 'Cat')",
       "error: semantic error: apoc.refactor.categorize is missing argument 5"},
  });
}

TEST(ApocRefactorRename, ReadOnlyView) {
  expect_read_only_refusal({kGraph}, "CALL apoc.refactor.rename.type('T', 'U') YIELD total "
                                     "RETURN total",
                           kEdges);
  expect_read_only_refusal({kGraph}, "CALL apoc.refactor.rename.label('A', 'Z') YIELD total "
                                     "RETURN total",
                           kNodes);
  expect_read_only_refusal({kGraph}, "CALL apoc.refactor.rename.nodeProperty('n', 'm') "
                                     "YIELD total RETURN total",
                           kNodes);
  expect_read_only_refusal(
      {kGraph}, "MATCH (a:A) CALL apoc.refactor.normalizeAsBoolean(a, 'p', [1], []) RETURN 1",
      kNodes);
  expect_read_only_refusal(
      {kGraph}, "CALL apoc.refactor.categorize('n', 'IN', true, 'Cat', 'name') RETURN 1",
      kNodes);
  expect_rollback_leaves_nothing({kGraph},
                                 "CALL apoc.refactor.rename.type('T', 'U') YIELD total "
                                 "RETURN total",
                                 kEdges);
}

}  // namespace
