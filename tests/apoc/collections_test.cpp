// The list procedures (apoc.coll.elements and the four that call a list function),
// apoc.text.phoneticDelta and the small procedures: apoc.meta.stats, apoc.util.validate,
// apoc.help, the lock procedures, apoc.util.sleep, apoc.nodes.get and apoc.nodes.rels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "platform/clock.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const char* kAll = "YIELD _1, _2, _3, _4, _5, _6, _7, _8, _9, _10, elements RETURN *";

TEST(ApocCollections, ListProcedures) {
  const std::string elements = "CALL apoc.coll.elements(";
  const std::vector<std::tuple<std::string, const char*>> cases = {
      {elements + "[1, 2, 3, 4, 5, 6], 3, 2) YIELD _1, _2, _3, _4, elements RETURN _1, _2, _3, _4, elements",
       "[3, 4, 5, null, 3]"},
      {elements + "range(1, 12)) " + kAll, "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12]"},
      // Past the end: one row of nulls; a negative limit is none; a non-positive offset is 0.
      {elements + "[1, 2], 1, 5) YIELD _1, elements RETURN _1, elements", "[null, 0]"},
      {elements + "[1, 2, 3], -1, -4) YIELD _1, _3, elements RETURN _1, _3, elements", "[1, 3, 3]"},
      {elements + "[1, 2, 3], 0) YIELD _1, elements RETURN _1, elements", "[null, 0]"},
      {elements + "[1, 2, 3], null, 1) YIELD _1, elements RETURN _1, elements", "[2, 2]"},
      {elements + "null) YIELD elements RETURN elements", ""},
      {elements + "{a: 1}) YIELD elements RETURN elements", ""},
      {"CALL apoc.coll.elements()", "error: semantic error: apoc.coll.elements is missing argument 1"},
      {"CALL apoc.coll.zipToRows([1, 2], ['a']) YIELD value RETURN value", R"([[1, "a"]] [[2, null]])"},
      {"CALL apoc.coll.ziptorows([1], [2, 3]) YIELD value RETURN value", "[[1, 2]]"},
      {"CALL apoc.coll.partition([1, 2, 3, 4, 5], 2, 'ignored') YIELD value RETURN value",
       "[[1, 2]] [[3, 4]] [[5]]"},
      {"CALL apoc.coll.partition([1, 2]) YIELD value RETURN value", "[[1]] [[2]]"},
      {"CALL apoc.coll.pairWithOffset([1, 2, 3], 1) YIELD value RETURN value",
       "[[1, 2]] [[2, 3]] [[3, null]]"},
      {"CALL apoc.coll.split([1, 0, 2, 0, 0, 3], 0) YIELD value RETURN value", "[[1]] [[2]] [[3]]"},
      {"CALL apoc.coll.split(null, 0) YIELD value RETURN value", ""},
      {"CALL apoc.coll.zipToRows('x', [1]) YIELD value RETURN value", ""},
      {"CALL apoc.coll.partition('x', 2) YIELD value RETURN value",
       "error: type error: expected a LIST argument, got STRING"},
      {"CALL apoc.coll.split()", "error: semantic error: apoc.coll.split is missing argument 1"},
      // Each input row gets its own rows; no input rows evaluate nothing.
      {"UNWIND [[1], [2, 3]] AS l CALL apoc.coll.partition(l, 1) YIELD value RETURN l, value",
       "[[1], [1]] [[2, 3], [2]] [[2, 3], [3]]"},
      {"UNWIND [] AS l CALL apoc.coll.elements() YIELD elements RETURN elements", ""},
  };
  for (const auto& [query, expected] : cases) run_case({{}, query.c_str(), expected});
}

TEST(ApocCollections, PhoneticDelta) {
  run_cases({
      {{}, "CALL apoc.text.phoneticDelta('Robert', 'Rupert') YIELD phonetic1, phonetic2, delta "
           "RETURN phonetic1, phonetic2, delta",
       R"(["RBRT", "RPRT", 3])"},
      {{}, "CALL apoc.text.phoneticDelta('Robert', 'Rubin') YIELD delta RETURN delta", "[2]"},
      {{}, "CALL apoc.text.phoneticDelta(null, 'Rubin') YIELD phonetic1, phonetic2, delta "
           "RETURN phonetic1, phonetic2, delta",
       R"([null, "RBN", 0])"},
      {{}, "CALL apoc.text.phoneticDelta('12', '!!') YIELD phonetic1, phonetic2, delta "
           "RETURN phonetic1, phonetic2, delta",
       R"(["", "", 0])"},
      {{}, "CALL apoc.text.phoneticDelta('a')",
       "error: semantic error: apoc.text.phoneticDelta is missing argument 2"},
  });
}

TEST(ApocSmallProcedures, StatsValidateHelpEcho) {
  const std::vector<const char*> people = {"CREATE (:Person {a: 1})-[:KNOWS {w: 2}]->(:Person:Admin)"};
  const char* stats =
      "CALL apoc.meta.stats() YIELD labelCount, relTypeCount, propertyKeyCount, nodeCount, "
      "relCount, labels, relTypes RETURN labelCount, relTypeCount, propertyKeyCount, nodeCount, "
      "relCount, labels, relTypes";
  run_cases({
      {people, stats, R"([2, 1, 2, 2, 1, {Admin: 1, Person: 2}, {()-[:KNOWS]->(): 1}])"},
      {{}, stats, "[0, 0, 0, 0, 0, {}, {}]"},
      {people, "UNWIND [1, 2] AS i CALL apoc.meta.stats(1 / 0) YIELD nodeCount RETURN i, nodeCount",
       "[1, 2] [2, 2]"},
      // validate: only true fails, with exactly the message; params are never used.
      {{}, "UNWIND [false, null, 1, 'true'] AS b CALL apoc.util.validate(b, 'bad') RETURN b",
       R"([false] [null] [1] ["true"])"},
      {{}, "UNWIND [false, true] AS b CALL apoc.util.validate(b, 'bad %s', [1]) RETURN b",
       "error: semantic error: bad %s"},
      {{}, "CALL apoc.util.validate(true, 42)", "error: semantic error: 42"},
      {{}, "CALL apoc.util.validate(true, ['x'])", R"(error: semantic error: ["x"])"},
      {{}, "CALL apoc.util.validate(true)", "error: semantic error: apoc.util.validate is missing argument 2"},
      {{}, "CALL apoc.util.validate(false)", ""},
      {{}, "UNWIND [false, true, true] AS b CALL apoc.util.validate(b, 'at ' + toString(b)) RETURN b",
       "error: semantic error: at true"},
      // help: family patterns, functions first, filtered by the lower-cased text.
      {{}, "CALL apoc.help('COLL') YIELD type, name RETURN type, name",
       R"(["function", "apoc.coll.*"] ["procedure", "apoc.coll.*"])"},
      {{}, "CALL apoc.help('apoc.nodes') YIELD type, name RETURN type, name",
       R"(["function", "apoc.nodes.*"] ["procedure", "apoc.nodes.*"])"},
      {{}, "CALL apoc.help('REGR') YIELD type, name, signature, roles, writes, core, isDeprecated "
           "RETURN type, name, signature, roles, writes, core, isDeprecated",
       R"(["procedure", "apoc.math.regr", "", [], false, true, false])"},
      {{}, "UNWIND ['', null, 5] AS s CALL apoc.help(s) YIELD type RETURN s, type, count(*)",
       R"(["", "function", 24] ["", "procedure", 23] [null, "function", 24] [null, "procedure", 23] [5, "function", 24] [5, "procedure", 23])"},
      {{}, "CALL apoc.help('nothing like it') YIELD name RETURN name", ""},
      // Echoes: non-null values as they are, never looked up.
      {{}, "CALL apoc.nodes.get([1, null, 2]) YIELD node RETURN node", "[1] [2]"},
      {{}, "CALL apoc.nodes.get(null) YIELD node RETURN node", ""},
      {people, "MATCH ()-[r]->() CALL apoc.nodes.rels(r) YIELD rel RETURN rel.w", "[2]"},
      {{}, "CALL apoc.nodes.rels()", "error: semantic error: apoc.nodes.rels is missing argument 1"},
      // Locks take nothing and evaluate nothing; sleep returns its rows.
      {people, "MATCH (n:Person) CALL apoc.lock.nodes([n], 1 / 0) RETURN count(*)", "[2]"},
      {{}, "UNWIND [1, 2] AS i CALL apoc.lock.read.rels() RETURN i", "[1] [2]"},
      {{}, "UNWIND [1, 2, 3] AS i CALL apoc.util.sleep(CASE i WHEN 1 THEN -5 WHEN 2 THEN '100' ELSE 1 END) RETURN i",
       "[1] [2] [3]"},
      {{}, "CALL apoc.util.sleep()", "error: semantic error: apoc.util.sleep is missing argument 1"},
  });
}

// A long sleep is ended by the statement's deadline with the time-out error.
TEST(ApocSmallProcedures, SleepObeysTheDeadline) {
  core::GraphStore graph;
  eval::QueryContext context;
  context.deadline_ns = platform::monotonic_ns() + 30'000'000;
  eval::QueryContextGuard guard(context);
  std::string outcome = "ok";
  try {
    executor::CompiledQuery compiled =
        executor::compile_query("UNWIND range(1, 10) AS i CALL apoc.util.sleep(60000) RETURN i", graph);
    executor::run_plan(compiled.plan, graph);
  } catch (const CypherError& e) {
    outcome = e.what();
  }
  EXPECT_EQ(outcome, "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)");
}

}  // namespace
