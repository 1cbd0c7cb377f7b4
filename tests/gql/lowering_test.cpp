// The lowering of GQL programs into the Cypher tree. Most cases compare the rendering of the
// lowered statement with that of the Cypher text a person would write for it (column source
// texts aside, which only Cypher text has), so each row states the translation in Cypher itself.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"
#include "gql/lower/lower.h"
#include "gql/runner/runner.h"

namespace lumivale::gql {
namespace {

std::string without_source_text(std::string tree) {
  static const std::regex source(R"(source_text: Some\("(?:[^"\\]|\\.)*"\))");
  return std::regex_replace(tree, source, "source_text: None");
}

// The rendering of the lowered program, or its error text.
std::string lowered(std::string_view gql) {
  std::string out;
  try {
    cypher::ast::render_debug(lower_gql_text(gql), out);
  } catch (const cypher::CypherError& e) {
    return e.what();
  }
  return out;
}

std::string parsed(std::string_view cypher_text) {
  std::string out;
  cypher::ast::render_debug(cypher::parser::parse_query(cypher_text), out);
  return without_source_text(out);
}

struct Same {
  const char* gql;
  const char* cypher;
};

void expect_same(const std::vector<Same>& cases) {
  for (const Same& c : cases) {
    EXPECT_EQ(lowered(c.gql), parsed(c.cypher)) << c.gql;
  }
}

TEST(GqlLowering, ExpressionsBecomeTheirCypherForms) {
  expect_same({
      {"RETURN ((1)) AS v", "RETURN 1 AS v"},
      {"RETURN a <> b AS v, a || b AS w", "RETURN a <> b AS v, a || b AS w"},
      {"RETURN NOT x AS v, -x AS w, x IS NOT NULL AS n, x IS NULL AS m",
       "RETURN NOT x AS v, -x AS w, x IS NOT NULL AS n, x IS NULL AS m"},
      {"RETURN Trim(s) AS a, TRIM(s) AS b, ltrim(s) AS c, ToUpper(s) AS d",
       "RETURN gql_trim(s) AS a, gql_trim(s) AS b, ltrim(s) AS c, toupper(s) AS d"},
      {"RETURN count(DISTINCT x) AS a, count(*) AS b", "RETURN count(DISTINCT x) AS a, count(*) AS b"},
      {"RETURN CASE x WHEN 1 THEN 'a' ELSE 'b' END AS a, CASE WHEN x THEN 1 END AS b",
       "RETURN CASE x WHEN 1 THEN 'a' ELSE 'b' END AS a, CASE WHEN x THEN 1 END AS b"},
      {"RETURN {b: 1, a: [2, 1.5, true, null]} AS m, xs[0] AS i, n.k AS p, $q AS r",
       "RETURN {b: 1, a: [2, 1.5, true, null]} AS m, xs[0] AS i, n.k AS p, $q AS r"},
      {"RETURN (a + b) * c - d / e % f AS v, a OR b XOR c AND d AS w",
       "RETURN (a + b) * c - d / e % f AS v, a OR b XOR c AND d AS w"},
      {"RETURN a < b AS l, a <= b AS le, a > b AS g, a >= b AS ge, a = b AS e",
       "RETURN a < b AS l, a <= b AS le, a > b AS g, a >= b AS ge, a = b AS e"},
  });
  // A function name in another script is lower-cased by the full Unicode mapping.
  EXPECT_EQ(lower::lower_function_name("ÄBC"), "äbc");
  EXPECT_EQ(lower::lower_function_name("TRIM"), "gql_trim");
}

TEST(GqlLowering, TypePredicatesBecomeTypeNameTests) {
  expect_same({
      {"RETURN x IS BOOLEAN AS v", "RETURN typename(x) = 'BOOLEAN' AS v"},
      {"RETURN x IS NOT INTEGER AS v", "RETURN NOT (typename(x) = 'INTEGER') AS v"},
      {"RETURN x IS NUMBER AS v",
       "RETURN (typename(x) = 'INTEGER') OR (typename(x) = 'FLOAT') AS v"},
      {"RETURN x IS EDGE AS a, x IS ZONED TIME AS b, x IS LOCAL DATETIME AS c",
       "RETURN typename(x) = 'RELATIONSHIP' AS a, typename(x) = 'TIME' AS b, "
       "typename(x) = 'LOCAL_DATE_TIME' AS c"},
      {"RETURN x IS NOT ANY AS a, x IS NOTHING AS b",
       "RETURN NOT (x IS NOT NULL) AS a, x IS NULL AS b"},
      {"RETURN n IS LABELED A|B AS v",
       "RETURN coalesce(('A' IN labels(n)) OR ('B' IN labels(n)), false) AS v"},
      {"RETURN n IS LABELED % AS a, n IS LABELED !A AS b, n IS LABELED A&B&C AS c",
       "RETURN coalesce(size(labels(n)) > 0, false) AS a, "
       "coalesce(NOT ('A' IN labels(n)), false) AS b, "
       "coalesce((('A' IN labels(n)) AND ('B' IN labels(n))) AND ('C' IN labels(n)), false) AS c"},
      {"RETURN s IS NORMALIZED AS v", "RETURN gql_is_normalized(s) AS v"},
      {"RETURN x IS NOT INTEGER | STRING AS v",
       "RETURN NOT ((typename(x) = 'INTEGER') OR (typename(x) = 'STRING')) AS v"},
      // Each use of the operand is a copy of its own lowering.
      {"RETURN (a + 1) IS NUMBER AS v",
       "RETURN (typename(a + 1) = 'INTEGER') OR (typename(a + 1) = 'FLOAT') AS v"},
  });
}

TEST(GqlLowering, NestedTypePredicatesAreRefusedBySize) {
  std::string text = "RETURN x";
  for (int i = 0; i < 300; ++i) text += " IS NUMBER";
  EXPECT_EQ(lowered(text),
            "syntax error at position 0: GQL: 0.." + std::to_string(text.size()) +
                ": GQL program is too large after lowering");
  // The count is per program: the next program starts from nothing.
  EXPECT_EQ(lowered("RETURN 1 IS NUMBER AS v"),
            parsed("RETURN (typename(1) = 'INTEGER') OR (typename(1) = 'FLOAT') AS v"));
}

TEST(GqlLowering, BodiesAreCutIntoParts) {
  expect_same({
      {"MATCH (n) FILTER n.age > 30 RETURN n", "MATCH (n) WITH * WHERE n.age > 30 RETURN n"},
      {"MATCH (n) LET a = 1, b = a + 1 RETURN n, a, b",
       "MATCH (n) WITH n, 1 AS a WITH n, a, a + 1 AS b RETURN n, a, b"},
      {"MATCH (n)-[e]->(m) LET k = 1 RETURN k",
       "MATCH (n)-[e]->(m) WITH n, e, m, 1 AS k RETURN k"},
      // WITH replaces the scope by its output names; an unnamed item adds nothing.
      {"MATCH (n) WITH n.x AS y, n, n.z + 1 LET k = y RETURN k",
       "MATCH (n) WITH n.x AS y, n, n.z + 1 WITH y, n, y AS k RETURN k"},
      {"FOR x IN [1, 2, 3] RETURN x", "UNWIND [1, 2, 3] AS x RETURN x"},
      {"UNWIND [1] AS x RETURN DISTINCT x ORDER BY x DESC SKIP 1 LIMIT 2",
       "UNWIND [1] AS x RETURN DISTINCT x ORDER BY x DESC SKIP 1 LIMIT 2"},
      {"MATCH (n) WITH DISTINCT n WHERE n.b = 1 ORDER BY n.a SKIP 1 LIMIT 2 RETURN n",
       "MATCH (n) WITH DISTINCT n ORDER BY n.a SKIP 1 LIMIT 2 WHERE n.b = 1 RETURN n"},
      {"OPTIONAL MATCH (n:P) WHERE n.a = 1 RETURN n", "OPTIONAL MATCH (n:P) WHERE n.a = 1 RETURN n"},
      // CALL yields and subquery results join the scope a later LET carries.
      {"CALL db.labels() YIELD label AS l LET k = 1 RETURN l, k",
       "CALL db.labels() YIELD label AS l WITH l, 1 AS k RETURN l, k"},
      {"CALL { MATCH (m) RETURN m } LET k = 1 RETURN k",
       "CALL { MATCH (m) RETURN m } WITH m, 1 AS k RETURN k"},
      {"MATCH (n) RETURN n UNION ALL MATCH (n) RETURN n UNION MATCH (n) RETURN n",
       "MATCH (n) RETURN n UNION ALL MATCH (n) RETURN n UNION MATCH (n) RETURN n"},
  });
}

TEST(GqlLowering, ExistsKeepsItsWholeBody) {
  const std::string out = lowered("MATCH (n) WHERE EXISTS { MATCH (n)-[]->(m) RETURN m } RETURN n");
  EXPECT_NE(out.find("where_clause: Some(FullExistentialSubquery(SingleQuery { parts: [], "
                     "final_part: FinalPart { clauses: [Match("),
            std::string::npos)
      << out;
}

TEST(GqlLowering, FinishEndsTheBody) {
  const std::string out = lowered("MATCH (n) FINISH");
  EXPECT_NE(out.find("final_part: FinalPart { clauses: [Match("), std::string::npos) << out;
  EXPECT_NE(out.find("return_clause: None"), std::string::npos) << out;
}

TEST(GqlLowering, DataModifyingClauses) {
  expect_same({
      {"INSERT (:P {n: 1})-[:K {w: 2}]->(b:P)", "CREATE (:P {n: 1})-[:K {w: 2}]->(b:P)"},
      {"MATCH (n) SET n = {a: 1}, n.a = 1, n += {a: 2}, n:A:B",
       "MATCH (n) SET n = {a: 1}, n.a = 1, n += {a: 2}, n:A:B"},
      {"MATCH (n) REMOVE n.a, n:A:B", "MATCH (n) REMOVE n.a, n:A:B"},
      {"MATCH (n) DETACH DELETE n", "MATCH (n) DETACH DELETE n"},
      {"MATCH (n) DELETE n", "MATCH (n) DELETE n"},
  });
}

TEST(GqlLowering, PatternsAndSelectors) {
  expect_same({
      {"MATCH (n:A&B)-[:X|Y]->(m)<-[e:T*1..3]-(k)-[]-(j) RETURN n",
       "MATCH (n:A:B)-[:X|Y]->(m)<-[e:T*1..3]-(k)--(j) RETURN n"},
      {"MATCH ANY 2 (a)-[]->(b) RETURN a", "MATCH ANY 2 (a)-[]->(b) RETURN a"},
      {"MATCH p = (a)-[]->(b) RETURN p", "MATCH p = (a)-[]->(b) RETURN p"},
  });
  // Selectors and the mode apply to every pattern of the clause; ANY 0 means one.
  const std::string any0 = lowered("MATCH ANY 0 (a), (b) RETURN a");
  std::size_t limits = 0;
  for (std::size_t at = any0.find("path_selector_limit: Some(1)"); at != std::string::npos;
       at = any0.find("path_selector_limit: Some(1)", at + 1)) {
    ++limits;
  }
  EXPECT_EQ(limits, 2u) << any0;
  const std::string shortest = lowered("MATCH ANY SHORTEST (a)-[*]->(b), (c) RETURN a");
  EXPECT_NE(shortest.find("shortest_path: Single"), std::string::npos) << shortest;
  EXPECT_EQ(shortest.find("shortest_path: None"), std::string::npos) << shortest;
  const std::string walk = lowered("MATCH WALK (a)-[*]->(b), (c) RETURN a");
  EXPECT_EQ(walk.find("path_mode: Trail"), std::string::npos) << walk;
  EXPECT_NE(walk.find("path_mode: Walk"), std::string::npos) << walk;
}

TEST(GqlLowering, SingleStepGroupsBecomeVariableLengthRelationships) {
  const std::string plain = lowered("MATCH (a)(()-[:R]->()){1,3} RETURN a");
  EXPECT_NE(plain.find("range: Some((Some(1), Some(3)))"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find("qpp_group: None"), std::string::npos) << plain;
  const std::string inner = lowered("MATCH (a)((x:Person)-[:R]->()){1,3} RETURN a");
  EXPECT_EQ(inner.find("qpp_group: None"), std::string::npos) << inner;
  EXPECT_NE(inner.find("Person"), std::string::npos) << inner;
}

TEST(GqlLowering, MultiStepGroupsAreUnrolledUnderGeneratedNames) {
  lower::qpp_group_counter().store(7);
  const std::string out = lowered("MATCH (a)((x)-[e]->(m)-[f]->(y)){2} RETURN a");
  EXPECT_NE(out.find("qpp_list_groups: [(\"e\", [\"__qppg7_e_0\", \"__qppg7_e_1\"]), "
                     "(\"m\", [\"__qppg7_m_0\", \"__qppg7_m_1\"]), "
                     "(\"f\", [\"__qppg7_f_0\", \"__qppg7_f_1\"]), "
                     "(\"y\", [\"__qppg7_y_0\", \"__qppg7_y_1\"]), "
                     "(\"x\", [\"a\", \"__qppg7_y_0\"])]"),
            std::string::npos)
      << out;
  const std::vector<std::string> chain = {"__qppg7_e_0", "__qppg7_m_0", "__qppg7_f_0",
                                          "__qppg7_y_0", "__qppg7_e_1", "__qppg7_m_1",
                                          "__qppg7_f_1", "__qppg7_y_1"};
  std::size_t at = out.find("Some(\"a\")");
  for (const std::string& name : chain) {
    at = out.find("Some(\"" + name + "\")", at);
    ASSERT_NE(at, std::string::npos) << name << " out of order in " << out;
  }
  // An anonymous node before the group takes an anchor name from the same counter.
  lower::qpp_group_counter().store(7);
  const std::string anonymous = lowered("MATCH ()((x)-[e]->(m)-[f]->(y)){2} RETURN 1");
  EXPECT_NE(anonymous.find("(\"x\", [\"__qppa_8\", \"__qppg7_y_0\"])"), std::string::npos)
      << anonymous;
}

TEST(GqlLowering, RangesOfMultiStepGroupsExpandIntoUnionAll) {
  lower::qpp_group_counter().store(0);
  // Counts 0 to 2: the first body drops the group, the branches repeat it once and twice.
  const std::string out = lowered("MATCH (a)((x)-[:R]->(m)-[:R]->(y)){0,2} RETURN a");
  std::size_t branches = 0;
  for (std::size_t at = out.find("Union { all: true"); at != std::string::npos;
       at = out.find("Union { all: true", at + 1)) {
    ++branches;
  }
  EXPECT_EQ(branches, 2u) << out;
  // The branches sit in one subquery, so the RETURN after it is one projection over all of them.
  EXPECT_EQ(out.find("CallSubqueryClause"), out.rfind("CallSubqueryClause")) << out;
  EXPECT_LT(out.find("CallSubqueryClause"), out.find("Union { all: true")) << out;
  EXPECT_EQ(out.find("unions: [Union"), out.rfind("unions: [Union")) << out;
  const std::string first = out.substr(0, out.find("unions"));
  EXPECT_EQ(first.find("__qppg"), std::string::npos) << first;
  // Two groups of 1..3 and 1..2 give six bodies.
  const std::string two =
      lowered("MATCH (a)(()-[:R]->()-[:R]->()){1,3}-[:K]->(b)(()-[:S]->()-[:S]->()){1,2} RETURN 1");
  branches = 0;
  for (std::size_t at = two.find("Union { all: true"); at != std::string::npos;
       at = two.find("Union { all: true", at + 1)) {
    ++branches;
  }
  EXPECT_EQ(branches, 5u);
}

TEST(GqlLowering, NextChainsStatements) {
  expect_same({
      {"MATCH (n) RETURN n.a AS a, n.b AS b NEXT RETURN a",
       "MATCH (n) WITH n.a AS a, n.b AS b RETURN a"},
      {"MATCH (n) RETURN n.a AS a, n.b AS b NEXT YIELD b AS c RETURN c",
       "MATCH (n) WITH n.b AS c RETURN c"},
      {"UNWIND [1, 2] AS x RETURN x ORDER BY x LIMIT 1 NEXT YIELD x RETURN x",
       "UNWIND [1, 2] AS x WITH x ORDER BY x LIMIT 1 RETURN x"},
      {"CREATE INDEX FOR (n:Person) ON (n.name)", "CREATE INDEX idx_Person_name FOR (n:Person) ON (n.name)"},
  });
}

TEST(GqlLowering, RefusalsPointAtTheirConstruct) {
  const std::string multi =
      "multi-statement scripts mixing catalog DDL with queries are not yet supported by the "
      "executor — split into separate programs or use `NEXT` between query statements";
  const std::string queries =
      "multi-statement scripts of queries separated by `;` are not yet supported by the executor "
      "— send each query as its own program, or use `NEXT` between query statements to chain "
      "them";
  struct Case {
    const char* gql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "GQL: 0..0: cannot lower an empty program"},
      {"/* c */", "GQL: 7..7: cannot lower an empty program"},
      {"CREATE GRAPH g", "GQL: 0..14: graph catalog statements (CREATE/DROP GRAPH, GRAPH TYPE, "
                         "SCHEMA, USE) are not yet wired through to the executor"},
      // Each script that cannot be chained is told what stops it; only a script holding a
      // catalog statement hears about catalog statements.
      {"RETURN 1; RETURN 2", "GQL: 10..18: " + queries},
      {"RETURN 1 AS x; RETURN 2 AS x", "GQL: 15..28: " + queries},
      {"RETURN 1 AS x; CREATE INDEX FOR (n:P) ON (n.a)", "GQL: 15..46: " + multi},
      {"RETURN 1 AS x NEXT CREATE INDEX FOR (n:P) ON (n.a)", "GQL: 19..50: " + multi},
      {"MATCH (n) RETURN n.a AS a NEXT YIELD z RETURN z",
       "GQL: 39..47: `NEXT YIELD` names `z`, which the RETURN before it does not return"},
      {"MATCH (n) FINISH NEXT RETURN 1",
       "GQL: 0..16: a query followed by `NEXT` must end with RETURN"},
      {"RETURN 1 AS x UNION ALL RETURN 2 AS x NEXT RETURN x",
       "GQL: 0..37: a query with UNION cannot be chained with `NEXT`"},
      {"MATCH (n) SET f(n) = 1", "GQL: 14..22: complex SET targets are not yet lowered (only "
                                 "`n.prop = …` and `n = …`)"},
      {"MATCH (n) SET n.a = 1, (n).a = 1", "GQL: 23..32: expected a bare variable name in this "
                                           "position"},
      {"MATCH (n) REMOVE n.a, m.b.c, k", "GQL: 22..27: expected a bare variable name in this position"},
      {"MATCH (n) REMOVE f(n).a", "GQL: 17..23: expected a bare variable name in this position"},
      {"MATCH (n:A&(B|C)) RETURN n",
       "GQL: 9..15: nested label expressions are not yet lowered — keep conjunctions flat for "
       "now (e.g. `:A&B` is OK, `:A&(B|C)` is not)"},
      {"MATCH (n:%) RETURN n", "GQL: 9..10: label wildcard (`%`) is not yet lowered"},
      {"MATCH (n:!A) RETURN n", "GQL: 9..11: label negation (`!Foo`) is not yet lowered"},
      {"MATCH ()-[:A&B]->() RETURN 1", "GQL: 11..14: edge label expressions beyond a single type "
                                       "or flat disjunction are not yet lowered"},
      {"MATCH ()-[:A|!B]->() RETURN 1",
       "GQL: 11..15: edge-type disjunctions must contain plain type names only"},
      {"MATCH (a)(()-[:R*2]->()){1,3} RETURN 1",
       "GQL: 9..29: a quantified path group whose inner edge *also* carries a `*m..n` "
       "quantifier is ambiguous — drop one of the quantifiers"},
      {"MATCH (a)((x:P)-[]->()-[]->()){2} RETURN 1",
       "GQL: 9..33: the inner start node of a quantified multi-step group can't carry a label "
       "or property constraint — anchor those on the outer chain's preceding node instead."},
      {"MATCH (a)(()-[]->()-[]->()){0,2000} RETURN 1",
       "GQL: 9..35: internal: a non-exact multi-step quantified group reached "
       "`lower_path_element` after the round-4 expansion pass — please file a bug."},
      {"MATCH (a)(()-[]->()-[]->())+ RETURN 1",
       "GQL: 9..28: a quantified path group of two or more steps needs an upper bound such as "
       "`{1,5}`; `*`, `+` and `{m,}` are lowered for a single step only"},
      {"RETURN EXISTS { MATCH (n:%) RETURN n } AS v",
       "GQL: 25..26: label wildcard (`%`) is not yet lowered"},
  };
  for (const Case& c : cases) {
    const std::string got = lowered(c.gql);
    const std::string want_tail = c.error;
    ASSERT_GE(got.size(), want_tail.size()) << c.gql << " -> " << got;
    EXPECT_EQ(got.substr(got.size() - want_tail.size()), want_tail) << c.gql;
    EXPECT_EQ(got.rfind("syntax error at position ", 0), 0u) << got;
  }
}

}  // namespace
}  // namespace lumivale::gql
