#include "cypher/apoc_procedures/graph_edits.h"

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/eval/query_context.h"

namespace lumivale::cypher::apoc_procedures {

bool add_label_if_missing(core::GraphAccess& graph, std::uint64_t node, std::string_view label) {
  try {
    const core::NodeRef record = graph.get_node(node);
    for (const std::uint32_t id : record->labels) {
      if (graph.interner().name(id) == label) return false;
    }
  } catch (const core::GraphError&) {
    // add_label below reports the node the view does not have.
  }
  graph.add_label(node, label);
  return true;
}

bool add_label_counted(core::GraphAccess& graph, std::uint64_t node, std::string_view label) {
  if (!add_label_if_missing(graph, node, label)) return false;
  if (eval::QueryStatistics* statistics = eval::query_statistics()) ++statistics->labels_added;
  return true;
}

}  // namespace lumivale::cypher::apoc_procedures
