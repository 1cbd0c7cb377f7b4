// The graph view the workers of a parallel pipeline read through: every read goes to the wrapped
// view unchanged, so a query reads the same through it as through the wrapped view, and every
// change of the graph is refused with ReadOnlyTransaction before it reaches the wrapped view.
#pragma once

#include "core/graph/graph_access_members.h"
#include "core/graph/read_only_access.h"

namespace lumivale::cypher::operators {

class MorselView final : public core::ReadOnlyGraphAccess {
 public:
  // `wrapped` must outlive the view and allow concurrent reads when the view is shared.
  explicit MorselView(core::GraphAccess& wrapped) : wrapped_(wrapped) {}
  MorselView(const MorselView&) = delete;
  MorselView& operator=(const MorselView&) = delete;

  // The wrapped view.
  core::GraphAccess* base_access() override { return &wrapped_; }
  // Like every other write through the view: ReadOnlyTransaction.
  void create_composite_index(std::string_view name, std::string_view label_or_type,
                              std::span<const std::string> properties, bool relationship) override;
  // Every read: the wrapped view's answer.
  LUMIVALE_GRAPH_READS_OVERRIDE
  void expand_frontier(std::span<const std::uint64_t> nodes, core::Direction dir,
                       const core::TypeIdSet* types, core::NodeIdSet& out) const override;
  const core::Interner& interner() const override;
  void prefetch_neighbors(std::span<const core::AdjacentEdge> steps) const override;
  bool node_int_cells(std::uint32_t key_id, std::uint64_t reads,
                      core::NodeIntCells& out) const override;

 private:
  core::GraphAccess& wrapped_;
};

}  // namespace lumivale::cypher::operators
