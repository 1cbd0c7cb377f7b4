// Statements read their parameters where the caller keeps them: UNWIND over a list parameter,
// `r[i]` and `r.key` over a list or map held by a row or a parameter, nested statements and
// parallel workers. Every statement here must give what the same statement with the parameter
// written out as a literal gives, run twice over one map, and leave the caller's map as it was.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace lumivale::cypher
