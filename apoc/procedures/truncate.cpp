// apoc.periodic.truncate: empties the graph inside the caller's transaction, relationships type
// by type first and then every node, and hands its input rows on unchanged. A call that receives
// no input rows does nothing, so a query whose earlier clauses matched nothing never empties the
// graph. The first deletion the view refuses (a read-only one refuses them all) ends the call;
// the caller's transaction rolls back what came before. Indexes and constraints stay.
#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::apoc {
namespace {

constexpr std::uint64_t kDeletionsPerLimitCheck = 4096;

void empty_graph(core::GraphAccess& graph) {
  cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics();
  std::uint64_t deletions = 0;
  auto tick = [&] {
    if (++deletions % kDeletionsPerLimitCheck == 0) cypher::eval::check_query_limits();
  };
  for (const std::string& type : graph.relationship_types()) {
    for (const std::uint64_t edge : graph.edges_with_type(type)) {
      graph.delete_edge(edge);
      if (statistics != nullptr) ++statistics->relationships_deleted;
      tick();
    }
  }
  for (const std::uint64_t node : graph.all_node_ids()) {
    // Every relationship has a type, so none is left to go with its node.
    graph.detach_delete_node(node);
    if (statistics != nullptr) ++statistics->nodes_deleted;
    tick();
  }
}

std::vector<cypher::frame::Row> truncate(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  if (call.rows.empty()) return {};
  empty_graph(const_cast<core::GraphAccess&>(call.graph));
  return pass_through_rows(call);
}

}  // namespace

void install_truncate_procedure() { set_family_handler("truncate", &truncate); }

}  // namespace lumivale::apoc
