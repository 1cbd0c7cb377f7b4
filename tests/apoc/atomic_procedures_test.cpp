// The atomic update procedures through whole statements: each operation on absent, scalar and
// list old values, exact integer arithmetic, rows accumulating, the update expression run as a
// read, the errors, and the refusal of a read transaction.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

// The old value `old` (none: absent) of property p, the call, and the old and new values.
struct AtomicCase {
  const char* old;
  const char* call;
  const char* expected;
};

TEST(ApocAtomic, Operations) {
  const AtomicCase cases[] = {
      {nullptr, "add(c, 'p', 5)", "[null, 5]"},
      {nullptr, "add(c, 'p', 5.0)", "[null, 5.0]"},
      {"9007199254740993", "add(c, 'p', 0)", "[9007199254740993, 9007199254740993]"},
      {"9223372036854775807", "add(c, 'p', 1)", "error: type error: long overflow"},
      {"-9223372036854775807", "subtract(c, 'p', 2)", "error: type error: long overflow"},
      {"'abc'", "add(c, 'p', 2)", R"(["abc", 2.0])"},
      {"1.5", "add(c, 'p', 1)", "[1.5, 2.5]"},
      {"10", "subtract(c, 'p', 3)", "[10, 7]"},
      {"1.5", "subtract(c, 'p', 1)", "[1.5, 0.5]"},
      {"2", "add(c, 'p', null)", "[2, 2.0]"},
      {nullptr, "concat(c, 'p', 'x')", R"([null, "x"])"},
      {"'a'", "concat(c, 'p', null)", R"(["a", "anull"])"},
      {"1", "concat(c, 'p', 'x')", R"([1, "1x"])"},
      {"[1, 2]", "insert(c, 'p', 10, 'e')", R"([[1, 2], [1, 2, "e"]])"},
      {"[1, 2]", "insert(c, 'p', -3, 'e')", R"([[1, 2], ["e", 1, 2]])"},
      {"[1, 2]", "insert(c, 'p', 1, 'e')", R"([[1, 2], [1, "e", 2]])"},
      {"7", "insert(c, 'p', 0, 'e')", R"([7, ["e", 7]])"},
      {nullptr, "insert(c, 'p', 0)", "[null, [null]]"},
      {"[1, 2]", "remove(c, 'p', 0)", "[[1, 2], [2]]"},
      {"[1, 2]", "remove(c, 'p', 5)", "[[1, 2], [1, 2]]"},
      {"7", "remove(c, 'p', 0)", "[7, []]"},
      // "n.p" everywhere, "n.ps" included, becomes the old value.
      {"3", "update(c, 'p', 'n.p * 10 + size([n.p])')", "[3, 31]"},
      {"3", "update(c, 'p', '$n + 1')", "[3, 4]"},
      {"3", "update(c, 'p', '[n.p, {a: 1}]')", "[3, [3, {a: 1}]]"},
      {"3", "update(c, 'p', 5)", "error: syntax error at position 8: unexpected token in expression: As"},
      {"3", "update(c, 'p', 'n.p / 0')", "error: type error: division by zero"},
      {"3", "update(c, 'p', 'COLLECT { MATCH (x:C) RETURN x }[0]')",
       "error: type error: atomic result is not storable"},
  };
  for (const AtomicCase& c : cases) {
    std::vector<const char*> setup;
    const std::string create = c.old == nullptr ? std::string("CREATE (:C)")
                                                : "CREATE (:C {p: " + std::string(c.old) + "})";
    setup.push_back(create.c_str());
    const std::string query = "MATCH (c:C) CALL apoc.atomic." + std::string(c.call) +
                              " YIELD oldValue, newValue RETURN oldValue, newValue";
    const bool fails = std::string_view(c.expected).starts_with("error");
    // A failure leaves the old value in place.
    const std::string kept = "[" + std::string(c.old == nullptr ? "null" : c.old) + "]";
    run_case({setup, query.c_str(), c.expected, fails ? nullptr : "properties_set=1",
              fails ? "MATCH (c:C) RETURN c.p" : nullptr, kept.c_str()});
  }
}

TEST(ApocAtomic, RowsAccumulateAndResultsAreStored) {
  run_cases({
      {{"CREATE (:C)"},
       "UNWIND [1, 2] AS i MATCH (c:C) CALL apoc.atomic.add(c, 'n', 1) YIELD oldValue, newValue "
       "RETURN oldValue, newValue",
       "[null, 1] [1, 2]", "properties_set=2", "MATCH (c:C) RETURN c.n", "[2]"},
      {{"CREATE (:C {n: 2})"},
       "MATCH (c:C) CALL apoc.atomic.update(c, 'n', 'n.n * 10') YIELD container, property, "
       "newValue RETURN container = c, property, newValue",
       R"([true, "n", 20])", "properties_set=1", "MATCH (c:C) RETURN c.n", "[20]"},
      // Relationships too, full values or references.
      {{"CREATE ()-[:R {w: 1}]->()"},
       "MATCH ()-[r:R]->() CALL apoc.atomic.subtract(r, 'w', 1) YIELD newValue RETURN newValue",
       "[0]", "properties_set=1", "MATCH ()-[r:R]->() RETURN r.w", "[0]"},
      // A property name that is not a String skips the row.
      {{"CREATE (:C)"},
       "MATCH (c:C) CALL apoc.atomic.add(c, 1, 1) YIELD newValue RETURN newValue", "", ""},
      // A node deleted earlier in the statement reads as absent and is not written.
      {{"CREATE (:C {n: 1})"},
       "MATCH (c:C) DETACH DELETE c WITH c CALL apoc.atomic.add(c, 'n', 1) YIELD oldValue, "
       "newValue RETURN oldValue, newValue",
       "[null, 1]", "nodes_deleted=1"},
      {{}, "CALL apoc.atomic.add(null, 'n', 1)",
       "error: type error: apoc.atomic.* needs a NODE or RELATIONSHIP container"},
      {{}, "CALL apoc.atomic.add(1)", "error: semantic error: apoc.atomic.add is missing argument 2"},
      {{}, "UNWIND [] AS x CALL apoc.atomic.add() YIELD newValue RETURN newValue", ""},
      // The spliced expression runs as a read: nothing of it is written.
      {{"CREATE (:C)"},
       "MATCH (c:C) CALL apoc.atomic.update(c, 'n', '1 AS v UNION CREATE (:X) RETURN 1') "
       "YIELD newValue RETURN newValue",
       "error: semantic error: apoc.atomic.update may not run a statement that writes", nullptr,
       "MATCH (x:X) RETURN count(x)", "[0]"},
  });
}

TEST(ApocAtomic, ReadOnlyAndRollback) {
  const char* check = "MATCH (c:C)-[r]->() RETURN properties(c), properties(r)";
  const std::vector<const char*> setup = {"CREATE (:C {n: 1})-[:R {w: 1}]->()"};
  for (const char* query :
       {"MATCH (c:C) CALL apoc.atomic.add(c, 'n', 1) YIELD newValue RETURN newValue",
        "MATCH (c:C) CALL apoc.atomic.update(c, 'n', 'n.n + 1') YIELD newValue RETURN newValue",
        "MATCH ()-[r:R]->() CALL apoc.atomic.concat(r, 'w', 'x') YIELD newValue RETURN newValue"}) {
    expect_read_only_refusal(setup, query, check);
    expect_rollback_leaves_nothing(setup, query, check);
  }
}

}  // namespace
