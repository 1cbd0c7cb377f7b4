// A compact copy of one projection of a graph, made once and read by any number of algorithm runs:
// the projected nodes renumbered densely in ascending id order, both directions of every copied
// relationship as compressed rows (neighbour index, relationship id, optional weight), and named
// per-node property columns that later calls fill. Only the structure is copied; labels, types and
// other properties stay in the live graph and later changes of it never reach the copy. Everything
// but the columns is immutable after the build and read without locks from many workers; the
// columns sit behind their own reader-writer lock. Held by shared pointer, so a run keeps its copy
// alive while the catalog replaces or drops it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/id_map.h"
#include "algorithms/framework/projected_graph.h"
#include "cypher/cypher_value.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

// One relationship on its way into the adjacency: its id, the indices of its ends, its weight.
struct CsrEdge {
  std::uint64_t relationship = 0;
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  double weight = 1.0;
};

// One relationship given by node ids, weight optional.
struct ProjectedRelationship {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::optional<double> weight;
};

// One direction of the adjacency. Offsets are 64-bit so algorithms can borrow them as they are.
struct CsrAdjacency {
  std::vector<std::uint64_t> offsets;  // n + 1 entries
  std::vector<std::uint32_t> neighbours;
  std::vector<std::uint64_t> edge_ids;
  std::optional<std::vector<double>> weights;

  // A stable counting sort of `edges` by their source index (by their target index when
  // `by_target`): a node's entries keep the order of `edges`.
  static CsrAdjacency build(std::span<const CsrEdge> edges, std::uint32_t n, bool weighted,
                            bool by_target = false);
};

using PropertyColumn = std::vector<CypherValue>;

class MaterializedGraph final : public ProjectedGraph {
 public:
  // The nodes carrying any of `labels` (every node when empty), the relationships of `types` in
  // the order given (every type the graph lists when empty; a type listed twice is copied twice)
  // whose both ends are projected, weighted by `weight_property` when one is named (an Integer or
  // a Float, 1.0 for anything else). Unknown labels and types select nothing. Its arrays are
  // charged to the running statement before they are allocated; a projection of 2^32 or more
  // nodes or relationships throws Runtime "graph projection too large: ...".
  static std::shared_ptr<MaterializedGraph> from_graph(const core::GraphAccess& graph,
                                                       const std::vector<std::string>& labels,
                                                       const std::vector<std::string>& types,
                                                       const std::optional<std::string>& weight_property);

  // Node ids (sorted and deduplicated here) and relationships between them; the relationship ids
  // are the list positions. Weighted when any relationship has a weight (others weigh 1.0). The
  // first relationship with an end outside the nodes fails the build with the text
  // "relationship (<source>)->(<target>) references a node outside the node query".
  struct ListsResult {
    std::shared_ptr<MaterializedGraph> graph;
    std::string error;  // set when graph is null
  };
  static ListsResult from_lists(std::vector<std::uint64_t> node_ids,
                                const std::vector<ProjectedRelationship>& relationships);

  // The node query's `id` column and the relationship query's `source`, `target` (and optional
  // `weight`) columns, both run on `graph` with no parameters; throws CypherError (the nested
  // errors unchanged, Semantic for a missing column or a relationship outside the nodes).
  static std::shared_ptr<MaterializedGraph> from_cypher(const core::GraphAccess& graph,
                                                        std::string_view node_query,
                                                        std::string_view relationship_query);

  MaterializedGraph(const MaterializedGraph&) = delete;
  MaterializedGraph& operator=(const MaterializedGraph&) = delete;

  std::uint64_t node_id_at(std::uint32_t index) const { return node_ids_[index]; }
  std::uint64_t reported_node_id(std::uint64_t node) const override {
    return node_id_at(static_cast<std::uint32_t>(node));
  }
  std::optional<std::uint32_t> index_of(std::uint64_t node_id) const {
    const std::uint32_t* found = node_index_.find(node_id);
    if (found == nullptr) return std::nullopt;
    return *found;
  }
  // 8n + 4 * (offsets and neighbours of both directions) + 8 * (relationship ids of both) + 16 *
  // (index entries) + 8 * (weights of both): the figure the catalog reports.
  std::uint64_t size_in_bytes() const;
  const std::vector<std::uint64_t>& projected_node_ids() const { return node_ids_; }
  const CsrAdjacency& outgoing() const { return outgoing_; }
  const CsrAdjacency& incoming() const { return incoming_; }

  // The columns: one value per index (null where the writer has none).
  void set_property_column(std::string name, PropertyColumn column);
  // One column per name holding that property of each projected node as `graph` has it now (null
  // where the node has none; a name no node holds gives a column of nulls), so that algorithms
  // reading node properties find them in the copy. The columns are charged to the running
  // statement while they are read.
  void copy_node_properties(const core::GraphAccess& graph, const std::vector<std::string>& names);
  bool remove_property_column(std::string_view name);
  std::optional<PropertyColumn> property_column(std::string_view name) const;
  // Runs `read` with the columns under the read lock.
  template <class Read>
  auto with_columns(Read&& read) const {
    std::shared_lock lock(columns_mutex_);
    return read(columns_);
  }
  template <class Write>
  auto with_columns_mut(Write&& write) {
    std::unique_lock lock(columns_mutex_);
    return write(columns_);
  }

  // ProjectedGraph: indices as node ids, never undirected, no stored lists, an empty store.
  std::uint64_t node_count() const override { return node_ids_.size(); }
  std::uint64_t edge_count() const override { return edge_count_; }
  std::uint64_t node_id_bound() const override { return node_ids_.size(); }
  bool contains_node(std::uint64_t node) const override { return node < node_ids_.size(); }
  std::uint32_t out_degree(std::uint64_t node) const override;
  std::uint32_t in_degree(std::uint64_t node) const override;
  void for_each_out_edge(std::uint64_t node, EdgeVisitor visit) const override;
  void for_each_in_edge(std::uint64_t node, EdgeVisitor visit) const override;
  std::optional<core::AdjacencyRef> raw_out_adjacency(std::uint64_t) const override {
    return std::nullopt;
  }
  std::optional<core::AdjacencyRef> raw_in_adjacency(std::uint64_t) const override {
    return std::nullopt;
  }
  bool is_unweighted() const override { return !outgoing_.weights.has_value(); }
  bool is_undirected() const override { return false; }
  std::vector<std::uint64_t> node_ids() const override;
  const core::GraphAccess& graph_access() const override { return store_; }
  std::optional<core::PropertyValue> node_property(std::uint64_t node,
                                                   std::string_view key) const override;
  // The arrays themselves, without relationship ids (they are 64-bit here).
  std::optional<CsrView> compressed(CsrDirection direction) const override;

  // Tests only: the largest node or relationship count a build accepts (2^32 - 1 by default).
  static void set_count_limit_for_testing(std::uint64_t limit);

 private:
  MaterializedGraph() = default;
  static std::shared_ptr<MaterializedGraph> assemble(std::vector<std::uint64_t> node_ids,
                                                     std::vector<CsrEdge> edges, bool weighted);

  std::vector<std::uint64_t> node_ids_;
  core::IdMap<std::uint32_t> node_index_;
  CsrAdjacency outgoing_;
  CsrAdjacency incoming_;
  std::uint64_t edge_count_ = 0;
  core::GraphStore store_;
  mutable std::shared_mutex columns_mutex_;
  std::map<std::string, PropertyColumn, std::less<>> columns_;
};

}  // namespace lumivale::algorithms
