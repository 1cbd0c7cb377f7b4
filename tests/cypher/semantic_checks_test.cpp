// The semantic checks end to end: statement text in, "ok" or the exact refusal out. Tables of
// cases per rule family; procedures come from a small stub registry and built-in output table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cypher/checks/check_context.h"
#include "cypher/checks/check_union_columns.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher {
namespace {

using checks::CheckContext;
using checks::ProcedureDefinition;
using checks::ProcedureParameterType;

class StubProcedures : public checks::ProcedureCatalog {
 public:
  StubProcedures() {
    registered_["my.one"] = {{{"x", ProcedureParameterType::Integer}}, {{"a", ""}, {"b", ""}}};
    registered_["my.none"] = {{}, {{"out", ""}}};
    registered_["my.typed"] = {{{"s", ProcedureParameterType::String},
                                {"i", ProcedureParameterType::Integer},
                                {"f", ProcedureParameterType::Float},
                                {"n", ProcedureParameterType::Number}},
                               {{"v", ""}}};
    built_in_["db.labels"] = {"label"};
  }
  std::optional<ProcedureDefinition> lookup_procedure(std::string_view name) const override {
    auto it = registered_.find(std::string(name));
    if (it == registered_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::vector<std::string>> procedure_output_columns(
      std::string_view name) const override {
    auto it = built_in_.find(std::string(name));
    if (it == built_in_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, ProcedureDefinition> registered_;
  std::map<std::string, std::vector<std::string>> built_in_;
};

const StubProcedures kStub;

// "ok", or the refusal's message; every refusal must be a syntax error at position 0.
std::string check(const std::string& text, const CheckContext& context) {
  const auto parsed = parser::parse_query(text);
  try {
    checks::check_union_columns(parsed.statement, context);
  } catch (const CypherError& e) {
    EXPECT_EQ(e.kind(), CypherError::Kind::Syntax) << text;
    EXPECT_EQ(e.position(), 0u) << text;
    return e.message();
  }
  return "ok";
}

struct Case {
  const char* query;
  const char* expected;  // "ok" or the exact message
};

void expect_cases(const std::vector<Case>& cases, const CheckContext& context) {
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.query, context), c.expected) << c.query;
  }
}

void expect_cases(const std::vector<Case>& cases) {
  CheckContext context;
  context.procedures = &kStub;
  expect_cases(cases, context);
}

TEST(SemanticChecks, VariableKindsAndRedeclaration) {
  expect_cases({
      {"MATCH (n)-[n]->() RETURN n",
       "Variable `n` already declared as Node, cannot use as Relationship"},
      {"MATCH (n) MATCH (n) RETURN n", "ok"},
      {"MATCH (n) UNWIND [1, 2] AS n RETURN n", "ok"},
      {"MATCH (a) WITH [a] AS l MATCH (l) RETURN l",
       "Variable `l` already declared as List, cannot use as Node"},
      {"MATCH (a) WITH [a] AS l MATCH ()-[l]->() RETURN l", "ok"},
      {"UNWIND [1] AS s MATCH (s)-[s]->(s) RETURN s", "ok"},
      {"WITH 1 AS x MATCH (x) RETURN x",
       "Variable `x` already declared as LiteralScalar, cannot use as Node"},
      {"WITH [1, 2] AS x MATCH (x) RETURN x",
       "Variable `x` already declared as LiteralScalar, cannot use as Node"},
      {"WITH {a: 1} AS m MATCH ()-[m]->() RETURN m",
       "Variable `m` already declared as MapScalar, cannot use as Relationship"},
      {"MATCH p = (a)-->(b) MATCH (p) RETURN p",
       "Variable `p` already declared as Path, cannot use as Node"},
      {"MATCH (n) RETURN N", "Variable `N` not defined"},
      {"MATCH (a)-[r]->(b)-[r]->(c) RETURN a",
       "Cannot use the same relationship variable `r` for multiple relationships"},
      {"MATCH (a)-[r]->(b) MATCH (b)-[r]->(c) RETURN a", "ok"},
      {"MATCH (n WHERE m.x = 1) RETURN n", "Variable `m` not defined"},
      {"MATCH (n) WITH n MATCH ()-[n]->() RETURN n",
       "Variable `n` already declared as Node, cannot use as Relationship"},
      {"MATCH (n) WITH n AS m MATCH p = (m)-->() MATCH (p) RETURN p",
       "Variable `p` already declared as Path, cannot use as Node"},
      // Quantified groups bind their inner nodes as lists.
      {"MATCH (x) ((a)-[r]->(b)){1,3} (y) RETURN a, r, b", "ok"},
      {"MATCH (x) ((a)-[r]->(b)){1,3} (y) MATCH (a) RETURN a",
       "Variable `a` already declared as List, cannot use as Node"},
      {"MATCH (x) ((a WHERE k.v > 1)-[r]->(b)){1,3} (y) RETURN x", "Variable `k` not defined"},
  });
}

TEST(SemanticChecks, ReturnItemsColumnsAndPatterns) {
  expect_cases({
      {"RETURN *", "RETURN * is not allowed when there are no variables in scope"},
      {"MATCH (n) RETURN *", "ok"},
      {"RETURN 1 AS x, 2 AS x",
       "Multiple result columns with the same name are not supported: `x`"},
      // Unaliased columns of one name are refused too: name-keyed rows would lose one.
      {"RETURN 1, 1", "Multiple result columns with the same name are not supported: `1`"},
      {"MATCH (n) RETURN n.a, n.a",
       "Multiple result columns with the same name are not supported: `n.a`"},
      {"MATCH (n) RETURN n, n.a AS n",
       "Multiple result columns with the same name are not supported: `n`"},
      {"MATCH (n) RETURN n.a, n.a AS b", "ok"},
      {"MATCH (n) RETURN (n)-->()",
       "Pattern expressions are not allowed in a RETURN clause (wrap in exists() or use a "
       "boolean context)"},
      {"MATCH (n) RETURN (n)-->() AND true AS x, NOT (n)-->() AS y", "ok"},
      {"MATCH (n) RETURN count(count(n))",
       "Can't use aggregate functions inside of aggregate functions."},
      {"MATCH (n) RETURN n.a, count(*) + n.b",
       "Ambiguous aggregation expression: contains both aggregation and non-aggregated "
       "variables"},
      {"MATCH (n) RETURN n.b, count(*) + n.b AS c", "ok"},
      {"MATCH (n) RETURN count(*) + n.b AS c",
       "Ambiguous aggregation expression: contains both aggregation and non-aggregated "
       "variables"},
      // A query's first projection is checked as strictly as any other: an unbound name is an
      // error, not a null. Parameters and names bound inside the item stay valid.
      {"RETURN x", "Variable `x` not defined"},
      {"RETURN count(k2) AS x", "Variable `k2` not defined"},
      {"RETURN {k1: k2} AS literal", "Variable `k2` not defined"},
      {"RETURN $p AS p", "ok"},
      {"RETURN [x IN [1] WHERE x > 0 | x * 2] AS l", "ok"},
      {"RETURN reduce(s = 0, x IN [1] | s + x) AS r, any(y IN [1] WHERE y = 1) AS q", "ok"},
      {"RETURN [(a)-->(b) | b] AS l", "ok"},
  });
}

TEST(SemanticChecks, SkipLimitAndOrderBy) {
  expect_cases({
      {"MATCH (n) RETURN n SKIP -1", "SKIP must be a non-negative integer"},
      {"MATCH (n) RETURN n LIMIT 1.5", "LIMIT must be a non-negative integer"},
      {"MATCH (n) RETURN n LIMIT n", "LIMIT must be a non-negative integer constant"},
      {"MATCH (n) RETURN n LIMIT $p", "ok"},
      {"MATCH (n) RETURN n LIMIT -$p", "ok"},
      {"MATCH (n) RETURN n SKIP toInteger(n.x)", "SKIP must be a non-negative integer constant"},
      {"MATCH (n) RETURN n SKIP 0", "ok"},
      {"MATCH (n) RETURN n LIMIT -1.5", "ok"},
      {"MATCH (n) RETURN n SKIP n LIMIT -1", "SKIP must be a non-negative integer constant"},
      {"MATCH (n) RETURN n.a, count(*) + n.b SKIP -1",
       "Ambiguous aggregation expression: contains both aggregation and non-aggregated "
       "variables"},
      {"MATCH (n) RETURN n.name, count(n) ORDER BY count(n) + n.age",
       "Ambiguous aggregation expression in ORDER BY"},
      {"MATCH (n) RETURN n.name, count(n) ORDER BY count(n)", "ok"},
      {"MATCH (n) RETURN n.name ORDER BY count(n)",
       "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation "
       "function"},
      {"MATCH (n) RETURN * ORDER BY count(n)",
       "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation "
       "function"},
      {"MATCH (n) RETURN count(n) ORDER BY n.name", "Variable `n` not defined"},
      // After an aggregating projection only its columns are in scope; a sort key may repeat
      // an item or name a column.
      {"MATCH (n) RETURN n.v % 3 AS m, count(*) AS c ORDER BY n.v", "Variable `n` not defined"},
      {"MATCH (n) RETURN n.v % 3 AS m, count(*) AS c ORDER BY n.v % 3, c DESC, m", "ok"},
      {"MATCH (n) RETURN n.v, count(*) ORDER BY n.v", "ok"},
      {"MATCH (n) RETURN n, count(*) AS c ORDER BY n.v", "ok"},
      {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.age",
       "In a RETURN with DISTINCT, ORDER BY expression `n.age` is not part of the RETURN "
       "projection"},
      {"MATCH (n) RETURN DISTINCT n ORDER BY n.age", "ok"},
      {"MATCH (n) RETURN DISTINCT n AS m ORDER BY m.age", "ok"},
      {"MATCH (n) RETURN DISTINCT n.name AS x ORDER BY x", "ok"},
      {"MATCH (n) RETURN DISTINCT * ORDER BY n.age", "ok"},
  });
}

TEST(SemanticChecks, WithScopesAndProjections) {
  expect_cases({
      {"WITH 1 AS x, 2 AS x RETURN x",
       "Multiple result columns with the same name are not supported: `x`"},
      {"MATCH (a) WITH a, a RETURN a", "ok"},
      {"MATCH (a) WITH a + 1 RETURN *", "Expression in WITH must be aliased (use AS)"},
      {"MATCH (a) WITH a.b RETURN *", "ok"},
      {"MATCH (n) WITH n.name AS k, count(*) AS c ORDER BY n.age RETURN k",
       "Variable `n` not defined"},
      {"UNWIND [[3, 'c'], [1, 'a']] AS p WITH p[1] AS k, count(*) AS c ORDER BY p[0] DESC "
       "RETURN k",
       "Variable `p` not defined"},
      {"UNWIND [[3, 'c'], [1, 'a']] AS p WITH p[1] AS k, count(*) AS c ORDER BY p[1], c RETURN k",
       "ok"},
      {"MATCH (n) WITH n.name AS k, count(*) AS c ORDER BY n.age + count(*) RETURN k",
       "Ambiguous aggregation expression in ORDER BY"},
      {"MATCH (n) WITH n, count(*) AS c ORDER BY sum(n.x) RETURN n",
       "Variable `sum(n.x)` not defined"},
      {"MATCH (n) WITH n, count(*) AS c ORDER BY count(*) RETURN n", "ok"},
      {"MATCH (n) WITH n.a AS a ORDER BY count(*) RETURN a",
       "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation "
       "function"},
      {"MATCH (n) WITH n.a AS a ORDER BY m.x RETURN a", "Variable `m` not defined"},
      {"MATCH (n) WITH n.a AS a ORDER BY n.b, a RETURN a", "ok"},
      {"MATCH (n) WITH n.a AS a, count(*) AS c WHERE n.b > 1 RETURN a", "Variable `n` not defined"},
      {"MATCH (n) WITH n.a AS a WHERE n.b > 1 RETURN a", "ok"},
      {"WITH x AS y RETURN y", "Variable `x` not defined"},
      {"WITH 1 AS x RETURN x", "ok"},
      {"MATCH (n) WITH x AS y RETURN y", "Variable `x` not defined"},
      {"WITH x AS y UNWIND [x] AS z RETURN z", "Variable `x` not defined"},
      {"MATCH (n) WITH n, collect(n.x) + n.y AS v RETURN v",
       "Ambiguous aggregation expression: contains both aggregation and non-aggregated "
       "variables"},
      {"MATCH (n) WITH n.y AS y, collect(n.x) + n.y AS v RETURN v", "ok"},
      {"MATCH (n) WITH 1 AS x, x + 1 AS y RETURN y", "Variable `x` not defined"},
      {"MATCH (n) WITH n.a AS a RETURN n", "Variable `n` not defined"},
      {"MATCH (n) WITH * RETURN n", "ok"},
      {"MATCH (n) WITH n SKIP -1 RETURN n", "SKIP must be a non-negative integer"},
      {"MATCH (n) WITH n LIMIT n.x RETURN n", "LIMIT must be a non-negative integer constant"},
      {"MATCH (n) WITH (n)-->() AS p RETURN p",
       "Pattern expressions are not allowed in a WITH clause (wrap in exists() or use a "
       "boolean context)"},
      {"MATCH (n) WITH CASE n WHEN (n)-->() THEN 1 END AS x RETURN x",
       "Pattern expressions are not allowed in a WITH clause (wrap in exists() or use a "
       "boolean context)"},
      {"MATCH (n) WITH CASE WHEN (n)-->() THEN 1 END AS x RETURN x", "ok"},
      {"MATCH (n) WITH NOT (n)-->() AS p RETURN p", "ok"},
      {"MATCH (n) RETURN n AS a UNION MATCH (m) RETURN n AS a", "Variable `n` not defined"},
  });
}

TEST(SemanticChecks, ExpressionRules) {
  expect_cases({
      {"RETURN null.name", "ok"},
      {"RETURN (5).name", "Type mismatch: property access requires a node, relationship, or map"},
      {"RETURN 'x'.name", "Type mismatch: property access requires a node, relationship, or map"},
      {"RETURN [1].name", "Type mismatch: property access requires a node, relationship, or map"},
      {"WITH 1 AS c RETURN c.name",
       "Type mismatch: property access requires a node, relationship, or map"},
      {"MATCH p = (a)-->(b) RETURN p.name",
       "Type mismatch: property access on a path is not allowed"},
      {"MATCH (x) RETURN x IN 3", "IN requires a list on the right side"},
      {"MATCH (x) RETURN x IN {a: 1}", "IN requires a list on the right side"},
      {"MATCH (x) RETURN x IN null AS a, x IN $p AS b", "ok"},
      {"MATCH (n) RETURN sum(n.x + rand())",
       "Can't use non-constant expression with an aggregation function"},
      {"UNWIND [1] AS rand RETURN sum(rand)", "ok"},
      {"RETURN foo(1)", "Unknown function: foo"},
      {"RETURN foo()", "Unknown function: foo"},
      {"RETURN apoc.text.anything(1), toUpper(\"a\")", "ok"},
      {"RETURN gds.similarity.anything(1) AS a, count(1) AS b, percentileCont(1, 0.5) AS c", "ok"},
      {"MATCH ()-[r]->() WITH collect(r) AS rels "
       "RETURN reduce(s = 0, x IN rels | s + size(type(x))) AS t",
       "ok"},
      {"RETURN reduce(s = 0, x IN [1] | s + y)", "Variable `y` not defined"},
      {"MATCH (n) RETURN reduce(s = 0, x IN [1] | s + y)", "Variable `y` not defined"},
      {"MATCH (x) RETURN [y IN [1] | count(y)]",
       "Can't use aggregate functions inside of list comprehensions"},
      {"MATCH (x) RETURN [y IN [1] WHERE count(y) > 0]", "ok"},
      {"MATCH (n) RETURN [x IN [1] | y]", "Variable `y` not defined"},
      {"MATCH (n) RETURN [x IN [1] WHERE x > 0 | x + 1] AS l", "ok"},
      {"MATCH (n) WHERE (n)-->(m) RETURN n", "Variable `m` not defined"},
      {"MATCH (n) WHERE NOT (n)-->() RETURN n", "ok"},
      {"MATCH (n) RETURN [(n)-[r]->(m) | m.name] AS names", "ok"},
      {"MATCH (n) RETURN [p = (n)-->() | p.x] AS xs",
       "Type mismatch: property access on a path is not allowed"},
      {"MATCH (n) RETURN [(n)-->(m) WHERE k.x > 1 | m] AS ms", "Variable `k` not defined"},
      {"MATCH p = ()-->() RETURN labels(p)", "Type mismatch: expected Node but got Path"},
      {"MATCH (n) RETURN length(n)", "Type mismatch: expected String, Path, or List but got Node"},
      {"MATCH ()-[r]->() RETURN length(r)",
       "Type mismatch: expected String, Path, or List but got Relationship"},
      {"MATCH (n) RETURN type(n)", "Type mismatch: expected Relationship but got Node"},
      {"MATCH p = ()-->() RETURN size(p)", "Type mismatch: expected String or List but got Path"},
      {"MATCH (n) RETURN size((n)-->())",
       "Type mismatch: expected String or List but got pattern predicate"},
      {"RETURN properties([1])", "Type mismatch: expected Node, Relationship, or Map but got LIST"},
      {"RETURN properties(1.5)",
       "Type mismatch: expected Node, Relationship, or Map but got FLOAT"},
      {"RETURN properties(null) AS a, properties({a: 1}) AS b", "ok"},
      {"MATCH (n) RETURN EXISTS { MATCH (n)-->(zz) } AS e, COUNT { (n)-->() } AS c", "ok"},
      // The pattern variables of a bare pattern must be bound even before the first clause.
      {"WITH (a)-->() AND true AS x RETURN x", "Variable `a` not defined"},
      {"WITH b AS x RETURN x", "Variable `b` not defined"},
      // A subquery body reads the names of the query around it: its importing WITH, and the
      // names of an import list, are bound there and pass.
      {"MATCH (a) CALL { WITH a RETURN a.x AS y } RETURN y", "ok"},
      {"UNWIND [1] AS a CALL (a) { RETURN a AS b } RETURN b", "ok"},
  });
}

TEST(SemanticChecks, OperandTypes) {
  expect_cases({
      {"RETURN 'a' + 1 AS a, 1 + 'a' AS b, [1] + 2 AS c, 2 + [1] AS d", "ok"},
      {"RETURN 'a' - 1", "Type mismatch: expected numeric operands but got STRING and INTEGER"},
      {"RETURN 1 - 'a'", "Type mismatch: expected numeric operands but got INTEGER and STRING"},
      {"RETURN true * 2", "Type mismatch: expected numeric operands but got BOOLEAN and INTEGER"},
      {"RETURN {a: 1} + 1", "Type mismatch: expected numeric operands but got MAP and INTEGER"},
      {"RETURN 1 + {a: 1}", "Type mismatch: expected numeric operands but got INTEGER and MAP"},
      {"RETURN 1.5 / [1]", "Type mismatch: expected numeric operands but got FLOAT and LIST"},
      {"MATCH (x) RETURN 'a' - null AS a, 'a' - x AS b, x - 'a' AS c, null - 'a' AS d", "ok"},
      {"RETURN true + true",
       "Type mismatch: expected numeric operands but got BOOLEAN and BOOLEAN"},
      {"RETURN true + 'x'", "ok"},
      {"RETURN 1 AND true", "Type mismatch: expected Boolean but was Integer"},
      {"MATCH (x) RETURN x AND 'a'", "Type mismatch: expected Boolean but was String"},
      {"RETURN NOT [1]", "Type mismatch: expected Boolean but was List"},
      {"RETURN 1.5 OR true", "Type mismatch: expected Boolean but was Float"},
      {"RETURN true XOR {a: 1}", "Type mismatch: expected Boolean but was Map"},
      {"RETURN null OR true", "ok"},
      {"RETURN any(x IN ['a', 'b'] WHERE x + 1 > 2)",
       "Type mismatch: expected numeric operands but got STRING and INTEGER"},
      {"RETURN all(s IN [true, false] WHERE s * 2 > 1)",
       "Type mismatch: expected numeric operands but got BOOLEAN and INTEGER"},
      {"RETURN any(x IN [1, 2] WHERE x + 1 > 2)", "ok"},
      {"RETURN any(x IN ['a', 1] WHERE x + 1 > 2)", "ok"},
      {"RETURN any(x IN ['a'] WHERE size(x) > 1)", "ok"},
      {"MATCH (n) RETURN any(x IN [1] WHERE x > y)", "Variable `y` not defined"},
  });
}

TEST(SemanticChecks, CreateMergeSetDelete) {
  expect_cases({
      {"MATCH (n) CREATE (n)",
       "Variable `n` already bound, cannot create a standalone node in CREATE"},
      {"MATCH (n) CREATE (n)-[:R]->(m) RETURN m", "ok"},
      {"MATCH (n) CREATE (n:Extra)-[:R]->(m)",
       "Variable `n` already bound, cannot rebind with new labels or properties in CREATE"},
      {"MATCH (n) CREATE (n {x: 1})-[:R]->(m)",
       "Variable `n` already bound, cannot rebind with new labels or properties in CREATE"},
      {"MATCH p = (a)-->(b) CREATE (p)",
       "Variable `p` already declared as Path, cannot use as Node in CREATE"},
      {"MATCH ()-[r]->() CREATE (r)-[:T]->(x)",
       "Variable `r` already declared as Relationship, cannot use as Node in CREATE"},
      {"WITH {a: 1} AS m CREATE (m)",
       "Variable `m` already declared as Scalar, cannot use as Node in CREATE"},
      {"UNWIND [1] AS s CREATE (s)-[:R]->(x)", "ok"},
      {"UNWIND [1] AS s CREATE (s)", "ok"},
      {"CREATE (a {x: a.y})", "ok"},
      {"CREATE (a {x: b.y})", "Variable `b` not defined"},
      {"CREATE (a)-[:T]-(b)", "Only directed relationships are supported in CREATE"},
      {"CREATE (a)-[:T*2]->(b)", "Variable length relationships cannot be used in CREATE"},
      {"CREATE (a)-[:T|U]->(b)",
       "Relationships must have exactly one type in CREATE, got multiple"},
      {"CREATE (a)-->(b)", "Relationships must have exactly one type in CREATE"},
      {"CREATE (a)-[:$('T')]->(b)", "ok"},
      {"CREATE (a:X|Y)",
       "WHERE and label expressions with |, !, % are not allowed inside CREATE "
       "patterns"},
      {"CREATE (a WHERE a.x = 1)",
       "WHERE and label expressions with |, !, % are not allowed inside CREATE patterns"},
      {"MATCH (a) CREATE (a)-[r:T]->(b) CREATE (a)-[r:T]->(c)",
       "Variable `r` already bound, cannot rebind in CREATE"},
      {"CREATE p = (a)-[:T]->(b) RETURN p", "ok"},
      {"CREATE p = (a)-[:T]->(b) CREATE p = (c)", "Variable `p` already bound, cannot rebind in CREATE"},
      {"MATCH p = (a) CREATE p = (b)", "Variable `p` already bound, cannot rebind in CREATE"},
      {"MATCH (n) MERGE (n)", "Variable `n` already bound, cannot use standalone in MERGE"},
      {"MATCH (n:A) MERGE (n:B)-[:T]->(m)",
       "Variable `n` already bound; cannot add labels in MERGE"},
      {"MATCH (n) MERGE (n)-[:T]->(m) RETURN m", "ok"},
      {"MATCH ()-[n]->() MERGE (n)",
       "Variable `n` already declared as Relationship, cannot use as Node"},
      {"MERGE (a)-[:T]-(b)", "ok"},
      {"MATCH ()-[r]->() MERGE (a)-[r:T]->(b)",
       "Variable `r` already bound, cannot rebind in MERGE"},
      {"MERGE (a)-[:T*2]->(b)", "Variable length relationships cannot be used in MERGE"},
      {"MERGE (a)-->(b)", "Relationships must have exactly one type in MERGE"},
      {"MERGE (a)-[:$('T')]->(b)", "Relationships must have exactly one type in MERGE"},
      {"MERGE (a WHERE a.x = 1)",
       "WHERE and label expressions with |, !, % are not allowed inside MERGE patterns"},
      {"MERGE (a) ON CREATE SET b.x = 1", "Variable `b` not defined"},
      {"MERGE (a) ON MATCH SET a.x = (a)-->()",
       "Pattern expressions are not allowed in a SET clause (wrap in exists())"},
      {"MATCH (n) SET x.a = 1", "Variable `x` not defined"},
      {"MATCH (n) SET n.a = (n)-->()",
       "Pattern expressions are not allowed in a SET clause (wrap in exists())"},
      {"MATCH (n) SET n.a = EXISTS { (n)-->() }", "ok"},
      {"MATCH (n) SET n[k] = 1", "Variable `k` not defined"},
      {"MATCH (n) SET n[n.k] = (n)-->()", "ok"},
      {"MATCH (n) SET n += {a: 1}, n:Label, n = {b: m}", "Variable `m` not defined"},
      {"MATCH (n) DELETE 'x'", "DELETE requires a node, relationship, or path expression"},
      {"MATCH (n) DELETE 1", "DELETE requires a node, relationship, or path expression"},
      {"MATCH (n) DELETE -2.5", "DELETE requires a node, relationship, or path expression"},
      {"MATCH (n) DELETE 1 + 2", "DELETE requires a node, relationship, or path expression"},
      {"MATCH (n) DELETE n, null", "ok"},
      {"MATCH (n) DELETE n:Person", "Invalid delete of label expression"},
      {"MATCH (n) DELETE m", "Variable `m` not defined"},
      {"MATCH (n) REMOVE n.x, n:A", "ok"},
  });
}

TEST(SemanticChecks, MatchWhereHintsForeachAndSubqueries) {
  expect_cases({
      {"MATCH (n) WHERE n RETURN n", "Type mismatch: expected Boolean but got Node"},
      {"MATCH ()-[r]->() WHERE r RETURN r", "Type mismatch: expected Boolean but got Relationship"},
      {"MATCH (n) WHERE count(n) > 1 RETURN n", "Aggregation functions are not allowed in WHERE"},
      {"MATCH (n:A) USING INDEX n:B(x) RETURN n",
       "USING hint variable `n` is not labelled `B` in the pattern"},
      {"MATCH (n:A) USING INDEX m:A(x) RETURN n", "USING hint refers to unbound variable `m`"},
      {"MATCH (n:A)-->(m:B) USING INDEX m:B(x) RETURN n", "ok"},
      {"FOREACH (x IN [1] | CREATE (:N {v: x})) RETURN x", "Variable `x` not defined"},
      {"MATCH (n) FOREACH (x IN [1] | SET n.v = x)", "ok"},
      {"FOREACH (x IN [1] | SET y.v = x)", "Variable `y` not defined"},
      {"MATCH (n) CALL { RETURN 1 AS one } RETURN one", "ok"},
      {"MATCH (n), (m) CALL (n) { SET m.x = 1 } RETURN n", "Variable `m` not defined"},
      {"MATCH (n), (m) CALL { SET m.x = 1 } RETURN n", "ok"},
      {"MATCH (n) CALL (n) { MATCH (n)-->(k) RETURN k } RETURN k, n", "ok"},
      {"MATCH (n) CALL { MATCH (k) RETURN k AS j } CREATE (j)",
       "Variable `j` already bound, cannot create a standalone node in CREATE"},
      {"CALL { CREATE (:A) } IN TRANSACTIONS REPORT STATUS AS s RETURN s", "ok"},
      {"UNWIND [1] AS x CALL { MATCH (a) RETURN a UNION MATCH (b) RETURN b AS a } RETURN a", "ok"},
      {"LOAD CSV FROM 'file:///x.csv' AS row RETURN row", "ok"},
      {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR [1.0] LIMIT 5) SCORE AS s RETURN n, s", "ok"},
      {"MATCH (n) SEARCH m IN (VECTOR INDEX idx FOR [1.0] LIMIT 5) RETURN n",
       "Variable m not defined"},
      {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR q LIMIT 5) RETURN n",
       "Variable `q` not defined"},
      {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR [1.0] LIMIT 5) RETURN n, s",
       "Variable `s` not defined"},
      {"LOAD CSV FROM u AS row RETURN row", "Variable `u` not defined"},
  });
}

TEST(SemanticChecks, ProcedureCalls) {
  expect_cases({
      {"CALL foo.bar()", "ProcedureNotFound: foo.bar"},
      {"MATCH (n) CALL db.labels() YIELD * RETURN n", "ok"},
      {"MATCH (n) CALL my.one(1) YIELD * RETURN n", "YIELD * is not allowed in in-query CALL"},
      {"MATCH (n) CALL my.one YIELD a RETURN a",
       "InvalidArgumentPassingMode: implicit argument passing not allowed in in-query CALL"},
      {"CALL my.one", "MissingParameter: missing query parameter `x`"},
      {"MATCH (n) CALL my.none YIELD out RETURN out", "ok"},
      {"CALL my.one(1, 2)", "InvalidNumberOfArguments: expected 1, got 2"},
      {"CALL my.typed(true, 1, 1, 1)", "InvalidArgumentType: expected STRING for parameter `s`"},
      {"CALL my.typed('a', 1.5, 1, 1)", "InvalidArgumentType: expected INTEGER for parameter `i`"},
      {"CALL my.typed('a', 1, 1.5, 'x')", "InvalidArgumentType: expected NUMBER for parameter `n`"},
      {"CALL my.typed(null, null, 1, 1)", "ok"},
      {"CALL my.typed('a', 1, 1, 1.5)", "ok"},
      {"CALL my.typed('a', 1, x, 1)", "Variable `x` not defined"},
      {"CALL my.one(1) YIELD a, a", "VariableAlreadyBound: `a`"},
      {"MATCH (x) CALL my.one(1) YIELD a AS x RETURN x", "VariableAlreadyBound: `x`"},
      {"MATCH (n) CALL my.none() RETURN out", "Variable `out` not defined"},
      {"MATCH (x) CALL db.labels() YIELD label AS x RETURN x", "VariableAlreadyBound: `x`"},
      {"WITH 1 AS x CALL db.labels() YIELD label AS x RETURN x", "VariableAlreadyBound: `x`"},
      {"CALL db.labels() YIELD label, label AS label RETURN label",
       "VariableAlreadyBound: `label`"},
      {"MATCH (x) CALL db.labels() YIELD label AS y RETURN x, y", "ok"},
      {"MATCH (n) CALL my.one(count(n)) YIELD a RETURN a",
       "InvalidAggregation: aggregation functions not allowed in CALL arguments"},
      {"MATCH (n) CALL lumivale.anything(count(n)) YIELD a RETURN a",
       "InvalidAggregation: aggregation functions not allowed in CALL arguments"},
      {"CALL lumivale.anything(x)", "Variable `x` not defined"},
      {"MATCH (n) CALL gds.anything() YIELD v RETURN v, n", "ok"},
      {"CALL my.one(1) YIELD a RETURN a, b", "Variable `b` not defined"},
  });
}

TEST(SemanticChecks, ProcedureParametersAndAbsentRegistry) {
  CheckContext with_parameter;
  with_parameter.procedures = &kStub;
  with_parameter.parameter_names = {"x"};
  expect_cases({{"CALL my.one", "ok"}, {"CALL my.none", "ok"}}, with_parameter);
  // Without a registry no procedure is known; the built-in prefixes still pass.
  expect_cases({{"CALL my.none()", "ProcedureNotFound: my.none"},
                {"CALL db.labels()", "ProcedureNotFound: db.labels"},
                {"CALL db.index.vector.queryNodes('i', 1, [1.0])", "ok"}},
               CheckContext{});
}

TEST(SemanticChecks, UnionColumnsAndFlags) {
  expect_cases({
      {"RETURN 1 AS a UNION RETURN 2 AS b",
       "All sub queries in an UNION must have the same return column names"},
      {"RETURN 1 AS a, 2 AS b UNION RETURN 2 AS b, 1 AS a",
       "All sub queries in an UNION must have the same return column names"},
      {"RETURN 1 AS a UNION RETURN 2 AS a UNION ALL RETURN 3 AS a",
       "Invalid combination of UNION and UNION ALL"},
      {"RETURN 1 AS a UNION ALL RETURN 2 AS a UNION ALL RETURN 3 AS a", "ok"},
      {"MATCH (n) RETURN n.x UNION MATCH (n) RETURN n.x", "ok"},
      {"MATCH (n) RETURN * UNION RETURN 1 AS a", "ok"},
      // Unaliased columns are named as written, so only the same text joins.
      {"MATCH (n) RETURN count(*) UNION RETURN count(1)",
       "All sub queries in an UNION must have the same return column names"},
      {"MATCH (n) RETURN count(n) UNION RETURN count(1)",
       "All sub queries in an UNION must have the same return column names"},
      {"RETURN 1 UNION RETURN 2",
       "All sub queries in an UNION must have the same return column names"},
      {"RETURN [1, 2] UNION RETURN [1,2]",
       "All sub queries in an UNION must have the same return column names"},
      {"RETURN 1 UNION RETURN 1", "ok"},
      {"MATCH (n) RETURN count(n) UNION MATCH (n) RETURN count(n)", "ok"},
      {"RETURN 1 + 2 UNION ALL RETURN 1 + 2", "ok"},
  });
}

// The deepest form of `build(depth)` that the parser admits, parsed.
template <typename Build>
ast::ParsedStatement deepest_parse(Build build) {
  for (int depth = 1000;; depth -= 5) {
    try {
      return parser::parse_query(build(depth));
    } catch (const CypherError&) {
      if (depth <= 5) throw;
    }
  }
}

std::string checked(const ast::ParsedStatement& parsed) {
  try {
    checks::check_union_columns(parsed.statement, CheckContext{});
  } catch (const CypherError& e) {
    return e.message();
  }
  return "ok";
}

TEST(SemanticChecks, DeepTreesAndLongQueriesOnTheDefaultStack) {
  // Nesting as deep as the parser admits, in expressions, FOREACH bodies and subqueries.
  const auto arithmetic = deepest_parse([](int depth) {
    std::string q = "RETURN ";
    for (int i = 0; i < depth; ++i) q += "(1 + ";
    return q + "1" + std::string(depth, ')') + " AS x";
  });
  EXPECT_EQ(checked(arithmetic), "ok");

  const auto negations = deepest_parse([](int depth) {
    std::string q = "MATCH (n) RETURN ";
    for (int i = 0; i < depth; ++i) q += "NOT ";
    return q + "n.x AS x";
  });
  EXPECT_EQ(checked(negations), "ok");

  const auto foreach = deepest_parse([](int depth) {
    std::string q = "MATCH (n) ";
    for (int i = 0; i < depth; ++i) q += "FOREACH (x" + std::to_string(i) + " IN [1] | ";
    return q + "SET n.v = x0" + std::string(depth, ')');
  });
  EXPECT_EQ(checked(foreach), "ok");

  const auto subqueries = deepest_parse([](int depth) {
    std::string q = "MATCH (n) ";
    for (int i = 0; i < depth; ++i) q += "CALL { ";
    q += "SET n.v = 1";
    for (int i = 0; i < depth; ++i) q += " }";
    return q + " RETURN n";
  });
  EXPECT_EQ(checked(subqueries), "ok");

  std::string many = "MATCH (n) ";
  for (int i = 0; i < 10000; ++i) {
    many += "SET n.v" + std::to_string(i) + " = " + std::to_string(i) + " ";
  }
  many += "RETURN n";
  EXPECT_EQ(check(many, CheckContext{}), "ok");
}

}  // namespace
}  // namespace lumivale::cypher
