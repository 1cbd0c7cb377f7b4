// GQL programs against the Cypher text a person would write for them, on one graph of people,
// cities and a chain: both must return the same columns and the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "gql/runner/runner.h"

namespace lumivale::gql {
namespace {

constexpr const char* kFixture =
    "CREATE (ann:Person {name: 'Ann', age: 31})-[:LIVES_IN]->(oslo:City {name: 'Oslo'}), "
    "(bob:Person {name: 'Bob', age: 25})-[:LIVES_IN]->(oslo), "
    "(cid:Person:Admin {name: 'Cid', age: 40})-[:LIVES_IN]->(rome:City {name: 'Rome'}), "
    "(dee:Person {name: 'Dee', nick: ' d '}), "
    "(ann)-[:KNOWS {since: 2010}]->(bob), (bob)-[:KNOWS {since: 2015}]->(cid), "
    "(cid)-[:KNOWS {since: 2020}]->(ann), "
    "(:S {i: 0})-[:R]->(:T {i: 1})-[:R]->(:T {i: 2})-[:R]->(:T {i: 3})-[:R]->(:T {i: 4})";

struct Case {
  const char* gql;
  const char* cypher;
};

// Columns, then the rows as text, sorted (the programs do not all fix an order).
std::vector<std::string> rows(const cypher::executor::QueryResult& r) {
  std::vector<std::string> out;
  for (const auto& record : r.records) {
    std::string line;
    for (const auto& v : record) line += cypher::debug_value_text(v) + " | ";
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  std::string columns;
  for (const std::string& c : r.columns) columns += c + ",";
  out.insert(out.begin(), columns);
  return out;
}

TEST(GqlDifferential, ProgramsAnswerAsTheirCypherText) {
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx tx = shared.begin_write();
    cypher::session::execute_query(tx, kFixture, {});
    tx.commit();
  }
  const std::vector<Case> cases = {
      {"MATCH (p:Person) RETURN p.name AS n", "MATCH (p:Person) RETURN p.name AS n"},
      {"MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN p.name AS p, c.name AS c",
       "MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN p.name AS p, c.name AS c"},
      {"MATCH (p:Person) FILTER p.age > 30 RETURN p.name AS n",
       "MATCH (p:Person) WHERE p.age > 30 RETURN p.name AS n"},
      {"MATCH (p:Person) LET a = p.age + 1 FILTER a > 30 RETURN p.name AS n, a",
       "MATCH (p:Person) WITH p, p.age + 1 AS a WHERE a > 30 RETURN p.name AS n, a"},
      {"FOR x IN [3, 1, 2] RETURN x ORDER BY x DESC LIMIT 2",
       "UNWIND [3, 1, 2] AS x RETURN x ORDER BY x DESC LIMIT 2"},
      {"MATCH (c:City)<-[:LIVES_IN]-(p) RETURN c.name AS c, count(p) AS k",
       "MATCH (c:City)<-[:LIVES_IN]-(p) RETURN c.name AS c, count(p) AS k"},
      {"MATCH (a)-[k:KNOWS]-(b) RETURN a.name AS a, b.name AS b, k.since AS s",
       "MATCH (a)-[k:KNOWS]-(b) RETURN a.name AS a, b.name AS b, k.since AS s"},
      {"MATCH (a:Person)-[:KNOWS|LIVES_IN]->(b) RETURN a.name AS a, b.name AS b",
       "MATCH (a:Person)-[:KNOWS|LIVES_IN]->(b) RETURN a.name AS a, b.name AS b"},
      {"MATCH (a:Person&Admin) RETURN a.name AS n", "MATCH (a:Person:Admin) RETURN a.name AS n"},
      {"MATCH (a:Person {name: 'Ann'})-[:KNOWS*1..3]->(b) RETURN b.name AS n",
       "MATCH (a:Person {name: 'Ann'})-[:KNOWS*1..3]->(b) RETURN b.name AS n"},
      {"MATCH (a:Person {name: 'Ann'})(()-[:KNOWS]->()){1,2}-[:LIVES_IN]->(c) RETURN c.name AS n",
       "MATCH (a:Person {name: 'Ann'})-[:KNOWS*1..2]->()-[:LIVES_IN]->(c) RETURN c.name AS n"},
      {"MATCH (s:S)((x)-[:R]->(m)-[:R]->(y)){2} RETURN count(*) AS c, size(m) AS k",
       "MATCH (s:S)-[:R]->()-[:R]->()-[:R]->()-[:R]->() RETURN count(*) AS c, 2 AS k"},
      {"MATCH (s:S)((x)-[:R]->(m)-[:R]->(y)){1,2} RETURN size(y) AS k",
       "UNWIND [1, 2] AS k RETURN k"},
      {"MATCH (p:Person) RETURN p.name IS STRING AS s, p.age IS INTEGER AS i, "
       "p.nick IS NULL AS n, p IS LABELED Admin AS admin, p.age IS NUMBER AS num",
       "MATCH (p:Person) RETURN typename(p.name) = 'STRING' AS s, "
       "typename(p.age) = 'INTEGER' AS i, p.nick IS NULL AS n, "
       "coalesce('Admin' IN labels(p), false) AS admin, "
       "typename(p.age) = 'INTEGER' OR typename(p.age) = 'FLOAT' AS num"},
      {"MATCH (p:Person {name: 'Dee'}) RETURN TRIM(p.nick) AS t, upper(p.name) AS u",
       "MATCH (p:Person {name: 'Dee'}) RETURN trim(p.nick) AS t, toUpper(p.name) AS u"},
      {"MATCH (p:Person) WITH p.age AS age WHERE age IS NOT NULL RETURN sum(age) AS s",
       "MATCH (p:Person) WITH p.age AS age WHERE age IS NOT NULL RETURN sum(age) AS s"},
      {"MATCH (p:Person) RETURN p.name AS n ORDER BY n SKIP 1 LIMIT 2",
       "MATCH (p:Person) RETURN p.name AS n ORDER BY n SKIP 1 LIMIT 2"},
      {"MATCH (p:Person) RETURN DISTINCT p.age > 30 AS old",
       "MATCH (p:Person) RETURN DISTINCT p.age > 30 AS old"},
      {"OPTIONAL MATCH (p:Person {name: 'Dee'})-[:LIVES_IN]->(c) RETURN c.name AS c",
       "OPTIONAL MATCH (p:Person {name: 'Dee'})-[:LIVES_IN]->(c) RETURN c.name AS c"},
      {"MATCH (p:Person) FILTER EXISTS { MATCH (p)-[:LIVES_IN]->(:City {name: 'Oslo'}) RETURN p } "
       "RETURN p.name AS n",
       "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:LIVES_IN]->(:City {name: 'Oslo'}) } "
       "RETURN p.name AS n"},
      {"MATCH (p:Person) CALL { MATCH (c:City) RETURN count(c) AS cities } "
       "RETURN p.name AS n, cities",
       "MATCH (p:Person) CALL { MATCH (c:City) RETURN count(c) AS cities } "
       "RETURN p.name AS n, cities"},
      {"MATCH (p:Person) RETURN p.name AS n NEXT YIELD n AS name FILTER name <> 'Ann' "
       "RETURN name",
       "MATCH (p:Person) WITH p.name AS name WHERE name <> 'Ann' RETURN name"},
      {"MATCH (p:Person) RETURN p.name AS n, p.age AS a NEXT RETURN n, a * 2 AS d",
       "MATCH (p:Person) WITH p.name AS n, p.age AS a RETURN n, a * 2 AS d"},
      {"MATCH (p:Person) RETURN p.name AS n UNION MATCH (c:City) RETURN c.name AS n",
       "MATCH (p:Person) RETURN p.name AS n UNION MATCH (c:City) RETURN c.name AS n"},
      {"MATCH ANY 2 (p:Person) RETURN p.name AS n ORDER BY n",
       "MATCH (p:Person) RETURN p.name AS n ORDER BY n LIMIT 2"},
      {"MATCH (p:Person) RETURN CASE WHEN p.age > 30 THEN 'old' ELSE 'young' END AS k, "
       "coalesce(p.age, 0) % 7 AS m",
       "MATCH (p:Person) RETURN CASE WHEN p.age > 30 THEN 'old' ELSE 'young' END AS k, "
       "coalesce(p.age, 0) % 7 AS m"},
      {"RETURN [1, 2, 3][1] AS i, {a: 1}.a AS k, 'a' || 'b' AS s, 7 / 2 AS d",
       "RETURN [1, 2, 3][1] AS i, {a: 1}.a AS k, 'a' + 'b' AS s, 7 / 2 AS d"},
      {"MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN a.name AS a, c.name AS c",
       "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN a.name AS a, c.name AS c"},
      {"MATCH (p:Person), (c:City {name: 'Rome'}) RETURN count(*) AS k",
       "MATCH (p:Person), (c:City {name: 'Rome'}) RETURN count(*) AS k"},
      {"MATCH (p:Person) LET y = 2026 - p.age RETURN p.name AS n, y ORDER BY y",
       "MATCH (p:Person) WITH p, 2026 - p.age AS y RETURN p.name AS n, y ORDER BY y"},
      // What follows a MATCH with a range of group counts sees the rows of every count at once:
      // one answer, not one per count.
      {"MATCH (s)((x)-[:KNOWS]->(m)-[:KNOWS]->(y)){1,2}-[:KNOWS]->(t) RETURN count(*) AS c",
       "MATCH p = (s)-[:KNOWS*3..5]->(t) WHERE length(p) IN [3, 5] RETURN count(*) AS c"},
      {"MATCH (s)((x)-[:R]->(m)-[:R]->(y)){0,2}-[:R]->(t) "
       "RETURN count(DISTINCT t) AS d, count(*) AS c, sum(size(m)) AS k",
       "MATCH p = (s)-[:R*1..5]->(t) WHERE length(p) IN [1, 3, 5] "
       "RETURN count(DISTINCT t) AS d, count(*) AS c, sum(length(p) / 2) AS k"},
      {"MATCH (s)((x)-[:R]->(m)-[:R]->(y)){0,2}-[:R]->(t) "
       "RETURN s.i AS s, t.i AS t ORDER BY t DESC, s LIMIT 3",
       "MATCH p = (s)-[:R*1..5]->(t) WHERE length(p) IN [1, 3, 5] "
       "RETURN s.i AS s, t.i AS t ORDER BY t DESC, s LIMIT 3"},
      {"MATCH (s)((x)-[:R]->(m)-[:R]->(y)){0,1}-[:R]->(t) RETURN DISTINCT t.i > 2 AS far SKIP 0",
       "MATCH p = (s)-[:R*1..3]->(t) WHERE length(p) IN [1, 3] RETURN DISTINCT t.i > 2 AS far"},
      {"MATCH (s:S)((x)-[:R]->(m)-[:R]->(y)){0,2}-[:R]->(t) WITH size(m) AS k, t "
       "RETURN k, collect(t.i) AS ts",
       "UNWIND [[0, [1]], [1, [3]]] AS r RETURN r[0] AS k, r[1] AS ts"},
      {"MATCH (s:T) MATCH (s)((x)-[:R]->(m)-[:R]->(y)){0,1}-[:R]->(t) "
       "RETURN s.i AS s, count(*) AS c",
       "MATCH (s:T) MATCH p = (s)-[:R*1..3]->(t) WHERE length(p) IN [1, 3] "
       "RETURN s.i AS s, count(*) AS c"},
      // ANY k limits the rows of all counts together.
      {"MATCH ANY 3 (s)((x)-[:R]->(m)-[:R]->(y)){1,2} RETURN s.i AS s ORDER BY s",
       "MATCH p = (s)-[:R*2..4]->() WHERE length(p) IN [2, 4] RETURN s.i AS s ORDER BY s LIMIT 3"},
      // OPTIONAL holds for all counts together: a null row only where no count matches.
      {"MATCH (s) OPTIONAL MATCH (s)((x)-[:R]->(m)-[:R]->(y)){0,1}-[:R]->(t) "
       "RETURN s.i AS s, t.i AS t",
       "MATCH (s) OPTIONAL MATCH p = (s)-[:R*1..3]->(t) WHERE length(p) IN [1, 3] "
       "RETURN s.i AS s, t.i AS t"},
      {"MATCH (s)((x)-[:R]->(m)-[:R]->(y)){0,2}-[:R]->(t) RETURN t.i AS t "
       "NEXT RETURN count(*) AS c",
       "MATCH p = (s)-[:R*1..5]->(t) WHERE length(p) IN [1, 3, 5] RETURN count(*) AS c"},
  };
  core::ReadTx tx = shared.begin_read();
  for (const Case& c : cases) {
    try {
      const auto gql = run_gql_program(tx, c.gql, {});
      const auto cypher = cypher::session::execute_query(tx, c.cypher, {});
      EXPECT_EQ(rows(gql.result), rows(cypher)) << c.gql;
    } catch (const cypher::CypherError& e) {
      ADD_FAILURE() << c.gql << ": " << e.what();
    }
  }
}

// The quantified forms users write, on a chain of :K edges through nodes 0..4. Forms of the path
// grammar answer as the Cypher text for them; forms outside it are refused by name (a client's
// syntax error) and leave the transaction usable: the next program runs.
TEST(GqlDifferential, QuantifiedFormsAnswerAsCypherOrAreRefusedByName) {
  struct Row {
    const char* gql;
    const char* cypher;  // the Cypher statement whose rows the GQL program gives
    std::string error;   // or the GQL program's refusal
  };
  const std::string edge =
      "quantified edges are not supported — write the bounds inside the edge's brackets, as in "
      "`-[:K*1..3]->`";
  const std::string node =
      "a node pattern directly after a quantified group is not supported — follow the group with "
      "an edge, or end the path pattern with it";
  const std::string leading =
      "a path pattern that opens with a quantified group must end with it — start the pattern "
      "with a node, as in `(s)((a)-->(b)){1,3}-->(t)`";
  const std::string where =
      "quantified path patterns with an inner `WHERE` are not yet supported by the executor — "
      "split the predicate out into the surrounding `MATCH … WHERE`";
  const std::vector<Row> table = {
      {"MATCH (a:N {v: 0})-[:K*1..3]->(b) RETURN b.v AS v",
       "MATCH (a:N {v: 0})-[:K]->{1,3}(b) RETURN b.v AS v", ""},
      {"MATCH (a:N {v: 0})((x)-[:K]->(y)){1,2}-[:K]->(b) RETURN b.v AS v",
       "MATCH (a:N {v: 0})((x)-[:K]->(y)){1,2}()-[:K]->(b) RETURN b.v AS v", ""},
      {"MATCH (a:N {v: 0})((x)-[:K]->(y)-[:K]->(z)){1,2}-[:K]->(b) RETURN b.v AS v",
       "MATCH p = (a:N {v: 0})-[:K*3..5]->(b) WHERE length(p) IN [3, 5] RETURN b.v AS v", ""},
      {"MATCH (a:N {v: 0})((x)-[:K]->(y)-[:K]->(z)){1,2} RETURN size(z) AS k",
       "UNWIND [1, 2] AS k RETURN k", ""},
      {"MATCH ((x)-[:K]->(y) WHERE y.v = 2) RETURN x.v AS v",
       "MATCH (x)-[:K]->(y) WHERE y.v = 2 RETURN x.v AS v", ""},
      {"MATCH (a:N {v: 0})((x)-[:K]->(y)){1,3}-[:K]->(b) WHERE b.v > 2 RETURN b.v AS v",
       "MATCH (a:N {v: 0})((x)-[:K]->(y)){1,3}()-[:K]->(b) WHERE b.v > 2 RETURN b.v AS v", ""},
      // A node right after a group: in either dialect's reading it is the group's last node.
      {"MATCH (a:N {v: 0})((x)-[:K]->(y)-[:K]->(z)){1,2}(b) RETURN b.v AS v", nullptr,
       "GQL: 48..51: " + node},
      {"MATCH (a:N {v: 0})((x)-[:K]->(y)){1,2}(b) RETURN b.v AS v", nullptr,
       "GQL: 38..41: " + node},
      {"MATCH ((x)-[:K]->(y)){2}(b) RETURN b.v AS v", nullptr, "GQL: 24..27: " + node},
      {"MATCH ((x)-[:K]->(y)){2}-[:K]->(b) RETURN b.v AS v", nullptr, "GQL: 24..25: " + leading},
      {"MATCH (a:N {v: 0})-[:K]->{1,3}(b) RETURN b.v AS v", nullptr, "GQL: 25..30: " + edge},
      {"MATCH (a:N {v: 0})<-[:K]-+(b) RETURN b.v AS v", nullptr, "GQL: 25..26: " + edge},
      {"MATCH (a:N {v: 0})((x)-[:K]->{2}(y)){1,2}(b) RETURN b.v AS v", nullptr,
       "GQL: 29..32: " + edge},
      {"MATCH (a:N {v: 0})((x)-[:K]->(y) WHERE x.v < y.v){1,2}-[:K]->(b) RETURN b.v AS v", nullptr,
       "GQL: 18..54: " + where},
      {"MATCH (a:N {v: 0})((x)-[:K]->(y)-[:K]->(z) WHERE z.v > 1){1,2} RETURN a.v AS v", nullptr,
       "GQL: 18..62: " + where},
      {"MATCH ((x)-[:K]->(y) WHERE x.v < y.v){1,2} RETURN count(*) AS c", nullptr,
       "GQL: 6..42: " + where},
  };
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx tx = shared.begin_write();
    cypher::session::execute_query(
        tx,
        "CREATE (:N {v: 0})-[:K]->(:N {v: 1})-[:K]->(:N {v: 2})-[:K]->(:N {v: 3})-[:K]->"
        "(:N {v: 4})",
        {});
    tx.commit();
  }
  core::ReadTx tx = shared.begin_read();
  const char* next = "MATCH (a:N)-[:K]->(b:N {v: 4}) RETURN a.v AS v";
  for (const Row& row : table) {
    if (row.error.empty()) {
      try {
        const auto gql = run_gql_program(tx, row.gql, {});
        const auto cypher = cypher::session::execute_query(tx, row.cypher, {});
        EXPECT_GT(cypher.records.size(), 0u) << row.cypher;
        EXPECT_EQ(rows(gql.result), rows(cypher)) << row.gql;
      } catch (const cypher::CypherError& e) {
        ADD_FAILURE() << row.gql << ": " << e.what();
      }
      continue;
    }
    try {
      run_gql_program(tx, row.gql, {});
      ADD_FAILURE() << row.gql << ": accepted";
    } catch (const cypher::CypherError& e) {
      EXPECT_EQ(e.kind(), cypher::CypherError::Kind::Syntax) << row.gql;
      EXPECT_EQ(e.message(), row.error) << row.gql;
    }
    EXPECT_EQ(rows(run_gql_program(tx, next, {}).result), (std::vector<std::string>{"v,", "3 | "}))
        << "after " << row.gql;
  }
}

// The write forms: each program runs on a fresh copy of the graph and is compared by what it
// leaves behind.
TEST(GqlDifferential, WritesLeaveTheSameGraph) {
  const std::vector<Case> cases = {
      {"MATCH (p:Person {name: 'Bob'}) SET p.age = 26, p:Young", "MATCH (p:Person {name: 'Bob'}) SET p.age = 26, p:Young"},
      {"MATCH (p:Person {name: 'Cid'}) REMOVE p:Admin, p.age", "MATCH (p:Person {name: 'Cid'}) REMOVE p:Admin, p.age"},
      {"MATCH (p:Person {name: 'Dee'}) DETACH DELETE p", "MATCH (p:Person {name: 'Dee'}) DETACH DELETE p"},
      {"MATCH (a:Person {name: 'Dee'}), (c:City {name: 'Rome'}) INSERT (a)-[:LIVES_IN {from: 1}]->(c)",
       "MATCH (a:Person {name: 'Dee'}), (c:City {name: 'Rome'}) CREATE (a)-[:LIVES_IN {from: 1}]->(c)"},
      {"MATCH (p:Person {name: 'Ann'}) SET p += {age: 32, x: true}", "MATCH (p:Person {name: 'Ann'}) SET p += {age: 32, x: true}"},
      // The clauses before a MATCH with a range of group counts run once, not once per count.
      {"INSERT (:Log) WITH 1 AS one MATCH (s:S)((x)-[:R]->(m)-[:R]->(y)){0,1}-[:R]->(t) "
       "SET t.hit = true",
       "CREATE (:Log) WITH 1 AS one MATCH p = (s:S)-[:R*1..3]->(t) WHERE length(p) IN [1, 3] "
       "SET t.hit = true"},
  };
  const char* snapshot =
      "MATCH (n) OPTIONAL MATCH (n)-[r]->(m) "
      "RETURN labels(n) AS l, properties(n) AS p, type(r) AS t, properties(r) AS rp, m.name AS m";
  for (const Case& c : cases) {
    std::vector<std::string> after[2];
    for (int dialect = 0; dialect < 2; ++dialect) {
      core::SharedGraph shared{core::GraphStore{}};
      core::WriteTx tx = shared.begin_write();
      cypher::session::execute_query(tx, kFixture, {});
      if (dialect == 0) {
        run_gql_program(tx, c.gql, {});
      } else {
        cypher::session::execute_query(tx, c.cypher, {});
      }
      after[dialect] = rows(cypher::session::execute_query(tx, snapshot, {}));
      tx.rollback();
    }
    EXPECT_EQ(after[0], after[1]) << c.gql;
  }
}

}  // namespace
}  // namespace lumivale::gql
