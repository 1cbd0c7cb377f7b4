// apoc.spatial.sortByDistance: the paths of a list ordered by the length of the polyline through
// their nodes' locations, shortest first. A node's location is its first 2D point property in
// stored order (3D points do not count); a path with fewer than two located nodes measures its
// node count, and an element that is no path the largest finite double. Equal lengths keep their
// list order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::PathValue;
using cypher::ValueKind;

namespace {

struct Location {
  double x;
  double y;
};

std::optional<std::uint64_t> node_id(const CypherValue& node) {
  if (node.is(ValueKind::Node)) return node.as_node().id;
  if (node.is(ValueKind::NodeRef)) return node.as_node_ref().id;
  return std::nullopt;
}

// The first 2D point among the node's stored properties, decoding no further than it; none for
// a node without one and for a node the view does not hold.
std::optional<Location> node_location(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    const core::NodeRef record = graph.get_node(id);
    core::CompactPropsIter it = record->properties.iter();
    while (auto entry = it.next()) {
      if (entry->second.kind() == core::PropertyKind::Point2D) {
        const core::Point2D& point = entry->second.as_point2d();
        return Location{point.x, point.y};
      }
    }
  } catch (const core::GraphError&) {
  }
  return std::nullopt;
}

double path_distance(const core::GraphAccess& graph, const PathValue& path) {
  std::optional<Location> previous;
  std::size_t located = 0;
  double total = 0;
  for (const CypherValue& node : path.nodes) {
    const std::optional<std::uint64_t> id = node_id(node);
    if (!id) continue;
    const std::optional<Location> here = node_location(graph, *id);
    if (!here) continue;
    if (previous) total += std::hypot(here->x - previous->x, here->y - previous->y);
    previous = here;
    ++located;
  }
  return located >= 2 ? total : static_cast<double>(path.nodes.size());
}

std::vector<cypher::frame::Row> sort_by_distance(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    CypherValue paths = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!paths.is(ValueKind::List)) return rows;
    std::vector<std::pair<double, CypherValue*>> measured;
    measured.reserve(paths.as_list().size());
    for (CypherValue& element : paths.as_list()) {
      const double distance = element.is(ValueKind::Path)
                                  ? path_distance(call.graph, element.as_path())
                                  : std::numeric_limits<double>::max();
      measured.emplace_back(distance, &element);
    }
    std::stable_sort(measured.begin(), measured.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.reserve(measured.size());
    for (auto& [distance, element] : measured) {
      rows.push_back(ProcedureRow{}
                         .add("path", std::move(*element))
                         .add("distance", CypherValue::floating(distance)));
    }
    return rows;
  });
}

}  // namespace

void install_sort_by_distance_procedure() {
  set_family_handler("sort_by_distance", &sort_by_distance);
}

}  // namespace lumivale::apoc
