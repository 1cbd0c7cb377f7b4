// Long flat runs of one operator level (1 + 1 + ..., a OR b OR ..., 'a' + 'b' + ...) go through
// every step of a statement (parse, checks, plan, optimize, run, release) without a frame per
// operator: each runs on a thread with the engine workers' 2 MiB stack, where a walk that recursed
// once per term would overflow and kill the test program. Answers, errors and column names are
// those of the same expression built as a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "cypher/debug_text.h"
#include "cypher/parser/parse_query.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/plan_render.h"
#include "cypher/session/session.h"
#include "platform/thread.h"
#include "tests/cypher/statement_run_util.h"
#include "tests/long_statements.h"

namespace lumivale::cypher {
namespace {

using long_statements::chain;
using long_statements::same;
using long_statements::worker_stack;

// The debug text of a run of statement's single record of one value.
std::string one(const std::string& value) { return "(" + value + ";)"; }

struct Case {
  const char* name;
  std::function<std::string(int)> statement;
  std::function<std::string(int)> answer;
};

std::string float_product(int n) {
  double product = 1.5;
  for (int i = 1; i < n; ++i) product *= 0.9999;
  return one(debug_value_text(CypherValue::floating(product)));
}

const Case kCases[] = {
    {"integer sum", [](int n) { return "RETURN " + same(" + ", "1", n) + " AS v"; },
     [](int n) { return one(std::to_string(n)); }},
    {"difference", [](int n) { return "RETURN " + same(" - ", "1", n) + " AS v"; },
     [](int n) { return one(std::to_string(2 - n)); }},
    {"mixed signs",
     [](int n) {
       return "RETURN 0" +
              chain(
                  "", "", [](int i) { return i % 2 ? " + 3" : " - 2"; }, n) +
              " AS v";
     },
     [](int n) { return one(std::to_string(3 * (n / 2) - 2 * ((n - 1) / 2))); }},
    // Floating products round at each step, so only a left-to-right fold gives this value.
    {"float product",
     [](int n) {
       return "RETURN 1.5" +
              chain(
                  "", " * ", [](int) { return "0.9999"; }, n) +
              " AS v";
     },
     float_product},
    {"AND all true", [](int n) { return "RETURN " + same(" AND ", "true", n) + " AS v"; },
     [](int) { return one("true"); }},
    {"AND with a null",
     [](int n) {
       return "RETURN " +
              chain(
                  "true", " AND ", [n](int i) { return i == n / 2 ? "null" : "true"; }, n) +
              " AS v";
     },
     [](int) { return one("null"); }},
    // false decides, and the division by zero after it is never evaluated.
    {"AND short-circuits",
     [](int n) {
       return "RETURN " +
              chain(
                  "true", " AND ",
                  [n](int i) { return i == n / 2 ? "false" : (i > n / 2 ? "1 / 0 = 1" : "null"); },
                  n) +
              " AS v";
     },
     [](int) { return one("false"); }},
    {"OR with a null",
     [](int n) {
       return "RETURN " +
              chain(
                  "null", " OR ", [](int) { return "false"; }, n) +
              " AS v";
     },
     [](int) { return one("null"); }},
    {"OR short-circuits",
     [](int n) {
       return "RETURN " +
              chain(
                  "false", " OR ",
                  [n](int i) { return i == n - 2 ? "true" : (i == n - 1 ? "1 / 0 = 1" : "null"); },
                  n) +
              " AS v";
     },
     [](int) { return one("true"); }},
    {"XOR parity",
     [](int n) { return "RETURN false" + same(" XOR ", "true", n).substr(4) + " AS v"; },
     [](int n) { return one((n - 1) % 2 ? "true" : "false"); }},
    {"XOR with a null",
     [](int n) {
       return "RETURN " +
              chain(
                  "true", " XOR ", [n](int i) { return i == n - 1 ? "null" : "true"; }, n) +
              " AS v";
     },
     [](int) { return one("null"); }},
    {"string concatenation",
     [](int n) {
       return "RETURN " +
              chain(
                  "'a'", " + ", [](int i) { return i % 2 ? "'b'" : "'a'"; }, n) +
              " AS v";
     },
     [](int n) {
       std::string s;
       for (int i = 0; i < n; ++i) s += i % 2 ? 'b' : 'a';
       return one("'" + s + "'");
     }},
    // Numbers add up until the first text; from there on each is written out.
    {"numbers then text",
     [](int n) {
       return "RETURN " +
              chain(
                  "1", " + ", [n](int i) { return i == n / 2 ? "'x'" : "1"; }, n) +
              " AS v";
     },
     [](int n) {
       std::string s = std::to_string(n / 2) + "x";
       for (int i = n / 2 + 1; i < n; ++i) s += '1';
       return one("'" + s + "'");
     }},
    {"list concatenation",
     [](int n) {
       return "WITH " +
              chain(
                  "[0]", " + ", [](int i) { return "[" + std::to_string(i) + "]"; }, n) +
              " AS l RETURN size(l), l[0], l[-1], reduce(s = 0, x IN l | s + x)";
     },
     [](int n) {
       const long long sum = static_cast<long long>(n) * (n - 1) / 2;
       return "(" + std::to_string(n) + ";0;" + std::to_string(n - 1) + ";" + std::to_string(sum) +
              ";)";
     }},
    {"list and elements",
     [](int n) {
       return "RETURN size(" +
              chain(
                  "[]", " + ", [](int i) { return std::to_string(i); }, n) +
              ") AS v";
     },
     [](int n) { return one(std::to_string(n - 1)); }},
    {"WHERE OR chain",
     [](int n) {
       return "UNWIND [0, 7, " + std::to_string(n - 1) + ", " + std::to_string(n) +
              "] AS x WITH x WHERE " +
              chain(
                  "x = 1", " OR ", [](int i) { return "x = " + std::to_string(i + 1); }, n - 1) +
              " RETURN collect(x) AS v";
     },
     [](int n) { return one("[7, " + std::to_string(n - 1) + "]"); }},
    {"WHERE AND chain",
     [](int n) {
       return "UNWIND range(1, 4) AS x WITH x WHERE " + same(" AND ", "x > 0", n - 1) +
              " AND x <> 3 RETURN collect(x) AS v";
     },
     [](int) { return one("[1, 2, 4]"); }},
    {"variables and parameters",
     [](int n) { return "WITH 2 AS x RETURN " + same(" + ", "x", n) + " AS v"; },
     [](int n) { return one(std::to_string(2 * n)); }},
    {"aggregates in the chain",
     [](int n) {
       return "UNWIND range(1, 3) AS x RETURN " +
              chain(
                  "sum(x)", " + ", [](int i) { return i == 1 ? "count(*)" : "1"; }, n) +
              " AS v";
     },
     [](int n) { return one(std::to_string(n + 7)); }},
    {"grouped by a chain",
     [](int n) {
       const std::string key = "x % 2" + chain(
                                             "", "", [](int) { return " + 0"; }, n);
       return "UNWIND range(1, 5) AS x RETURN " + key + " AS k, count(*) AS c ORDER BY k";
     },
     [](int) { return std::string("(0;2;)(1;3;)"); }},
    {"ORDER BY a chain",
     [](int n) {
       return "UNWIND [3, 1, 2] AS x RETURN x ORDER BY x" +
              chain(
                  "", "", [](int) { return " + 0"; }, n);
     },
     [](int) { return std::string("(1;)(2;)(3;)"); }},
    {"coalesce of many arguments",
     [](int n) { return "RETURN coalesce(" + same(", ", "null", n - 1) + ", 7, 8) AS v"; },
     [](int) { return one("7"); }},
    {"type error", [](int n) { return "RETURN " + same(" + ", "1", n - 1) + " + true AS v"; },
     [](int) { return testing::run_statement(core::GraphStore(), "RETURN 1 + 1 + true AS v"); }},
    {"overflow",
     [](int n) {
       return "RETURN 9223372036854775800" +
              chain(
                  "", " + ", [](int) { return "1"; }, n) +
              " AS v";
     },
     [](int) {
       return testing::run_statement(core::GraphStore(), "RETURN 9223372036854775807 + 1 AS v");
     }},
};

TEST(OperatorChains, LongRunsOfOneLevelAnswerAsTreesWouldOnAWorkerStack) {
  core::GraphStore graph;
  for (const int n : {10000, 50000}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n) + " terms");
      const std::string statement = c.statement(n);
      const std::string expected = c.answer(n);
      std::string outcome = "not run";
      platform::run_on_thread_with_stack(
          worker_stack(), [&] { outcome = testing::run_statement(graph, statement); });
      // The texts run to megabytes: a mismatch shows where they part.
      const auto parted =
          std::mismatch(outcome.begin(), outcome.end(), expected.begin(), expected.end());
      EXPECT_TRUE(outcome == expected)
          << "differ at byte " << (parted.first - outcome.begin()) << ": got ..."
          << outcome.substr(parted.first - outcome.begin(), 120) << ", expected ..."
          << expected.substr(parted.second - expected.begin(), 120);
    }
  }
}

// MATCH over a graph: the OR chain over a property, the AND chain in a pattern's WHERE, and the
// column named by the text as written.
TEST(OperatorChains, MatchPredicatesAndColumnNames) {
  core::GraphStore graph;
  testing::run_statement(graph, "CREATE (:P {a: 5}), (:P {a: 20001}), (:P {a: 'x'}), (:P)");
  const int n = 20000;
  const std::string any_of = chain(
      "n.a = 1", " OR ", [](int i) { return "n.a = " + std::to_string(i + 1); }, n);
  std::string outcome;
  platform::run_on_thread_with_stack(worker_stack(), [&] {
    outcome = testing::run_statement(graph, "MATCH (n:P) WHERE " + any_of + " RETURN n.a AS a");
  });
  EXPECT_EQ(outcome, "(5;)");
  const std::string all_of = same(" AND ", "n.a > 1", n);
  platform::run_on_thread_with_stack(worker_stack(), [&] {
    outcome = testing::run_statement(
        graph, "MATCH (n:P WHERE " + all_of + ") RETURN n.a AS a ORDER BY a", {.sorted = true});
  });
  EXPECT_EQ(outcome, "(20001;)(5;)");

  const std::string sum = same(" + ", "1", n);
  std::vector<std::string> columns;
  platform::run_on_thread_with_stack(worker_stack(), [&] {
    columns = session::execute_query(graph, "RETURN " + sum, {}).columns;
  });
  EXPECT_EQ(columns, std::vector<std::string>{sum});
}

// A pattern's property map of thousands of keys is a run of equalities like a WHERE's: every
// place a pattern goes compiles and runs it on a worker stack.
TEST(OperatorChains, PropertyMapsOfManyKeysInEveryPatternPlace) {
  core::GraphStore graph;
  testing::run_statement(graph, "CREATE (:P {k0: 0})-[:R {k0: 0}]->(:P {k0: 1})");
  const int n = 30000;
  const std::string keys =
      "{" +
      chain(
          "k0: 0", ", ", [](int i) { return "k" + std::to_string(i) + ": " + std::to_string(i); },
          n) +
      "}";
  const std::pair<std::string, std::string> cases[] = {
      {"MATCH (n " + keys + ") RETURN count(n) AS c", "(0;)"},
      {"MATCH (n:P " + keys + ") RETURN count(n) AS c", "(0;)"},
      {"MATCH ()-[r " + keys + "]->() RETURN count(r) AS c", "(0;)"},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[r:R " + keys + "]->(b) RETURN count(b) AS c", "(0;)"},
      {"MATCH (a:P) RETURN count(a) AS c, sum(COUNT { (a)-->(" + keys + ") }) AS d", "(2;0;)"},
      {"RETURN EXISTS { MATCH (m " + keys + ") } AS e", "(false;)"},
      {"MATCH (a:P) RETURN [(a)-->(b " + keys + ") | b] AS l", "([];)([];)"},
      {"MATCH p = shortestPath((a " + keys + ")-[*]-(b:P)) RETURN count(p) AS c", "(0;)"},
      {"MATCH (a:P) WHERE (a)-[" + keys + "]->() RETURN count(a) AS c", "(0;)"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    std::string outcome = "not run";
    platform::run_on_thread_with_stack(worker_stack(),
                                       [&] { outcome = testing::run_statement(graph, text); });
    EXPECT_EQ(outcome, expected);
  }
}

// A long run of conjuncts is placed one by one as a short one is: its equality on an indexed
// property still seeks the index, within and past the number of conjuncts that are split.
TEST(OperatorChains, LongRunsOfConjunctsStillSeekAnIndex) {
  core::GraphStore graph;
  testing::run_statement(graph, "UNWIND range(1, 50) AS i CREATE (:P {id: i, a: i})");
  graph.create_index("p_id", "P", "id");
  for (const int n : {300, 1500}) {
    const std::string query =
        "MATCH (n:P) WHERE n.id = 7 AND " + same(" AND ", "n.a > 0", n) + " RETURN n.id AS id";
    std::string plan;
    std::string outcome;
    platform::run_on_thread_with_stack(worker_stack(), [&] {
      plan = planner::render_plan_tree(executor::compile_query(query, graph).plan);
      outcome = testing::run_statement(graph, query);
    });
    EXPECT_NE(plan.find("NodeIndexScan"), std::string::npos) << n;
    EXPECT_EQ(outcome, "(7;)") << n;
  }
}

// A long run of OR equalities to the outer row seeks the index once per disjunct, as a short one
// does; past the bound it is filtered, with the same answer.
TEST(OperatorChains, LongRunsOfDisjunctsStillSeekAnIndex) {
  core::GraphStore graph;
  testing::run_statement(graph, "UNWIND range(1, 2000) AS i CREATE (:P {id: i})");
  graph.create_index("p_id", "P", "id");
  for (const auto& [n, seeks] : {std::pair{3, true}, {300, true}, {1500, false}}) {
    std::string ors;
    for (int i = 0; i < n; ++i)
      ors += (i ? " OR a.id = p.id + " : "a.id = p.id + ") + std::to_string(i);
    const std::string query =
        "MATCH (p:P) WHERE p.id <= 2 MATCH (a:P) WHERE " + ors + " RETURN count(a) AS c";
    std::string plan;
    std::string outcome;
    platform::run_on_thread_with_stack(worker_stack(), [&] {
      plan = planner::render_plan_tree(executor::compile_query(query, graph).plan);
      outcome = testing::run_statement(graph, query);
    });
    EXPECT_EQ(plan.find("NodeIndexLookupJoin") != std::string::npos, seeks) << n;
    EXPECT_EQ(outcome, "(" + std::to_string(2 * n) + ";)") << n;
  }
}

// Parenthesised nesting keeps its bound: the chains above are flat, a nest of brackets is not.
TEST(OperatorChains, GenuineNestingIsStillRefused) {
  const std::string deep =
      "RETURN " + std::string(1001, '(') + "1" + std::string(1001, ')') + " AS v";
  const std::string outcome = testing::run_statement(core::GraphStore(), deep);
  EXPECT_TRUE(outcome.ends_with(kNestingMessage)) << outcome;
  // A long chain inside a nest that is within the bound is fine.
  const std::string nested_chain =
      "RETURN " + std::string(900, '(') + same(" + ", "1", 30000) + std::string(900, ')') + " AS v";
  std::string answer;
  platform::run_on_thread_with_stack(
      worker_stack(), [&] { answer = testing::run_statement(core::GraphStore(), nested_chain); });
  EXPECT_EQ(answer, one("30000"));
}

}  // namespace
}  // namespace lumivale::cypher
