// apoc.neighbors.athop, tohop and byhop and their .count forms: the nodes around a start node by
// breadth-first hops under a relationship filter, each node listed once, at the hop that first
// reaches it, the start never. The walk stops at the requested distance or at the first hop that
// finds nothing new; the form is chosen by the lower-cased name.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/path_expansion/rel_filter.h"
#include "apoc/procedures/procedures.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::size_t kNodesPerLimitCheck = 4096;

enum class Form { AtHop, ToHop, ByHop };

using HopLists = std::vector<std::vector<std::uint64_t>>;

HopLists walk_hops(const core::GraphAccess& graph, std::uint64_t start,
                   const std::vector<paths::RelListing>& listings, std::int64_t distance) {
  HopLists hops;
  std::unordered_set<std::uint64_t> visited{start};
  std::vector<std::uint64_t> frontier{start};
  std::vector<core::AdjacentEdge> edges;
  std::size_t expanded = 0;
  for (std::int64_t hop = 1; hop <= distance; ++hop) {
    std::vector<std::uint64_t> next;
    for (const std::uint64_t node : frontier) {
      edges.clear();
      paths::expand_by_rel_filter(graph, node, listings, edges);
      for (const core::AdjacentEdge& edge : edges) {
        if (visited.insert(edge.neighbor_id).second) next.push_back(edge.neighbor_id);
      }
      if (++expanded % kNodesPerLimitCheck == 0) cypher::eval::check_query_limits();
    }
    hops.push_back(next);
    if (next.empty()) break;
    frontier = std::move(next);
  }
  return hops;
}

std::vector<cypher::frame::Row> neighbours(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const std::string_view lowered = apoc.lowered;
  const bool count = lowered.ends_with("count");
  const Form form = lowered.starts_with("apoc.neighbors.athop")   ? Form::AtHop
                    : lowered.starts_with("apoc.neighbors.tohop") ? Form::ToHop
                                                                  : Form::ByHop;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue start = eval_argument(call, 0, input);
    std::uint64_t start_id = 0;
    if (start.is(ValueKind::NodeRef)) {
      start_id = start.as_node_ref().id;
    } else if (start.is(ValueKind::Node)) {
      start_id = start.as_node().id;
    } else {
      return rows;
    }
    const std::optional<CypherValue> filter = eval_optional_argument(call, 1, input);
    const std::optional<CypherValue> distance_value = eval_optional_argument(call, 2, input);
    std::int64_t distance = 1;
    if (distance_value && distance_value->is(ValueKind::Integer) && distance_value->as_int() >= 2) {
      distance = distance_value->as_int();
    }
    const std::string filter_text =
        filter && filter->is(ValueKind::String) ? filter->as_string() : std::string();
    const HopLists hops =
        walk_hops(call.graph, start_id,
                  paths::prepare_rel_listings(call.graph, paths::parse_rel_filter(filter_text)),
                  distance);
    std::vector<std::uint64_t> listed;
    switch (form) {
      case Form::AtHop:
        if (hops.size() == static_cast<std::uint64_t>(distance)) listed = hops.back();
        break;
      case Form::ToHop:
        for (const auto& hop : hops) listed.insert(listed.end(), hop.begin(), hop.end());
        break;
      case Form::ByHop:
        if (count) {
          CypherValue::List counts;
          for (const auto& hop : hops) {
            counts.push_back(CypherValue::integer(static_cast<std::int64_t>(hop.size())));
          }
          rows.push_back(ProcedureRow{}.add("value", CypherValue::list(std::move(counts))));
        } else {
          for (const auto& hop : hops) {
            rows.push_back(ProcedureRow{}.add("nodes", node_refs_from_ids(hop)));
          }
        }
        return rows;
    }
    if (count) {
      rows.push_back(
          ProcedureRow{}.add("value", CypherValue::integer(static_cast<std::int64_t>(listed.size()))));
    } else {
      rows.reserve(listed.size());
      for (const std::uint64_t node : listed) {
        rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(node)));
      }
    }
    return rows;
  });
}

}  // namespace

void install_neighbour_procedures() { set_family_handler("neighbours", &neighbours); }

}  // namespace lumivale::apoc
