// A property-type constraint accepts exactly what the `IS ::` test accepts: every value the
// query language writes (temporal values and durations included) against every declared type,
// on nodes and relationships, through CREATE, SET, MERGE and LOAD CSV, and for data that exists
// when the constraint is created.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

const char* const kTypes[] = {"STRING",         "INTEGER",        "FLOAT",      "BOOLEAN",
                              "POINT",          "DATE",           "LOCAL TIME", "ZONED TIME",
                              "LOCAL DATETIME", "ZONED DATETIME", "DURATION",   "LIST"};

const char* const kValues[] = {
    "'text'",
    "'2020-01-01'",
    "7",
    "1.5",
    "true",
    "point({x: 1, y: 2})",
    "point({x: 1, y: 2, z: 3})",
    "point({latitude: 50, longitude: 8})",
    "date('2020-01-01')",
    "localtime('12:30:15.5')",
    "time('12:30+01:00')",
    "localdatetime('2020-01-01T12:30')",
    "datetime('2020-01-01T12:30Z')",
    "datetime('2020-01-01T12:30[Europe/Berlin]')",
    "duration('P1Y2M3DT4H')",
    "[1, 2]",
    "['a', 'b']",
    "[date('2020-01-01'), date('2021-01-01')]",
    "[duration('PT1S')]",
};

// "ok", or the statement's error text.
std::string outcome(core::GraphStore& g, const std::string& query) {
  try {
    session::execute_query(g, query, {});
    return "ok";
  } catch (const CypherError& e) {
    return e.what();
  }
}

bool has_type(core::GraphStore& g, const std::string& value, const std::string& type) {
  const auto r = session::execute_query(g, "RETURN " + value + " IS :: " + type + " AS t", {});
  return r.records.at(0).at(0).as_bool();
}

TEST(TypeConstraintValues, WritesAreAcceptedExactlyWhenIsTypeHolds) {
  core::GraphStore g;
  for (std::size_t t = 0; t < std::size(kTypes); ++t) {
    const std::string n = std::to_string(t);
    ASSERT_EQ(outcome(g, "CREATE CONSTRAINT tn" + n + " FOR (n:T" + n + ") REQUIRE n.p IS :: " +
                             kTypes[t]),
              "ok");
    ASSERT_EQ(outcome(g, "CREATE CONSTRAINT tr" + n + " FOR ()-[r:R" + n + "]-() REQUIRE r.p IS :: " +
                             kTypes[t]),
              "ok");
  }
  int accepted = 0;
  for (std::size_t t = 0; t < std::size(kTypes); ++t) {
    const std::string n = std::to_string(t);
    for (const std::string value : kValues) {
      const bool expected = has_type(g, value, kTypes[t]);
      accepted += expected;
      // A refused statement on a bare store keeps what it wrote before the check (no
      // transaction undoes it): MERGE goes first, so that it never finds such a leftover.
      const std::string writes[] = {
          "MERGE (:T" + n + " {p: " + value + "})",
          "CREATE (:T" + n + " {p: " + value + "})",
          "CREATE (x:T" + n + ") SET x.p = " + value,
          "CREATE (x) SET x.p = " + value + " SET x:T" + n,
          "CREATE ()-[:R" + n + " {p: " + value + "}]->()",
          "CREATE ()-[r:R" + n + "]->() SET r.p = " + value,
          "CREATE ()-[r:R" + n + "]->() SET r += {p: " + value + "}",
      };
      for (const std::string& write : writes) {
        const std::string got = outcome(g, write);
        if (expected) {
          EXPECT_EQ(got, "ok") << write;
        } else {
          // A value of another type keeps the violation's own text.
          EXPECT_NE(got.find(std::string("is not of type `") + kTypes[t] + "`"), std::string::npos)
              << write << ": " << got;
        }
      }
    }
  }
  // Each value has exactly one of the twelve types (a list of any elements is a LIST).
  EXPECT_EQ(accepted, static_cast<int>(std::size(kValues))) << "one declared type per value";
}

TEST(TypeConstraintValues, ExistingDataIsJudgedTheSameWay) {
  core::GraphStore g;
  int label = 0;
  for (const char* type : kTypes) {
    for (const std::string value : kValues) {
      const std::string l = std::to_string(label++);
      ASSERT_EQ(outcome(g, "CREATE (:E" + l + " {p: " + value + "})-[:S" + l + " {p: " + value +
                               "}]->()"),
                "ok");
      const bool expected = has_type(g, value, type);
      const std::string on_nodes = outcome(
          g, "CREATE CONSTRAINT en" + l + " FOR (n:E" + l + ") REQUIRE n.p IS :: " + type);
      const std::string on_edges = outcome(
          g, "CREATE CONSTRAINT es" + l + " FOR ()-[r:S" + l + "]-() REQUIRE r.p IS :: " + type);
      for (const std::string& got : {on_nodes, on_edges}) {
        if (expected) {
          EXPECT_EQ(got, "ok") << value << " " << type;
        } else {
          EXPECT_NE(got.find("existing data violates type constraint"), std::string::npos)
              << value << " " << type << ": " << got;
        }
      }
    }
  }
}

TEST(TypeConstraintValues, LoadCsvWritesTemporalValues) {
  core::GraphStore g;
  ASSERT_EQ(outcome(g, "CREATE CONSTRAINT d FOR (n:E) REQUIRE n.d IS :: DATE"), "ok");
  ASSERT_EQ(outcome(g, "CREATE CONSTRAINT t FOR (n:E) REQUIRE n.t IS :: DURATION"), "ok");
  ASSERT_EQ(outcome(g, "CREATE CONSTRAINT s FOR (n:E) REQUIRE n.s IS :: STRING"), "ok");
  const std::string load =
      "LOAD CSV WITH HEADERS FROM 'file://tests/cypher/fixtures/csv/temporal.csv' AS r ";
  EXPECT_EQ(outcome(g, load + "CREATE (:E {d: date(r.d), t: duration(r.t), s: r.d})"), "ok");
  EXPECT_EQ(outcome(g, load + "MERGE (e:E {d: date(r.d)}) SET e.t = duration(r.t)"), "ok");
  const auto count = session::execute_query(g, "MATCH (n:E) RETURN count(n) AS c", {});
  EXPECT_EQ(count.records.at(0).at(0).as_int(), 1);  // MERGE found the node CREATE wrote
  // The text of a date is a STRING, not a DATE, and a date is not a STRING.
  EXPECT_NE(outcome(g, load + "CREATE (:E {d: r.d})").find("is not of type `DATE`"),
            std::string::npos);
  EXPECT_NE(outcome(g, load + "CREATE (:E {s: date(r.d)})").find("is not of type `STRING`"),
            std::string::npos);
}

}  // namespace
}  // namespace lumivale::cypher
