#include "cypher/planner/index_hints.h"

#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"

namespace lumivale::cypher::planner {

LabelPropertySet index_hints(const core::GraphAccess& graph) {
  LabelPropertySet hints;
  const auto registry = graph.indexes();
  if (!registry) return hints;
  const core::Interner& interner = graph.interner();
  for (const auto& [pair, index] : registry->by_key()) {
    auto label = interner.try_name(pair.first);
    auto key = interner.try_name(pair.second);
    if (!label || !key) continue;
    hints.emplace(std::string(*label), std::string(*key));
  }
  return hints;
}

}  // namespace lumivale::cypher::planner
