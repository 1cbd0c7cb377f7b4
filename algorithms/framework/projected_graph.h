// The one interface through which graph algorithms read a graph: nodes as ids below a bound,
// degrees and neighbour visits with weights in the projection's orientation, the stored lists where
// no filter changes them, and a compressed form where the projection keeps one. Implemented by the
// masked view of the live graph and by the materialized catalog graphs; algorithms must not depend
// on which one they are given, and must work when the stored lists or the compressed form are
// refused. Every read may be called from many workers at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/function_ref.h"
#include "core/graph/adjacency.h"
#include "core/graph/property_value.h"
#include "core/graph/records.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::algorithms {

// Called with (neighbour id, relationship id, weight) per visited edge.
using EdgeVisitor = core::FunctionRef<void(std::uint64_t, std::uint64_t, double)>;

enum class CsrDirection : std::uint8_t { Out, In };

// A compressed adjacency borrowed from a projection that keeps one: the edges of node n are
// entries offsets[n] .. offsets[n + 1] of the arrays; `weights` is empty for an unweighted one.
struct CsrView {
  std::span<const std::uint64_t> offsets;  // node_id_bound + 1 entries
  std::span<const std::uint32_t> neighbours;
  std::span<const std::uint32_t> relationship_ids;
  std::span<const double> weights;
};

class ProjectedGraph {
 public:
  virtual ~ProjectedGraph() = default;

  virtual std::uint64_t node_count() const = 0;
  virtual std::uint64_t edge_count() const = 0;
  // Per-node arrays are sized by this bound, not by node_count.
  virtual std::uint64_t node_id_bound() const = 0;
  virtual bool contains_node(std::uint64_t node) const = 0;
  virtual std::uint32_t out_degree(std::uint64_t node) const = 0;
  virtual std::uint32_t in_degree(std::uint64_t node) const = 0;
  virtual void for_each_out_edge(std::uint64_t node, EdgeVisitor visit) const = 0;
  virtual void for_each_in_edge(std::uint64_t node, EdgeVisitor visit) const = 0;
  // The node's stored list when the projection leaves it as it is (no filter, no re-orientation),
  // every entry weighing 1.0; none otherwise.
  virtual std::optional<core::AdjacencyRef> raw_out_adjacency(std::uint64_t node) const = 0;
  virtual std::optional<core::AdjacencyRef> raw_in_adjacency(std::uint64_t node) const = 0;
  virtual bool is_unweighted() const = 0;
  virtual bool is_undirected() const = 0;
  // The projection's node ids, ascending.
  virtual std::vector<std::uint64_t> node_ids() const = 0;
  virtual const core::GraphAccess& graph_access() const = 0;
  virtual std::optional<core::PropertyValue> node_property(std::uint64_t node,
                                                           std::string_view key) const = 0;
  // The projection's own compressed adjacency, when it keeps one.
  virtual std::optional<CsrView> compressed(CsrDirection) const { return std::nullopt; }
  // The id users see for a node of this projection (the one its rows report).
  virtual std::uint64_t reported_node_id(std::uint64_t node) const { return node; }
};

}  // namespace lumivale::algorithms
