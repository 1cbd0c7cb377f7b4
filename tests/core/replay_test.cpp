// Logical operations as commits record them, and their replay onto a copy of the earlier graph:
// the replayed graph equals the committed one, and a bad batch leaves only the batches before it.
#include "core/tx/replay.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_error.h"
#include "core/graph/joined_names.h"
#include "core/tx/shared_graph.h"
#include "tests/core/graph_compare.h"
#include "tests/core/tx_fake_sink.h"

namespace lumivale::core {
namespace {

using testing::error_text;
using testing::expect_same_graph;
using testing::FakeSink;

// A(Person, p=1), X(Person, p=2) with a self-loop and X->A, and a node index; the shared graph
// records its commits in a fake sink.
struct ReplayFixture : ::testing::Test {
  void SetUp() override {
    GraphStore g;
    a = g.create_node({"Person"}, {{"p", PropertyValue(1)}});
    x = g.create_node({"Person"}, {{"p", PropertyValue(2)}});
    loop = g.create_edge(x, x, "R", {});
    xa = g.create_edge(x, a, "R", {{"w", PropertyValue(1)}});
    g.create_index("by_p", "Person", "p");
    pre = std::make_unique<GraphStore>(g);
    shared = std::make_unique<SharedGraph>(std::move(g));
    shared->attach_commit_sink(sink);
  }

  // The pre-state with the sink's batches replayed onto it.
  std::unique_ptr<SharedGraph> replayed() const {
    auto copy = std::make_unique<SharedGraph>(GraphStore(*pre));
    replay_log_batches(*copy, sink->op_batches());
    return copy;
  }

  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
  std::unique_ptr<GraphStore> pre;
  std::unique_ptr<SharedGraph> shared;
  std::uint64_t a = 0, x = 0, loop = 0, xa = 0;
};

using logop_replay = ReplayFixture;

TEST_F(logop_replay, DetachDeleteLogsEachRelationshipOnceThenTheNode) {
  WriteTx w = shared->begin_write();
  const std::uint64_t fresh = w.create_edge(a, x, "R", {});
  w.detach_delete_node(x);
  EXPECT_EQ(w.op_log(), (std::vector<LogOp>{LogOp::CreateEdge{fresh, a, x, "R", {}},
                                            LogOp::DeleteEdge{loop}, LogOp::DeleteEdge{xa},
                                            LogOp::DeleteEdge{fresh}, LogOp::DeleteNode{x}}));
  w.commit();
  expect_same_graph(shared->graph(), replayed()->graph());
}

TEST_F(logop_replay, ReplayReproducesThePostState) {
  {
    WriteTx w = shared->begin_write();
    const std::uint64_t n = w.create_node({"Person", "New"}, {{"p", PropertyValue(3)}});
    w.create_edge(n, a, "S", {{"since", PropertyValue(2020)}});
    w.set_node_properties(a, {{"p", PropertyValue(10)}, {"q", PropertyValue("x")}});
    w.add_label(a, "L");
    w.remove_label(x, "Person");
    w.set_edge_properties(loop, {{"w", PropertyValue(5)}});
    w.commit();
  }
  {
    WriteTx w = shared->begin_write();
    const std::vector<std::string> pq = {"p", "q"};
    w.create_composite_index("by_pq", "Person", pq, false);
    const std::vector<std::string> ws = {"w", "since"};
    w.create_composite_index("by_ws", "S", ws, true);
    w.create_edge_index("by_w", "R", "w");
    w.create_edge_index("by_type", "S", std::nullopt);
    w.create_node_constraint("p_int", "Person", "p",
                             ConstraintKind::of_type(PropertyType::Integer));
    w.create_edge_constraint("w_exists", "R", "w", ConstraintKind::exists());
    w.create_composite_constraint("pq_unique", "Person", pq, ConstraintKind::unique(), false);
    w.create_node_constraint("q_unique", "Person", "q", ConstraintKind::unique());
    w.drop_index("by_p");
    w.commit();
  }
  {
    WriteTx w = shared->begin_write();
    const std::uint32_t key = w.intern_property_key("k");
    w.unindex_node(a);
    w.node_mut(a).properties.insert(key, PropertyValue(7));
    w.index_node(a);
    w.unindex_edge(xa);
    w.edge_mut(xa).properties.insert(key, PropertyValue(8));
    w.index_edge(xa);
    w.delete_edge(loop);
    w.drop_constraint("w_exists");
    w.drop_edge_index("by_type");
    w.commit();
  }
  {
    WriteTx w = shared->begin_write();  // rolled back: never reaches the sink
    w.detach_delete_node(a);
  }
  ASSERT_EQ(sink->batches.size(), 3u);
  const std::unique_ptr<SharedGraph> copy = replayed();
  expect_same_graph(shared->graph(), copy->graph());
  EXPECT_EQ(copy->graph().property_keys(), shared->graph().property_keys());
  EXPECT_EQ(copy->graph().next_node_id(), shared->graph().next_node_id());
  EXPECT_EQ(copy->graph().next_edge_id(), shared->graph().next_edge_id());
  EXPECT_FALSE(copy->graph().has_versions());
  EXPECT_EQ(copy->graph().indexes()->find_name("by_pq").has_value(), true);
}

TEST_F(logop_replay, BadBatchIsUndoneAndEarlierBatchesStay) {
  const std::vector<std::vector<LogOp>> ok = {
      {LogOp::CreateNode{7, {"Seven"}, {}}, LogOp::CreateEdge{3, 7, 7, "SELF", {}}}};
  const std::vector<std::pair<LogOp, std::string>> cases = {
      {LogOp::CreateConstraint{"c", "Person", "p", 50},
       "serialization error: rlog replay: unknown constraint kind 50"},
      {LogOp::CreateVectorIndex{"v", "Person", "emb", 3, "manhattan", {}},
       "serialization error: rlog replay: unknown similarity 'manhattan'"},
      {LogOp::CreateFulltextIndex{"f", {"Person"}, {"p"}, "klingon"},
       "serialization error: rlog replay: unknown fulltext analyzer 'klingon'"},
      {LogOp::DeleteNode{999}, GraphError(GraphError::NodeNotFound{999}).what()},
  };
  for (const auto& [bad, text] : cases) {
    SCOPED_TRACE(text);
    SharedGraph target{GraphStore(*pre)};
    std::vector<std::vector<LogOp>> batches = ok;
    batches.push_back({LogOp::CreateNode{20, {"Late"}, {}}, LogOp::AddLabel{a, "Late"}, bad});
    batches.push_back({LogOp::CreateNode{21, {}, {}}});
    EXPECT_EQ(error_text([&] { replay_log_batches(target, batches); }), text);
    const GraphStore& g = target.graph();
    EXPECT_TRUE(g.has_node(7));
    EXPECT_TRUE(g.has_edge(3));
    EXPECT_GE(g.next_node_id(), 8u);
    EXPECT_GE(g.next_edge_id(), 4u);
    EXPECT_FALSE(g.has_node(20));
    EXPECT_FALSE(g.has_node(21));
    EXPECT_TRUE(g.nodes_with_label("Late").empty());
    EXPECT_FALSE(g.has_versions());
    EXPECT_TRUE(target.begin_write_until(std::chrono::steady_clock::now()).has_value());
  }
}

TEST_F(logop_replay, ConstraintCodesDecodeToTheirKinds) {
  SharedGraph target{GraphStore(*pre)};
  replay_log_batches(
      target,
      {{
          LogOp::CreateConstraint{"rel_float", "S", "w", 112},
          LogOp::CreateConstraint{"node_key", "Person", "p", 3},
          LogOp::CreateConstraint{"pair", "Person", std::string("p") + kNameSeparator + "q", 1},
      }});
  const auto& list = target.graph().constraints()->constraints();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].on_relationships);
  EXPECT_EQ(list[0].kind, ConstraintKind::of_type(PropertyType::Float));
  EXPECT_FALSE(list[1].on_relationships);
  EXPECT_EQ(list[1].kind, ConstraintKind::key());
  EXPECT_TRUE(list[2].composite());
  EXPECT_EQ(list[2].kind, ConstraintKind::unique());
}

TEST_F(logop_replay, SchemaOperationsRecordTheirCodesAndNames) {
  WriteTx w = shared->begin_write();
  w.create_edge_constraint("k", "T", "w", ConstraintKind::key());
  w.create_node_constraint("e", "Person", "p", ConstraintKind::exists());
  w.create_node_constraint("t", "Empty", "p", ConstraintKind::of_type(PropertyType::List));
  w.create_edge_constraint("rt", "T", "w", ConstraintKind::of_type(PropertyType::List));
  w.create_edge_index("ti", "R", std::nullopt);
  const std::vector<LogOp> want = {
      LogOp::CreateConstraint{"k", "T", "w", 103},
      LogOp::CreateConstraint{"e", "Person", "p", 2},
      LogOp::CreateConstraint{"t", "Empty", "p", 21},
      LogOp::CreateConstraint{"rt", "T", "w", 121},
      LogOp::CreateEdgeIndex{"ti", "R", std::nullopt},
  };
  EXPECT_EQ(w.op_log(), want);
  // Without a sink the operations are undone all the same, but nothing is logged.
  SharedGraph bare{GraphStore(*pre)};
  WriteTx b = bare.begin_write();
  b.create_index("i", "Person", "q");
  EXPECT_TRUE(b.no_redo_log());
  EXPECT_TRUE(b.op_log().empty());
  EXPECT_EQ(b.undo_log().size(), 1u);
}

}  // namespace
}  // namespace lumivale::core
