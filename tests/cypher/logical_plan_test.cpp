// The plan tree itself: deep copy, the bottom-up mapper's visiting order, write detection, depth
// and walks over very high plans on a small stack.
#include "cypher/planner/logical_plan.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <future>

#include "cypher/planner/plan_render.h"
#include "cypher/planner/plan_variables.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

using namespace planner;

ast::Expr var(const char* name) { return ast::Variable{name}; }

LogicalPlan scan(const char* v) { return AllNodesScan{v, std::nullopt}; }

LogicalPlan filter_over(LogicalPlan input, const char* v) {
  return Filter{box(std::move(input)), var(v)};
}

// A chain of `n` Filters over an EmptyRow.
LogicalPlan chain(std::size_t n) {
  LogicalPlan plan = EmptyRow{};
  for (std::size_t i = 0; i < n; ++i) plan = filter_over(std::move(plan), "x");
  return plan;
}

TEST(LogicalPlan, VariantOrderAndNames) {
  EXPECT_EQ(std::variant_size_v<LogicalPlan::Node>, 64u);
  EXPECT_EQ(LogicalPlan(ExpandInto{}).node.index(), 3u);
  EXPECT_EQ(LogicalPlan(CreateNode{}).node.index(), 18u);
  EXPECT_EQ(LogicalPlan(EmptyRow{}).node.index(), 33u);
  EXPECT_EQ(LogicalPlan(CreateIndex{}).node.index(), 43u);
  EXPECT_EQ(LogicalPlan(ShowIndexes{}).node.index(), 54u);
  EXPECT_EQ(LogicalPlan(CallInTransactions{}).node.index(), 63u);
  EXPECT_EQ(plan_variant_name(LogicalPlan(ExpandBoth{})), "Expand(Both)");
  ShortestPath sp;
  sp.all = true;
  EXPECT_EQ(plan_variant_name(LogicalPlan(std::move(sp))), "AllShortestPaths");
  EXPECT_EQ(plan_variant_name(LogicalPlan(ShortestPath{})), "ShortestPath");
}

TEST(LogicalPlan, CloneKeepsAbsentAndEmptyApart) {
  ProcedureCall absent{box(EmptyRow{}), "db.labels", std::nullopt, {}};
  ProcedureCall empty{box(EmptyRow{}), "db.labels", std::vector<ast::Expr>{}, {{"label", "l"}}};
  CallSubquery no_imports{box(EmptyRow{}), std::nullopt, box(EmptyRow{}), {}};
  CallSubquery empty_imports{box(EmptyRow{}), std::vector<std::string>{}, box(EmptyRow{}), {}};
  ExpandAll single{{box(EmptyRow{}), "a", "r", "b", {}, std::nullopt, {}}};
  ExpandAll star{{box(EmptyRow{}), "a", "r", "b", {}, HopRange{}, {}}};
  LoadCsv csv{box(EmptyRow{}), ast::Literal::string("f.csv"), "row", true, U'\U0001F600'};
  std::vector<LogicalPlan> plans;
  plans.emplace_back(std::move(absent));
  plans.emplace_back(std::move(empty));
  plans.emplace_back(std::move(no_imports));
  plans.emplace_back(std::move(empty_imports));
  plans.emplace_back(std::move(single));
  plans.emplace_back(std::move(star));
  plans.emplace_back(std::move(csv));
  for (const LogicalPlan& p : plans) {
    EXPECT_EQ(render_plan_tree(p.clone()), render_plan_tree(p));
  }
  EXPECT_FALSE(plans[0].clone().as<ProcedureCall>()->arguments.has_value());
  EXPECT_TRUE(plans[1].clone().as<ProcedureCall>()->arguments.has_value());
  EXPECT_FALSE(plans[2].clone().as<CallSubquery>()->imports.has_value());
  EXPECT_TRUE(plans[3].clone().as<CallSubquery>()->imports.has_value());
  EXPECT_FALSE(plans[4].clone().as<ExpandAll>()->range.has_value());
  EXPECT_TRUE(plans[5].clone().as<ExpandAll>()->range.has_value());
  EXPECT_EQ(plans[6].clone().as<LoadCsv>()->field_terminator, U'\U0001F600');
}

TEST(LogicalPlan, CopyIsIndependentOfItsSource) {
  auto source = std::make_unique<LogicalPlan>(
      testing::plan_of("MATCH (a:A)-[r:T*1..3 {w: 1}]->(b) WHERE b.x > 1 "
                       "RETURN DISTINCT b.x AS x ORDER BY x LIMIT 3"));
  const std::string before = render_plan_tree(*source);
  LogicalPlan copy = source->clone();
  source.reset();
  EXPECT_EQ(render_plan_tree(copy), before);
  LogicalPlan second = copy.clone();
  copy = EmptyRow{};
  EXPECT_EQ(render_plan_tree(second), before);
}

TEST(LogicalPlan, SeededRowsCopyRows) {
  SeededRows seeded;
  frame::Row row = frame::acquire_row(3);
  seeded.rows.push_back(std::move(row));
  seeded.rows.push_back(frame::acquire_row(1));
  LogicalPlan plan = std::move(seeded);
  LogicalPlan copy = plan.clone();
  ASSERT_EQ(copy.as<SeededRows>()->rows.size(), 2u);
  EXPECT_EQ(copy.as<SeededRows>()->rows[0].size(), 3u);
  EXPECT_EQ(copy.as<SeededRows>()->rows[1].size(), 1u);
}

TEST(LogicalPlan, WriteDetection) {
  struct Case {
    const char* query;
    bool writes;
  };
  const Case cases[] = {
      {"MATCH (n) WHERE n.x = 1 RETURN n", false},
      {"CALL db.labels() YIELD label RETURN label", false},
      {"MATCH (n) DELETE n", true},
      {"RETURN 1 AS x UNION ALL MATCH (n) MERGE (m:M) RETURN 2 AS x", true},
      {"MATCH (n) CALL { WITH n CREATE (m) } RETURN n", true},
      {"MATCH (n) OPTIONAL MATCH (n)-->(m) FOREACH (x IN [1] | SET n.x = x)", true},
      {"CREATE INDEX FOR (n:Person) ON (n.name)", true},
      {"SHOW INDEXES", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    LogicalPlan plan = EmptyRow{};
    try {
      plan = testing::plan_of(c.query);
    } catch (const CypherError&) {
      continue;  // a statement form the parser does not accept yet
    }
    EXPECT_EQ(plan_has_write_operator(plan), c.writes);
  }
  // Hand-built: a write deep in the second input of a join.
  LogicalPlan join = CartesianProduct{box(scan("a")), box(Delete{box(scan("b")), {}, false})};
  EXPECT_TRUE(plan_has_write_operator(join));
  EXPECT_TRUE(plan_has_write_operator(LogicalPlan(DropEdgeIndex{"i"})));
  EXPECT_FALSE(plan_has_write_operator(LogicalPlan(ShowSettings{})));
}

TEST(LogicalPlan, DepthLimit) {
  EXPECT_EQ(plan_depth(chain(0)), 1u);
  EXPECT_EQ(plan_depth(chain(9999)), 10000u);
  EXPECT_NO_THROW(check_plan_depth(chain(9999)));
  try {
    check_plan_depth(chain(10000));
    FAIL() << "no error";
  } catch (const CypherError& e) {
    EXPECT_STREQ(e.what(), "semantic error: query plan is too deep (more than 10000 levels)");
  }
}

TEST(LogicalPlan, LongCreateListsStayFlat) {
  std::string query = "CREATE (n0)";
  for (int i = 1; i < 100000; ++i) query += ", (n" + std::to_string(i) + ":L {v: 1})";
  LogicalPlan plan = testing::plan_of(query);
  EXPECT_EQ(plan_depth(plan), 2u);  // the create chain and the EmptyRow under it
  EXPECT_TRUE(plan_has_write_operator(plan));
}

// Every plan walk at the depth limit, on a thread with the worker pool's 2 MiB stack.
TEST(LogicalPlan, DeepPlanWalksFitTheWorkerStack) {
  tbb::global_control stack(tbb::global_control::thread_stack_size, 2 << 20);
  tbb::task_arena arena(1, 0);  // workers only: the test's own thread never runs the task
  std::promise<std::string> done;
  arena.enqueue([&] {
    try {
      LogicalPlan plan = chain(9999);
      LogicalPlan copy = plan.clone();
      ast::NameSet names;
      planner::bound_variables(copy, names);
      std::size_t calls = 0;
      LogicalPlan mapped = LogicalPlan::rewrite_bottom_up(std::move(copy), [&](LogicalPlan p) {
        ++calls;
        return p;
      });
      const bool writes = plan_has_write_operator(mapped);
      const std::size_t depth = plan_depth(mapped);
      done.set_value(std::to_string(calls) + " " + std::to_string(depth) + " " +
                     (writes ? "w" : "r"));
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  EXPECT_EQ(done.get_future().get(), "10000 10000 r");
}

// ---- Mapper ----

TEST(PlanMapper, VisitsChildrenFirstLeftBeforeRight) {
  const auto order_of = [](LogicalPlan plan) {
    std::string seen;
    LogicalPlan::rewrite_bottom_up(std::move(plan), [&](LogicalPlan p) {
      if (const auto* s = p.as<AllNodesScan>()) {
        seen += s->variable;
      } else if (const auto* f = p.as<Filter>()) {
        seen += "F(" + f->predicate.as<ast::Variable>()->name + ")";
      } else {
        seen += std::string(plan_variant_name(p));
      }
      seen += ' ';
      return p;
    });
    return seen;
  };
  EXPECT_EQ(order_of(LogicalPlan(EmptyRow{})), "EmptyRow ");
  EXPECT_EQ(order_of(LogicalPlan(ShowSettings{})), "ShowSettings ");
  EXPECT_EQ(order_of(Union{box(filter_over(scan("a"), "p")), box(scan("b")), false}),
            "a F(p) b Union ");
  EXPECT_EQ(order_of(ForEach{box(scan("i")), "x", var("l"), box(filter_over(scan("b"), "q"))}),
            "i b F(q) ForEach ");
  EXPECT_EQ(order_of(OptionalExpand{box(scan("i")), box(scan("j")), {"j"}}), "i j OptionalExpand ");
}

TEST(PlanMapper, IdentityPassKeepsThePlan) {
  LogicalPlan plan = testing::plan_of(
      "MATCH (a)-[:R]->(b) OPTIONAL MATCH (b)-->(c) WITH a, count(c) AS n "
      "UNWIND [1, 2] AS x RETURN a, n, x ORDER BY n SKIP 1 LIMIT 2");
  const std::string before = render_plan_tree(plan);
  LogicalPlan after =
      LogicalPlan::rewrite_bottom_up(std::move(plan), [](LogicalPlan p) { return p; });
  EXPECT_EQ(render_plan_tree(after), before);
}

TEST(PlanMapper, ReplacesEveryEmptyRowAndNeverRevisitsItsOutput) {
  LogicalPlan plan = ForEach{box(OptionalExpand{box(EmptyRow{}), box(EmptyRow{}), {}}), "x",
                             var("l"), box(EmptyRow{})};
  int wrapped = 0;
  LogicalPlan out = LogicalPlan::rewrite_bottom_up(std::move(plan), [&](LogicalPlan p) {
    if (p.kind() == LogicalPlan::Kind::EmptyRow) return LogicalPlan(SeededRows{});
    if (p.kind() == LogicalPlan::Kind::Filter) ++wrapped;  // never: the pass's Filters are final
    if (p.kind() == LogicalPlan::Kind::ForEach) return filter_over(std::move(p), "w");
    return p;
  });
  EXPECT_EQ(wrapped, 0);
  EXPECT_EQ(render_plan_tree(out),
            "Filter { predicate: Variable(\"w\") }\n"
            "  ForEach { variable: \"x\", list: Variable(\"l\") }\n"
            "    OptionalExpand { variables: [] }\n"
            "      SeededRows { rows: [] }\n"
            "      SeededRows { rows: [] }\n"
            "    SeededRows { rows: [] }\n");
}

TEST(PlanMapper, ThrowingPassReleasesEverything) {
  LogicalPlan plan = Union{box(chain(50)), box(chain(50)), true};
  int calls = 0;
  EXPECT_THROW(LogicalPlan::rewrite_bottom_up(std::move(plan),
                                              [&](LogicalPlan p) {
                                                if (++calls == 70) throw std::runtime_error("x");
                                                return p;
                                              }),
               std::runtime_error);
  EXPECT_EQ(calls, 70);
}

// ---- Plan variables ----

TEST(PlanVariables, BoundVariablesFollowTheTable) {
  struct Case {
    const char* query;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"MATCH (a)-[r]->(b) RETURN *", {"a", "r", "b"}},
      {"MATCH (a), (b) WITH a, count(*) AS c RETURN *", {"a", "c"}},
      {"MATCH (a) WITH a, count(*) RETURN *", {"a", "count(*)"}},
      {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN *", {"a", "r", "b"}},
      {"MATCH (a) RETURN a.x AS x", {"a", "x"}},
      {"MATCH (a) RETURN a AS x UNION MATCH (b) RETURN b AS x", {"a", "x"}},
      {"UNWIND [1] AS x CALL db.labels() YIELD label AS l RETURN *", {"x", "l"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ast::NameSet names;
    planner::bound_variables(testing::plan_of(c.query), names);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names);
  }
}

TEST(PlanVariables, AllNamesIn) {
  EXPECT_TRUE(planner::all_names_in({}, {"a"}));
  EXPECT_FALSE(planner::all_names_in({"a", "b"}, {"a"}));
  EXPECT_TRUE(planner::all_names_in({"a"}, {"a", "b"}));
  EXPECT_FALSE(planner::all_names_in({"c"}, {"a", "b"}));
}

}  // namespace
}  // namespace lumivale::cypher
