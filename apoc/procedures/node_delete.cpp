// apoc.nodes.delete: the nodes handed over (a list of nodes or references, or one of them) are
// detach-deleted, each once, and the row reports how many ids were gathered, repeats included.
// A node already gone (deleted earlier in the statement) is passed over; the batch-size
// argument is not read, as everything happens inside the caller's transaction anyway.
#include <unordered_set>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "apoc/property_conversion.h"
#include "cypher/eval/query_context.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

bool node_exists(const core::GraphAccess& graph, std::uint64_t node) {
  try {
    (void)graph.get_node(node);
    return true;
  } catch (const core::GraphError& error) {
    if (error.kind() == core::GraphErrorKind::NodeNotFound) return false;
    throw;
  }
}

void delete_node(core::GraphAccess& graph, std::uint64_t node) {
  if (!node_exists(graph, node)) return;
  // A self-loop is listed from both ends; it is one relationship.
  std::unordered_set<std::uint64_t> attached;
  for (const std::uint64_t edge : graph.incident_edge_ids(node, core::kBoth, std::nullopt)) {
    attached.insert(edge);
  }
  graph.detach_delete_node(node);
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics()) {
    ++statistics->nodes_deleted;
    statistics->relationships_deleted += attached.size();
  }
}

std::vector<cypher::frame::Row> nodes_delete(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  core::GraphAccess& graph = const_cast<core::GraphAccess&>(call.graph);
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue nodes = eval_argument(call, 0, input);
    const std::vector<std::uint64_t> ids =
        nodes.is(ValueKind::List) ? collect_node_ids(nodes.as_list())
                                  : collect_node_ids({&nodes, 1});
    std::unordered_set<std::uint64_t> done;
    for (const std::uint64_t id : ids) {
      if (done.insert(id).second) delete_node(graph, id);
    }
    std::vector<ProcedureRow> rows;
    rows.push_back(
        ProcedureRow{}.add("value", CypherValue::integer(static_cast<std::int64_t>(ids.size()))));
    return rows;
  });
}

}  // namespace

void install_node_delete_procedure() { set_family_handler("node_delete", &nodes_delete); }

}  // namespace lumivale::apoc
