// Statements read their parameters where the caller keeps them: UNWIND over a list parameter,
// `r[i]` and `r.key` over a list or map held by a row or a parameter, nested statements and
// parallel workers. Every statement here must give what the same statement with the parameter
// written out as a literal gives, run twice over one map, and leave the caller's map as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

std::string text_of(const executor::QueryResult& result) {
  std::string out;
  for (const executor::Record& record : result.records) {
    out += "(";
    for (const CypherValue& v : record) out += debug_value_text(v) + ";";
    out += ")";
  }
  return out;
}

std::string run(const core::GraphAccess& graph, const std::string& text,
                const eval::ParameterMap& parameters) {
  try {
    return text_of(session::execute_query(graph, text, parameters));
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

// The value of a Cypher literal.
CypherValue value_of(const std::string& literal) {
  core::GraphStore none;
  return session::execute_query(none, "RETURN " + literal, {}).records.at(0).at(0);
}

// `text` with every `$name` of `parameters` written out as its literal.
std::string inlined(std::string text, const std::vector<std::pair<std::string, std::string>>& p) {
  for (const auto& [name, literal] : p) {
    const std::string marker = "$" + name;
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + literal.size() + 2)) {
      text.replace(at, marker.size(), "(" + literal + ")");
    }
  }
  return text;
}

struct Case {
  std::string text;
  std::vector<std::pair<std::string, std::string>> parameters;  // name, literal
  std::string expected;
};

void check_cases(const core::GraphAccess& graph, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    eval::ParameterMap map;
    for (const auto& [name, literal] : c.parameters) map.emplace(name, value_of(literal));
    const std::string before = [&] {
      std::string out;
      for (const auto& [name, literal] : c.parameters) out += debug_value_text(map.at(name)) + ";";
      return out;
    }();
    const std::string first = run(graph, c.text, map);
    EXPECT_EQ(first, c.expected);
    EXPECT_EQ(run(graph, c.text, map), first) << "second run over the same map";
    if (!first.starts_with("error")) {
      EXPECT_EQ(run(graph, inlined(c.text, c.parameters), {}), first) << "literal form";
    }
    std::string after;
    for (const auto& [name, literal] : c.parameters) after += debug_value_text(map.at(name)) + ";";
    EXPECT_EQ(after, before) << "the caller's parameters changed";
  }
}

TEST(ParameterReads, UnwindAndElementReadsAgreeWithLiterals) {
  core::GraphStore graph;
  const std::string rows = "[[1, 'a'], [2, 'b', [3]], [null], []]";
  const std::string maps = "[{a: 1, b: 'x'}, {a: 2}, {}, {a: {c: [1, 2]}}]";
  check_cases(
      graph,
      {
          {"UNWIND $rows AS r RETURN r[0], r[1], r[-1], r[2], r[-4]", {{"rows", rows}},
           "(1;'a';'a';null;null;)(2;'b';[3];[3];null;)(null;null;null;null;null;)"
           "(null;null;null;null;null;)"},
          {"UNWIND $rows AS r RETURN r.a, r.b, r['a']", {{"rows", maps}},
           "(1;'x';1;)(2;null;2;)(null;null;null;)({c: [1, 2]};null;{c: [1, 2]};)"},
          {"UNWIND $rows AS r RETURN r.a.c[1], r.a['c'][-1]",
           {{"rows", "[{a: {c: [1, 2]}}, {a: {}}]"}}, "(2;2;)(null;null;)"},
          // The element is a copy: changing what the row holds leaves the parameter alone.
          {"UNWIND $rows AS r WITH r + [9] AS r RETURN r", {{"rows", "[[1], [2, 3]]"}},
           "([1, 9];)([2, 3, 9];)"},
          // One UNWIND over the parameter per input row, each from its first element.
          {"UNWIND $xs AS a UNWIND $xs AS b RETURN a, b", {{"xs", "[1, 2]"}},
           "(1;1;)(1;2;)(2;1;)(2;2;)"},
          {"UNWIND [10, 20] AS k UNWIND $rows AS r RETURN k + r[0]", {{"rows", "[[1], [2]]"}},
           "(11;)(12;)(21;)(22;)"},
          {"UNWIND $rows AS r RETURN r", {{"rows", "null"}}, ""},
          {"UNWIND $rows AS r RETURN r", {{"rows", "[]"}}, ""},
          {"UNWIND $rows AS r RETURN r", {{"rows", "5"}}, "(5;)"},
          {"UNWIND $rows AS r RETURN r", {{"rows", "{a: 1}"}}, "({a: 1};)"},
          {"RETURN $l[1], $l[-1], $l[7], $m.k, $m.none, $m['k']",
           {{"l", "[1, 2, 3]"}, {"m", "{k: 'v'}"}}, "(2;3;null;'v';null;'v';)"},
          {"UNWIND $rows AS r RETURN r[$i]", {{"rows", "[[1, 2]]"}, {"i", "1"}}, "(2;)"},
          {"UNWIND $rows AS r RETURN r[$i]", {{"rows", "[[1, 2]]"}, {"i", "null"}}, "(null;)"},
          {"UNWIND $rows AS r RETURN r[$i]", {{"rows", "[[1, 2]]"}, {"i", "'x'"}},
           "error: type error: list indexing requires an integer"},
          {"UNWIND $rows AS r RETURN r[$i]", {{"rows", "[[1, 2]]"}, {"i", "1.5"}},
           "error: type error: list indexing type error"},
          {"UNWIND $rows AS r RETURN r.a", {{"rows", "[[1, 2]]"}},
           "error: type error: Type mismatch: expected a map, node, relationship, point or "
           "temporal value for property access, got LIST"},
          {"UNWIND $rows AS r RETURN r[0]", {{"rows", "[{a: 1}]"}},
           "error: type error: list indexing type error"},
          {"UNWIND $missing AS r RETURN r", {},
           "error: semantic error: Expected parameter(s): missing"},
          // A subquery and a nested statement with parameters of its own.
          {"CALL { UNWIND $rows AS r RETURN r[0] AS x } RETURN x", {{"rows", "[[1], [2]]"}},
           "(1;)(2;)"},
          {"CALL apoc.cypher.run('UNWIND $inner AS r RETURN r[0] AS x', {inner: [[9]]}) "
           "YIELD value RETURN value.x, $rows[0][0]",
           {{"rows", "[[1], [2]]"}}, "(9;1;)"},
          // The nested statement sees none of the caller's parameters.
          {"CALL apoc.cypher.run('UNWIND $rows AS r RETURN r[0] AS x', {}) "
           "YIELD value RETURN value.x",
           {{"rows", "[[1], [2]]"}}, "error: semantic error: Expected parameter(s): rows"},
      });
}

// Rows read a list parameter's elements in place: rows kept by a sort, a grouping, DISTINCT or a
// subquery, copies made by collect() and by a projection, and the elements unwound again.
TEST(ParameterReads, ElementsHeldByRowsAgreeWithLiterals) {
  core::GraphStore graph;
  const std::string rows = "[[1, 'a'], [3, 'c'], [2, 'b'], [3, 'c']]";
  const std::string maps = "[{name: 'a', v: null}, {v: 2}, {}, {name: 'a', v: null}]";
  check_cases(
      graph,
      {
          {"UNWIND $rows AS r WITH r ORDER BY r[0] DESC RETURN r", {{"rows", rows}},
           "([3, 'c'];)([3, 'c'];)([2, 'b'];)([1, 'a'];)"},
          {"UNWIND $rows AS r RETURN collect(r) AS all", {{"rows", rows}},
           "([[1, 'a'], [3, 'c'], [2, 'b'], [3, 'c']];)"},
          {"UNWIND $rows AS r WITH collect(r) AS all UNWIND all AS x RETURN x[1]",
           {{"rows", rows}}, "('a';)('c';)('b';)('c';)"},
          {"UNWIND $rows AS r RETURN DISTINCT r", {{"rows", rows}},
           "([1, 'a'];)([3, 'c'];)([2, 'b'];)"},
          {"UNWIND $rows AS r RETURN r, count(*) AS n ORDER BY n DESC, r[0]", {{"rows", rows}},
           "([3, 'c'];2;)([1, 'a'];1;)([2, 'b'];1;)"},
          {"UNWIND $rows AS r UNWIND r AS x RETURN x", {{"rows", "[[1, 'a'], []]"}},
           "(1;)('a';)"},
          {"UNWIND $rows AS r WITH r, r AS s WITH s RETURN s", {{"rows", "[[1], {a: 2}]"}},
           "([1];)({a: 2};)"},
          {"UNWIND $rows AS r CALL { WITH r RETURN r[0] + 1 AS x } RETURN x", {{"rows", rows}},
           "(2;)(4;)(3;)(4;)"},
          {"UNWIND $rows AS r WITH r WHERE r[0] > $min RETURN r[0] + $min, size($rows)",
           {{"rows", rows}, {"min", "1"}}, "(4;4;)(3;4;)(4;4;)"},
          {"UNWIND $rows AS r CALL { UNWIND $rows AS q WITH q WHERE q[0] = r[0] RETURN count(q) AS "
           "n } RETURN r[0], n",
           {{"rows", rows}}, "(1;1;)(3;2;)(2;1;)(3;2;)"},
          {"UNWIND $rows AS r RETURN r.name, r.v, keys(r), r.name IS NULL", {{"rows", maps}},
           "('a';null;['name', 'v'];false;)(null;2;['v'];true;)(null;null;[];true;)"
           "('a';null;['name', 'v'];false;)"},
          {"UNWIND $rows AS r RETURN r.a", {{"rows", "[{a: 1}, 2]"}},
           "error: type error: Type mismatch: expected a map, node, relationship, point or "
           "temporal value for property access, got INTEGER"},
          {"UNWIND $rows AS r RETURN r + 1", {{"rows", "[1, 'x', 2.5, null, true]"}},
           "error: type error: cannot add BOOLEAN and INTEGER"},
          {"UNWIND $rows AS r RETURN r, r = $rows[0]", {{"rows", "['x', 'xy', '']"}},
           "('x';true;)('xy';false;)('';false;)"},
      });
}

// A statement finds each parameter by name once and remembers where it is: the same plan run by
// streams with different values, pulled in turn, reads each stream's own value on every row, and
// a nested statement with parameters of the same names reads its own.
TEST(ParameterReads, RememberedParametersBelongToTheirStatement) {
  core::GraphStore graph;
  for (int i = 0; i < 6; ++i) graph.create_node({"N"}, {{"v", core::PropertyValue(i)}});
  const auto parameters = [](int low, int add) {
    eval::ParameterMap map;
    map.emplace("low", CypherValue::integer(low));
    map.emplace("add", CypherValue::integer(add));
    return map;
  };
  const eval::ParameterMap first = parameters(1, 100);
  const eval::ParameterMap second = parameters(3, 1000);
  const auto prepared = std::make_shared<const session::PreparedQuery>(session::prepare_query(
      graph, "MATCH (n:N) WHERE n.v >= $low RETURN n.v + $add AS x ORDER BY n.v", first));
  session::PreparedStream a = session::open_prepared_stream(graph, prepared, first);
  session::PreparedStream b = session::open_prepared_stream(graph, prepared, second);
  auto* stream_a = std::get_if<executor::ResultStream>(&a);
  auto* stream_b = std::get_if<executor::ResultStream>(&b);
  ASSERT_NE(stream_a, nullptr);
  ASSERT_NE(stream_b, nullptr);
  std::string got_a;
  std::string got_b;
  for (int i = 0; i < 6; ++i) {
    if (auto r = stream_a->next_output_record(graph)) got_a += debug_value_text(r->at(0)) + ";";
    if (auto r = stream_b->next_output_record(graph)) got_b += debug_value_text(r->at(0)) + ";";
  }
  EXPECT_EQ(got_a, "101;102;103;104;105;");
  EXPECT_EQ(got_b, "1003;1004;1005;");
  // Run to completion one after the other, over the same plan.
  EXPECT_EQ(text_of(session::execute_prepared(graph, prepared, second)),
            "(1003;)(1004;)(1005;)");
  EXPECT_EQ(text_of(session::execute_prepared(graph, prepared, parameters(5, 7))), "(12;)");

  // A nested statement whose parameter has the caller's name, row after row.
  eval::ParameterMap outer;
  outer.emplace("p", CypherValue::integer(1));
  EXPECT_EQ(run(graph,
                "UNWIND [1, 2, 3] AS i CALL apoc.cypher.run('RETURN $p + $i AS x', "
                "{p: 10 * i, i: i}) YIELD value RETURN $p, value.x, $p + i",
                outer),
            "(1;11;2;)(1;22;3;)(1;33;4;)");
  check_cases(
      graph,
      {
          {"UNWIND [1, 2, 3] AS i CALL apoc.cypher.run('RETURN $q + $i AS x', {q: 10 * i, i: i}) "
           "YIELD value RETURN $outer, value.x, $outer + i",
           {{"outer", "1"}}, "(1;11;2;)(1;22;3;)(1;33;4;)"},
          {"UNWIND [1, 2] AS i CALL { WITH i RETURN $p * i AS y } RETURN y, $p, [x IN $l | x + $p]",
           {{"p", "3"}, {"l", "[1, 2]"}}, "(3;3;[4, 5];)(6;3;[4, 5];)"},
          {"MATCH (n:N) WHERE n.v = $p OR n.v = $p + 1 RETURN n.v, $p ORDER BY n.v",
           {{"p", "2"}}, "(2;2;)(3;2;)"},
          {"MATCH (n:N) WHERE n.v < $p RETURN count(*), collect(n.v + $p)", {{"p", "2"}},
           "(2;[2, 3];)"},
      });
}

// The loading shapes: rows of a list parameter created, then matched and connected through the
// index, in a write transaction; the graph comes out as the literal statements make it.
TEST(ParameterReads, LoadingThroughAWriteTransaction) {
  const std::string nodes = "[[1, 30, 'a'], [2, 40, 'b'], [3, null, 'c']]";
  const std::string pairs = "[[1, 2], [2, 3], [3, 1], [1, 9], [2, 2]]";
  const std::string graph_query =
      "MATCH (a:User)-[:Friend]->(b:User) RETURN a.id, a.age, a.name, b.id ORDER BY a.id, b.id";
  std::string expected;
  for (const bool literal : {true, false}) {
    core::SharedGraph shared{core::GraphStore{}};
    eval::ParameterMap map;
    map.emplace("rows", value_of(nodes));
    map.emplace("pairs", value_of(pairs));
    const std::string create = "UNWIND $rows AS r CREATE (:User {id: r[0], age: r[1], name: r[2]})";
    const std::string connect =
        "UNWIND $pairs AS r MATCH (a:User {id: r[0]}), (b:User {id: r[1]}) "
        "CREATE (a)-[:Friend]->(b)";
    {
      core::WriteTx tx = shared.begin_write();
      EXPECT_EQ(run(tx, literal ? inlined(create, {{"rows", nodes}}) : create, map), "");
      EXPECT_EQ(run(tx, "CREATE INDEX FOR (u:User) ON (u.id)", {}), "");
      tx.commit();
    }
    {
      core::WriteTx tx = shared.begin_write();
      EXPECT_EQ(run(tx, literal ? inlined(connect, {{"pairs", pairs}}) : connect, map), "");
      tx.commit();
    }
    core::ReadTx read = shared.begin_read();
    const std::string got = run(read, graph_query, {});
    if (literal) {
      expected = got;
      EXPECT_EQ(got,
                "(1;30;'a';2;)(2;40;'b';2;)(2;40;'b';3;)(3;null;'c';1;)");
    } else {
      EXPECT_EQ(got, expected);
    }
  }
}

// Creations from the elements of a list parameter: maps with missing keys and nulls give nodes
// without those properties, and SET from an element copies it. A row that cannot be written fails
// its statement part-way; the transaction of that statement, given up as an autocommit front end
// gives it up, leaves nothing of the batch behind.
TEST(ParameterReads, CreationsFromElementsAndAFailingRow) {
  core::SharedGraph shared{core::GraphStore{}};
  eval::ParameterMap map;
  map.emplace("rows", value_of("[{id: 1, name: 'a'}, {id: 2}, {name: null, id: 3}, {}]"));
  map.emplace("bad", value_of("[[1, 10], [2, 20], [3, {x: 1}], [4, 40]]"));
  map.emplace("odd", value_of("[[5, 50], 'not a list']"));
  const std::string everything =
      "MATCH (n) RETURN labels(n), properties(n) ORDER BY n.id, n.name, labels(n)";
  const std::string made =
      "(['Copy'];{id: 1, name: 'a'};)(['User'];{id: 1, name: 'a'};)(['Copy'];{id: 2};)"
      "(['User'];{id: 2};)(['Copy'];{id: 3};)(['User'];{id: 3};)(['Copy'];{};)(['User'];{};)";
  {
    core::WriteTx tx = shared.begin_write();
    EXPECT_EQ(run(tx, "UNWIND $rows AS r CREATE (:User {id: r.id, name: r.name})", map), "");
    EXPECT_EQ(run(tx, "UNWIND $rows AS r CREATE (n:Copy) SET n = r", map), "");
    EXPECT_EQ(run(tx, everything, {}), made);
    tx.commit();
  }
  const std::pair<std::string, std::string> failing[] = {
      {"UNWIND $bad AS r CREATE (:Bad {id: r[0], v: r[1]})",
       "error: type error: InvalidPropertyType"},
      {"UNWIND $odd AS r CREATE (:Bad {id: r[0], v: r[1]})",
       "error: type error: list indexing type error"},
      {"UNWIND $bad AS r MATCH (u:User {id: r[0]}) CREATE (u)-[:T {v: r[1]}]->(u)",
       "error: type error: InvalidPropertyType"},
      {"UNWIND $bad AS r MATCH (u:User {id: r[0]}) CREATE (u)-[:T]->(:Bad {v: r[1]})",
       "error: type error: InvalidPropertyType"},
  };
  for (const auto& [statement, error] : failing) {
    SCOPED_TRACE(statement);
    {
      core::WriteTx tx = shared.begin_write();
      EXPECT_EQ(run(tx, statement, map), error);
    }
    core::ReadTx read = shared.begin_read();
    EXPECT_EQ(run(read, everything, {}), made);
    EXPECT_EQ(run(read, "MATCH ()-[t]->() RETURN count(t)", {}), "(0;)");
  }
}

}  // namespace
}  // namespace lumivale::cypher
