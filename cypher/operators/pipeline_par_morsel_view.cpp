// Every read forwarded to the wrapped view.
#include "cypher/operators/pipeline_par_morsel_view.h"

#include <utility>

namespace lumivale::cypher::operators {

void MorselView::create_composite_index(std::string_view, std::string_view,
                                        std::span<const std::string>, bool) {
  throw core::GraphError(core::GraphError::ReadOnlyTransaction{});
}

void MorselView::expand_frontier(std::span<const std::uint64_t> nodes, core::Direction dir,
                                 const core::TypeIdSet* types, core::NodeIdSet& out) const {
  wrapped_.expand_frontier(nodes, dir, types, out);
}

const core::Interner& MorselView::interner() const { return wrapped_.interner(); }

bool MorselView::node_int_cells(std::uint32_t key_id, std::uint64_t reads,
                                core::NodeIntCells& out) const {
  return wrapped_.node_int_cells(key_id, reads, out);
}

void MorselView::prefetch_neighbors(std::span<const core::AdjacentEdge> steps) const {
  wrapped_.prefetch_neighbors(steps);
}

#define LUMIVALE_WRAPPED(Ret, name, params, args) \
  Ret MorselView::name params const { return wrapped_.name args; }
LUMIVALE_GRAPH_READS(LUMIVALE_WRAPPED)
#undef LUMIVALE_WRAPPED

}  // namespace lumivale::cypher::operators
