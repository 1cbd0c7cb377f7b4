// Helpers of the transaction tests: whole-graph comparison (records, list order, memberships,
// names, every index tree and the constraint registry of two stores must agree) and error texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/index_tree.h"
#include "core/graph/node_index_registry.h"

namespace lumivale::core::testing {

// The GraphError text `f` throws, or "no error".
inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const GraphError& e) {
    return e.what();
  }
  return "no error";
}

inline IdList sorted_ids(IdList ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The properties by key id; the buffer's byte order is not part of the graph's state.
inline std::vector<std::pair<std::uint32_t, PropertyValue>> props_of(const CompactProps& props) {
  std::vector<std::pair<std::uint32_t, PropertyValue>> out;
  for (std::uint32_t key : props.keys()) out.emplace_back(key, *props.get(key));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// An index's keys in order, each with its ids sorted.
inline std::vector<std::pair<IndexKey, IdList>> entries_of(const IndexTree& tree) {
  std::vector<std::pair<IndexKey, IdList>> out;
  tree.for_each([&](const IndexKey& key, const PostingList& ids) {
    out.emplace_back(key, sorted_ids(IdList(ids.begin(), ids.end())));
  });
  return out;
}

inline std::vector<AdjEntry> list_of(AdjacencyRef ref) { return {ref.begin(), ref.end()}; }

// Everything but the id counters, which only grow.
inline void expect_same_graph(const GraphStore& want, const GraphStore& got) {
  ASSERT_EQ(sorted_ids(want.all_node_ids()), sorted_ids(got.all_node_ids()));
  for (std::uint64_t id : want.all_node_ids()) {
    SCOPED_TRACE("node " + std::to_string(id));
    const NodeRef a = want.get_node(id);
    const NodeRef b = got.get_node(id);
    EXPECT_EQ(std::vector<std::uint32_t>(a->labels.begin(), a->labels.end()),
              std::vector<std::uint32_t>(b->labels.begin(), b->labels.end()));
    EXPECT_EQ(props_of(a->properties), props_of(b->properties));
    EXPECT_EQ(list_of(want.out_adjacency(id)), list_of(got.out_adjacency(id)));
    EXPECT_EQ(list_of(want.in_adjacency(id)), list_of(got.in_adjacency(id)));
  }
  ASSERT_EQ(sorted_ids(want.all_edge_ids()), sorted_ids(got.all_edge_ids()));
  for (std::uint64_t id : want.all_edge_ids()) {
    SCOPED_TRACE("edge " + std::to_string(id));
    const EdgeRef a = want.get_edge(id);
    const EdgeRef b = got.get_edge(id);
    EXPECT_EQ(a->source, b->source);
    EXPECT_EQ(a->target, b->target);
    EXPECT_EQ(a->type_id, b->type_id);
    EXPECT_EQ(props_of(a->properties), props_of(b->properties));
    EXPECT_EQ(want.find_compact_edge(id).has_value(), got.find_compact_edge(id).has_value());
  }
  EXPECT_EQ(want.labels(), got.labels());
  EXPECT_EQ(want.relationship_types(), got.relationship_types());
  for (const std::string& label : want.labels()) {
    EXPECT_EQ(sorted_ids(want.nodes_with_label(label)), sorted_ids(got.nodes_with_label(label)));
  }
  for (const std::string& type : want.relationship_types()) {
    EXPECT_EQ(sorted_ids(want.edges_with_type(type)), sorted_ids(got.edges_with_type(type)));
  }
  const auto& want_nodes = want.indexes()->by_key();
  const auto& got_nodes = got.indexes()->by_key();
  ASSERT_EQ(want_nodes.size(), got_nodes.size());
  for (const auto& [pair, index] : want_nodes) {
    const auto it = got_nodes.find(pair);
    ASSERT_NE(it, got_nodes.end()) << index->name;
    EXPECT_EQ(index->name, it->second->name);
    EXPECT_EQ(index->composite, it->second->composite);
    EXPECT_EQ(entries_of(index->tree), entries_of(it->second->tree)) << index->name;
  }
  const auto& want_edges = want.edge_indexes()->by_key();
  const auto& got_edges = got.edge_indexes()->by_key();
  ASSERT_EQ(want_edges.size(), got_edges.size());
  for (const auto& [pair, index] : want_edges) {
    const auto it = got_edges.find(pair);
    ASSERT_NE(it, got_edges.end()) << index->name;
    EXPECT_EQ(index->name, it->second->name);
    EXPECT_EQ(entries_of(index->tree), entries_of(it->second->tree)) << index->name;
  }
  EXPECT_EQ(want.edge_indexes()->type_only(), got.edge_indexes()->type_only());
  EXPECT_EQ(want.constraints()->constraints(), got.constraints()->constraints());
  EXPECT_EQ(want.memory_estimate(), got.memory_estimate());
}

}  // namespace lumivale::core::testing
