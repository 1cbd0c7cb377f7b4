// The write transaction's reads: the store's own answers, seeing the transaction's own changes;
// no stripe and no snapshot, since this is the only writer.
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {

GraphAccess* WriteTx::base_access() {
  check_open();
  return &g();
}

void WriteTx::expand_frontier(std::span<const std::uint64_t> nodes, Direction dir,
                              const TypeIdSet* types, NodeIdSet& out) const {
  check_open();
  for (std::uint64_t node : nodes) {
    g().for_each_neighbor(node, dir, types, [&](std::uint64_t n) { out.insert(n); });
  }
}

const Interner& WriteTx::interner() const {
  check_open();
  return g().interner();
}

// Every other read: the store's answer once the transaction is known to be open.
#define LUMIVALE_WHILE_OPEN(Ret, name, params, args) \
  Ret WriteTx::name params const {                   \
    check_open();                                    \
    return g().name args;                            \
  }
LUMIVALE_GRAPH_READS(LUMIVALE_WHILE_OPEN)
#undef LUMIVALE_WHILE_OPEN

}  // namespace lumivale::core
