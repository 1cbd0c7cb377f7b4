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
#include "cypher/eval/value_nesting.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/describe_plan.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/build_operator.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/parser/parse_query.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/plan_statement.h"
#include "libraries/register_libraries.h"
#include "platform/thread.h"
#include "tests/long_statements.h"

namespace lumivale::cypher {
namespace {

using long_statements::worker_stack;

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
    // A chain counts one level per kChainOperatorsPerLevel of its first kBinaryChainAfter
    // operators and none for the rest, however long: nested in parentheses, each level of these
    // costs the parenthesis and five levels of its chain.
    {"addition chains", 166,
     [](int n) {
       return "MATCH (m) RETURN " + nested("(m.x" + repeat(" + 1", 20) + " + ", "1", ")", n) +
              " AS e";
     },
     ""},
    {"AND chains", 166,
     [](int n) {
       return "MATCH (m) RETURN " +
              nested("(m.x = 1" + repeat(" AND true", 20) + " AND ", "true", ")", n) + " AS e";
     },
     ""},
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

// Runs `text` on a worker stack; the error it stopped with, empty when it went through.
std::string run_on_worker_stack(const std::string& text, core::GraphStore& graph) {
  std::string error;
  platform::run_on_thread_with_stack(worker_stack(), [&] {
    try {
      eval::QueryContext context;
      eval::QueryContextGuard guard(context);
      executor::run_plan(executor::compile_query(text, graph).plan, graph);
    } catch (const CypherError& e) {
      error = e.what();
    }
  });
  return error;
}

// A list, resp. a map, nested `levels` deep: reduce wraps without any literal deeper than one.
std::string deep_list(int levels) {
  return "reduce(s = [], i IN range(1, " + std::to_string(levels - 1) + ") | [s])";
}
std::string deep_map(int levels) {
  return "reduce(s = {}, i IN range(1, " + std::to_string(levels - 1) + ") | {a: s})";
}

// Every builder that wraps values into a new list or map: a value of 999 levels may go in, one of
// 1000 may not, whether it comes from a variable or is built inside the builder's own statement.
TEST(DeepValues, EveryBuilderRefusesToNestPastTheBound) {
  libraries::register_libraries();
  core::GraphStore graph;
  run_on_worker_stack("CREATE (:A {x: 1})-[:R]->(:B)", graph);
  struct Builder {
    const char* name;
    // The statement wrapping the value `deep` builds one level deeper.
    std::function<std::string(const std::string& deep)> wrap;
    // How the refusal names the builder.
    const char* refusal;
  };
  const auto bound = [](const char* tail) {
    return [tail](const std::string& deep) { return "WITH " + deep + " AS d " + tail; };
  };
  const Builder kBuilders[] = {
      {"list literal", bound("RETURN [1, d] AS r"), "list literal"},
      {"map literal", bound("RETURN {k: d} AS r"), "map literal"},
      {"collect", bound("UNWIND [1, 2] AS i RETURN collect(d) AS r"), "collect"},
      {"collect sliced", bound("UNWIND [1, 2] AS i RETURN collect(d)[..1] AS r"), "collect"},
      {"list comprehension", bound("RETURN [x IN [1, 2] | d] AS r"), "list comprehension"},
      {"map projection", bound("WITH d, {} AS m RETURN m {.*, k: d} AS r"), "map projection"},
      {"COLLECT subquery", bound("RETURN COLLECT { RETURN d AS e } AS r"), "COLLECT subquery"},
      {"pattern comprehension", bound("MATCH (a:A) RETURN [(a)-->() | d] AS r"),
       "pattern comprehension"},
      {"apoc builder", bound("RETURN apoc.map.setKey({}, 'k', d) AS r"), "apoc.map.setkey"},
      {"apoc aggregate", bound("UNWIND [1, 2] AS i RETURN apoc.agg.slice(d, 0, 2) AS r"),
       "apoc.agg.slice"},
      {"nested statement",
       [](const std::string& deep) {
         return "CALL apoc.cypher.run('RETURN " + deep + " AS e', {}) YIELD value RETURN 1";
       },
       "a procedure"},
  };
  const std::string suffix =
      " builds a value nested too deeply (more than 1000 levels of lists and maps)";
  for (const bool lists : {true, false}) {
    const auto deep = [&](int levels) { return lists ? deep_list(levels) : deep_map(levels); };
    for (const Builder& b : kBuilders) {
      SCOPED_TRACE(std::string(lists ? "list" : "map") + " into " + b.name);
      EXPECT_EQ(run_on_worker_stack(b.wrap(deep(999)), graph), "");
      EXPECT_EQ(run_on_worker_stack(b.wrap(deep(1000)), graph),
                std::string("runtime error: ") + b.refusal + suffix);
    }
  }
  // `+` nests only what it appends as one element: a map, never the elements of a list.
  const struct {
    std::string text;
    const char* error;
  } kAdditions[] = {
      {"WITH " + deep_map(999) + " AS d RETURN [1] + d AS r", ""},
      {"WITH " + deep_map(1000) + " AS d RETURN [1] + d AS r",
       "runtime error: list concatenation builds a value nested too deeply (more than 1000 levels "
       "of lists and maps)"},
      {"WITH " + deep_map(1000) + " AS d RETURN d + [1] AS r",
       "runtime error: list concatenation builds a value nested too deeply (more than 1000 levels "
       "of lists and maps)"},
      {"WITH " + deep_list(1000) + " AS d RETURN [1] + d + d AS r", ""},
  };
  for (const auto& a : kAdditions) {
    SCOPED_TRACE(a.text);
    EXPECT_EQ(run_on_worker_stack(a.text, graph), a.error);
  }
}

// The statement that once overflowed the stack copying a list: 120 statements of 900 brackets
// each, every one wrapping the last one's value.
TEST(DeepValues, AChainOfStatementsCannotBuildPastTheBound) {
  core::GraphStore graph;
  std::string text = "WITH 1 AS v0 ";
  for (int i = 1; i <= 120; ++i) {
    text += "WITH " + repeat("[", 900) + "v" + std::to_string(i - 1) + repeat("]", 900) + " AS v" +
            std::to_string(i) + " ";
  }
  text += "RETURN 1";
  EXPECT_EQ(run_on_worker_stack(text, graph),
            "runtime error: list literal builds a value nested too deeply (more than 1000 levels "
            "of lists and maps)");
}

// A value at the bound is copied, compared, hashed, sorted and freed on a worker stack.
TEST(DeepValues, AValueAtTheBoundGoesThroughEveryWalk) {
  core::GraphStore graph;
  for (const std::string& deep : {deep_list(1000), deep_map(1000)}) {
    SCOPED_TRACE(deep);
    EXPECT_EQ(
        run_on_worker_stack("WITH " + deep +
                                " AS d UNWIND [1, 2] AS i WITH d, i, d AS e "
                                "ORDER BY d RETURN DISTINCT d = e AS same, count(DISTINCT d) AS "
                                "n, collect(i) AS items, min(d) AS least",
                            graph),
        "");
  }
}

// EXPLAIN and PROFILE describe plans whose description every front end encodes; a higher plan
// is refused when it is compiled, before it runs.
TEST(DeepPlans, DescriptionsStayWithinTheValueBound) {
  core::GraphStore graph;
  const auto union_chain = [](int branches) {
    std::string text = "RETURN 1 AS x";
    for (int i = 1; i < branches; ++i) text += " UNION RETURN 1 AS x";
    return text;
  };
  const auto with_chain = [](int clauses) {
    return "WITH 1 AS x " + repeat("WITH x ", clauses) + "RETURN x";
  };
  const auto create_chain = [](int nodes) {
    std::string text = "CREATE (a0)";
    for (int i = 1; i < nodes; ++i) text += ", (a" + std::to_string(i) + ")";
    return text;
  };
  const std::string too_deep =
      "semantic error: query plan is too deep to describe (more than 499 levels)";
  struct Case {
    std::string text;
    bool describable;
  };
  const Case cases[] = {
      {union_chain(2), true},     {union_chain(499), false},  {union_chain(7500), false},
      {with_chain(10), true},     {with_chain(8000), false},  {create_chain(100), true},
      {create_chain(600), false}, {union_chain(9990), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60) + " (" + std::to_string(c.text.size()) + " bytes)");
    std::string explained;
    std::string profiled;
    std::string description_error;
    platform::run_on_thread_with_stack(worker_stack(), [&] {
      eval::QueryContext context;
      eval::QueryContextGuard guard(context);
      for (auto [prefix, outcome] :
           {std::pair{"EXPLAIN ", &explained}, std::pair{"PROFILE ", &profiled}}) {
        try {
          executor::CompiledQuery compiled = executor::compile_query(prefix + c.text, graph);
          // The count is an upper bound of the description it stands for.
          const CypherValue description = executor::describe_plan(compiled.plan);
          if (eval::nesting_depth(description) > executor::plan_description_depth(compiled.plan) ||
              eval::nesting_depth(description) > 1000) {
            description_error = "description deeper than counted";
          }
        } catch (const CypherError& e) {
          *outcome = e.what();
        }
      }
      // Without EXPLAIN or PROFILE the plan may be as high as the planner admits.
      try {
        executor::compile_query(c.text, graph);
      } catch (const CypherError& e) {
        description_error = e.what();
      }
    });
    EXPECT_EQ(description_error, "");
    EXPECT_EQ(explained, c.describable ? "" : too_deep);
    EXPECT_EQ(profiled, c.describable ? "" : too_deep);
  }
}

}  // namespace
}  // namespace lumivale::cypher
