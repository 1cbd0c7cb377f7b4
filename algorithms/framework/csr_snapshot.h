// A compressed copy of a projection's adjacency for whole-graph algorithms: per direction an offset
// per node id and the neighbours (optionally the relationship ids and weights) of every node's
// edges, in the order for_each_out_edge / for_each_in_edge visit them. Borrowed where the
// projection keeps one; otherwise built in parallel batches from the stored lists, its bytes
// charged to the running statement's memory.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algorithms/framework/projected_graph.h"
#include "core/uninitialized.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms {

// The snapshot writes every element of its arrays before it is read.
using core::UninitializedVector;

struct CsrRequest {
  bool out = true;
  bool in = false;
  bool ids = false;      // relationship ids
  bool weights = false;  // left empty when the projection is unweighted (every edge 1.0)
};

class CsrSnapshot {
 public:
  // The compressed adjacency of `graph` for the requested directions. Checks the statement's
  // limits between its phases; over the memory limit: Cancelled "memory limit exceeded".
  static CsrSnapshot of(const ProjectedGraph& graph, CsrRequest request);

  CsrSnapshot(CsrSnapshot&&) noexcept = default;
  CsrSnapshot& operator=(CsrSnapshot&&) noexcept = default;

  // The requested directions; none for one not requested.
  const std::optional<CsrView>& out() const { return out_view_; }
  const std::optional<CsrView>& in() const { return in_view_; }
  std::uint64_t node_id_bound() const { return bound_; }
  // Bytes this snapshot owns (0 when it borrows).
  std::uint64_t owned_bytes() const;

 private:
  struct Arrays {
    UninitializedVector<std::uint64_t> offsets;
    UninitializedVector<std::uint32_t> neighbours;
    UninitializedVector<std::uint32_t> ids;
    UninitializedVector<double> weights;
    CsrView view() const { return {offsets, neighbours, ids, weights}; }
  };
  CsrSnapshot() = default;
  static std::optional<CsrView> borrowed(const ProjectedGraph& graph, CsrDirection direction,
                                         const CsrRequest& request);
  // The arrays of each direction, in the order given.
  static std::vector<Arrays> build(const ProjectedGraph& graph,
                                   std::span<const CsrDirection> directions,
                                   const CsrRequest& request, cypher::eval::MemoryCharge& charge);

  std::uint64_t bound_ = 0;
  Arrays out_arrays_;
  Arrays in_arrays_;
  std::optional<CsrView> out_view_;
  std::optional<CsrView> in_view_;
  cypher::eval::MemoryCharge charge_;
};

}  // namespace lumivale::algorithms
