#include "cypher/operators/write_constraint_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

using core::ConstraintKind;
using core::PropertyMap;
using core::PropertyType;
using core::PropertyValue;

template <class F>
std::string outcome(F&& f) {
  try {
    f();
    return "ok";
  } catch (const CypherError& e) {
    return e.what();
  }
}

std::string node_check(core::GraphStore& g, std::uint64_t id) {
  return outcome([&] { operators::check_node_constraints(g, id); });
}

TEST(WriteConstraintChecks, NodeUniqueness) {
  core::GraphStore g;
  g.create_node_constraint("u", "P", "k", ConstraintKind::unique());
  const auto first = g.create_node({"P"}, PropertyMap{{"k", 1}});
  const auto same_float = g.create_node({"P"}, PropertyMap{{"k", 1.0}});
  EXPECT_EQ(node_check(g, same_float), "graph error: constraint violation: node(" +
                                           std::to_string(first) +
                                           ") already exists with label `P` and property `k`");
  const auto upper = g.create_node({"P"}, PropertyMap{{"k", "A"}});
  const auto lower = g.create_node({"P"}, PropertyMap{{"k", "a"}});
  EXPECT_EQ(node_check(g, lower), "ok");
  (void)upper;
  // Values without an index key never collide.
  for (int i = 0; i < 2; ++i) {
    const auto list = g.create_node({"P"}, PropertyMap{{"k", PropertyValue::List{1, 2}}});
    EXPECT_EQ(node_check(g, list), "ok");
    const auto null = g.create_node({"P"}, PropertyMap{{"k", PropertyValue()}});
    EXPECT_EQ(node_check(g, null), "ok");
  }
  // Another label is not looked at.
  const auto other = g.create_node({"Q"}, PropertyMap{{"k", 1}});
  EXPECT_EQ(node_check(g, other), "ok");
}

TEST(WriteConstraintChecks, CompositeTuplesAndKeys) {
  core::GraphStore g;
  const std::string keys[] = {"a", "b"};
  g.create_composite_constraint("t", "T", keys, ConstraintKind::unique(), false);
  const auto first = g.create_node({"T"}, PropertyMap{{"a", 1}, {"b", 1}});
  const auto second = g.create_node({"T"}, PropertyMap{{"a", 1}, {"b", 2}});
  EXPECT_EQ(node_check(g, second), "ok");
  EXPECT_EQ(outcome([&] { operators::check_node_property_constraints(g, second, "a"); }), "ok");
  g.set_node_properties(second, PropertyMap{{"a", 1}, {"b", 1}});
  EXPECT_EQ(outcome([&] { operators::check_node_property_constraints(g, second, "b"); }),
            "graph error: constraint violation: node(" + std::to_string(first) +
                ") already exists with label `T` and the same (a, b) tuple");

  core::GraphStore k;
  k.create_composite_constraint("key", "K", keys, ConstraintKind::key(), false);
  k.create_node({"K"}, PropertyMap{{"a", 1}});
  const auto lacking = k.create_node({"K"}, PropertyMap{{"a", 1}});
  EXPECT_EQ(node_check(k, lacking), "graph error: constraint violation: node(" +
                                        std::to_string(lacking) +
                                        ") with label `K` must have property `b`");
}

TEST(WriteConstraintChecks, ExistenceAndTypeOrder) {
  core::GraphStore g;
  g.create_node_constraint("u", "P", "a", ConstraintKind::unique());
  g.create_node_constraint("e", "P", "b", ConstraintKind::exists());
  g.create_node_constraint("t", "P", "c", ConstraintKind::of_type(PropertyType::Integer));
  const auto first = g.create_node({"P"}, PropertyMap{{"a", 1}, {"b", 1}});
  const auto dup = g.create_node({"P"}, PropertyMap{{"a", 1}});
  EXPECT_EQ(node_check(g, dup), "graph error: constraint violation: node(" + std::to_string(first) +
                                    ") already exists with label `P` and property `a`");
  const auto null_b = g.create_node({"P"}, PropertyMap{{"b", PropertyValue()}});
  EXPECT_EQ(node_check(g, null_b), "graph error: constraint violation: node(" +
                                       std::to_string(null_b) +
                                       ") with label `P` must have property `b`");
  const auto null_c = g.create_node({"P"}, PropertyMap{{"b", 1}, {"c", PropertyValue()}});
  EXPECT_EQ(node_check(g, null_c), "ok");
  const auto text_c = g.create_node({"P"}, PropertyMap{{"b", 1}, {"c", "x"}});
  EXPECT_EQ(node_check(g, text_c), "graph error: constraint violation: node(" +
                                       std::to_string(text_c) +
                                       ") property `P.c` is not of type `INTEGER`");
  EXPECT_EQ(outcome([&] { operators::check_node_property_constraints(g, text_c, "c"); }),
            node_check(g, text_c));
  EXPECT_EQ(outcome([&] { operators::check_node_property_constraints(g, text_c, "zzz"); }), "ok");
}

TEST(WriteConstraintChecks, LabelsInRecordOrder) {
  core::GraphStore g;
  g.create_node_constraint("b", "B", "x", ConstraintKind::exists());
  g.create_node_constraint("a", "A", "y", ConstraintKind::exists());
  const auto n = g.create_node({"A", "B"}, PropertyMap{});
  EXPECT_EQ(node_check(g, n), "graph error: constraint violation: node(" + std::to_string(n) +
                                  ") with label `A` must have property `y`");
}

TEST(WriteConstraintChecks, Relationships) {
  core::GraphStore g;
  g.create_edge_constraint("u", "R", "k", ConstraintKind::unique());
  g.create_edge_constraint("t", "R", "w", ConstraintKind::of_type(PropertyType::Integer));
  g.create_edge_constraint("e", "S", "m", ConstraintKind::exists());
  const auto a = g.create_node({}, PropertyMap{});
  const auto first = g.create_edge(a, a, "R", PropertyMap{{"k", 1}});
  const auto dup = g.create_edge(a, a, "R", PropertyMap{{"k", 1}});
  auto check = [&](std::uint64_t e) {
    return outcome([&] { operators::check_relationship_constraints(g, e); });
  };
  EXPECT_EQ(check(dup), "graph error: constraint violation: relationship(" + std::to_string(first) +
                            ") already exists with type `R` and property `k`");
  const auto typed = g.create_edge(a, a, "R", PropertyMap{{"w", "x"}});
  EXPECT_EQ(check(typed), "graph error: constraint violation: relationship(" +
                              std::to_string(typed) + ") property `R.w` is not of type `INTEGER`");
  const auto bare = g.create_edge(a, a, "S", PropertyMap{});
  EXPECT_EQ(check(bare), "graph error: constraint violation: relationship(" + std::to_string(bare) +
                             ") of type `S` must have property `m`");
}

// A check probes the backing index where one covers the pair and scans the label where none
// does; both see the writer's own uncommitted creations, changes and deletions alike.
TEST(WriteConstraintChecks, IndexProbeAndScanAgreeOnAWritersOwnChanges) {
  const char* steps[] = {
      "CREATE (:P {k: 1, n: 'a'})",
      "CREATE (:P {k: 1.0})",
      "MATCH (p:P {n: 'a'}) SET p.k = 2",
      "CREATE (:P {k: 1})",
      "CREATE (:P {k: 2})",
      "MATCH (p:P {n: 'a'}) DETACH DELETE p",
      "CREATE (:P {k: 2})",
      "MATCH (p:P {k: 2}) SET p:Q, p.k = 'x'",
      "CREATE (:P {k: 'x'})",
      "MATCH (p:P {k: 1}) REMOVE p:P",
      "CREATE (:P {k: 1})",
      "CREATE (a:Z)-[:R {k: 1}]->(a), (a)-[:R {k: [1]}]->(a)",
      "MATCH (a:Z) CREATE (a)-[:R {k: 1.0}]->(a)",
      "MATCH ()-[r:R {k: 1}]->() SET r.k = 3",
      "MATCH (a:Z) CREATE (a)-[:R {k: 1}]->(a)",
      "MATCH (a:Z) CREATE (a)-[:R {k: 3}]->(a)",
  };
  auto run_all = [&](bool probe) {
    core::GraphStore start;
    start.create_node_constraint("u", "P", "k", ConstraintKind::unique());
    start.create_edge_constraint("r", "R", "k", ConstraintKind::unique());
    if (!probe) {
      start.drop_index("__constraint_u");
      start.drop_edge_index("__constraint_r");
    }
    core::SharedGraph shared(std::move(start));
    core::WriteTx tx = shared.begin_write();
    std::vector<std::string> out;
    for (const char* step : steps) {
      // A failed statement leaves nothing behind, as in an explicit transaction.
      const core::WriteTx::Savepoint mark = tx.savepoint();
      out.push_back(outcome([&] { session::execute_query(tx, step, {}); }));
      if (out.back() != "ok") tx.rollback_to(mark);
    }
    return out;
  };
  const std::vector<std::string> probed = run_all(true);
  EXPECT_EQ(probed, run_all(false));
  const std::vector<std::string> expected_ok = {"ok", "x", "ok", "ok", "x", "ok", "ok", "ok",
                                                "x",  "ok", "ok", "ok", "x",  "ok", "ok", "x"};
  ASSERT_EQ(probed.size(), expected_ok.size());
  for (std::size_t i = 0; i < probed.size(); ++i) {
    EXPECT_EQ(probed[i] == "ok", expected_ok[i] == "ok") << steps[i] << ": " << probed[i];
  }
}

// Whole statements through the session on a caller-held write transaction: the failing statement
// reports the violation, and once the caller rolls back nothing of it remains, rows written
// before the failing one included.
TEST(WriteConstraintChecks, ThroughTheSessionThenRolledBack) {
  core::GraphStore start;
  start.create_node_constraint("u", "P", "k", ConstraintKind::unique());
  const std::string keys[] = {"a", "b"};
  start.create_composite_constraint("key", "K", keys, ConstraintKind::key(), false);
  start.create_edge_constraint("t", "R", "w", ConstraintKind::of_type(PropertyType::Integer));
  const auto first = start.create_node({"P"}, PropertyMap{{"k", 1}});
  const auto rel = start.create_edge(first, first, "R", PropertyMap{{"w", 1}});
  core::SharedGraph shared(std::move(start));

  const std::string violation = "graph error: constraint violation: ";
  const std::string duplicate_p = violation + "node(" + std::to_string(first) +
                                  ") already exists with label `P` and property `k`";
  struct Case {
    const char* statement;
    std::string error;
  };
  const Case cases[] = {
      {"CREATE (:P {k: 1.0})", duplicate_p},
      {"UNWIND [2, 3, 1] AS k CREATE (:P {k: k})", duplicate_p},
      {"CREATE (:K {a: 1})", violation + "node(#) with label `K` must have property `b`"},
      {"MATCH ()-[r:R]->() SET r += {w: 'x'}", violation + "relationship(" + std::to_string(rel) +
                                                   ") property `R.w` is not of type `INTEGER`"},
  };
  auto read = [&](std::string_view query) {
    const auto r = session::execute_query(shared.graph(), query, {});
    std::string out;
    for (const auto& record : r.records) {
      for (const CypherValue& v : record) out += debug_value_text(v) + ";";
    }
    return out;
  };
  const char* everything = "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN n, r";
  const std::string before = read(everything);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // "#" stands for the id the statement's new node gets (ids are not reused after rollback).
    std::string error = c.error;
    if (const auto at = error.find('#'); at != std::string::npos) {
      error.replace(at, 1, std::to_string(shared.graph().next_node_id()));
    }
    core::WriteTx tx = shared.begin_write();
    EXPECT_EQ(outcome([&] { session::execute_query(tx, c.statement, {}); }), error);
    tx.rollback();
    EXPECT_EQ(read("MATCH (n:P) RETURN count(*)"), "1;");
    EXPECT_EQ(read(everything), before);
  }
}

}  // namespace
}  // namespace lumivale::cypher
