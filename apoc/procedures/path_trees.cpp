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
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "apoc/property_conversion.h"
#include "cypher/cypher_value.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::PathValue;
using cypher::property_into_value;
using cypher::unicode_lower;
using cypher::ValueKind;

namespace {

// Cycles among the paths would nest without end; below this depth a node keeps its own entries
// but no child lists.
constexpr int kMaximumTreeDepth = 32;

// One node of the call: its map as read from the store, its children per relationship key (key
// indices in first-seen order, children in first-seen order), and how many child lists name it.
struct TreeNode {
  CypherValue::Map map;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> children;
  std::uint32_t parents = 0;
  bool root = false;
};

struct TreeTables {
  std::unordered_map<std::uint64_t, TreeNode> nodes;
  std::vector<std::string> keys;  // by key index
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

// The key index of a relationship value, its key lower-cased once per distinct type: a list of
// paths repeats a handful of types.
class KeyNames {
 public:
  KeyNames(const core::Interner& interner, bool lower_case, std::vector<std::string>& keys)
      : interner_(interner), lower_case_(lower_case), keys_(keys) {}

  std::uint32_t of(const CypherValue& relationship) {
    std::string_view type = "REL";
    if (relationship.is(ValueKind::Edge)) {
      type = relationship.as_edge().edge_type;
    } else if (relationship.is(ValueKind::EdgeRef)) {
      type = interner_.name(relationship.as_edge_ref().edge_type_id);
    }
    auto it = by_type_.find(type);
    if (it == by_type_.end()) {
      std::string key = lower_case_ ? unicode_lower(type) : std::string(type);
      std::uint32_t index = 0;
      while (index < keys_.size() && keys_[index] != key) ++index;
      if (index == keys_.size()) keys_.push_back(std::move(key));
      it = by_type_.emplace(std::string(type), index).first;
    }
    return it->second;
  }

 private:
  const core::Interner& interner_;
  bool lower_case_;
  std::vector<std::string>& keys_;
  std::map<std::string, std::uint32_t, std::less<>> by_type_;
};

// `sole` says the node is built only this once (a root, or the only child entry of a node built
// once), so its map can be taken instead of copied.
CypherValue build_tree(std::uint64_t id, TreeTables& tables, int depth, bool sole) {
  const auto found = tables.nodes.find(id);
  if (found == tables.nodes.end()) return CypherValue::map({});
  TreeNode& node = found->second;
  CypherValue::Map map = sole ? std::move(node.map) : node.map;
  if (depth < kMaximumTreeDepth && !node.children.empty()) {
    std::vector<const std::pair<std::uint32_t, std::vector<std::uint64_t>>*> order;
    order.reserve(node.children.size());
    for (const auto& entry : node.children) order.push_back(&entry);
    std::sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
      return tables.keys[a->first] < tables.keys[b->first];
    });
    for (const auto* entry : order) {
      CypherValue::List list;
      list.reserve(entry->second.size());
      for (const std::uint64_t child : entry->second) {
        const bool child_sole = sole && tables.nodes.at(child).parents == 1;
        list.push_back(build_tree(child, tables, depth + 1, child_sole));
      }
      map.insert_or_assign(tables.keys[entry->first], CypherValue::list(std::move(list)));
    }
  }
  return CypherValue::map(std::move(map));
}

std::vector<CypherValue> paths_to_trees(const core::GraphAccess& graph,
                                        const CypherValue::List& paths, bool lower_case) {
  TreeTables tables;
  std::vector<std::uint64_t> roots;
  KeyNames keys(graph.interner(), lower_case, tables.keys);
  std::vector<TreeNode*> path_nodes;
  for (const CypherValue& element : paths) {
    if (!element.is(ValueKind::Path)) continue;
    const PathValue& path = element.as_path();
    const std::vector<std::uint64_t> ids = collect_node_ids(path.nodes);
    path_nodes.clear();
    for (const std::uint64_t id : ids) {
      auto [it, added] = tables.nodes.try_emplace(id);
      if (added) it->second.map = stored_node_map(graph, id);
      path_nodes.push_back(&it->second);
    }
    if (!ids.empty() && !path_nodes.front()->root) {
      path_nodes.front()->root = true;
      roots.push_back(ids.front());
    }
    for (std::size_t j = 0; j < path.edges.size() && j + 1 < ids.size(); ++j) {
      const std::uint32_t key = keys.of(path.edges[j]);
      auto& children = path_nodes[j]->children;
      auto entry = std::find_if(children.begin(), children.end(),
                                [&](const auto& e) { return e.first == key; });
      if (entry == children.end()) entry = children.insert(children.end(), {key, {}});
      std::vector<std::uint64_t>& list = entry->second;
      if (std::find(list.begin(), list.end(), ids[j + 1]) == list.end()) {
        list.push_back(ids[j + 1]);
        ++path_nodes[j + 1]->parents;
      }
    }
  }
  std::vector<CypherValue> trees;
  for (const std::uint64_t root : roots) {
    if (tables.nodes.at(root).parents == 0) trees.push_back(build_tree(root, tables, 0, true));
  }
  return trees;
}

// A flag that is missing or not a Bool leaves keys lower-cased; one that fails to evaluate ends
// the call like any other argument.
bool lower_case_flag(const cypher::procedure::FamilyCall& call, const cypher::frame::Row& input) {
  const std::optional<CypherValue> flag = eval_optional_argument(call, 1, input);
  return flag && flag->is(ValueKind::Bool) ? flag->as_bool() : true;
}

std::vector<cypher::frame::Row> path_trees(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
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

}  // namespace lumivale::apoc
