// The write transaction: rollback restores data and schema exactly, commit publishes through the
// sink (and survives its failures), the memory check, in-place changes, lifecycle errors, and the
// storage of versions once readers are gone.
#include "core/tx/write_tx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_error.h"
#include "core/graph/schema_summary.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "tests/core/graph_compare.h"
#include "tests/core/tx_fake_sink.h"
#include "tests/test_time_scale.h"

namespace lumivale::core {
namespace {

using testing::error_text;
using testing::expect_same_graph;
using testing::FakeSink;
using testing::sorted_ids;

// A(Person, p=1, name="a"), X(Person:Old, p=2) with a self-loop and X->A, B(Other), A->B, B->A;
// node, relationship and composite indexes and an existence constraint.
struct Fixture : ::testing::Test {
  void SetUp() override {
    GraphStore g;
    a = g.create_node({"Person"}, {{"p", PropertyValue(1)}, {"name", PropertyValue("a")}});
    x = g.create_node({"Person", "Old"}, {{"p", PropertyValue(2)}});
    b = g.create_node({"Other"}, {});
    loop = g.create_edge(x, x, "R", {});
    xa = g.create_edge(x, a, "R", {{"w", PropertyValue(1)}});
    ab = g.create_edge(a, b, "S", {});
    ba = g.create_edge(b, a, "S", {{"w", PropertyValue(3)}});
    g.create_index("by_p", "Person", "p");
    g.create_edge_index("by_w", "R", "w");
    const std::vector<std::string> pn = {"p", "name"};
    g.create_composite_index("by_pn", "Person", pn, false);
    g.create_node_constraint("c_exists", "Person", "p", ConstraintKind::exists());
    pre = std::make_unique<GraphStore>(g);
    shared = std::make_unique<SharedGraph>(std::move(g));
  }

  std::unique_ptr<GraphStore> pre;
  std::unique_ptr<SharedGraph> shared;
  std::uint64_t a = 0, x = 0, b = 0, loop = 0, xa = 0, ab = 0, ba = 0;
};

using mvcc_rollback = Fixture;
using WriteTxSavepoint = Fixture;

// Changes after the mark (nodes, relationships, properties, labels and the index entries they
// make or remove) are undone; those before it and their logical operations stay, and a commit
// after the rollback logs only what remains.
TEST_F(WriteTxSavepoint, RollbackToTheMarkKeepsWhatCameBefore) {
  auto sink = std::make_shared<FakeSink>();
  shared->attach_commit_sink(sink);
  WriteTx w = shared->begin_write();
  const std::uint64_t kept = w.create_node({"Person"}, {{"p", PropertyValue(10)}});
  w.set_node_properties(a, {{"p", PropertyValue(7)}, {"name", PropertyValue("a")}});
  w.create_edge(kept, b, "S", {});
  const WriteTx::Savepoint mark = w.savepoint();
  const std::size_t ops_at_mark = w.op_log().size();
  const GraphStore at_mark(shared->graph());
  const std::uint64_t n = w.create_node({"Person", "New"}, {{"p", PropertyValue(5)}});
  w.create_edge(n, kept, "R", {{"w", PropertyValue(2)}});
  w.set_node_properties(kept, {{"p", PropertyValue(11)}});
  w.set_node_properties(a, {{"p", PropertyValue(8)}});
  w.add_label(b, "Person");
  w.remove_label(x, "Old");
  w.set_edge_properties(xa, {{"w", PropertyValue(6)}});
  w.delete_edge(ab);
  w.detach_delete_node(x);
  w.detach_delete_node(kept);  // created before the mark, with a relationship from before too
  w.rollback_to(mark);
  expect_same_graph(at_mark, shared->graph());
  EXPECT_EQ(w.op_log().size(), ops_at_mark);
  // Work goes on after the rollback; a second mark inside still holds.
  const std::uint64_t later = w.create_node({"Other"}, {});
  const WriteTx::Savepoint inner = w.savepoint();
  w.delete_node(later);
  w.rollback_to(inner);
  EXPECT_NO_THROW((void)w.get_node(later));
  w.commit();
  ASSERT_EQ(sink->batches.size(), 1u);
  EXPECT_EQ(sink->batches[0].ops.size(), ops_at_mark + 1);
}

// Creations with consecutive ids share one undo entry, so a load keeps no entry per entity; a
// run never grows across a savepoint, and entities of a run deleted again by the transaction do
// not stop the rest of the run from being undone.
TEST_F(WriteTxSavepoint, CreationRunsUndoWholeAndStopAtTheMark) {
  WriteTx w = shared->begin_write();
  const std::size_t undo_at_begin = w.undo_log().size();
  std::vector<std::uint64_t> nodes;
  for (int i = 0; i < 3000; ++i) nodes.push_back(w.create_node({"Run"}, {{"i", PropertyValue(i)}}));
  std::vector<std::uint64_t> edges;
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    edges.push_back(w.create_edge(nodes[i], nodes[i + 1], "NEXT", {}));
  }
  EXPECT_EQ(w.undo_log().size(), undo_at_begin + 2);
  // Deleted again in the middle of a run, which then goes on.
  w.delete_edge(edges[100]);
  w.detach_delete_node(nodes[2000]);
  const std::uint64_t tail = w.create_edge(nodes[0], nodes[2], "NEXT", {});
  const GraphStore before_mark(shared->graph());
  const WriteTx::Savepoint mark = w.savepoint();
  const std::uint64_t after_mark = w.create_edge(nodes[1], nodes[3], "NEXT", {});
  EXPECT_EQ(after_mark, tail + 1);
  const std::uint64_t node_after_mark = w.create_node({"Run"}, {});
  w.rollback_to(mark);
  expect_same_graph(before_mark, shared->graph());
  EXPECT_FALSE(shared->graph().has_edge(after_mark));
  EXPECT_FALSE(shared->graph().has_node(node_after_mark));
  EXPECT_TRUE(shared->graph().has_edge(tail));
  // More creations after the rollback form a run of their own, undone with the rest.
  w.create_edge(nodes[4], nodes[5], "NEXT", {});
  w.create_edge(nodes[5], nodes[6], "NEXT", {});
  w.rollback();
  expect_same_graph(*pre, shared->graph());
}

// An entity changed after a mark and taken back by rollback_to, then changed again, is restored
// by a later rollback: the second change takes its own before-image. With a mark taken on a
// transaction that had done nothing yet or after earlier changes, and with or without a new mark
// before the second change.
TEST_F(WriteTxSavepoint, ChangesAfterARollbackToAreUndoneByTheRollback) {
  for (const int variant : {0, 1, 2, 3}) {
    const bool earlier_changes = (variant & 1) != 0;
    const bool mark_again = (variant & 2) != 0;
    SCOPED_TRACE(std::string(earlier_changes ? "mark after earlier changes" : "mark at the start") +
                 (mark_again ? ", marked again" : ""));
    {
      WriteTx w = shared->begin_write();
      if (earlier_changes) w.create_node({"Other"}, {});
      const WriteTx::Savepoint mark = w.savepoint();
      w.set_node_properties(a, {{"p", PropertyValue(7)}, {"name", PropertyValue("z")}});
      w.set_edge_properties(xa, {{"w", PropertyValue(6)}});
      w.rollback_to(mark);
      if (mark_again) (void)w.savepoint();
      w.set_node_properties(a, {{"p", PropertyValue(8)}});
      w.set_edge_properties(xa, {{"w", PropertyValue(9)}});
      w.add_label(a, "Later");
      w.rollback();
    }
    expect_same_graph(*pre, shared->graph());
  }
}

TEST_F(mvcc_rollback, DroppedTransactionLeavesDataAndSchemaAsBefore) {
  ReadTx reader = shared->begin_read();
  std::uint64_t last_node = 0, last_edge = 0;
  {
    WriteTx w = shared->begin_write();
    const std::uint64_t n1 = w.create_node({"Person", "New"}, {{"p", PropertyValue(5)}});
    const std::uint64_t fresh = w.create_edge(x, n1, "R", {});
    w.set_node_properties(a, {{"p", PropertyValue(7)}, {"q", PropertyValue("x")}});
    w.set_node_properties(a, {{"p", PropertyValue(8)}});
    w.add_label(a, "L");
    w.remove_label(x, "Old");
    w.set_edge_properties(loop, {{"w", PropertyValue(9)}});  // leaves the compact table
    w.set_edge_properties(ba, {});
    w.delete_edge(ab);
    w.detach_delete_node(x);  // the self-loop, X->A and the new X->n1
    EXPECT_THROW((void)w.get_edge(fresh), GraphError);
    const std::uint32_t key = w.intern_property_key("k");
    w.unindex_node(b);
    w.node_mut(b).properties.insert(key, PropertyValue(11));
    w.index_node(b);
    w.unindex_edge(ba);
    w.edge_mut(ba).properties.insert(key, PropertyValue(4));
    w.index_edge(ba);
    const std::uint64_t n2 = w.create_node({}, {});
    w.delete_node(n2);
    last_node = n2;
    last_edge = fresh;
    // Schema: creations and drops of every kind the store holds.
    w.create_index("by_q", "Person", "q");
    w.drop_index("by_p");
    w.create_edge_index("by_type", "S", std::nullopt);
    w.drop_edge_index("by_w");
    const std::vector<std::string> pq = {"p", "q"};
    w.create_composite_index("by_pq", "Person", pq, false);
    w.drop_index("by_pn");
    const std::vector<std::string> sw = {"w", "k"};
    w.create_composite_index("by_wk", "S", sw, true);
    w.create_node_constraint("c_unique", "Person", "p", ConstraintKind::unique());
    w.drop_constraint("c_exists");
    w.create_index("gone", "Person", "name");
    w.drop_index("gone");
    // The transaction reads its own changes.
    EXPECT_EQ(w.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(8)));
    EXPECT_EQ(w.node_count(), 3u);
    EXPECT_FALSE(w.indexes()->find_name("by_p").has_value());
  }  // dropped without commit
  expect_same_graph(*pre, shared->graph());
  EXPECT_FALSE(shared->graph().has_versions());
  EXPECT_EQ(reader.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(reader.neighbor_ids(x, kOutgoing, std::nullopt), (IdList{x, a}));
  // Ids are not handed out again.
  WriteTx w = shared->begin_write();
  EXPECT_GT(w.create_node({}, {}), last_node);
  EXPECT_GT(w.create_edge(a, b, "S", {}), last_edge);
  w.rollback();
  expect_same_graph(*pre, shared->graph());
}

TEST_F(mvcc_rollback, SchemaDropsComeBackAsTheyWere) {
  {
    WriteTx w = shared->begin_write();
    w.create_edge_constraint("rel_type", "R", "w", ConstraintKind::of_type(PropertyType::Integer));
    const std::vector<std::string> pn = {"p", "name"};
    w.create_composite_constraint("pair", "Person", pn, ConstraintKind::unique(), false);
    w.create_node_constraint("uniq", "Person", "name", ConstraintKind::unique());
    w.create_edge_index("type_only", "R", std::nullopt);
    w.commit();
  }
  GraphStore committed(shared->graph());
  {
    WriteTx w = shared->begin_write();
    w.drop_constraint("rel_type");
    w.drop_constraint("pair");
    w.drop_constraint("uniq");  // with its backing index
    w.drop_edge_index("type_only");
    w.drop_index("by_pn");
    EXPECT_EQ(w.constraints()->constraints().size(), 1u);
  }
  expect_same_graph(committed, shared->graph());
}

TEST_F(mvcc_rollback, FailedOperationsLeaveNoRecordsBehind) {
  auto sink = std::make_shared<FakeSink>();
  shared->attach_commit_sink(sink);
  WriteTx w = shared->begin_write();
  w.add_label(a, "Extra");  // saves A's before-image
  const std::size_t undo = w.undo_log().size();
  const std::size_t ops = w.op_log().size();
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { w.delete_node(a); }, GraphError(GraphError::NodeHasEdges{a}).what()},
      {[&] { w.add_label(a, "Person"); },
       GraphError(GraphError::DuplicateLabel{a, "Person"}).what()},
      {[&] { w.remove_label(a, "Never"); },
       GraphError(GraphError::LabelNotFound{a, "Never"}).what()},
      {[&] { w.delete_edge(999); }, GraphError(GraphError::EdgeNotFound{999}).what()},
      {[&] { w.set_node_properties(999, {}); }, GraphError(GraphError::NodeNotFound{999}).what()},
      {[&] { w.create_edge(a, 999, "R", {}); },
       GraphError(GraphError::TargetNodeNotFound{999}).what()},
      {[&] { w.drop_index("nope"); }, "index error: index 'nope' not found"},
      {[&] { w.drop_edge_index("nope"); }, "index error: edge index 'nope' not found"},
      {[&] { w.drop_constraint("nope"); }, "constraint error: constraint 'nope' not found"},
      {[&] { w.create_index("by_p", "Person", "name"); },
       "index error: index 'by_p' already exists"},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_EQ(error_text(call), text);
    EXPECT_EQ(w.undo_log().size(), undo) << text;
    EXPECT_EQ(w.op_log().size(), ops) << text;
    EXPECT_FALSE(shared->stripes().writer_active());
  }
  w.rollback();
  expect_same_graph(*pre, shared->graph());
}

using write_tx = Fixture;

TEST_F(write_tx, FinishedTransactionRefusesEverything) {
  WriteTx w = shared->begin_write();
  w.create_node({}, {});
  w.commit();
  EXPECT_TRUE(w.finished());
  EXPECT_EQ(error_text([&] { w.create_node({}, {}); }), "transaction already finished");
  EXPECT_EQ(error_text([&] { (void)w.node_count(); }), "transaction already finished");
  // The batch reads refuse like the single ones, rather than answering "no such relationship".
  const std::vector<std::uint64_t> edges{0};
  const std::vector<std::uint32_t> small_edges{0};
  std::vector<std::optional<EdgeEnds>> ends(1);
  std::vector<std::optional<PropertyValue>> values(1);
  std::vector<std::uint8_t> found(1);
  std::vector<double> numbers(1);
  EXPECT_EQ(error_text([&] { w.edge_ends_batch(edges, ends); }), "transaction already finished");
  EXPECT_EQ(error_text([&] { w.edge_property_batch(edges, "p", values, found); }),
            "transaction already finished");
  EXPECT_EQ(error_text([&] { w.edge_number_batch(small_edges, 0, -1.0, numbers); }),
            "transaction already finished");
  EXPECT_EQ(error_text([&] { w.commit(); }), "transaction already finished");
  EXPECT_EQ(error_text([&] { w.rollback(); }), "transaction already finished");
  WriteTx r = shared->begin_write();
  r.rollback();
  EXPECT_EQ(error_text([&] { r.delete_node(a); }), "transaction already finished");
  EXPECT_EQ(shared->graph().node_count(), 4u);
}

TEST_F(write_tx, WriterLockIsHeldUntilTheEndAndCrossesThreads) {
  std::optional<WriteTx> first = shared->begin_write();
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(shared->begin_write_until(soon).has_value());
  first->create_node({"Moved"}, {});
  // Committed on another thread, as an explicit transaction's COMMIT may be.
  std::thread other([tx = std::move(*first)]() mutable { tx.commit(); });
  other.join();
  first.reset();
  std::optional<WriteTx> next = shared->begin_write_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->nodes_with_label("Moved").size(), 1u);
  next.reset();  // dropping releases the lock too
  EXPECT_TRUE(shared->begin_write_until(std::chrono::steady_clock::now()).has_value());
}

TEST_F(write_tx, MemoryLimitFailsBeforeAnythingChanges) {
  const std::uint64_t estimate = shared->graph().memory_estimate();
  SharedGraph limited(GraphStore(shared->graph()), estimate + 200);
  WriteTx w = limited.begin_write();
  w.create_node({"L"}, {{"p", PropertyValue(1)}});  // 128 + 32 + 16 fits
  const std::uint64_t used = limited.graph().memory_estimate();
  const std::size_t undo = w.undo_log().size();
  EXPECT_EQ(error_text([&] {
              w.create_node({"L"}, {{"p", PropertyValue(1)}});
            }),
            GraphError(GraphError::MemoryLimitExceeded{used, estimate + 200}).what());
  EXPECT_EQ(error_text([&] { w.create_edge(a, b, "R", {}); }),
            GraphError(GraphError::MemoryLimitExceeded{used, estimate + 200}).what());
  EXPECT_EQ(w.undo_log().size(), undo);
  EXPECT_EQ(w.node_count(), 4u);
  // Still usable: a replacement that does not grow needs no check.
  w.set_node_properties(a, {});
  w.commit();
  EXPECT_EQ(limited.graph().node_count(), 4u);
}

std::atomic<int> g_working_set_reads{0};
std::optional<std::uint64_t> fake_working_set() {
  g_working_set_reads.fetch_add(1);
  return 1000;
}

TEST_F(write_tx, MemoryCheckSamplesOnceIn256Checks) {
  set_working_set_reader_for_testing(&fake_working_set);
  set_working_set_sampling(true);
  reset_memory_check_counter_for_testing();
  g_working_set_reads = 0;
  {
    SharedGraph limited(GraphStore(), 1000 + 176 * 10);
    WriteTx w = limited.begin_write();
    for (int i = 0; i < 300; ++i) w.create_node({"L"}, {{"p", PropertyValue(i)}});
    EXPECT_EQ(g_working_set_reads.load(), 2);  // the first check and the 257th
    SharedGraph tight(GraphStore(), 999);
    WriteTx t = tight.begin_write();
    EXPECT_EQ(error_text([&] { t.create_node({}, {}); }),
              GraphError(GraphError::MemoryLimitExceeded{1000, 999}).what());
  }
  set_working_set_sampling(false);
  set_working_set_reader_for_testing(nullptr);
}

// A change in place (the SET of one property, a label) goes through the record itself, not a
// replacement of its properties: each form is measured against the limit before it begins, and
// a refused one leaves the record as it was.
TEST_F(write_tx, InPlaceChangesAreMeasuredAgainstTheMemoryLimit) {
  set_working_set_reader_for_testing(&fake_working_set);
  set_working_set_sampling(true);
  GraphStore g(*pre);
  SharedGraph tight(std::move(g), 999);
  const std::vector<std::pair<const char*, std::function<void(WriteTx&)>>> forms = {
      {"node_mut", [&](WriteTx& w) { w.node_mut(a); }},
      {"edge_mut", [&](WriteTx& w) { w.edge_mut(xa); }},
      {"node property hook", [&](WriteTx& w) { w.unindex_node_property(a, "p"); }},
      {"node hook", [&](WriteTx& w) { w.unindex_node(a); }},
      {"edge property hook", [&](WriteTx& w) { w.unindex_edge_property(xa, "w"); }},
  };
  for (const auto& [name, form] : forms) {
    reset_memory_check_counter_for_testing();
    WriteTx w = tight.begin_write();
    EXPECT_EQ(error_text([&] { form(w); }),
              GraphError(GraphError::MemoryLimitExceeded{1000, 999}).what())
        << name;
    EXPECT_TRUE(w.undo_log().empty()) << name;
    w.rollback();
  }
  ReadTx r = tight.begin_read();
  EXPECT_EQ(r.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  set_working_set_sampling(false);
  set_working_set_reader_for_testing(nullptr);
}

TEST_F(write_tx, InPlaceChangeHoldsReadersOffUntilItsIndexHook) {
  auto sink = std::make_shared<FakeSink>();
  shared->attach_commit_sink(sink);
  ReadTx before = shared->begin_read();
  WriteTx w = shared->begin_write();
  const std::uint32_t p = w.intern_property_key("p");
  const std::uint32_t fresh = w.intern_property_key("fresh");
  w.unindex_node(a);
  NodeRecord& record = w.node_mut(a);
  EXPECT_TRUE(shared->stripes().writer_active());
  record.properties.insert(p, PropertyValue(40));
  record.properties.insert(fresh, PropertyValue(true));
  w.index_node(a);
  EXPECT_FALSE(shared->stripes().writer_active());
  ASSERT_FALSE(w.op_log().empty());
  const auto* logged = w.op_log().back().get_if<LogOp::SetNodeProperties>();
  ASSERT_NE(logged, nullptr);
  EXPECT_EQ(logged->properties, (LogPropertyList{{"fresh", PropertyValue(true)},
                                                 {"name", PropertyValue("a")},
                                                 {"p", PropertyValue(40)}}));
  // A relationship changed in place, never closed by its hook: the next operation closes it.
  w.edge_mut(loop).properties.insert(p, PropertyValue(3));
  EXPECT_TRUE(shared->stripes().writer_active());
  w.add_label(b, "Seen");
  EXPECT_FALSE(shared->stripes().writer_active());
  w.commit();
  EXPECT_EQ(before.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(before.node_property(a, "fresh"), std::nullopt);
  EXPECT_EQ(before.get_edge(loop)->properties.count(), 0u);
  ReadTx after = shared->begin_read();
  EXPECT_EQ(after.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(40)));
  EXPECT_EQ(*shared->graph().index_seek("Person", "p", IndexKey(std::int64_t{40})), IdList{a});
}

TEST_F(write_tx, ReplacementVersionsRemovedAndNewKeys) {
  ReadTx before = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"brand_new", PropertyValue(1)}});
    w.set_edge_properties(xa, {{"other", PropertyValue(2)}});
    w.commit();
  }
  EXPECT_EQ(before.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(before.node_property(a, "name"), std::optional<PropertyValue>(PropertyValue("a")));
  EXPECT_EQ(before.node_property(a, "brand_new"), std::nullopt);
  EXPECT_EQ(before.edge_property(xa, "w"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(before.edge_property(xa, "other"), std::nullopt);
  // By key id, the old version as well; the new one after.
  const std::uint32_t w = *shared->graph().interner().lookup("w");
  const std::uint32_t other = *shared->graph().interner().lookup("other");
  EXPECT_EQ(before.edge_property_by_key(xa, w), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(before.edge_property_by_key(xa, other), std::nullopt);
  ReadTx after = shared->begin_read();
  EXPECT_EQ(after.edge_property_by_key(xa, w), std::nullopt);
  EXPECT_EQ(after.edge_property_by_key(xa, other), std::optional<PropertyValue>(PropertyValue(2)));
}

TEST_F(write_tx, SchemaSummaryOfTheSharedGraphMatchesTheStore) {
  {
    WriteTx w = shared->begin_write();
    w.create_node({"Late"}, {{"flag", PropertyValue(true)}});
    w.commit();
  }
  EXPECT_EQ(shared->schema_overview(), schema_overview(shared->graph()));
  EXPECT_EQ(shared->schema_property_samples(), schema_property_samples(shared->graph()));
  EXPECT_EQ(shared->schema_overview().labels,
            (std::vector<std::string>{"Late", "Old", "Other", "Person"}));
  EXPECT_EQ(shared->stripes().stripe_count(this_thread_stripe()), 0u);
}

// ---- Batch creations ---------------------------------------------------------------------------

using write_tx_batch = Fixture;

// The items of a batch: nodes with and without indexed properties and repeated labels, then
// relationships among new and old nodes (self-loops, compact and with properties). More items than
// an undo slice, so the batch spans several writer sections.
std::vector<WriteTx::NewNode> batch_nodes(std::size_t n) {
  std::vector<WriteTx::NewNode> items;
  for (std::size_t i = 0; i < n; ++i) {
    WriteTx::NewNode& item = items.emplace_back();
    item.labels = i % 3 == 0 ? std::vector<std::string>{"Person", "Person", "B"}
                             : std::vector<std::string>{"B"};
    if (i % 2 == 0) item.props = {{"p", PropertyValue(static_cast<std::int64_t>(i))}};
  }
  return items;
}

std::vector<WriteTx::NewEdge> batch_edges(std::uint64_t first, std::size_t n, std::uint64_t old) {
  std::vector<WriteTx::NewEdge> items;
  for (std::size_t i = 0; i < n; ++i) {
    WriteTx::NewEdge& item = items.emplace_back();
    item.source = i % 5 == 0 ? old : first + i % 700;
    item.target = i % 7 == 0 ? item.source : first + (i * 13) % 700;
    item.type = i % 2 == 0 ? "R" : "T";
    if (i % 4 == 0) item.props = {{"w", PropertyValue(static_cast<std::int64_t>(i))}};
  }
  return items;
}

TEST_F(write_tx_batch, EqualsOneCallPerItemAndOlderReadersMissIt) {
  SharedGraph single{GraphStore(*pre)};
  auto single_sink = std::make_shared<FakeSink>(), batch_sink = std::make_shared<FakeSink>();
  single.attach_commit_sink(single_sink);
  shared->attach_commit_sink(batch_sink);
  constexpr std::size_t kNodes = 2500, kEdges = 3000;
  std::vector<std::uint64_t> single_ids;
  {
    WriteTx w = single.begin_write();
    for (WriteTx::NewNode& item : batch_nodes(kNodes))
      single_ids.push_back(w.create_node(item.labels, std::move(item.props)));
    for (WriteTx::NewEdge& item : batch_edges(single_ids.front(), kEdges, a))
      single_ids.push_back(w.create_edge(item.source, item.target, item.type, std::move(item.props)));
    w.commit();
  }
  ReadTx older = shared->begin_read();
  std::vector<std::uint64_t> ids;
  {
    WriteTx w = shared->begin_write();
    std::vector<WriteTx::NewNode> nodes = batch_nodes(kNodes);
    w.create_nodes(nodes, ids);
    ASSERT_EQ(ids.size(), kNodes);
    std::vector<WriteTx::NewEdge> edges = batch_edges(ids.front(), kEdges, a);
    w.create_edges(edges, ids);
    // Inside the transaction its own reads see the batch.
    EXPECT_EQ(w.node_count(), pre->node_count() + kNodes);
    w.commit();
  }
  EXPECT_EQ(ids, single_ids);
  expect_same_graph(single.graph(), shared->graph());
  ASSERT_EQ(batch_sink->batches.size(), 1u);
  ASSERT_EQ(single_sink->batches.size(), 1u);
  EXPECT_EQ(batch_sink->batches[0].ops, single_sink->batches[0].ops);
  // A snapshot from before the batch sees none of it; a new one all of it.
  EXPECT_EQ(older.node_count(), pre->node_count());
  EXPECT_EQ(older.edge_count(), pre->edge_count());
  EXPECT_EQ(older.degree(a, kBoth), pre->degree(a, kBoth));
  EXPECT_THROW((void)older.get_node(ids.front()), GraphError);
  ReadTx newer = shared->begin_read();
  EXPECT_EQ(newer.edge_count(), pre->edge_count() + kEdges);
  EXPECT_EQ(newer.degree(a, kBoth), single.graph().degree(a, kBoth));
}

// A refused item ends the batch: the items before it stay, with their ids and logical operations,
// and the transaction goes on; a savepoint before the batch and the whole rollback undo it all.
TEST_F(write_tx_batch, RefusedItemKeepsTheEarlierOnesAndRollbackUndoesAll) {
  shared->attach_commit_sink(std::make_shared<FakeSink>());
  WriteTx w = shared->begin_write();
  const GraphStore before(shared->graph());
  const WriteTx::Savepoint mark = w.savepoint();
  std::vector<std::uint64_t> ids;
  std::vector<WriteTx::NewNode> nodes = batch_nodes(1500);
  w.create_nodes(nodes, ids);
  std::vector<WriteTx::NewEdge> edges = batch_edges(ids.front(), 2000, b);
  edges[1800].target = 1u << 30;  // no such node
  const std::size_t ops_before = w.op_log().size();
  EXPECT_EQ(error_text([&] { w.create_edges(edges, ids); }),
            GraphError(GraphError::TargetNodeNotFound{1u << 30}).what());
  ASSERT_EQ(ids.size(), 1500u + 1800u);
  EXPECT_EQ(w.op_log().size(), ops_before + 1800);
  EXPECT_TRUE(shared->graph().has_edge(ids.back()));
  EXPECT_EQ(shared->graph().edge_count(), pre->edge_count() + 1800);
  // The transaction is still usable; the next id follows the last kept one.
  EXPECT_EQ(w.create_edge(a, b, "R", {}), ids.back() + 1);
  w.rollback_to(mark);
  expect_same_graph(before, shared->graph());
  EXPECT_EQ(w.op_log().size(), 0u);
  ids.clear();
  std::vector<WriteTx::NewNode> again = batch_nodes(1200);
  w.create_nodes(again, ids);
  w.rollback();
  expect_same_graph(*pre, shared->graph());
}

// ---- Commit through a sink ---------------------------------------------------------------------

using commit_sink = Fixture;

TEST_F(commit_sink, AppendedBatchCarriesTheCommitTimestamp) {
  auto sink = std::make_shared<FakeSink>();
  shared->attach_commit_sink(sink);
  WriteTx w = shared->begin_write();
  const std::uint64_t n = w.create_node({"N"}, {{"k", PropertyValue(1)}});
  w.add_label(n, "M");
  const HybridTimestamp ts = w.commit();
  ASSERT_EQ(sink->batches.size(), 1u);
  EXPECT_EQ(sink->batches[0].ops,
            (std::vector<LogOp>{LogOp::CreateNode{n, {"N"}, {{"k", PropertyValue(1)}}},
                                LogOp::AddLabel{n, "M"}}));
  EXPECT_EQ(sink->batches[0].commit.packed(), ts.packed());
  EXPECT_EQ(shared->last_commit(), ts.packed());
  EXPECT_EQ(sink->waited, std::vector<std::uint64_t>{1});
  // A transaction without operations appends nothing.
  WriteTx empty = shared->begin_write();
  empty.commit();
  EXPECT_EQ(sink->batches.size(), 1u);
}

TEST_F(commit_sink, AppendFailureRollsBackAndReports) {
  auto sink = std::make_shared<FakeSink>();
  sink->fail_append = true;
  shared->attach_commit_sink(sink);
  ReadTx reader = shared->begin_read();
  const std::uint64_t last = shared->last_commit();
  WriteTx w = shared->begin_write();
  w.create_node({"N"}, {});
  w.set_node_properties(a, {{"p", PropertyValue(5)}});
  w.detach_delete_node(x);
  EXPECT_EQ(error_text([&] { w.commit(); }), FakeSink::append_error().what());
  EXPECT_TRUE(w.finished());
  expect_same_graph(*pre, shared->graph());
  EXPECT_FALSE(shared->graph().has_versions());
  EXPECT_EQ(shared->last_commit(), last);
  EXPECT_EQ(reader.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_TRUE(shared->begin_write_until(std::chrono::steady_clock::now()).has_value());
}

// A failed flush is the append failure's twin: nothing of the transaction was ever visible and the
// store is as before. The writer lock is free while the commit waits, yet a reader starting then
// and a copy of the whole graph taken then see none of it.
TEST_F(commit_sink, DurabilityFailureRollsBackWhatNobodySaw) {
  auto sink = std::make_shared<FakeSink>();
  sink->fail_sync = true;
  shared->attach_commit_sink(sink);
  const std::uint64_t last = shared->last_commit();
  WriteTx w = shared->begin_write();
  w.set_node_properties(a, {{"p", PropertyValue(5)}, {"name", PropertyValue("a")}});
  w.create_node({"Person"}, {{"p", PropertyValue(9)}});
  w.detach_delete_node(b);
  std::optional<PropertyValue> read_meanwhile;
  std::optional<GraphSnapshot> copy_meanwhile;
  std::thread reader, copier;
  sink->on_wait = [&] {
    EXPECT_TRUE(shared->writer_lock().try_acquire().holds());
    reader = std::thread([&] { read_meanwhile = shared->begin_read().node_property(a, "p"); });
    copier = std::thread([&] { copy_meanwhile.emplace(shared->snapshot_graph()); });
  };
  EXPECT_EQ(error_text([&] { w.commit(); }), FakeSink::sync_error().what());
  reader.join();
  copier.join();
  EXPECT_TRUE(w.finished());
  EXPECT_EQ(read_meanwhile, std::optional<PropertyValue>(PropertyValue(1)));
  ASSERT_TRUE(copy_meanwhile.has_value());
  expect_same_graph(*pre, copy_meanwhile->graph);
  expect_same_graph(*pre, shared->graph());
  EXPECT_EQ(shared->last_commit(), last);
  WriteTx next = shared->begin_write();
  EXPECT_EQ(next.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
}

// The next writer starts while the first waits for durability and builds on its changes. When the
// flush fails, both fail and their changes are undone newest first, so the store ends as before
// either began; a writer without operations of its own that read the failed changes fails too.
TEST_F(commit_sink, WritersBuiltOnAFailedCommitFailWithItNewestFirst) {
  auto sink = std::make_shared<FakeSink>();
  sink->fail_sync = true;
  shared->attach_commit_sink(sink);
  WriteTx first = shared->begin_write();
  first.set_node_properties(a, {{"p", PropertyValue(5)}, {"name", PropertyValue("a")}});
  std::atomic<int> waits{0};
  std::latch second_waits(1), third_began(1), third_has_read(1);
  std::string second_error, third_error;
  std::optional<PropertyValue> second_read, third_read;
  std::thread second, third;
  sink->on_wait = [&] {
    const int call = waits.fetch_add(1);
    if (call == 0) {
      second = std::thread([&] {
        WriteTx w = shared->begin_write();
        second_read = w.node_property(a, "p");
        w.set_node_properties(a, {{"p", PropertyValue(6)}, {"name", PropertyValue("a")}});
        w.create_node({"Later"}, {});
        second_error = error_text([&] { w.commit(); });
      });
      second_waits.wait();
      third = std::thread([&] {
        WriteTx w = shared->begin_write();
        third_began.count_down();
        third_read = w.node_property(a, "p");
        third_has_read.count_down();
        third_error = error_text([&] { w.commit(); });
      });
      third_began.wait();
    } else if (call == 1) {
      second_waits.count_down();
      // The third writer reads what this one wrote before this one fails and is undone.
      third_has_read.wait();
      // Gives the first commit time to fail and queue its undo before this one fails.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  EXPECT_EQ(error_text([&] { first.commit(); }), FakeSink::sync_error().what());
  second.join();
  third.join();
  EXPECT_EQ(second_read, std::optional<PropertyValue>(PropertyValue(5)));
  EXPECT_EQ(second_error, FakeSink::sync_error().what());
  EXPECT_EQ(third_read, std::optional<PropertyValue>(PropertyValue(6)));
  EXPECT_EQ(third_error, FakeSink::sync_error().what());
  expect_same_graph(*pre, shared->graph());
  EXPECT_EQ(shared->begin_read().node_property(a, "p"),
            std::optional<PropertyValue>(PropertyValue(1)));
}

// Two writers in flight at once both land; the later timestamp is the last commit whichever
// publishes first.
TEST_F(commit_sink, OverlappingDurableCommitsBothLand) {
  auto sink = std::make_shared<FakeSink>();
  shared->attach_commit_sink(sink);
  WriteTx first = shared->begin_write();
  first.set_node_properties(a, {{"p", PropertyValue(5)}, {"name", PropertyValue("a")}});
  std::atomic<int> waits{0};
  HybridTimestamp second_ts{};
  sink->on_wait = [&] {
    if (waits.fetch_add(1) != 0) return;
    std::thread second([&] {
      WriteTx w = shared->begin_write();
      w.set_node_properties(x, {{"p", PropertyValue(7)}});
      second_ts = w.commit();
    });
    second.join();
  };
  const HybridTimestamp first_ts = first.commit();
  EXPECT_LT(first_ts.packed(), second_ts.packed());
  EXPECT_EQ(shared->last_commit(), second_ts.packed());
  ReadTx r = shared->begin_read();
  EXPECT_EQ(r.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(5)));
  EXPECT_EQ(r.node_property(x, "p"), std::optional<PropertyValue>(PropertyValue(7)));
  EXPECT_EQ(sink->batches.size(), 2u);
}

// A write transaction that read at a snapshot before taking the writer lock may write only if no
// commit came after that snapshot, whether the commit is published yet or still waits for
// durability (the next writer already sees its changes then).
TEST_F(commit_sink, ASnapshotIsCurrentForTheWriterUntilALaterCommit) {
  auto sink = std::make_shared<FakeSink>();
  shared->attach_commit_sink(sink);
  const ReadTx before = shared->begin_read();
  EXPECT_TRUE(shared->snapshot_current(before.snapshot()));
  std::optional<bool> current_while_waiting;
  std::optional<PropertyValue> writer_saw;
  sink->on_wait = [&] {
    // The commit is in the store but not yet durable: the next writer builds on it.
    WriteTx next = shared->begin_write();
    writer_saw = next.node_property(a, "p");
    current_while_waiting = shared->snapshot_current(before.snapshot());
  };
  WriteTx w = shared->begin_write();
  w.set_node_properties(a, {{"p", PropertyValue(5)}, {"name", PropertyValue("a")}});
  w.commit();
  EXPECT_EQ(writer_saw, std::optional<PropertyValue>(PropertyValue(5)));
  EXPECT_EQ(current_while_waiting, std::optional<bool>(false));
  EXPECT_FALSE(shared->snapshot_current(before.snapshot()));
  sink->on_wait = nullptr;
  const ReadTx after = shared->begin_read();
  EXPECT_TRUE(shared->snapshot_current(after.snapshot()));
  // A rolled-back writer changes nothing a snapshot saw.
  {
    WriteTx undone = shared->begin_write();
    undone.create_node({"Gone"}, {});
  }
  EXPECT_TRUE(shared->snapshot_current(after.snapshot()));
}

// ---- Version storage --------------------------------------------------------------------------

TEST(version_gc, ChainsAndTheirStorageGoOnceReadersAreGone) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kUpdates = 20'000;
#else
  constexpr int kUpdates = 100'000;
#endif
  GraphStore g;
  const std::uint64_t n = g.create_node({"N"}, {{"v", PropertyValue(0)}});
  SharedGraph shared(std::move(g));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread readers([&] {
    while (!stop.load()) {
      ReadTx r = shared.begin_read();
      const auto first = r.node_property(n, "v");
      std::this_thread::yield();
      if (r.node_property(n, "v") != first) wrong.fetch_add(1);
    }
  });
  for (int i = 1; i <= kUpdates; ++i) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(n, {{"v", PropertyValue(i)}});
    w.commit();
  }
  stop = true;
  readers.join();
  EXPECT_EQ(wrong.load(), 0);
  shared.collect_old_versions();
  EXPECT_TRUE(shared.graph().node_versions().empty());
  EXPECT_TRUE(shared.graph().edge_versions().empty());
  EXPECT_EQ(shared.versions().live_chunks(), 0u);
  EXPECT_EQ(shared.versions().live_stamps(), 0u);
}

TEST(version_gc, CommitsCollectWithoutAnyOtherTrigger) {
  GraphStore g;
  const std::uint64_t n = g.create_node({}, {});
  SharedGraph shared(std::move(g));
  for (std::uint64_t i = 0; i < SharedGraph::kCollectEvery; ++i) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(n, {{"v", PropertyValue(static_cast<std::int64_t>(i))}});
    w.commit();
  }
  EXPECT_FALSE(shared.graph().has_versions());
  EXPECT_EQ(shared.versions().live_chunks(), 0u);
}

// A commit that changed many lists folds them into compact arrays; readers on either side of it
// see their own snapshot, in list order, and small commits afterwards use the overlay again.
TEST(version_gc, BulkCommitFoldsChangedListsIntoCompactArrays) {
  GraphStore g;
  constexpr std::uint64_t kNodes = 300;
  for (std::uint64_t i = 0; i < kNodes; ++i) g.create_node({}, {});
  SharedGraph shared(std::move(g));
  ReadTx before = shared.begin_read();
  std::vector<std::uint64_t> out_of_0;
  std::uint64_t last_target_of_0 = 0;
  {
    WriteTx w = shared.begin_write();
    for (std::uint64_t i = 0; i < Adjacency::kCompactMinEntries; ++i) {
      const std::uint64_t from = i * 13 % kNodes;
      const std::uint64_t e = w.create_edge(from, i * 7 % kNodes, "T", {});
      if (from == 0) {
        out_of_0.push_back(e);
        last_target_of_0 = i * 7 % kNodes;
      }
    }
    w.commit();
  }
  EXPECT_FALSE(shared.graph().outgoing().has_overlay());
  EXPECT_FALSE(shared.graph().incoming().has_overlay());
  EXPECT_EQ(before.incident_edge_ids(0, kOutgoing, std::nullopt), std::vector<std::uint64_t>{});
  EXPECT_EQ(before.edge_count(), 0u);
  {
    ReadTx after = shared.begin_read();
    EXPECT_EQ(after.incident_edge_ids(0, kOutgoing, std::nullopt), out_of_0);
    EXPECT_EQ(after.edge_count(), Adjacency::kCompactMinEntries);
    EXPECT_EQ(after.get_edge(out_of_0.back())->target, last_target_of_0);
  }
  WriteTx w = shared.begin_write();
  w.create_edge(0, 1, "T", {});
  w.commit();
  EXPECT_TRUE(shared.graph().outgoing().has_overlay());
}

// Commits that each fold their lists in after the earlier folds' entries: a reader opened between
// any two of them sees exactly the relationships committed before it, in creation order, in
// both directions, while later folds move the lists it reads.
TEST(version_gc, SuccessiveFoldsKeepEachReadersSnapshot) {
  GraphStore g;
  constexpr std::uint64_t kNodes = 200;
  for (std::uint64_t i = 0; i < kNodes; ++i) g.create_node({}, {});
  SharedGraph shared(std::move(g));
  std::vector<ReadTx> readers;
  std::vector<std::vector<std::uint64_t>> out_of_5, into_9;  // what each reader must see
  std::vector<std::uint64_t> out_now, in_now;
  for (int commit = 0; commit < 4; ++commit) {
    readers.push_back(shared.begin_read());
    out_of_5.push_back(out_now);
    into_9.push_back(in_now);
    WriteTx w = shared.begin_write();
    for (std::uint64_t i = 0; i < Adjacency::kCompactMinEntries; ++i) {
      const std::uint64_t from = (i * 13 + commit) % kNodes, to = (i * 7 + 3 * commit) % kNodes;
      const std::uint64_t e = w.create_edge(from, to, "T", {});
      if (from == 5) out_now.push_back(e);
      if (to == 9) in_now.push_back(e);
    }
    w.commit();
    EXPECT_FALSE(shared.graph().outgoing().has_overlay()) << commit;
    EXPECT_FALSE(shared.graph().incoming().has_overlay()) << commit;
  }
  readers.push_back(shared.begin_read());
  out_of_5.push_back(out_now);
  into_9.push_back(in_now);
  for (std::size_t r = 0; r < readers.size(); ++r) {
    EXPECT_EQ(readers[r].incident_edge_ids(5, kOutgoing, std::nullopt), out_of_5[r]) << r;
    EXPECT_EQ(readers[r].incident_edge_ids(9, kIncoming, std::nullopt), into_9[r]) << r;
    EXPECT_EQ(readers[r].edge_count(), r * Adjacency::kCompactMinEntries) << r;
  }
}

// Every list as `r` sees it: both directions of each of the first `nodes` nodes.
std::vector<std::vector<std::uint64_t>> all_lists(const ReadTx& r, std::uint64_t nodes) {
  std::vector<std::vector<std::uint64_t>> all;
  for (std::uint64_t n = 0; n < nodes; ++n) {
    all.push_back(r.incident_edge_ids(n, kOutgoing, std::nullopt));
    all.push_back(r.incident_edge_ids(n, kIncoming, std::nullopt));
  }
  return all;
}

// 200 nodes loaded by bulk commits of `Adjacency::kCompactMinEntries` relationships each, with
// the relationships committed so far out of node 5 and into node 9.
struct BulkLoadedHubs {
  static constexpr std::uint64_t kNodes = 200;
  SharedGraph shared{[] {
    GraphStore g;
    for (std::uint64_t i = 0; i < kNodes; ++i) g.create_node({}, {});
    return g;
  }()};
  std::vector<std::uint64_t> out_now, in_now;

  void bulk(int round) {
    WriteTx w = shared.begin_write();
    for (std::uint64_t i = 0; i < Adjacency::kCompactMinEntries; ++i) {
      const std::uint64_t from = (i * 13 + round) % kNodes, to = (i * 7 + 3 * round) % kNodes;
      const std::uint64_t e = w.create_edge(from, to, "T", {});
      if (from == 5) out_now.push_back(e);
      if (to == 9) in_now.push_back(e);
    }
    w.commit();
  }
};

// After two bulk commits every list has been folded in again with spare room: many small commits
// then append to the hubs' lists in place, without an overlay. A reader opened between any two
// commits, or while a writer's appends are uncommitted, sees exactly what was committed before
// it; a rolled-back writer's appends leave the lists as they were; the graph reopens the same
// when copied out after all of it.
TEST(version_gc, AppendsInPlaceKeepEachReadersSnapshot) {
  BulkLoadedHubs hubs;
  SharedGraph& shared = hubs.shared;
  std::vector<std::uint64_t>& out_now = hubs.out_now;
  std::vector<std::uint64_t>& in_now = hubs.in_now;
  hubs.bulk(0);
  hubs.bulk(1);
  EXPECT_GT(shared.graph().outgoing().spare_entries(), 0u);
  std::vector<ReadTx> readers;
  std::vector<std::vector<std::uint64_t>> out_of_5, into_9;
  for (int commit = 0; commit < 40; ++commit) {
    readers.push_back(shared.begin_read());
    out_of_5.push_back(out_now);
    into_9.push_back(in_now);
    WriteTx w = shared.begin_write();
    for (int k = 0; k < 3; ++k) {
      // Other ends among 100..199, so that neither hub's list takes the other's relationships.
      out_now.push_back(w.create_edge(5, 100 + (commit * 3 + k) % 100, "T", {}));
      in_now.push_back(w.create_edge(100 + (commit + k) % 100, 9, "T", {}));
    }
    if (commit % 7 == 3) {
      // A reader opened while the appends are uncommitted sees none of them.
      ReadTx during = shared.begin_read();
      EXPECT_EQ(during.incident_edge_ids(5, kOutgoing, std::nullopt), out_of_5.back()) << commit;
      EXPECT_EQ(during.incident_edge_ids(9, kIncoming, std::nullopt), into_9.back()) << commit;
    }
    if (commit % 5 == 4) {
      w.rollback();
      out_now = out_of_5.back();
      in_now = into_9.back();
    } else {
      w.commit();
    }
    EXPECT_EQ(shared.begin_read().incident_edge_ids(5, kOutgoing, std::nullopt), out_now) << commit;
    EXPECT_EQ(shared.begin_read().incident_edge_ids(9, kIncoming, std::nullopt), in_now) << commit;
  }
  // Every append and every undone append went in place.
  EXPECT_FALSE(shared.graph().outgoing().has_overlay());
  EXPECT_FALSE(shared.graph().incoming().has_overlay());
  for (std::size_t r = 0; r < readers.size(); ++r) {
    EXPECT_EQ(readers[r].incident_edge_ids(5, kOutgoing, std::nullopt), out_of_5[r]) << r;
    EXPECT_EQ(readers[r].incident_edge_ids(9, kIncoming, std::nullopt), into_9[r]) << r;
  }
  readers.clear();
  GraphStore copy = shared.graph();
  copy.compact_adjacency();
  expect_same_graph(copy, shared.graph());
}

// The batched creation path over lists with spare room: a batch whose lists partly append in
// place and partly move into the overlay (an entry of another type) is hidden from readers until
// its commit, undone exactly by a rollback, and seen whole by readers after its commit, while
// readers opened before keep their snapshot; the graph equals its compacted copy.
TEST(version_gc, BatchedAppendsKeepReadersSnapshotsAndUndoExactly) {
  GraphStore g;
  constexpr std::uint64_t kNodes = 200;
  for (std::uint64_t i = 0; i < kNodes; ++i) g.create_node({}, {});
  SharedGraph shared(std::move(g));
  const auto batch = [&](WriteTx& w, std::string_view type, std::uint64_t count, std::uint64_t seed) {
    std::vector<WriteTx::EncodedEdge> items;
    for (std::uint64_t i = 0; i < count; ++i) {
      items.push_back({(i * 13 + seed) % kNodes, (i * 7 + 3 * seed) % kNodes, CompactProps()});
    }
    std::vector<std::uint64_t> ids;
    w.create_encoded_edges(w.intern_name(type), items, ids);
    EXPECT_EQ(ids.size(), count);
  };
  const auto lists = [&](const ReadTx& r) { return all_lists(r, kNodes); };
  for (std::uint64_t round = 0; round < 2; ++round) {
    WriteTx w = shared.begin_write();
    batch(w, "T", Adjacency::kCompactMinEntries, round);
    w.commit();
  }
  ASSERT_GT(shared.graph().incoming().spare_entries(), 0u);
  ReadTx before = shared.begin_read();
  const auto committed = lists(before);
  const auto make_batch = [&](WriteTx& w) {
    batch(w, "T", 500, 7);
    batch(w, "U", 40, 9);  // these lists move into the overlay
    batch(w, "T", 500, 11);
  };
  {
    WriteTx w = shared.begin_write();
    make_batch(w);
    EXPECT_TRUE(shared.graph().incoming().has_overlay());
    EXPECT_EQ(lists(shared.begin_read()), committed);
    w.rollback();
  }
  EXPECT_EQ(lists(shared.begin_read()), committed);
  EXPECT_EQ(shared.begin_read().edge_count(), 2 * Adjacency::kCompactMinEntries);
  std::vector<std::vector<std::uint64_t>> after;
  {
    WriteTx w = shared.begin_write();
    make_batch(w);
    w.commit();
    after = lists(shared.begin_read());
  }
  EXPECT_NE(after, committed);
  EXPECT_EQ(lists(before), committed);
  std::uint64_t made = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Each list is the committed one with the batch's relationships after it, in creation order.
    ASSERT_GE(after[i].size(), committed[i].size()) << i;
    EXPECT_TRUE(std::equal(committed[i].begin(), committed[i].end(), after[i].begin())) << i;
    EXPECT_TRUE(std::is_sorted(after[i].begin() + committed[i].size(), after[i].end())) << i;
    made += after[i].size() - committed[i].size();
  }
  EXPECT_EQ(made, 2 * 1040u);
  // Compacted, each list is the same one grouped by type in the order the types first appear.
  GraphStore copy = shared.graph();
  copy.compact_adjacency();
  const auto grouped = [](std::vector<AdjEntry> list) {
    std::vector<std::uint32_t> types;
    for (const AdjEntry& e : list) {
      if (std::find(types.begin(), types.end(), e.type_id) == types.end()) types.push_back(e.type_id);
    }
    std::stable_sort(list.begin(), list.end(), [&](const AdjEntry& a, const AdjEntry& b) {
      return std::find(types.begin(), types.end(), a.type_id) <
             std::find(types.begin(), types.end(), b.type_id);
    });
    return list;
  };
  for (std::uint64_t n = 0; n < kNodes; ++n) {
    using testing::list_of;
    EXPECT_EQ(list_of(copy.out_adjacency(n)), grouped(list_of(shared.graph().out_adjacency(n)))) << n;
    EXPECT_EQ(list_of(copy.in_adjacency(n)), grouped(list_of(shared.graph().in_adjacency(n)))) << n;
  }
}

// Whether every list of the direction lies densely in node order without room: each slot starts
// where the one before it ends.
bool dense_in_node_order(const Adjacency& adj) {
  std::uint64_t next = 0;
  for (const Adjacency::Slot& s : adj.offsets()) {
    const std::uint64_t runs = (s.type & kAdjRunsBit) ? s.type & ~kAdjRunsBit : 0;
    if (s.count != 0 && s.start != next + runs) return false;
    if (s.room > s.count) return false;
    next += s.count == 0 ? 0 : runs + s.count;
  }
  return next == adj.entries().size();
}

// A load in bulk commits leaves room behind its lists and lists out of node order; the first
// commit that creates no relationship lays them out afresh, densely in node order, while readers
// keep reading: a reader opened mid-load still sees its snapshot, readers during the new layout
// see the committed lists, later appends and an undone batch behave as on the old layout, and the
// graph equals its compacted copy. A commit without creations on lists already dense moves
// nothing.
TEST(version_gc, FirstCommitWithoutCreationsAfterALoadLaysTheListsOutAfresh) {
  BulkLoadedHubs hubs;
  SharedGraph& shared = hubs.shared;
  std::vector<std::uint64_t>& out_now = hubs.out_now;
  std::vector<std::uint64_t>& in_now = hubs.in_now;
  constexpr std::uint64_t kNodes = BulkLoadedHubs::kNodes;
  const auto bulk = [&](int round) { hubs.bulk(round); };
  const auto set_property = [&](std::int64_t v) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(0, {{"v", PropertyValue(v)}});
    w.commit();
  };
  const auto lists = [&](const ReadTx& r) { return all_lists(r, kNodes); };
  bulk(0);
  set_property(1);
  EXPECT_TRUE(dense_in_node_order(shared.graph().outgoing()));
  EXPECT_TRUE(dense_in_node_order(shared.graph().incoming()));
  // Lists already dense in node order: a commit without creations moves nothing.
  const AdjPair* const first_layout = shared.graph().incoming().entries().data();
  set_property(2);
  EXPECT_EQ(shared.graph().incoming().entries().data(), first_layout);
  ReadTx mid_load = shared.begin_read();
  const auto mid_lists = lists(mid_load);
  const std::vector<std::uint64_t> mid_out_5 = out_now, mid_in_9 = in_now;
  bulk(1);
  bulk(2);
  bulk(3);  // the lists outgrow the room the folds of the load gave them
  const Adjacency& out = shared.graph().outgoing();
  const Adjacency& in = shared.graph().incoming();
  ASSERT_TRUE(out.worth_tidying() || in.worth_tidying());
  ASSERT_GT(in.spare_entries(), 0u);
  const auto committed = lists(shared.begin_read());

  // Readers keep reading the committed lists while the commit lays them out afresh.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, wrong{0};
  std::thread reader([&] {
    while (!stop.load() || reads.load() < 2) {
      ReadTx r = shared.begin_read();
      if (r.incident_edge_ids(5, kOutgoing, std::nullopt) != out_now ||
          r.incident_edge_ids(9, kIncoming, std::nullopt) != in_now) {
        wrong.fetch_add(1);
      }
      reads.fetch_add(1);
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  set_property(3);
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(out.has_overlay());
  EXPECT_FALSE(in.has_overlay());
  EXPECT_FALSE(out.worth_tidying());
  EXPECT_FALSE(in.worth_tidying());
  EXPECT_EQ(in.spare_entries(), 0u);
  EXPECT_EQ(in.unused_entries(), 0u);
  EXPECT_TRUE(dense_in_node_order(in));
  EXPECT_TRUE(dense_in_node_order(out));
  EXPECT_EQ(lists(shared.begin_read()), committed);
  // The reader opened mid-load still sees exactly its snapshot.
  EXPECT_EQ(lists(mid_load), mid_lists);
  EXPECT_EQ(mid_load.incident_edge_ids(5, kOutgoing, std::nullopt), mid_out_5);
  EXPECT_EQ(mid_load.incident_edge_ids(9, kIncoming, std::nullopt), mid_in_9);

  // A batch after the new layout: hidden until its commit, undone exactly by a rollback.
  const auto batch = [&](WriteTx& w) {
    std::vector<WriteTx::EncodedEdge> items;
    for (std::uint64_t i = 0; i < 300; ++i) items.push_back({(i * 11) % kNodes, (i * 3) % kNodes, {}});
    std::vector<std::uint64_t> ids;
    w.create_encoded_edges(w.intern_name("T"), items, ids);
  };
  {
    WriteTx w = shared.begin_write();
    batch(w);
    EXPECT_EQ(lists(shared.begin_read()), committed);
    w.rollback();
  }
  EXPECT_EQ(lists(shared.begin_read()), committed);
  {
    WriteTx w = shared.begin_write();
    batch(w);
    w.commit();
  }
  const auto after = lists(shared.begin_read());
  std::uint64_t made = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_GE(after[i].size(), committed[i].size()) << i;
    EXPECT_TRUE(std::equal(committed[i].begin(), committed[i].end(), after[i].begin())) << i;
    made += after[i].size() - committed[i].size();
  }
  EXPECT_EQ(made, 600u);
  EXPECT_EQ(lists(mid_load), mid_lists);
  GraphStore copy = shared.graph();
  copy.compact_adjacency();
  expect_same_graph(copy, shared.graph());
}

// A load that no commit follows: while a writer holds the lock nothing moves; once the writer
// has stayed idle for the delay, the background tidy lays the lists out densely in node order
// while readers read the committed lists, and a reader opened mid-load keeps its snapshot.
TEST(version_gc, AnIdleWriterAfterALoadGetsTheListsLaidOutAfresh) {
  BulkLoadedHubs hubs;
  SharedGraph& shared = hubs.shared;
  constexpr std::uint64_t kNodes = BulkLoadedHubs::kNodes;
  const auto bulk = [&](int round) { hubs.bulk(round); };
  // Stretched in the sanitizer builds, which run many times slower.
  const std::chrono::milliseconds delay = test_time::scaled(std::chrono::milliseconds(20));
  shared.set_idle_tidy_delay(delay);
  const auto lists = [&](const ReadTx& r) { return all_lists(r, kNodes); };
  bulk(0);
  ReadTx mid_load = shared.begin_read();
  std::vector<std::vector<std::uint64_t>> mid_lists;
  // A writer that keeps the lock past the delay keeps the layout as it is (taken at once, so the
  // snapshot's reading below cannot outlast the delay with the writer idle).
  {
    WriteTx w = shared.begin_write();
    mid_lists = lists(mid_load);
    std::this_thread::sleep_for(5 * delay);
    EXPECT_TRUE(shared.graph().adjacency_worth_tidying());
    for (std::uint64_t i = 0; i < Adjacency::kCompactMinEntries; ++i) {
      w.create_edge((i * 13 + 1) % kNodes, (i * 7 + 3) % kNodes, "T", {});
    }
    w.commit();
  }
  const auto committed = lists(shared.begin_read());
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, wrong{0};
  std::thread reader([&] {
    while (!stop.load() || reads.load() < 2) {
      if (lists(shared.begin_read()) != committed) wrong.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  // Looks under the writer lock, which the background tidy holds while it works.
  bool tidied = false;
  for (int i = 0; i < 6000 && !tidied; ++i) {
    {
      WriteTx w = shared.begin_write();
      tidied = !shared.graph().adjacency_worth_tidying();
      w.rollback();
    }
    if (!tidied) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  reader.join();
  ASSERT_TRUE(tidied);
  EXPECT_EQ(wrong.load(), 0);
  {
    WriteTx w = shared.begin_write();
    EXPECT_TRUE(dense_in_node_order(shared.graph().outgoing()));
    EXPECT_TRUE(dense_in_node_order(shared.graph().incoming()));
    w.rollback();
  }
  EXPECT_EQ(lists(shared.begin_read()), committed);
  EXPECT_EQ(lists(mid_load), mid_lists);
}

TEST(version_gc, CommitWithoutOlderReadersLeavesNoVersions) {
  GraphStore g;
  const std::uint64_t n = g.create_node({}, {{"v", PropertyValue(0)}});
  SharedGraph shared(std::move(g));
  auto set_v = [&](std::int64_t v) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(n, {{"v", PropertyValue(v)}});
    w.commit();
  };
  set_v(1);
  EXPECT_FALSE(shared.graph().has_versions());
  EXPECT_EQ(shared.versions().live_chunks(), 0u);
  {
    // An older reader keeps what it needs across commits; the first commit after it ends
    // collects everything.
    ReadTx old = shared.begin_read();
    set_v(2);
    set_v(3);
    EXPECT_TRUE(shared.graph().has_versions());
    EXPECT_EQ(old.node_property(n, "v"), std::optional<PropertyValue>(PropertyValue(1)));
  }
  set_v(4);
  EXPECT_FALSE(shared.graph().has_versions());
  EXPECT_EQ(shared.versions().live_chunks(), 0u);
  EXPECT_EQ(shared.versions().live_stamps(), 0u);
  EXPECT_EQ(shared.begin_read().node_property(n, "v"),
            std::optional<PropertyValue>(PropertyValue(4)));
}

// The collecting commit must not wait for the writer lock again: a second writer takes the lock
// while the commit waits for durability and keeps it until told; the commit returns meanwhile.
TEST(version_gc, CollectingCommitNeverWaitsForTheNextWriter) {
  GraphStore g;
  const std::uint64_t n = g.create_node({}, {});
  SharedGraph shared(std::move(g));
  auto sink = std::make_shared<FakeSink>();
  shared.attach_commit_sink(sink);
  ReadTx reader = shared.begin_read();  // versions accumulate until the backstop
  for (std::uint64_t i = 1; i < SharedGraph::kCollectEvery; ++i) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(n, {{"v", PropertyValue(static_cast<std::int64_t>(i))}});
    w.commit();
  }
  std::latch taken(1);
  std::binary_semaphore let_go(0);
  std::atomic<bool> held_until_told{false};
  std::thread second;
  sink->on_wait = [&] {
    second = std::thread([&] {
      WriteTx w = shared.begin_write();
      taken.count_down();
      // Bounded only so that a fault fails the test instead of hanging it.
      held_until_told = let_go.try_acquire_for(std::chrono::seconds(60));
    });
    taken.wait();
  };
  {
    WriteTx w = shared.begin_write();
    w.set_node_properties(n, {{"v", PropertyValue(-1)}});
    w.commit();  // the kCollectEvery-th
  }
  EXPECT_FALSE(shared.writer_lock().try_acquire().holds());  // still the second writer's
  let_go.release();
  second.join();
  EXPECT_TRUE(held_until_told.load());
  EXPECT_EQ(reader.node_property(n, "v"), std::nullopt);
}

}  // namespace
}  // namespace lumivale::core
