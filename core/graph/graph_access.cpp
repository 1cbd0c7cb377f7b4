// The graph interface's default answers, for views that have no faster way of their own.
#include "core/graph/graph_access.h"

#include "core/interner.h"

namespace lumivale::core {

std::optional<std::uint64_t> GraphAccess::find_node_with_label(
    std::string_view label, FunctionRef<bool(std::uint64_t)> accept) const {
  for (const std::uint64_t node : nodes_with_label(label)) {
    if (accept(node)) return node;
  }
  return std::nullopt;
}

void GraphAccess::append_adjacent_pairs(std::uint64_t node, Direction dir,
                                        std::optional<std::uint32_t> type_id,
                                        std::vector<AdjacentEdge>& out) const {
  std::optional<std::string_view> name;
  if (type_id) name = interner().name(*type_id);
  const std::vector<AdjacentEdge> pairs = adjacent_pairs(node, dir, name);
  out.insert(out.end(), pairs.begin(), pairs.end());
}

}  // namespace lumivale::core
