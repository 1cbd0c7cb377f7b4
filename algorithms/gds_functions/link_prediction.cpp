// Link-prediction scores between two nodes from their neighbour sets and relationship degrees.
// Reads that fail (a node that does not exist, a store error) count as nothing.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "algorithms/gds_functions/gds_functions.h"
#include "cypher/functions/graph_functions/graph_helpers.h"

namespace lumivale::algorithms::gds_functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

core::IdList read_ids(const core::GraphAccess& graph, std::uint64_t node, core::Direction dir,
                      bool edges) {
  try {
    return edges ? graph.incident_edge_ids(node, dir, std::nullopt)
                 : graph.neighbor_ids(node, dir, std::nullopt);
  } catch (const core::GraphError&) {
    return {};
  }
}

// Outgoing then incoming neighbours, without the node itself, sorted and distinct.
std::vector<std::uint64_t> link_neighbours(const core::GraphAccess& graph, std::uint64_t node) {
  std::vector<std::uint64_t> ids = read_ids(graph, node, core::kOutgoing, false);
  const core::IdList in = read_ids(graph, node, core::kIncoming, false);
  ids.insert(ids.end(), in.begin(), in.end());
  ids.erase(std::remove(ids.begin(), ids.end(), node), ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Relationships, not neighbours: parallel ones each count and a self-loop counts twice.
std::uint64_t link_degree(const core::GraphAccess& graph, std::uint64_t node) {
  return read_ids(graph, node, core::kOutgoing, true).size() +
         read_ids(graph, node, core::kIncoming, true).size();
}

// The members of both sorted sets, in ascending order.
std::vector<std::uint64_t> common(const std::vector<std::uint64_t>& a,
                                  const std::vector<std::uint64_t>& b) {
  std::vector<std::uint64_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::optional<core::PropertyValue> property(const core::GraphAccess& graph, std::uint64_t node,
                                            std::string_view key) {
  try {
    return graph.node_property(node, key);
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

}  // namespace

CypherValue link_prediction(std::string_view name, std::string_view rest,
                            std::span<const CypherValue> args, const core::GraphAccess& graph) {
  if (args.empty()) return CypherValue::null();
  const std::optional<std::uint64_t> a = cypher::functions::graph_functions::node_id_of(&args[0]);
  if (args.size() < 2) return CypherValue::null();
  const std::optional<std::uint64_t> b = cypher::functions::graph_functions::node_id_of(&args[1]);
  if (!a || !b) return CypherValue::null();
  const std::vector<std::uint64_t> na = link_neighbours(graph, *a);
  const std::vector<std::uint64_t> nb = link_neighbours(graph, *b);
  const std::vector<std::uint64_t> shared = common(na, nb);
  if (rest == "adamicadar") {
    double sum = -0.0;
    for (const std::uint64_t z : shared) {
      const std::uint64_t deg = link_degree(graph, z);
      sum += deg >= 2 ? 1.0 / std::log(static_cast<double>(deg)) : 0.0;
    }
    return CypherValue::floating(sum);
  }
  if (rest == "commonneighbors") return CypherValue::floating(static_cast<double>(shared.size()));
  if (rest == "preferentialattachment") {
    return CypherValue::floating(static_cast<double>(link_degree(graph, *a)) *
                                 static_cast<double>(link_degree(graph, *b)));
  }
  if (rest == "resourceallocation") {
    double sum = -0.0;
    for (const std::uint64_t z : shared) {
      const std::uint64_t deg = link_degree(graph, z);
      sum += deg > 0 ? 1.0 / static_cast<double>(deg) : 0.0;
    }
    return CypherValue::floating(sum);
  }
  if (rest == "samecommunity") {
    const std::string_view key = args.size() >= 3 && args[2].is(ValueKind::String)
                                     ? std::string_view(args[2].as_string())
                                     : std::string_view("community");
    const std::optional<core::PropertyValue> pa = property(graph, *a, key);
    const std::optional<core::PropertyValue> pb = property(graph, *b, key);
    if (!pa || !pb || pa->is_null() || pb->is_null()) return CypherValue::floating(0.0);
    return CypherValue::floating(*pa == *pb ? 1.0 : 0.0);
  }
  if (rest == "totalneighbors") {
    std::vector<std::uint64_t> all;
    std::set_union(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(all));
    return CypherValue::floating(static_cast<double>(all.size()));
  }
  throw CypherError::semantic("Unknown function: " + std::string(name) +
                              " (not among the supported gds.* functions)");
}

}  // namespace lumivale::algorithms::gds_functions
