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

// A batch of creations logs exactly what the same creations made one by one log (the records on
// disk are the same bytes): a run the batch joins from a single relationship before it, a
// relationship with properties inside a run, the run's size limit, a type change and a savepoint
// between batches; after a crash the batched graph comes back as it was.
TEST_F(RlogLogFixture, rlog_edge_runs_ABatchLogsAsOneByOneCreations) {
  struct Step {
    std::string type;
    std::size_t count;
    std::size_t with_property;  // the item that has a property, or count for none
    bool savepoint_before;
  };
  const std::vector<Step> steps = {
      {"R", LogOp::kMaxEdgeRun + 10, 5, false},  // joins the single one made first
      {"R", 3, 3, false},                        // goes on with the run left open
      {"S", 4, 0, false},                        // the first has a property
      {"S", 2, 2, true},
      {"R", 1, 1, false},
      {"R", 2, 1, false},  // the last has a property
      {"T", 2, 1, false},  // a lone one before one with a property keeps its own form
      {"U", 1, 1, false},  // and so does the last one
  };
  constexpr std::uint64_t kNodes = 50;
  const auto ends_of = [&](std::size_t i, std::size_t salt) {
    return std::pair<std::uint64_t, std::uint64_t>{(i * 13 + salt) % kNodes,
                                                   (i * 7 + salt) % kNodes};
  };
  const auto weight = [](std::size_t step, std::size_t i) {
    return PropertyMap{{"w", PropertyValue(static_cast<std::int64_t>(step * 1000 + i))}};
  };
  const auto encoded_log = [](const WriteTx& tx) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const LogOp& op : tx.op_log()) out.push_back(encode_log_op(op));
    return out;
  };
  // One by one, in a database of its own.
  std::vector<std::vector<std::uint8_t>> expected;
  {
    const std::filesystem::path dir = path().parent_path() / "one_by_one";
    std::filesystem::create_directories(dir);
    auto db = Database::open(dir / "g.lmvb", true);
    {
      WriteTx tx = db->shared().begin_write();
      for (std::uint64_t i = 0; i < kNodes; ++i) tx.create_node({"N"}, {});
      tx.commit();
    }
    WriteTx tx = db->shared().begin_write();
    tx.create_edge(1, 2, "R", {});
    for (std::size_t s = 0; s < steps.size(); ++s) {
      if (steps[s].savepoint_before) (void)tx.savepoint();
      for (std::size_t i = 0; i < steps[s].count; ++i) {
        const auto [source, target] = ends_of(i, s);
        tx.create_edge(source, target, steps[s].type,
                       i == steps[s].with_property ? weight(s, i) : PropertyMap{});
      }
    }
    expected = encoded_log(tx);
    ASSERT_EQ(tx.op_log().back().get_if<LogOp::CreateEdge>()->edge_type, "U");
    tx.rollback();
  }
  std::vector<EdgeRow> before;
  {
    auto db = Database::open(path(), true);
    {
      WriteTx tx = db->shared().begin_write();
      for (std::uint64_t i = 0; i < kNodes; ++i) tx.create_node({"N"}, {});
      tx.commit();
    }
    WriteTx tx = db->shared().begin_write();
    const std::size_t ops_before = tx.op_log().size();
    ASSERT_EQ(ops_before, 0u);
    tx.create_edge(1, 2, "R", {});
    for (std::size_t s = 0; s < steps.size(); ++s) {
      if (steps[s].savepoint_before) (void)tx.savepoint();
      std::vector<WriteTx::EncodedEdge> items;
      for (std::size_t i = 0; i < steps[s].count; ++i) {
        const auto [source, target] = ends_of(i, s);
        CompactProps props;
        if (i == steps[s].with_property) {
          props = CompactProps::from_map(
              weight(s, i), [&](std::string_view name) { return tx.intern_property_key(name); });
        }
        items.push_back({source, target, std::move(props)});
      }
      std::vector<std::uint64_t> ids;
      tx.create_encoded_edges(tx.intern_name(steps[s].type), items, ids);
      ASSERT_EQ(ids.size(), steps[s].count);
    }
    EXPECT_EQ(encoded_log(tx), expected);
    tx.commit();
    before = edge_rows(db->shared().graph());
    crash_close(std::move(db));
  }
  std::size_t total = 1;
  for (const Step& step : steps) total += step.count;
  ASSERT_EQ(before.size(), total);
  auto db = Database::open(path(), true);
  EXPECT_EQ(edge_rows(db->shared().graph()), before);
}

// A batch takes its relationships' writes out of order (by list), so every awkward end must still
// give what creating them one by one gives: the same ids, each list in the same order as a reader
// walks it, the same log bytes, the same error at the same item and the same graph after a crash.
// The batches hold self-loops, parallel relationships of one pair, many relationships into one
// node from scattered sources, ends created earlier in the transaction, a relationship with a
// property between bare ones, batches undone by a return to a savepoint, and an end deleted
// earlier in the transaction (the batch fails there, the items before it made).
TEST_F(RlogLogFixture, rlog_edge_runs_ABatchWithAwkwardEndsMakesWhatOneByOneMakes) {
  constexpr std::uint64_t kNodes = 40;
  struct Item {
    std::uint64_t source, target;
    bool with_property;
  };
  std::vector<std::vector<Item>> batches(4);
  for (std::uint64_t i = 0; i < 1500; ++i) {  // past one writer section
    batches[0].push_back({(i * 17) % kNodes, (i * 29 + 3) % kNodes, i == 700});
    if (i % 5 == 0) batches[0].push_back({i % kNodes, i % kNodes, false});  // self-loops
    if (i % 9 == 0) batches[0].push_back({(i * 31) % kNodes, 5, false});    // into one node
  }
  for (int k = 0; k < 6; ++k) batches[1].push_back({4, 6, false});  // parallel
  batches[1].push_back({kNodes, kNodes + 1, false});                // nodes made in the tx
  batches[1].push_back({kNodes + 1, kNodes + 1, false});
  batches[1].push_back({3, kNodes, false});
  for (std::uint64_t i = 0; i < 50; ++i) batches[2].push_back({(i * 7) % kNodes, i % 3, false});
  // Node 9 is deleted before the batches: only the last batch names it, at its 21st item.
  for (std::vector<Item>& batch : batches) {
    for (Item& item : batch) {
      if (item.source == 9) item.source = 8;
      if (item.target == 9) item.target = 8;
    }
  }
  for (std::uint64_t i = 0; i < 30; ++i) {
    const std::uint64_t target = (i * 13) % kNodes;
    batches[3].push_back({(i * 11) % kNodes % 9, i == 20 ? 9 : target == 9 ? 8 : target, false});
  }
  const auto encoded_log = [](const WriteTx& tx) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const LogOp& op : tx.op_log()) out.push_back(encode_log_op(op));
    return out;
  };
  const auto lists = [&](const GraphAccess& g) {
    std::vector<std::vector<std::uint64_t>> out;
    for (std::uint64_t n = 0; n < kNodes + 2; ++n) {
      if (!g.has_node(n)) continue;
      out.push_back(g.incident_edge_ids(n, kOutgoing, std::nullopt));
      out.push_back(g.incident_edge_ids(n, kIncoming, std::nullopt));
    }
    return out;
  };
  const auto weight = [](std::uint64_t i) {
    return PropertyMap{{"w", PropertyValue(static_cast<std::int64_t>(i))}};
  };
  struct Outcome {
    std::vector<std::vector<std::uint64_t>> ids;
    std::string error;
    std::vector<std::vector<std::uint8_t>> log;
    std::vector<std::vector<std::uint64_t>> lists;
  };
  // Runs the transaction with `create` making one batch; commits it.
  const auto run = [&](Database& db, auto&& create) {
    Outcome out;
    {
      WriteTx tx = db.shared().begin_write();
      for (std::uint64_t i = 0; i < kNodes; ++i) tx.create_node({"N"}, {});
      tx.commit();
    }
    WriteTx tx = db.shared().begin_write();
    tx.create_node({"N"}, {});
    tx.create_node({"N"}, {});
    tx.delete_node(9);
    out.ids.push_back(create(tx, batches[0]));
    const WriteTx::Savepoint mark = tx.savepoint();
    out.ids.push_back(create(tx, batches[1]));
    tx.rollback_to(mark);
    out.ids.push_back(create(tx, batches[1]));
    out.ids.push_back(create(tx, batches[2]));
    try {
      create(tx, batches[3]);
    } catch (const GraphError& e) {
      out.error = e.what();
    }
    out.log = encoded_log(tx);
    out.lists = lists(tx);
    tx.commit();
    return out;
  };
  Outcome expected;
  {
    const std::filesystem::path dir = path().parent_path() / "one_by_one";
    std::filesystem::create_directories(dir);
    auto db = Database::open(dir / "g.lmvb", true);
    expected = run(*db, [&](WriteTx& tx, const std::vector<Item>& items) {
      std::vector<std::uint64_t> ids;
      for (std::size_t i = 0; i < items.size(); ++i) {
        ids.push_back(tx.create_edge(items[i].source, items[i].target, "T",
                                     items[i].with_property ? weight(i) : PropertyMap{}));
      }
      return ids;
    });
  }
  ASSERT_FALSE(expected.error.empty());
  std::vector<std::vector<std::uint64_t>> before;
  {
    auto db = Database::open(path(), true);
    const Outcome batched = run(*db, [&](WriteTx& tx, const std::vector<Item>& items) {
      std::vector<WriteTx::EncodedEdge> encoded;
      for (std::size_t i = 0; i < items.size(); ++i) {
        CompactProps props;
        if (items[i].with_property) {
          props = CompactProps::from_map(
              weight(i), [&](std::string_view name) { return tx.intern_property_key(name); });
        }
        encoded.push_back({items[i].source, items[i].target, std::move(props)});
      }
      std::vector<std::uint64_t> ids;
      tx.create_encoded_edges(tx.intern_name("T"), encoded, ids);
      return ids;
    });
    EXPECT_EQ(batched.ids, expected.ids);
    EXPECT_EQ(batched.error, expected.error);
    EXPECT_TRUE(batched.log == expected.log) << "the batch logged other bytes";
    EXPECT_TRUE(batched.lists == expected.lists) << "a list differs";
    before = lists(db->shared().graph());
    EXPECT_TRUE(before == expected.lists);
    crash_close(std::move(db));
  }
  auto db = Database::open(path(), true);
  EXPECT_TRUE(lists(db->shared().graph()) == before) << "a list differs after the crash";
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
