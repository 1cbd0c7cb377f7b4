// Degrees, relationship existence and types, adjacency of two nodes.
#include <algorithm>
#include <string>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/functions/graph_functions/graph_families.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions::graph_functions {
namespace {

// A node reaches this many adjacency entries before it counts as dense.
constexpr std::uint64_t kDenseFrom = 51;

std::string_view type_list(const CypherValue* value) {
  return is_kind(value, ValueKind::String) ? std::string_view(value->as_string())
                                           : std::string_view();
}

// {filter text as written and trimmed: whether the node has such a relationship}, blank pieces
// skipped.
CypherValue relationships_exist(const core::GraphAccess& graph, std::uint64_t node,
                                std::string_view types) {
  CypherValue::Map out;
  while (!types.empty()) {
    const std::size_t bar = types.find('|');
    const std::string_view piece = trim_white_space(types.substr(0, bar));
    types = bar == std::string_view::npos ? std::string_view() : types.substr(bar + 1);
    if (piece.empty()) continue;
    const bool exists = count_adjacent(graph, node, parse_direction_filter(piece)) > 0;
    out.insert_or_assign(std::string(piece), CypherValue::boolean(exists));
  }
  return CypherValue::map(std::move(out));
}

CypherValue types_list(std::vector<std::string> names) {
  CypherValue::List out;
  out.reserve(names.size());
  for (std::string& name : names) out.push_back(CypherValue::string(std::move(name)));
  return CypherValue::list(std::move(out));
}

// One map per node-like element of the first argument (a single value counts as a list of one).
template <class Entry>
CypherValue per_node(std::span<const CypherValue> args, Entry&& entry) {
  const CypherValue* first = arg(args, 0);
  std::span<const CypherValue> items;
  if (is_kind(first, ValueKind::List)) {
    items = first->as_list();
  } else if (first != nullptr) {
    items = std::span<const CypherValue>(first, 1);
  }
  CypherValue::List out;
  for (const CypherValue& item : items) {
    const auto id = node_id_of(&item);
    if (!id) continue;
    CypherValue::Map map = entry(*id);
    map.emplace("node", CypherValue::node_ref(*id));
    out.push_back(CypherValue::map(std::move(map)));
  }
  return CypherValue::list(std::move(out));
}

bool connected(const core::GraphAccess& graph, std::uint64_t a, std::uint64_t b,
               std::string_view types) {
  types = trim_white_space(types);
  const std::vector<DirectionFilter> filters =
      types.empty() ? std::vector<DirectionFilter>{DirectionFilter{}} : split_type_filters(types);
  for (const DirectionFilter& filter : filters) {
    const std::optional<std::string_view> type =
        filter.type ? std::optional<std::string_view>(*filter.type) : std::nullopt;
    for (core::Direction dir : {core::kOutgoing, core::kIncoming}) {
      try {
        const core::IdList ids = graph.neighbor_ids(a, dir, type);
        if (std::find(ids.begin(), ids.end(), b) != ids.end()) return true;
      } catch (const core::GraphError&) {
      }
    }
  }
  return false;
}

}  // namespace

CypherValue degree_function(GraphOp op, std::span<const CypherValue> args,
                            const core::GraphAccess& graph) {
  switch (op) {
    case GraphOp::NodesRelationshipTypes:
      return per_node(args, [&](std::uint64_t id) {
        CypherValue::Map m;
        m.emplace("types", types_list(node_relationship_types(graph, id)));
        return m;
      });
    case GraphOp::NodesRelationshipsExist: {
      const std::string_view types = type_list(arg(args, 1));
      return per_node(args, [&](std::uint64_t id) {
        CypherValue::Map m;
        m.emplace("exists", relationships_exist(graph, id, types));
        return m;
      });
    }
    default:
      break;
  }
  const auto node = node_id_of(arg(args, 0));
  if (!node) return CypherValue::null();
  switch (op) {
    case GraphOp::Degree:
      return CypherValue::integer(static_cast<std::int64_t>(
          count_adjacent(graph, *node, parse_direction_filter(arg(args, 1)))));
    case GraphOp::DegreeIn:
    case GraphOp::DegreeOut: {
      // The type is used as written: these two forms read no direction markers.
      DirectionFilter filter{std::nullopt,
                             op == GraphOp::DegreeIn ? std::uint8_t{0} : std::uint8_t{1}};
      const std::string_view type = type_list(arg(args, 1));
      if (!type.empty()) filter.type = std::string(type);
      return CypherValue::integer(static_cast<std::int64_t>(count_adjacent(graph, *node, filter)));
    }
    case GraphOp::IsDense:
      return CypherValue::boolean(count_adjacent(graph, *node, DirectionFilter{}) >= kDenseFrom);
    case GraphOp::RelationshipExists:
      return CypherValue::boolean(
          count_adjacent(graph, *node, parse_direction_filter(arg(args, 1))) > 0);
    case GraphOp::RelationshipsExist:
      return relationships_exist(graph, *node, type_list(arg(args, 1)));
    case GraphOp::RelationshipTypes:
      return types_list(node_relationship_types(graph, *node));
    case GraphOp::Connected: {
      const auto other = node_id_of(arg(args, 1));
      if (!other) return CypherValue::null();
      return CypherValue::boolean(connected(graph, *node, *other, type_list(arg(args, 2))));
    }
    default:
      return CypherValue::null();
  }
}

}  // namespace lumivale::cypher::functions::graph_functions
