// apoc.schema.assert through whole statements: how the requested maps are read, which existing
// indexes and constraints it sees, the order of its records, its counters, one change per call
// whatever the number of input rows, and rollback and read transactions leaving the schema alone.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const char* kRecords = " YIELD label, keys, `unique` AS u, action RETURN label, keys, u, action";
const char* kIndexes = "SHOW INDEXES YIELD name RETURN name ORDER BY name";

std::string assert_call(const char* arguments) {
  return std::string("CALL apoc.schema.assert(") + arguments + ")" + kRecords;
}

// The requested maps as read: each case asserts on an empty graph without dropping.
TEST(ApocSchemaAssert, RequestedMaps) {
  struct MapCase {
    const char* arguments;
    const char* records;
    const char* indexes;
  };
  const MapCase cases[] = {
      {"{Person: ['name', ['first', 'last']]}, {}, false",
       R"(["Person", ["name"], false, "CREATED"] ["Person", ["first", "last"], false, "CREATED"])",
       R"(["index_Person_first_last"] ["index_Person_name"])"},
      {"{Person: ['first', 'last']}, null, false",
       R"(["Person", ["first"], false, "CREATED"] ["Person", ["last"], false, "CREATED"])",
       R"(["index_Person_first"] ["index_Person_last"])"},
      // A String is not a list of requests; other elements and empty lists are skipped.
      {"{Person: 'name'}, {}, false", "", ""},
      {"{Person: [1, ['a', 2, 'b'], []]}, {}, false",
       R"(["Person", ["a", "b"], false, "CREATED"])", R"(["index_Person_a_b"])"},
      {"null, 5, false", "", ""},
      // Labels in name order, indexes before constraints.
      {"{B: ['x'], A: ['y']}, {A: [['k', 'l']]}, false",
       R"(["A", ["y"], false, "CREATED"] ["B", ["x"], false, "CREATED"] )"
       R"(["A", ["k", "l"], true, "CREATED"])",
       R"(["index_A_y"] ["index_B_x"])"},
  };
  for (const MapCase& c : cases) {
    const std::string query = assert_call(c.arguments);
    run_case({{}, query.c_str(), c.records, nullptr, kIndexes, c.indexes});
  }
}

TEST(ApocSchemaAssert, KeepCreateDrop) {
  const std::vector<const char*> schema = {
      "CREATE INDEX other FOR (n:Person) ON (n.age)",
      "CREATE INDEX named FOR (n:Person) ON (n.name)",
      "CREATE INDEX pair FOR (n:Person) ON (n.first, n.last)",
      "CREATE CONSTRAINT u FOR (n:Person) REQUIRE n.id IS UNIQUE",
      "CREATE CONSTRAINT ru FOR ()-[r:R]-() REQUIRE r.k IS UNIQUE",
      "CREATE CONSTRAINT ex FOR (n:Person) REQUIRE n.x IS NOT NULL"};
  const std::string keep_some = assert_call("{Person: ['name', ['first', 'last'], 'zip']}, {}");
  const std::string everything = assert_call("{}, {}");
  const std::string nothing = assert_call("{}, {}, false");
  const std::string twice =
      "UNWIND [1, 2] AS i CALL apoc.schema.assert({Person: ['name']}, {Person: ['id']}, false) "
      "YIELD action RETURN i, action";
  const std::string none =
      "UNWIND [] AS i CALL apoc.schema.assert({}, {}) YIELD action RETURN action";
  run_cases({
      // Kept under their own names, created, then the dropped indexes and constraints; the
      // constraint-backing index and other constraint kinds are not touched.
      {schema, keep_some.c_str(),
       R"(["Person", ["name"], false, "KEPT"] ["Person", ["first", "last"], false, "KEPT"] )"
       R"(["Person", ["zip"], false, "CREATED"] ["Person", ["age"], false, "DROPPED"] )"
       R"(["Person", ["id"], true, "DROPPED"] ["R", ["k"], true, "DROPPED"])",
       "indexes_added=1 indexes_removed=1 constraints_removed=2",
       "SHOW CONSTRAINTS YIELD name RETURN name", R"(["ex"])"},
      {schema, everything.c_str(),
       R"(["Person", ["age"], false, "DROPPED"] ["Person", ["name"], false, "DROPPED"] )"
       R"(["Person", ["first", "last"], false, "DROPPED"] ["Person", ["id"], true, "DROPPED"] )"
       R"(["R", ["k"], true, "DROPPED"])",
       "indexes_removed=3 constraints_removed=2", kIndexes, ""},
      {schema, nothing.c_str(), "", "", kIndexes,
       R"(["__constraint_ru"] ["__constraint_u"] ["named"] ["other"] ["pair"])"},
      // One change per call, the records once per input row; no input rows, no change.
      {{}, twice.c_str(), R"([1, "CREATED"] [1, "CREATED"] [2, "CREATED"] [2, "CREATED"])",
       "indexes_added=1 constraints_added=1", kIndexes,
       R"(["__constraint_constraint_Person_id"] ["index_Person_name"])"},
      {schema, none.c_str(), "", "", kIndexes,
       R"(["__constraint_ru"] ["__constraint_u"] ["named"] ["other"] ["pair"])"},
      // The input rows' variables read as null in the arguments.
      {{"CREATE INDEX other FOR (n:Person) ON (n.age)"},
       "WITH {Person: ['age']} AS m CALL apoc.schema.assert(m, {}) YIELD action RETURN action",
       R"(["DROPPED"])", "indexes_removed=1"},
  });
}

TEST(ApocSchemaAssert, Failures) {
  run_cases({
      // Data that breaks a requested constraint: the indexes created before it stay in the
      // statement's transaction.
      {{"CREATE (:P {k: 1}), (:P {k: 1})"},
       "CALL apoc.schema.assert({P: ['j']}, {P: ['k']}) YIELD action RETURN action",
       "error: graph error: constraint error: existing data violates unique constraint: node(0) "
       "and node(1) both have label `P` with property `k` = same value",
       nullptr, kIndexes, R"(["index_P_j"])"},
      {{}, "CALL apoc.schema.assert({P: ['a']}, {}, 1 / 0)", "error: type error: division by zero",
       nullptr, kIndexes, ""},
  });
}

TEST(ApocSchemaAssert, ReadOnlyAndRollback) {
  const char* check = "SHOW INDEXES YIELD name RETURN collect(name)";
  const std::vector<const char*> setup = {"CREATE INDEX other FOR (n:Person) ON (n.age)"};
  for (const char* query :
       {"CALL apoc.schema.assert({Person: ['name']}, {}, false)",
        "CALL apoc.schema.assert({}, {Person: ['id']}, false)",
        "CALL apoc.schema.assert({}, {})"}) {
    expect_read_only_refusal(setup, query, check);
    expect_rollback_leaves_nothing(setup, query, check);
  }
}

}  // namespace
