// Statements nested as deeply as the parser admits go through every compile step (parse with
// its checks, plan, optimize, operator build) and run where their operators exist, on a thread
// with the 2 MiB stack of the engine's worker threads. A step whose frames grow per nesting
// level overflows the stack and kills the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/build_operator.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/parser/parse_query.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/plan_statement.h"
#include "platform/thread.h"

namespace lumivale::cypher {
namespace {

// The engine's worker threads have 2 MiB in the release build; that is the bound these forms must
// fit. Sanitized frames are several times larger, so a sanitizer build passes its larger test
// stack in LUMIVALE_TEST_STACK_KB (in KiB) and the forms run on that instead.
std::size_t worker_stack() {
  std::size_t bytes = std::size_t{2} << 20;
  if (const char* kb = std::getenv("LUMIVALE_TEST_STACK_KB")) {
    bytes = std::max(bytes, static_cast<std::size_t>(std::strtoull(kb, nullptr, 10)) << 10);
  }
  return bytes;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// `open` n times, the middle, `close` n times.
std::string nested(std::string_view open, std::string_view middle, std::string_view close, int n) {
  return repeat(open, n) + std::string(middle) + repeat(close, n);
}

struct Form {
  const char* name;
  // The deepest n the parser accepts: n + 1 is refused with the nesting error.
  int bound;
  std::function<std::string(int)> text;
  // The error the statement stops with where an operator or expression is not built yet; empty
  // when it runs.
  const char* refusal;
};

const Form kForms[] = {
    {"CALL subquery", 1000,
     [](int n) { return "MATCH (m) " + nested("CALL { ", "SET m.x = 1", " }", n) + " RETURN m"; },
     ""},
    {"CALL subquery importing", 1000,
     [](int n) {
       return "MATCH (m) " + nested("CALL { WITH m ", "SET m.x = 1", " }", n) + " RETURN m";
     },
     ""},
    {"CALL subquery returning", 1000,
     [](int n) { return nested("CALL { ", "RETURN 1 AS x", " } RETURN x", n); }, ""},
    {"FOREACH", 999,
     [](int n) { return "MATCH (m) " + nested("FOREACH (x IN [1] | ", "SET m.x = x", ")", n); },
     ""},
    {"EXISTS subquery", 999,
     [](int n) {
       return "MATCH (m) RETURN " + nested("EXISTS { MATCH (a) WHERE ", "a.x = 1", " }", n) +
              " AS e";
     },
     ""},
    {"COUNT subquery", 999,
     [](int n) {
       return "MATCH (m) RETURN " + nested("COUNT { MATCH (a) WHERE ", "a.x = 1", " } > 0", n) +
              " AS e";
     },
     ""},
    {"COUNT subquery returning", 999,
     [](int n) {
       return "MATCH (m) RETURN " +
              nested("COUNT { MATCH (a) WHERE ", "a.x = 1", " RETURN a } > 0", n) + " AS e";
     },
     ""},
    {"COLLECT subquery", 499,
     [](int n) {
       return "MATCH (m) RETURN " +
              nested("size(COLLECT { MATCH (a) WHERE ", "true", " RETURN a.x }) > 0", n) + " AS e";
     },
     ""},
    {"pattern comprehension", 1000,
     [](int n) {
       return "MATCH (m) RETURN " + nested("[(m)-->(a) WHERE ", "true", " | 1]", n) + " AS e";
     },
     ""},
    {"parentheses", 999,
     [](int n) { return "MATCH (m) RETURN " + nested("(1 + ", "m.x", ")", n) + " AS e"; }, ""},
    {"NOT", 999, [](int n) { return "MATCH (m) RETURN " + repeat("NOT ", n) + "m.x AS e"; }, ""},
    {"unary minus", 999, [](int n) { return "MATCH (m) RETURN " + repeat("- ", n) + "m.x AS e"; },
     ""},
    // A flat chain counts one level per kChainOperatorsPerLevel operators.
    {"addition chain", 1000 * kChainOperatorsPerLevel + kChainOperatorsPerLevel - 1,
     [](int n) { return "MATCH (m) RETURN m.x" + repeat(" + 1", n) + " AS e"; }, ""},
    {"AND chain", 1000 * kChainOperatorsPerLevel + kChainOperatorsPerLevel - 1,
     [](int n) { return "MATCH (m) RETURN m.x = 1" + repeat(" AND true", n) + " AS e"; }, ""},
    {"property chain", 1000,
     [](int n) { return "MATCH (m) RETURN m.y" + repeat(".x", n - 1) + " AS e"; }, ""},
    {"index chain", 999, [](int n) { return "MATCH (m) RETURN m.y" + repeat("[0]", n) + " AS e"; },
     ""},
    {"list comprehension", 499,
     [](int n) { return "MATCH (m) RETURN " + nested("[x IN [", "m.x", "] | x]", n) + " AS e"; },
     ""},
    {"CASE", 1000,
     [](int n) {
       return "MATCH (m) RETURN " + nested("CASE WHEN ", "true", " THEN 1 END", n) + " AS e";
     },
     ""},
    {"list literal", 999,
     [](int n) { return "MATCH (m) RETURN " + nested("[", "m.x", "]", n) + " AS e"; }, ""},
    {"map literal", 999,
     [](int n) { return "MATCH (m) RETURN " + nested("{a: ", "m.x", "}", n) + " AS e"; }, ""},
    {"function call", 999,
     [](int n) { return "MATCH (m) RETURN " + nested("abs(", "m.x", ")", n) + " AS e"; }, ""},
    {"quantifier", 500,
     [](int n) {
       return "MATCH (m) RETURN " + nested("any(x IN [", "true", "] WHERE x)", n) + " AS e";
     },
     ""},
    {"reduce", 500,
     [](int n) {
       return "MATCH (m) RETURN " + nested("reduce(s = 0, x IN [", "1", "] | s + x)", n) + " AS e";
     },
     ""},
    {"label expression", 1000,
     [](int n) { return "MATCH (m:" + nested("(", "A", ")", n) + ") RETURN m"; }, ""},
    {"label negation", 1000, [](int n) { return "MATCH (m:" + repeat("!", n) + "A) RETURN m"; },
     ""},
    {"WHEN condition", 1000,
     [](int n) { return "WHEN " + nested("(", "true", ")", n) + " THEN { RETURN 1 AS x }"; }, ""},
};

// Every compile step of `text`, the operator build of its plan as planned and as optimized, and
// its run; returns the error it stopped with, empty when all went through.
std::string compile_and_run(const std::string& text, core::GraphStore& graph) {
  try {
    ast::ParsedStatement parsed = parser::parse_query(text);
    const planner::LabelPropertySet hints = executor::collect_index_hints(graph);
    planner::LogicalPlan planned = planner::plan_statement(parsed.statement, hints);
    planner::LogicalPlan optimized = optimizer::optimize_plan(planned.clone(), graph, hints);
    operators::build_operator(planned);
    operators::build_operator(optimized);
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    executor::CompiledQuery compiled = executor::compile_query(text, graph);
    executor::run_plan(compiled.plan, graph);
  } catch (const CypherError& e) {
    return e.what();
  }
  return "";
}

TEST(DeepStatements, EveryNestingFormAtTheBoundCompilesOnAWorkerStack) {
  core::GraphStore graph;
  {
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    executor::run_plan(executor::compile_query("CREATE (:A {x: 1})", graph).plan, graph);
  }
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    std::string outcome = "not run";
    std::string past_bound;
    platform::run_on_thread_with_stack(worker_stack(), [&] {
      outcome = compile_and_run(form.text(form.bound), graph);
      try {
        parser::parse_query(form.text(form.bound + 1));
      } catch (const CypherError& e) {
        past_bound = e.what();
      }
    });
    EXPECT_EQ(outcome, form.refusal);
    EXPECT_TRUE(past_bound.ends_with(kNestingMessage)) << past_bound;
  }
}

// Wide statements make high plans: a chain of UNIONs nests to the left, one level per branch.
TEST(DeepStatements, LongUnionChainsRunOnAWorkerStack) {
  core::GraphStore graph;
  for (const bool all : {true, false}) {
    SCOPED_TRACE(all ? "UNION ALL" : "UNION");
    std::string text = "RETURN 0 AS x";
    for (int i = 1; i < 5000; ++i) {
      text += (all ? " UNION ALL RETURN " : " UNION RETURN ") + std::to_string(i % 7) + " AS x";
    }
    std::size_t rows = 0;
    std::string error;
    platform::run_on_thread_with_stack(worker_stack(), [&] {
      try {
        eval::QueryContext context;
        eval::QueryContextGuard guard(context);
        rows = executor::run_plan(executor::compile_query(text, graph).plan, graph).records.size();
      } catch (const CypherError& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(rows, all ? 5000u : 7u);
  }
}

}  // namespace
}  // namespace lumivale::cypher
