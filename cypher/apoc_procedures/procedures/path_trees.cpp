// apoc.convert.toTree and apoc.paths.toJsonTree: a list of paths as nested maps, one per root.
// Every node becomes a map of its id, its labels joined by ":" and its stored properties; each
// relationship of a path hangs the later node under the earlier one (whatever the
// relationship's direction) in a list keyed by the relationship's type. Labels and properties
// come from the store, read once per node and call, not from the path values, so a node deleted
// since the path was matched is an empty map.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/apoc_procedures/chain/dispatch.h"
#include "cypher/apoc_procedures/chain/frame.h"
#include "cypher/apoc_procedures/procedures/procedures.h"
#include "cypher/apoc_procedures/property_conversion.h"
#include "cypher/cypher_value.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::apoc_procedures {
namespace {

// Cycles among the paths would nest without end; below this depth a node keeps its own entries
// but no child lists.
constexpr int kMaximumTreeDepth = 32;

using Children = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;

struct TreeTables {
  std::unordered_map<std::uint64_t, CypherValue::Map> nodes;
  std::unordered_map<std::uint64_t, Children> children;
};

CypherValue::Map stored_node_map(const core::GraphAccess& graph, std::uint64_t id) {
  CypherValue::Map map;
  std::optional<core::NodeRef> record;
  try {
    record.emplace(graph.get_node(id));
  } catch (const core::GraphError&) {
    return map;
  }
  const core::Interner& interner = graph.interner();
  std::string type;
  for (const std::uint32_t label : (*record)->labels) {
    if (!type.empty()) type += ':';
    type += interner.name(label);
  }
  // Inserted first, so that stored properties of these names replace them.
  map.emplace("_id", CypherValue::integer(static_cast<std::int64_t>(id)));
  map.emplace("_type", CypherValue::string(std::move(type)));
  for (auto& [name, value] : (*record)->properties.named_entries(interner)) {
    map.insert_or_assign(std::move(name), property_into_value(std::move(value)));
  }
  return map;
}

// Lower-cases keys through a small cache: a list of paths repeats a handful of types.
class KeyNames {
 public:
  KeyNames(const core::Interner& interner, bool lower_case)
      : interner_(interner), lower_case_(lower_case) {}

  const std::string& of(const CypherValue& relationship) {
    std::string_view type = "REL";
    if (relationship.is(ValueKind::Edge)) {
      type = relationship.as_edge().edge_type;
    } else if (relationship.is(ValueKind::EdgeRef)) {
      type = interner_.name(relationship.as_edge_ref().edge_type_id);
    }
    auto it = keys_.find(type);
    if (it == keys_.end()) {
      it = keys_.emplace(std::string(type), lower_case_ ? unicode_lower(type) : std::string(type))
               .first;
    }
    return it->second;
  }

 private:
  const core::Interner& interner_;
  bool lower_case_;
  std::map<std::string, std::string, std::less<>> keys_;
};

CypherValue build_tree(std::uint64_t id, const TreeTables& tables, int depth) {
  const auto node = tables.nodes.find(id);
  CypherValue::Map map = node == tables.nodes.end() ? CypherValue::Map{} : node->second;
  const auto children = tables.children.find(id);
  if (depth < kMaximumTreeDepth && children != tables.children.end()) {
    for (const auto& [key, ids] : children->second) {
      CypherValue::List list;
      list.reserve(ids.size());
      for (const std::uint64_t child : ids) list.push_back(build_tree(child, tables, depth + 1));
      map.insert_or_assign(key, CypherValue::list(std::move(list)));
    }
  }
  return CypherValue::map(std::move(map));
}

std::vector<CypherValue> paths_to_trees(const core::GraphAccess& graph,
                                        const CypherValue::List& paths, bool lower_case) {
  TreeTables tables;
  std::vector<std::uint64_t> roots;
  std::unordered_set<std::uint64_t> roots_seen;
  std::unordered_set<std::uint64_t> has_parent;
  KeyNames keys(graph.interner(), lower_case);
  for (const CypherValue& element : paths) {
    if (!element.is(ValueKind::Path)) continue;
    const PathValue& path = element.as_path();
    const std::vector<std::uint64_t> ids = collect_node_ids(path.nodes);
    for (const std::uint64_t id : ids) {
      if (!tables.nodes.contains(id)) tables.nodes.emplace(id, stored_node_map(graph, id));
    }
    if (!ids.empty() && roots_seen.insert(ids.front()).second) roots.push_back(ids.front());
    for (std::size_t j = 0; j < path.edges.size() && j + 1 < ids.size(); ++j) {
      const std::uint64_t parent = ids[j];
      const std::uint64_t child = ids[j + 1];
      std::vector<std::uint64_t>& list = tables.children[parent][keys.of(path.edges[j])];
      if (std::find(list.begin(), list.end(), child) == list.end()) list.push_back(child);
      has_parent.insert(child);
    }
  }
  std::vector<CypherValue> trees;
  for (const std::uint64_t root : roots) {
    if (!has_parent.contains(root)) trees.push_back(build_tree(root, tables, 0));
  }
  return trees;
}

// A flag that is missing or not a Bool leaves keys lower-cased; one that fails to evaluate ends
// the call like any other argument.
bool lower_case_flag(const procedure::FamilyCall& call, const frame::Row& input) {
  const std::optional<CypherValue> flag = eval_optional_argument(call, 1, input);
  return flag && flag->is(ValueKind::Bool) ? flag->as_bool() : true;
}

std::vector<frame::Row> path_trees(const ApocCall& apoc) {
  const procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue paths = eval_argument(call, 0, input);
    const bool lower_case = lower_case_flag(call, input);
    if (!paths.is(ValueKind::List)) return rows;
    for (CypherValue& tree : paths_to_trees(call.graph, paths.as_list(), lower_case)) {
      rows.push_back(ProcedureRow{}.add("value", std::move(tree)));
    }
    return rows;
  });
}

}  // namespace

void install_path_tree_procedures() { set_family_handler("path_trees", &path_trees); }

}  // namespace lumivale::cypher::apoc_procedures
