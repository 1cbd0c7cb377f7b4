#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/apply_set_item.h"
#include "cypher/session/session.h"
#include "eval_test_util.h"
#include "tests/core/tx_fake_sink.h"

namespace lumivale::cypher {
namespace {

using testing::parse_expr;

ast::SetItem set_prop(const char* var, const char* key, const char* value) {
  return ast::SetItem{ast::SetProperty{{var, key}, parse_expr(value)}};
}
ast::SetItem set_all(const char* var, const char* value) {
  return ast::SetItem{ast::SetAllProperties{var, parse_expr(value)}};
}
ast::SetItem set_merge(const char* var, const char* value) {
  return ast::SetItem{ast::SetMergeProperties{var, parse_expr(value)}};
}
ast::SetItem set_label(const char* var, std::vector<std::string> labels, const char* dynamic) {
  ast::LabelUpdate u{var, std::move(labels), {}};
  if (dynamic != nullptr) u.dynamic_labels.push_back(parse_expr(dynamic));
  return ast::SetItem{std::move(u)};
}
ast::SetItem set_dynamic(const char* var, const char* key, const char* value) {
  return ast::SetItem{ast::SetDynamicProperty{var, parse_expr(key), parse_expr(value)}};
}

struct SetFixture {
  core::GraphStore graph;
  eval::QueryContext context;
  eval::QueryContextGuard guard{context};
  std::uint64_t node = graph.create_node({"P"}, core::PropertyMap{{"p", 1}, {"a", "x"}});
  std::uint64_t other = graph.create_node({"Q"}, core::PropertyMap{{"z", 9}});
  std::uint64_t edge = graph.create_edge(node, other, "R", core::PropertyMap{{"w", 1}});
  eval::BindingMap env;

  SetFixture() {
    env.emplace("n", CypherValue::node_ref(node));
    env.emplace("m", CypherValue::node_ref(other));
    env.emplace("r", CypherValue::edge_ref({edge, 0, node, other}));
    env.emplace("z", CypherValue());
    env.emplace("k", CypherValue::integer(5));
  }
  std::string apply(const ast::SetItem& item) {
    try {
      operators::apply_set_item(item, env, graph);
      return "ok";
    } catch (const CypherError& e) {
      return e.what();
    }
  }
  std::string apply_all(const std::vector<ast::SetItem>& items) {
    try {
      operators::apply_set_items(items, env, graph);
      return "ok";
    } catch (const CypherError& e) {
      return e.what();
    }
  }
  // Every property of the two nodes and the relationship as stored, with their labels.
  std::string stored() {
    std::string out;
    const auto add = [&](const core::CompactProps& props) {
      for (const auto& [k, val] : graph.named_properties(props)) {
        out += std::string(k) + "=" + core::property_value_text(val) + ";";
      }
      out += "|";
    };
    for (std::uint64_t id : {node, other}) {
      out += std::to_string(graph.find_node(id)->labels.size()) + ":";
      add(graph.find_node(id)->properties);
    }
    add((*graph.find_edge(edge))->properties);
    return out;
  }
  std::string props(const char* var) {
    const CypherValue& v = env.at(var);
    const auto& p = v.is(ValueKind::Node) ? v.as_node().properties : v.as_edge().properties;
    std::string out;
    for (const auto& [k, val] : p) out += k + "=" + core::property_value_text(val) + ";";
    return out;
  }
};

TEST(WriteOperatorsSet, ItemForms) {
  struct Case {
    ast::SetItem item;
    const char* var;
    std::string outcome;
    std::string properties;  // of `var` after the item, when it succeeded
    std::uint64_t properties_set;
    std::uint64_t labels_added;
  };
  std::vector<Case> cases;
  cases.push_back({set_prop("n", "p", "2"), "n", "ok", "a=String(\"x\");p=Int(2);", 1, 0});
  cases.push_back({set_prop("n", "p", "null"), "n", "ok", "a=String(\"x\");", 1, 0});
  cases.push_back({set_prop("n", "never", "null"), "n", "ok", "a=String(\"x\");p=Int(1);", 1, 0});
  cases.push_back({set_prop("n", "p", "{a: 1}"), "n", "type error: InvalidPropertyType", "", 0, 0});
  cases.push_back(
      {set_prop("n", "p", "[1, {a: 1}]"), "n", "type error: InvalidPropertyType", "", 0, 0});
  cases.push_back({set_prop("n", "p", "[1, [2, 3]]"), "n", "ok",
                   "a=String(\"x\");p=List([Int(1), List([Int(2), Int(3)])]);", 1, 0});
  cases.push_back({set_prop("z", "p", "1"), "z", "ok", "", 0, 0});
  cases.push_back({set_prop("z", "p", "{a: 1}"), "z", "type error: InvalidPropertyType", "", 0, 0});
  cases.push_back({set_prop("k", "p", "1"), "k",
                   "type error: SET expected a node or relationship, got INTEGER", "", 0, 0});
  cases.push_back({set_prop("r", "w", "2"), "r", "ok", "w=Int(2);", 1, 0});
  cases.push_back({set_dynamic("n", "null", "1 / 0"), "n", "ok", "", 0, 0});
  cases.push_back({set_dynamic("n", "1", "2"), "n",
                   "type error: SET n[key] = \u2026: key must evaluate to STRING, got INTEGER", "",
                   0, 0});
  cases.push_back(
      {set_dynamic("n", "'q'", "3"), "n", "ok", "a=String(\"x\");p=Int(1);q=Int(3);", 1, 0});
  cases.push_back({set_all("n", "{b: 2, c: null}"), "n", "ok", "b=Int(2);", 1, 0});
  cases.push_back({set_all("n", "m"), "n", "ok", "z=Int(9);", 1, 0});
  cases.push_back(
      {set_all("n", "5"), "n", "type error: expected map for properties, got INTEGER", "", 0, 0});
  cases.push_back({set_all("n", "{b: {c: 1}}"), "n", "type error: InvalidPropertyType", "", 0, 0});
  cases.push_back({set_merge("n", "{a: null, b: 2}"), "n", "ok", "b=Int(2);p=Int(1);", 2, 0});
  cases.push_back({set_merge("n", "m"), "n", "ok", "a=String(\"x\");p=Int(1);z=Int(9);", 1, 0});
  // Refused like SET n = 5, not skipped.
  cases.push_back(
      {set_merge("n", "5"), "n", "type error: expected map for properties, got INTEGER", "", 0, 0});
  cases.push_back(
      {set_merge("n", "null"), "n", "type error: expected map for properties, got NULL", "", 0, 0});
  cases.push_back(
      {set_merge("n", "{b: {c: 1}}"), "n", "type error: InvalidPropertyType", "", 0, 0});
  cases.push_back({set_merge("r", "{v: 'x'}"), "r", "ok", "v=String(\"x\");w=Int(1);", 1, 0});
  cases.push_back({set_label("n", {"P"}, nullptr), "n", "ok", "a=String(\"x\");p=Int(1);", 0, 1});
  cases.push_back({set_label("n", {"A"}, "null"), "n", "ok", "a=String(\"x\");p=Int(1);", 0, 1});
  cases.push_back({set_label("n", {}, "['A']"), "n",
                   "type error: SET dynamic label must evaluate to STRING, got LIST", "", 0, 0});
  cases.push_back({set_label("r", {"L"}, nullptr), "r",
                   "type error: SET label expected a node, got RELATIONSHIP", "", 0, 0});
  for (auto& c : cases) {
    SetFixture fx;
    EXPECT_EQ(fx.apply(c.item), c.outcome) << c.var << " " << c.properties;
    if (c.outcome == "ok" && !c.properties.empty()) {
      EXPECT_EQ(fx.props(c.var), c.properties);
    }
    EXPECT_EQ(fx.context.statistics.properties_set, c.properties_set) << c.properties;
    EXPECT_EQ(fx.context.statistics.labels_added, c.labels_added) << c.properties;
  }
}

// A clause's items applied together give what they give one by one: the same error, or the same
// entities and counts, whether a run of items on one variable is written as one change or not.
TEST(WriteOperatorsSet, ClauseItemsAsOneByOne) {
  const std::vector<std::vector<ast::SetItem>> clauses = [] {
    std::vector<std::vector<ast::SetItem>> c;
    const auto clause = [&](auto... items) {
      std::vector<ast::SetItem> v;
      (v.push_back(std::move(items)), ...);
      c.push_back(std::move(v));
    };
    clause(set_prop("n", "a", "1"), set_prop("n", "b", "'two'"), set_prop("n", "p", "null"));
    clause(set_prop("n", "a", "1"), set_prop("n", "b", "n.a + 1"));
    clause(set_prop("n", "a", "1"), set_prop("n", "a", "null"), set_prop("n", "a", "3"));
    clause(set_prop("n", "a", "1"), set_prop("m", "a", "2"), set_prop("n", "c", "[1, 2]"));
    clause(set_prop("r", "w", "2"), set_prop("r", "v", "-1 * 3"));
    clause(set_prop("n", "a", "1"), set_prop("n", "b", "{x: 1}"));
    clause(set_prop("z", "a", "1"), set_prop("z", "b", "2"));
    clause(set_prop("z", "a", "1"), set_prop("z", "b", "{x: 1}"));
    clause(set_prop("k", "a", "1"), set_prop("k", "b", "{x: 1}"));
    clause(set_prop("n", "a", "1"), set_all("n", "{q: 1}"), set_prop("n", "b", "2"));
    clause(set_prop("n", "a", "1"), set_prop("n", "b", "2"), set_label("n", {"L"}, nullptr));
    return c;
  }();
  // Outcome, stored entities, the bound `n` and the count of properties set.
  const auto run = [](const std::vector<ast::SetItem>& items, bool together) {
    SetFixture fx;
    std::string outcome = "ok";
    if (together) {
      outcome = fx.apply_all(items);
    } else {
      for (const ast::SetItem& item : items) {
        if ((outcome = fx.apply(item)) != "ok") break;
      }
    }
    // A failing clause fails its statement, whose changes are rolled back: only the error counts.
    if (outcome != "ok") return outcome;
    const bool bound = fx.env.at("n").is(ValueKind::Node);
    return outcome + "\n" + fx.stored() + "\n" + (bound ? fx.props("n") : "") + "\n" +
           std::to_string(fx.context.statistics.properties_set);
  };
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    EXPECT_EQ(run(clauses[i], true), run(clauses[i], false)) << "clause " << i;
  }
}

// A run of items on one entity is one change of it: one logical operation for the redo log, where
// one per item, each carrying every property, made a long clause quadratic.
TEST(WriteOperatorsSet, RunOfItemsLogsOneChange) {
  core::GraphStore store;
  store.create_node({"A"}, {});
  core::SharedGraph shared(std::move(store));
  shared.attach_commit_sink(std::make_shared<core::testing::FakeSink>());
  core::WriteTx w = shared.begin_write();
  session::execute_query(w, "MATCH (a:A) SET a.p0 = 0, a.p1 = 'one', a.p2 = $two, a.p3 = null",
                         {{"two", CypherValue::integer(2)}});
  ASSERT_EQ(w.op_log().size(), 1u);
  const auto* op = w.op_log()[0].get_if<core::LogOp::SetNodeProperties>();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->properties.size(), 3u);
}

TEST(WriteOperatorsSet, ConstraintsAfterSet) {
  SetFixture fx;
  fx.graph.create_edge_constraint("t", "R", "w",
                                  core::ConstraintKind::of_type(core::PropertyType::Integer));
  EXPECT_EQ(fx.apply(set_merge("r", "{w: 'x'}")),
            "graph error: constraint violation: relationship(" + std::to_string(fx.edge) +
                ") property `R.w` is not of type `INTEGER`");
  fx.graph.create_node_constraint("u", "Q", "z", core::ConstraintKind::unique());
  const auto twin = fx.graph.create_node({"Q"}, {});
  fx.env["t"] = CypherValue::node_ref(twin);
  EXPECT_EQ(fx.apply(set_prop("t", "z", "9.0")),
            "graph error: constraint violation: node(" + std::to_string(fx.other) +
                ") already exists with label `Q` and property `z`");
}

TEST(WriteOperatorsSet, RemoveItems) {
  SetFixture fx;
  auto remove = [&](ast::RemoveItem item) {
    try {
      operators::apply_remove_item(item, fx.env, fx.graph);
      return std::string("ok");
    } catch (const CypherError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(remove(ast::RemoveItem{ast::PropertyAccess{"n", "p"}}), "ok");
  EXPECT_EQ(fx.props("n"), "a=String(\"x\");");
  EXPECT_EQ(remove(ast::RemoveItem{ast::PropertyAccess{"n", "never"}}), "ok");
  EXPECT_EQ(fx.context.statistics.properties_set, 2u);
  EXPECT_EQ(remove(ast::RemoveItem{ast::LabelUpdate{"n", {"P", "Absent"}, {}}}), "ok");
  EXPECT_EQ(fx.context.statistics.labels_removed, 2u);
  EXPECT_TRUE(fx.env.at("n").as_node().labels.empty());
  EXPECT_EQ(remove(ast::RemoveItem{ast::LabelUpdate{"r", {"P"}, {}}}), "ok");
  EXPECT_EQ(remove(ast::RemoveItem{ast::LabelUpdate{"z", {"P"}, {}}}), "ok");
  EXPECT_EQ(fx.context.statistics.labels_removed, 2u);
  ast::LabelUpdate dynamic{"m", {}, {}};
  dynamic.dynamic_labels.push_back(parse_expr("3"));
  EXPECT_EQ(remove(ast::RemoveItem{std::move(dynamic)}),
            "type error: REMOVE dynamic label must evaluate to STRING, got INTEGER");
  fx.graph.create_edge_constraint("e", "R", "w", core::ConstraintKind::exists());
  EXPECT_EQ(remove(ast::RemoveItem{ast::PropertyAccess{"r", "w"}}),
            "graph error: constraint violation: relationship(" + std::to_string(fx.edge) +
                ") of type `R` must have property `w`");
}

}  // namespace
}  // namespace lumivale::cypher
