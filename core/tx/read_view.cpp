#include "core/tx/read_view.h"

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"

namespace lumivale::core {

LockedReadView::LockedReadView(SharedGraph& shared, std::size_t stripe)
    : shared_(&shared), lock_(&shared.stripes()), graph_(&shared.graph()), stripe_(stripe) {}

// Every read the store answers as this view does, inside the stripe.
#define LUMIVALE_INSIDE_STRIPE(Ret, name, params, args) \
  Ret LockedReadView::name params const {               \
    auto in = enter();                                  \
    return store().name args;                           \
  }
LUMIVALE_GRAPH_SNAPSHOT_READS(LUMIVALE_INSIDE_STRIPE)
LUMIVALE_GRAPH_CURRENT_READS(LUMIVALE_INSIDE_STRIPE)
#undef LUMIVALE_INSIDE_STRIPE

NodeRef LockedReadView::get_node(std::uint64_t id) const {
  auto in = enter();
  return NodeRef::owned(store().get_node(id).to_owned());
}

EdgeRef LockedReadView::get_edge(std::uint64_t id) const {
  auto in = enter();
  return EdgeRef::owned(store().get_edge(id).to_owned());
}

AdjacencyRef LockedReadView::out_adjacency(std::uint64_t node) const {
  auto in = enter();
  const AdjacencyRef list = store().out_adjacency(node);
  return AdjacencyRef::owned(std::vector<AdjEntry>(list.begin(), list.end()));
}

AdjacencyRef LockedReadView::in_adjacency(std::uint64_t node) const {
  auto in = enter();
  const AdjacencyRef list = store().in_adjacency(node);
  return AdjacencyRef::owned(std::vector<AdjEntry>(list.begin(), list.end()));
}

void LockedReadView::expand_frontier(std::span<const std::uint64_t> nodes, Direction dir,
                                     const TypeIdSet* types, NodeIdSet& out) const {
  auto in = enter();
  for (std::uint64_t node : nodes) {
    store().for_each_neighbor(node, dir, types, [&](std::uint64_t n) { out.insert(n); });
  }
}

const Interner& LockedReadView::interner() const { return store().interner(); }

void LockedReadView::prefetch_neighbors(std::span<const AdjacentEdge> steps) const {
  auto in = enter();
  store().prefetch_neighbors(steps);
}

StripeReadGuard hold_reads(GraphAccess& view) {
  GraphAccess* at = &view;
  for (int depth = 0; depth < 4 && at != nullptr; ++depth) {
    if (const auto* locked = dynamic_cast<const LockedReadView*>(at)) return locked->hold();
    GraphAccess* below = at->base_access();
    if (below == at) break;
    at = below;
  }
  return {};
}

}  // namespace lumivale::core
