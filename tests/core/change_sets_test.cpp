// Change sets that the checkpoint reads: every created, changed or deleted entity is marked, the
// schema flag follows names, counters and statistics, and the restore primitives keep them right.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/joined_names.h"

namespace lumivale::core {
namespace {

std::vector<std::uint64_t> ids(const GraphStore::IdSet& set) {
  std::vector<std::uint64_t> v(set.begin(), set.end());
  std::sort(v.begin(), v.end());
  return v;
}

using Ids = std::vector<std::uint64_t>;

TEST(change_sets, AFixedSequenceMarksExactlyWhatChanged) {
  GraphStore store;
  const std::uint64_t n0 = store.create_node({"A"}, {});
  const std::uint64_t n1 = store.create_node({}, {});
  const std::uint64_t n2 = store.create_node({}, {});
  const std::uint64_t e0 = store.create_edge(n0, n1, "T", {});
  const std::uint64_t e1 = store.create_edge(n1, n2, "T", {});
  store.clear_dirty();

  store.set_node_properties(n1, {{"k", 1}});
  EXPECT_TRUE(store.schema_dirty());  // a new key name
  store.clear_dirty();
  store.set_node_properties(n1, {{"k", 2}});
  EXPECT_FALSE(store.schema_dirty());  // known names, counters untouched
  store.add_label(n2, "A");
  store.remove_label(n0, "A");
  store.edge_mut(e1);  // promotes the compact relationship
  const std::uint64_t n3 = store.create_node({}, {});
  store.detach_delete_node(n0);

  EXPECT_EQ(ids(store.dirty_nodes()), (Ids{n1, n2, n3}));
  EXPECT_EQ(ids(store.dirty_edges()), (Ids{e1}));
  EXPECT_EQ(ids(store.deleted_nodes()), (Ids{n0}));
  EXPECT_EQ(ids(store.deleted_edges()), (Ids{e0}));
  EXPECT_TRUE(store.schema_dirty());  // the node counter moved

  store.clear_dirty();
  EXPECT_TRUE(store.dirty_nodes().empty());
  EXPECT_TRUE(store.dirty_edges().empty());
  EXPECT_TRUE(store.deleted_nodes().empty());
  EXPECT_TRUE(store.deleted_edges().empty());
  EXPECT_FALSE(store.schema_dirty());
}

TEST(change_sets, SingleChangesMarkTheirEntity) {
  GraphStore store;
  const std::uint64_t n = store.create_node({"A"}, {});
  const std::uint64_t e = store.create_edge(n, n, "T", {});
  store.clear_dirty();
  store.remove_label(n, "A");
  EXPECT_EQ(ids(store.dirty_nodes()), (Ids{n}));
  EXPECT_FALSE(store.schema_dirty());

  store.clear_dirty();
  store.set_edge_properties(e, {{"never_seen", 1}});
  EXPECT_EQ(ids(store.dirty_edges()), (Ids{e}));
  EXPECT_TRUE(store.schema_dirty());

  store.clear_dirty();
  store.intern_property_key("another");
  EXPECT_TRUE(store.schema_dirty());
  EXPECT_TRUE(store.dirty_nodes().empty());

  // A failed write marks nothing.
  store.clear_dirty();
  EXPECT_THROW(store.delete_node(n), GraphError);
  EXPECT_THROW(store.remove_label(n, "A"), GraphError);
  EXPECT_TRUE(store.dirty_nodes().empty());
  EXPECT_FALSE(store.schema_dirty());

  // Created and deleted since the checkpoint: only the deletion remains.
  const std::uint64_t m = store.create_node({}, {});
  store.delete_node(m);
  EXPECT_TRUE(store.dirty_nodes().empty());
  EXPECT_EQ(ids(store.deleted_nodes()), (Ids{m}));
}

TEST(change_sets, RestoresPutEverythingBack) {
  GraphStore store;
  const std::uint64_t n = store.create_node({"A", "B"}, {{"k", 1}});
  const std::uint64_t m = store.create_node({}, {});
  const std::uint64_t compact = store.create_edge(n, m, "T", {});
  const std::uint64_t full = store.create_edge(m, n, "U", {{"w", 2}});
  const std::uint64_t estimate = store.memory_estimate();
  const NodeRecord saved_node = store.get_node(n).to_owned();
  const EdgeRecord saved_compact = store.get_edge(compact).to_owned();
  const EdgeRecord saved_full = store.get_edge(full).to_owned();

  store.detach_delete_node(n);
  store.clear_dirty();
  store.restore_node(saved_node);
  store.restore_edge(saved_compact, true);
  store.restore_edge(saved_full, false);

  EXPECT_EQ(store.memory_estimate(), estimate);
  EXPECT_EQ(store.nodes_with_label("B"), (Ids{n}));
  EXPECT_EQ(store.node_property(n, "k"), PropertyValue(1));
  EXPECT_TRUE(store.compact_edges().contains(compact));
  EXPECT_EQ(store.edge_property(full, "w"), PropertyValue(2));
  EXPECT_EQ(store.incident_edge_ids(n, kBoth, std::nullopt), (Ids{compact, full}));
  EXPECT_EQ(ids(store.dirty_nodes()), (Ids{n}));
  EXPECT_EQ(ids(store.dirty_edges()), (Ids{compact, full}));
  EXPECT_TRUE(store.deleted_nodes().empty());

  // Labels and properties saved before a change are put back, memberships included.
  const LabelIds labels = store.get_node(n)->labels;
  const CompactProps props = store.get_node(n)->properties;
  store.remove_label(n, "A");
  store.set_node_properties(n, {{"z", 3}});
  store.restore_node_state(n, labels, props);
  EXPECT_EQ(store.nodes_with_label("A"), (Ids{n}));
  EXPECT_EQ(store.node_property(n, "z"), std::nullopt);
  EXPECT_EQ(store.memory_estimate(), estimate);

  // A promotion undone puts the relationship back into the compact table.
  store.set_edge_properties(compact, {{"w", 1}});
  store.restore_edge_properties(compact, CompactProps{}, true);
  EXPECT_TRUE(store.compact_edges().contains(compact));
  EXPECT_FALSE(store.edges().contains(compact));
  EXPECT_EQ(store.memory_estimate(), estimate);

  // Undoing creations: erase without events, refusing a node that still has relationships.
  EXPECT_THROW(store.erase_node(m), GraphError);
  store.erase_edge(compact);
  store.erase_edge(full);
  store.erase_node(m);
  EXPECT_EQ(ids(store.deleted_nodes()), (Ids{m}));
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.edge_count(), 0u);
}

TEST(change_sets, SplitJoinedNames) {
  EXPECT_EQ(split_joined_names("a\x1F"
                               "b\x1F"),
            (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(split_joined_names("single"), (std::vector<std::string>{"single"}));
  const std::vector<std::string> names{"x", "y"};
  EXPECT_EQ(join_names(names), "x\x1Fy");
}

}  // namespace
}  // namespace lumivale::core
