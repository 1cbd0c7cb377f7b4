// Long flat runs of one operator level in GQL programs (1 + 1 + ..., x = 1 OR x = 2 OR ...,
// 'a' || 'b' || ...) parse, lower and run without a frame per operator: each runs on a thread with
// the engine workers' 2 MiB stack. Answers and errors are those of the same expression as a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "gql/runner/runner.h"
#include "platform/thread.h"
#include "tests/long_statements.h"

namespace lumivale::gql {
namespace {

using long_statements::chain;
using long_statements::same;
using long_statements::worker_stack;

// Each record as (v1;v2;...) in debug text, or "error: " and the error text.
std::string run(const core::GraphAccess& graph, const std::string& text) {
  std::string out;
  platform::run_on_thread_with_stack(worker_stack(), [&] {
    try {
      const auto r = run_gql_program(graph, text, {});
      for (const auto& record : r.result.records) {
        out += "(";
        for (const auto& v : record) out += cypher::debug_value_text(v) + ";";
        out += ")";
      }
    } catch (const cypher::CypherError& e) {
      out = std::string("error: ") + e.what();
    }
  });
  return out;
}

std::string one(const std::string& value) { return "(" + value + ";)"; }

struct Case {
  const char* name;
  std::function<std::string(int)> program;
  std::function<std::string(int)> answer;
};

const Case kCases[] = {
    {"integer sum", [](int n) { return "RETURN " + same(" + ", "1", n) + " AS v"; },
     [](int n) { return one(std::to_string(n)); }},
    {"difference", [](int n) { return "RETURN " + same(" - ", "1", n) + " AS v"; },
     [](int n) { return one(std::to_string(2 - n)); }},
    {"product and quotient",
     [](int n) {
       return "RETURN 1" +
              chain(
                  "", "", [](int i) { return i % 2 ? " * 3" : " / 3"; }, n) +
              " AS v";
     },
     [](int n) { return one((n - 1) % 2 ? "3" : "1"); }},
    {"AND with a null",
     [](int n) {
       return "RETURN " +
              chain(
                  "true", " AND ", [n](int i) { return i == n / 2 ? "null" : "true"; }, n) +
              " AS v";
     },
     [](int) { return one("null"); }},
    {"AND short-circuits",
     [](int n) {
       return "RETURN " +
              chain(
                  "true", " AND ",
                  [n](int i) { return i == n / 2 ? "false" : (i > n / 2 ? "1 / 0 = 1" : "true"); },
                  n) +
              " AS v";
     },
     [](int) { return one("false"); }},
    {"OR", [](int n) { return "RETURN " + same(" OR ", "false", n - 1) + " OR true AS v"; },
     [](int) { return one("true"); }},
    {"XOR parity",
     [](int n) { return "RETURN false" + same(" XOR ", "true", n).substr(4) + " AS v"; },
     [](int n) { return one((n - 1) % 2 ? "true" : "false"); }},
    {"string concatenation",
     [](int n) {
       return "RETURN " +
              chain(
                  "'a'", " || ", [](int i) { return i % 2 ? "'b'" : "'a'"; }, n) +
              " AS v";
     },
     [](int n) {
       std::string s;
       for (int i = 0; i < n; ++i) s += i % 2 ? 'b' : 'a';
       return one("'" + s + "'");
     }},
    {"string addition",
     [](int n) {
       return "RETURN " +
              chain(
                  "'a'", " + ", [](int) { return "'b'"; }, n) +
              " AS v";
     },
     [](int n) { return one("'a" + std::string(n - 1, 'b') + "'"); }},
    {"list concatenation",
     [](int n) {
       return "LET l = " +
              chain(
                  "[0]", " + ", [](int i) { return "[" + std::to_string(i) + "]"; }, n) +
              " RETURN size(l) AS s, l[0] AS a, l[" + std::to_string(n - 1) + "] AS z";
     },
     [](int n) { return "(" + std::to_string(n) + ";0;" + std::to_string(n - 1) + ";)"; }},
    {"FILTER OR chain",
     [](int n) {
       return "FOR x IN [0, 7, " + std::to_string(n - 1) + ", " + std::to_string(n) + "] FILTER " +
              chain(
                  "x = 1", " OR ", [](int i) { return "x = " + std::to_string(i + 1); }, n - 1) +
              " RETURN x";
     },
     [](int n) { return "(7;)(" + std::to_string(n - 1) + ";)"; }},
    {"FILTER AND chain",
     [](int n) {
       return "FOR x IN [1, 2, 3, 4] FILTER " + same(" AND ", "x > 0", n - 1) +
              " AND x <> 3 RETURN x";
     },
     [](int) { return std::string("(1;)(2;)(4;)"); }},
    {"type error", [](int n) { return "RETURN " + same(" + ", "1", n - 1) + " + true AS v"; },
     [](int) { return run(core::GraphStore(), "RETURN 1 + 1 + true AS v"); }},
};

TEST(GqlOperatorChains, LongRunsOfOneLevelAnswerAsTreesWouldOnAWorkerStack) {
  core::GraphStore graph;
  for (const int n : {10000, 50000}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n) + " terms");
      const std::string outcome = run(graph, c.program(n));
      const std::string expected = c.answer(n);
      const auto parted =
          std::mismatch(outcome.begin(), outcome.end(), expected.begin(), expected.end());
      EXPECT_TRUE(outcome == expected)
          << "differ at byte " << (parted.first - outcome.begin()) << ": got ..."
          << outcome.substr(parted.first - outcome.begin(), 120) << ", expected ..."
          << expected.substr(parted.second - expected.begin(), 120);
    }
  }
}

TEST(GqlOperatorChains, MatchFilterOverProperties) {
  core::GraphStore graph;
  run(graph, "INSERT (:P {a: 5}), (:P {a: 20001}), (:P {a: 'x'}), (:P)");
  const std::string any_of = chain(
      "n.a = 1", " OR ", [](int i) { return "n.a = " + std::to_string(i + 1); }, 20000);
  EXPECT_EQ(run(graph, "MATCH (n:P) FILTER " + any_of + " RETURN n.a AS a"), "(5;)");
  // A node's and an edge's property map of thousands of keys: a run of equalities too.
  const std::string keys =
      "{" +
      chain(
          "a: 5", ", ", [](int i) { return "k" + std::to_string(i) + ": " + std::to_string(i); },
          30000) +
      "}";
  EXPECT_EQ(run(graph, "MATCH (n:P " + keys + ") RETURN count(n) AS c"), "(0;)");
  EXPECT_EQ(run(graph, "MATCH ()-[e " + keys + "]->() RETURN count(e) AS c"), "(0;)");
}

// Brackets nest: their bound stands, and comparisons, which do not chain flat, keep theirs.
TEST(GqlOperatorChains, GenuineNestingIsStillRefused) {
  const std::string nested = "query is nested too deeply (more than 1000 levels)";
  const std::string deep = "RETURN " + std::string(1001, '(') + "1" + std::string(1001, ')');
  EXPECT_NE(run(core::GraphStore(), deep).find(nested), std::string::npos);
  const std::string compared = "RETURN " + same(" = ", "1", 1500) + " AS v";
  EXPECT_NE(run(core::GraphStore(), compared).find(nested), std::string::npos);
  const std::string nested_chain =
      "RETURN " + std::string(900, '(') + same(" + ", "1", 30000) + std::string(900, ')') + " AS v";
  EXPECT_EQ(run(core::GraphStore(), nested_chain), one("30000"));
}

}  // namespace
}  // namespace lumivale::gql
