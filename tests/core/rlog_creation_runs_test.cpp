// A write transaction logs its consecutive creations of relationships without properties, and of
// nodes alike in labels and keys, as runs (one operation for many): a run stops at a type, label
// or key change, a relationship with properties, a large value, a savepoint and the run's size
// limit, and a crash after the commit brings back the very graph the transaction left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/interner.h"
#include "core/storage/rlog/log_op_codec.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

// Every relationship as (id, source, target, type, property text).
using EdgeRow = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string, std::string>;

std::vector<EdgeRow> edge_rows(const GraphStore& g) {
  std::vector<EdgeRow> out;
  for (const std::uint64_t id : g.all_edge_ids()) {
    const EdgeEnds ends = g.edge_ends(id);
    const auto w = g.edge_property(id, "w");
    out.emplace_back(id, ends.source, ends.target, std::string(g.interner().name(ends.type_id)),
                     w ? property_value_text(*w) : "");
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every node as (id, labels, properties) in text.
using NodeRow = std::tuple<std::uint64_t, std::string, std::string>;

std::vector<NodeRow> node_rows(const GraphStore& g) {
  std::vector<NodeRow> out;
  for (const std::uint64_t id : g.all_node_ids()) {
    const NodeRecord node = g.get_node(id).to_owned();
    std::string labels;
    for (const std::uint32_t l : node.labels) labels += std::string(g.interner().name(l)) + ":";
    std::string props;
    for (const auto& [key, value] : node.properties.named_entries(g.interner())) {
      props += key + "=" + property_value_text(value) + ";";
    }
    out.emplace_back(id, labels, props);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t logged_nodes(const WriteTx& tx) {
  std::size_t n = 0;
  for (const LogOp& op : tx.op_log()) {
    if (const auto* run = op.get_if<LogOp::CreateNodes>()) n += run->count();
    if (op.get_if<LogOp::CreateNode>() != nullptr) ++n;
  }
  return n;
}

std::size_t logged_edges(const WriteTx& tx) {
  std::size_t n = 0;
  for (const LogOp& op : tx.op_log()) {
    if (const auto* run = op.get_if<LogOp::CreateEdges>()) n += run->count();
    if (op.get_if<LogOp::CreateEdge>() != nullptr) ++n;
  }
  return n;
}

TEST_F(RlogLogFixture, rlog_edge_runs_ComeBackAfterACrashAsTheyWere) {
  std::vector<EdgeRow> before;
  std::vector<NodeRow> nodes_before;
  {
    auto db = Database::open(path(), true);
    WriteTx tx = db->shared().begin_write();
    std::vector<std::uint64_t> nodes;
    for (int i = 0; i < 50; ++i) {
      nodes.push_back(tx.create_node({"N", "M"}, {{"n", PropertyValue(i)}, {"s", "x"}}));
    }
    ASSERT_EQ(tx.op_log().size(), 1u);
    EXPECT_EQ(tx.op_log().back().get_if<LogOp::CreateNodes>()->count(), 50u);
    // Other keys, other labels, a long text and a list each break the run.
    tx.create_node({"N", "M"}, {{"n", PropertyValue(1)}});
    tx.create_node({"N"}, {{"n", PropertyValue(2)}});
    tx.create_node({"N"}, {{"n", PropertyValue(3)}});
    tx.create_node({"N"}, {{"n", PropertyValue(std::string(LogOp::kMaxRunText + 1, 'y'))}});
    tx.create_node({"N"}, {{"n", PropertyValue(PropertyValue::List{PropertyValue(1)})}});
    tx.create_node({"N"}, {});
    tx.create_node({"N"}, {});
    EXPECT_EQ(tx.op_log().size(), 7u);
    EXPECT_EQ(logged_nodes(tx), 57u);
    const std::size_t ops_before = tx.op_log().size();
    const std::size_t many = LogOp::kMaxEdgeRun + 100;
    for (std::size_t i = 0; i < many; ++i) {
      tx.create_edge(nodes[i % 50], nodes[(i * 7) % 50], "R", {});
    }
    // Two runs: the limit splits the long one.
    ASSERT_EQ(tx.op_log().size(), ops_before + 2);
    ASSERT_NE(tx.op_log().back().get_if<LogOp::CreateEdges>(), nullptr);
    EXPECT_EQ(tx.op_log().back().get_if<LogOp::CreateEdges>()->count(), 100u);
    // A type change, properties and a savepoint each start a new operation.
    tx.create_edge(nodes[1], nodes[2], "S", {});
    tx.create_edge(nodes[2], nodes[3], "S", {});
    tx.create_edge(nodes[3], nodes[4], "S", {{"w", PropertyValue(5)}});
    tx.create_edge(nodes[4], nodes[5], "S", {});
    const WriteTx::Savepoint mark = tx.savepoint();
    tx.create_edge(nodes[5], nodes[6], "S", {});
    tx.create_edge(nodes[6], nodes[7], "S", {});
    EXPECT_EQ(logged_edges(tx), many + 6);
    tx.rollback_to(mark);
    EXPECT_EQ(logged_edges(tx), many + 4);
    const std::uint64_t after_mark = tx.create_edge(nodes[7], nodes[8], "S", {});
    tx.create_edge(nodes[8], nodes[9], "S", {});
    // A relationship of a run deleted later in the transaction.
    tx.delete_edge(after_mark);
    EXPECT_EQ(logged_edges(tx), many + 6);
    // A single relationship keeps its own form.
    tx.create_edge(nodes[9], nodes[0], "T", {});
    ASSERT_NE(tx.op_log().back().get_if<LogOp::CreateEdge>(), nullptr);
    // Every operation survives the record codec unchanged.
    for (const LogOp& op : tx.op_log()) EXPECT_EQ(decode_log_op(encode_log_op(op)), op);
    tx.commit();
    before = edge_rows(db->shared().graph());
    nodes_before = node_rows(db->shared().graph());
    ASSERT_EQ(before.size(), many + 6);
    crash_close(std::move(db));
  }
  auto db = Database::open(path(), true);
  EXPECT_EQ(edge_rows(db->shared().graph()), before);
  EXPECT_EQ(node_rows(db->shared().graph()), nodes_before);
  // Ids go on after the replayed ones.
  WriteTx tx = db->shared().begin_write();
  const auto ids = db->shared().graph().all_node_ids();
  EXPECT_EQ(tx.create_edge(ids[0], ids[1], "R", {}), std::get<0>(before.back()) + 1);
  tx.rollback();
}

TEST(rlog_codec, EdgeRunsRoundTripAndHostileRunsFail) {
  const LogOp run = LogOp::CreateEdges{7, "KNOWS", {1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(decode_log_op(encode_log_op(run)), run);
  EXPECT_EQ(log_op_text(run), "CreateEdges { first_id: 7, edge_type: \"KNOWS\", ends: [1->2, 3->4, 5->6] }");
  // An odd count of ends.
  std::vector<std::uint8_t> bytes = encode_log_op(LogOp::CreateEdges{7, "K", {1, 2, 3}});
  EXPECT_THROW((void)decode_log_op(bytes), GraphError);
  // Ids that would run past the largest id.
  bytes = encode_log_op(LogOp::CreateEdges{~std::uint64_t{0}, "K", {1, 2, 3, 4}});
  EXPECT_THROW((void)decode_log_op(bytes), GraphError);
  const LogOp nodes = LogOp::CreateNodes{3, {"A", "B"}, {"k", "s"}, {1, "x", 2.5, PropertyValue()}};
  EXPECT_EQ(decode_log_op(encode_log_op(nodes)), nodes);
  EXPECT_EQ(log_op_text(nodes),
            "CreateNodes { first_id: 3, labels: [\"A\", \"B\"], keys: [\"k\", \"s\"], values: "
            "[[Int(1), String(\"x\")], [Float(2.5), Null]] }");
  // Values that do not fill the last node, and no keys.
  bytes = encode_log_op(LogOp::CreateNodes{3, {}, {"k", "s"}, {1, 2, 3}});
  EXPECT_THROW((void)decode_log_op(bytes), GraphError);
  bytes = encode_log_op(LogOp::CreateNodes{3, {}, {}, {}});
  EXPECT_THROW((void)decode_log_op(bytes), GraphError);
}

}  // namespace
}  // namespace lumivale::core
