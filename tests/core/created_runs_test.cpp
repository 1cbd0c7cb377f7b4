// Creations recorded as runs of ids with one shared creation record: readers whose snapshot
// predates a run see none of its entities on any read path, later changes of those entities keep
// them hidden from such readers, and rollbacks, savepoints and collection leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/index_key.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

IdList sorted(IdList ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// What a reader sees of the graph, over the read paths a statement uses.
struct Seen {
  std::uint64_t nodes = 0, edges = 0;
  IdList all_nodes, all_edges, people, knows, seek_7, walk_from_a;
  std::uint64_t people_count = 0, knows_count = 0;
  std::vector<std::string> labels, types;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen_by(const GraphAccess& r, std::uint64_t a) {
  Seen s;
  s.nodes = r.node_count();
  s.edges = r.edge_count();
  s.all_nodes = sorted(r.all_node_ids());
  s.all_edges = sorted(r.all_edge_ids());
  s.people = r.nodes_with_label("Person");
  s.knows = r.edges_with_type("KNOWS");
  s.people_count = r.node_count_with_label("Person");
  s.knows_count = r.edge_count_with_type("KNOWS");
  if (auto found = r.index_seek("Person", "p", *IndexKey::from_property_value(PropertyValue(7))))
    s.seek_7 = sorted(IdList(found->begin(), found->end()));
  s.walk_from_a = sorted(r.neighbor_ids(a, kBoth, std::nullopt));
  s.labels = r.labels();
  s.types = r.relationship_types();
  std::sort(s.labels.begin(), s.labels.end());
  std::sort(s.types.begin(), s.types.end());
  return s;
}

struct CreatedRuns : ::testing::Test {
  void SetUp() override {
    GraphStore g;
    a = g.create_node({"Person"}, {{"p", PropertyValue(1)}});
    shared = std::make_unique<SharedGraph>(std::move(g));
    WriteTx w = shared->begin_write();
    w.create_index("by_p", "Person", "p");
    w.commit();
  }

  // Nodes (:Person {p: 7}) and (:Tag), each joined to `a`, made one by one and in batches.
  void create_batch(WriteTx& w, int n) {
    std::vector<WriteTx::NewNode> nodes;
    for (int i = 0; i < n; ++i) nodes.push_back({{i % 2 == 0 ? "Person" : "Tag"}, {}});
    nodes.front().props.emplace("p", PropertyValue(7));
    std::vector<std::uint64_t> ids;
    w.create_nodes(nodes, ids);
    ids.push_back(w.create_node({"Person"}, {{"p", PropertyValue(7)}}));
    std::vector<WriteTx::NewEdge> edges;
    for (std::uint64_t id : ids) edges.push_back({a, id, i_type(id), {}});
    std::vector<std::uint64_t> edge_ids;
    w.create_edges(edges, edge_ids);
    w.create_edge(ids.back(), a, "KNOWS", {});
    made.insert(made.end(), ids.begin(), ids.end());
  }
  static std::string_view i_type(std::uint64_t id) { return id % 3 == 0 ? "KNOWS" : "LIKES"; }

  std::unique_ptr<SharedGraph> shared;
  std::uint64_t a = 0;
  IdList made;
};

TEST_F(CreatedRuns, OlderSnapshotsSeeNoneOfARunOnAnyReadPath) {
  ReadTx before = shared->begin_read();
  const Seen then = seen_by(before, a);
  std::optional<ReadTx> during;
  {
    WriteTx w = shared->begin_write();
    create_batch(w, 40);
    during.emplace(shared->begin_read());
    EXPECT_EQ(seen_by(*during, a), then) << "an open transaction's runs are invisible";
    // The writer sees its own creations.
    EXPECT_EQ(w.node_count(), 1 + made.size());
    EXPECT_TRUE(w.has_node(made.back()));
    w.commit();
  }
  ReadTx after = shared->begin_read();
  for (const ReadTx* r : {&before, &*during}) {
    EXPECT_EQ(seen_by(*r, a), then);
    for (std::uint64_t id : made) {
      EXPECT_FALSE(r->has_node(id)) << id;
      EXPECT_THROW(r->get_node(id), GraphError);
    }
  }
  const Seen now = seen_by(after, a);
  EXPECT_EQ(now.nodes, 1 + made.size());
  EXPECT_EQ(now.edges, made.size() + 1);
  EXPECT_EQ(now.seek_7.size(), 2u);
  EXPECT_EQ(now.walk_from_a.size(), made.size() + 1);
  EXPECT_EQ(now.types, (std::vector<std::string>{"KNOWS", "LIKES"}));
  EXPECT_EQ(now.labels, (std::vector<std::string>{"Person", "Tag"}));
}

TEST_F(CreatedRuns, LaterChangesOfRunEntitiesStayHiddenFromSnapshotsBeforeTheRun) {
  ReadTx before = shared->begin_read();
  const Seen then = seen_by(before, a);
  {
    WriteTx w = shared->begin_write();
    create_batch(w, 10);
    w.commit();
  }
  ReadTx between = shared->begin_read();
  const Seen mid = seen_by(between, a);
  const std::uint64_t changed = made.front(), gone = made[1];
  const IdList gone_edges = sorted(between.incident_edge_ids(gone, kBoth, std::nullopt));
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(changed, {{"p", PropertyValue(8)}});
    w.add_label(changed, "Extra");
    w.detach_delete_node(gone);
    w.commit();
  }
  ReadTx after = shared->begin_read();
  EXPECT_EQ(seen_by(before, a), then);
  EXPECT_FALSE(before.has_node(changed));
  EXPECT_THROW(before.node_property(changed, "p"), GraphError);
  EXPECT_EQ(seen_by(between, a), mid);
  EXPECT_EQ(between.node_property(changed, "p"), std::optional<PropertyValue>(PropertyValue(7)));
  EXPECT_TRUE(between.has_node(gone));
  EXPECT_EQ(sorted(between.incident_edge_ids(gone, kBoth, std::nullopt)), gone_edges);
  EXPECT_EQ(gone_edges.size(), 1u);
  EXPECT_EQ(after.node_property(changed, "p"), std::optional<PropertyValue>(PropertyValue(8)));
  EXPECT_FALSE(after.has_node(gone));
  EXPECT_EQ(after.node_count(), mid.nodes - 1);
}

TEST_F(CreatedRuns, RollbackAndSavepointsLeaveExactlyWhatRemains) {
  ReadTx before = shared->begin_read();
  const Seen then = seen_by(before, a);
  {
    WriteTx w = shared->begin_write();
    create_batch(w, 20);
    w.rollback();
  }
  EXPECT_EQ(seen_by(before, a), then);
  EXPECT_TRUE(shared->graph().node_runs().empty());
  EXPECT_TRUE(shared->graph().edge_runs().empty());
  made.clear();
  {
    WriteTx w = shared->begin_write();
    create_batch(w, 6);
    const IdList kept = made;
    const WriteTx::Savepoint mark = w.savepoint();
    create_batch(w, 6);
    w.rollback_to(mark);
    made = kept;
    create_batch(w, 4);
    w.commit();
  }
  EXPECT_EQ(seen_by(before, a), then);
  ReadTx after = shared->begin_read();
  EXPECT_EQ(sorted(after.neighbor_ids(a, kBoth, std::nullopt)).size(), made.size() + 2);
  IdList expected{a};
  expected.insert(expected.end(), made.begin(), made.end());
  EXPECT_EQ(after.all_node_ids(), sorted(expected));
}

TEST_F(CreatedRuns, ARunHoldsOneRecordAndCollectionFreesIt) {
  std::optional<ReadTx> reader = shared->begin_read();
  const std::size_t chunks_before = shared->versions().live_chunks();
  {
    WriteTx w = shared->begin_write();
    std::vector<WriteTx::NewNode> nodes(5000, WriteTx::NewNode{{"Tag"}, {}});
    std::vector<std::uint64_t> ids;
    w.create_nodes(nodes, ids);
    std::vector<WriteTx::NewEdge> edges;
    for (std::uint64_t id : ids) edges.push_back({a, id, "LIKES", {}});
    std::vector<std::uint64_t> edge_ids;
    w.create_edges(edges, edge_ids);
    // One run each, one record each, no chain per entity.
    EXPECT_EQ(shared->graph().node_runs().size(), 1u);
    EXPECT_EQ(shared->graph().edge_runs().size(), 1u);
    EXPECT_TRUE(shared->graph().node_versions().empty());
    EXPECT_TRUE(shared->graph().edge_versions().empty());
    EXPECT_LE(shared->versions().live_chunks(), chunks_before + 1);
    w.commit();
  }
  EXPECT_EQ(reader->node_count(), 1u);
  reader.reset();
  shared->collect_old_versions();
  EXPECT_FALSE(shared->graph().has_versions());
  EXPECT_EQ(shared->versions().live_chunks(), 0u);
  EXPECT_EQ(shared->versions().live_stamps(), 0u);
  EXPECT_EQ(shared->begin_read().node_count(), 5001u);
}

}  // namespace
}  // namespace lumivale::core
