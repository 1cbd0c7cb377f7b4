// apoc.refactor.mergeNodes folds nodes into the first one under a property policy;
// apoc.refactor.cloneNodes copies nodes, with or without their relationships;
// apoc.refactor.cloneSubgraph and cloneSubgraphFromPaths copy a set of nodes and the
// relationships between them; apoc.refactor.extractNode turns relationships into nodes and
// apoc.refactor.collapseNode turns pass-through nodes back into relationships.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/graph_edits.h"
#include "apoc/procedures/procedures.h"
#include "apoc/procedures/refactor_common.h"
#include "apoc/property_conversion.h"
#include "cypher/cypher_error.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::PathValue;
using cypher::ValueKind;

namespace {

using namespace refactor;

enum class MergePolicy { Combine, Discard, Override };

// Exact bytes: "Discard" is not "discard" and combines.
MergePolicy policy_of(const CypherValue& config) {
  if (!config.is(ValueKind::Map)) return MergePolicy::Combine;
  const auto found = config.as_map().find("properties");
  if (found == config.as_map().end() || !found->second.is(ValueKind::String)) {
    return MergePolicy::Combine;
  }
  const std::string& text = found->second.as_string();
  if (text == "discard") return MergePolicy::Discard;
  if (text == "override" || text == "overwrite") return MergePolicy::Override;
  return MergePolicy::Combine;
}

// The current value's elements (or the value), then the merged value's: no repeats removed.
core::PropertyValue combined(core::PropertyValue current, core::PropertyValue merged) {
  core::PropertyValue::List out;
  for (core::PropertyValue* part : {&current, &merged}) {
    if (part->kind() == core::PropertyKind::List) {
      for (const core::PropertyValue& element : part->as_list()) out.push_back(element);
    } else {
      out.push_back(std::move(*part));
    }
  }
  return core::PropertyValue(std::move(out));
}

std::vector<std::uint64_t> incident(const core::GraphAccess& graph, std::uint64_t node,
                                    core::Direction direction) {
  try {
    return graph.incident_edge_ids(node, direction, std::nullopt);
  } catch (const core::GraphError&) {
    return {};  // unreadable adjacency: nothing to move
  }
}

std::vector<std::string> label_names(const core::GraphAccess& graph, std::uint64_t node) {
  std::vector<std::string> names;
  try {
    const core::NodeRef record = graph.get_node(node);
    for (const std::uint32_t id : record->labels) names.emplace_back(graph.interner().name(id));
  } catch (const core::GraphError&) {
    // A node the view cannot read brings no labels.
  }
  return names;
}

void merge_properties(core::GraphAccess& graph, std::uint64_t target, std::uint64_t merged,
                      MergePolicy policy) {
  const core::PropertyMap properties = node_property_map(graph, merged, {});
  std::uint64_t written = 0;
  {
    IndexHooks<false> hooks(graph, target);
    for (const auto& [name, value] : properties) {
      const std::uint32_t key = graph.intern_property_key(name);
      std::optional<core::PropertyValue> current;
      try {
        current = graph.node_property_by_key(target, key);
      } catch (const core::GraphError&) {
        // An unreadable value counts as absent.
      }
      if (current && policy == MergePolicy::Discard) continue;
      core::PropertyValue next = !current || policy == MergePolicy::Override
                                     ? value
                                     : combined(std::move(*current), value);
      graph.node_mut(target).properties.set(key, next);
      ++written;
    }
    hooks.finish();
  }
  add_to(&cypher::eval::QueryStatistics::properties_set, written);
}

// Merges `merged` into `target` as one unit: relationships, labels, properties, then deletion.
void merge_node(core::GraphAccess& graph, std::uint64_t target, std::uint64_t merged,
                MergePolicy policy) {
  for (const std::uint64_t edge : incident(graph, merged, core::kOutgoing)) {
    recreate_relationship(graph, edge, {.type = std::nullopt, .start = target, .end = std::nullopt});
  }
  // The outgoing ones have moved, so a relationship between the two nodes and a loop on the
  // merged node end as loops on the target.
  for (const std::uint64_t edge : incident(graph, merged, core::kIncoming)) {
    if (graph.get_edge(edge)->source == merged) continue;
    recreate_relationship(graph, edge, {.type = std::nullopt, .start = std::nullopt, .end = target});
  }
  for (const std::string& label : label_names(graph, merged)) {
    add_label_counted(graph, target, label);
  }
  merge_properties(graph, target, merged, policy);
  detach_delete_counted(graph, merged);
  cypher::operators::check_node_constraints(graph, target);
}

std::vector<cypher::frame::Row> merge_nodes(const cypher::procedure::FamilyCall& call,
                                            core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue nodes = eval_argument(call, 0, input);
    if (!nodes.is(ValueKind::List)) return rows;
    const std::vector<std::uint64_t> ids = collect_node_ids(nodes.as_list());
    if (ids.empty()) return rows;
    const std::uint64_t target = ids.front();
    MergePolicy policy = MergePolicy::Combine;
    if (const std::optional<CypherValue> config = eval_optional_argument(call, 1, input)) {
      policy = policy_of(*config);
    }
    // A node listed again is merged once: the first merge deleted it.
    std::unordered_set<std::uint64_t> done{target};
    for (std::size_t i = 1; i < ids.size(); ++i) {
      if (!done.insert(ids[i]).second) continue;
      merge_node(graph, target, ids[i], policy);
    }
    rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(target)));
    return rows;
  });
}

std::vector<cypher::frame::Row> clone_nodes(const cypher::procedure::FamilyCall& call,
                                            core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue nodes = eval_argument(call, 0, input);
    if (!nodes.is(ValueKind::List)) return rows;
    bool with_relationships = false;
    if (const std::optional<CypherValue> flag = eval_optional_argument(call, 1, input)) {
      with_relationships = flag->is(ValueKind::Bool) && flag->as_bool();
    }
    std::vector<std::string> skip;
    if (const std::optional<CypherValue> names = eval_optional_argument(call, 2, input);
        names && names->is(ValueKind::List)) {
      for (const CypherValue& name : names->as_list()) {
        if (name.is(ValueKind::String)) skip.push_back(name.as_string());
      }
    }
    for (const std::uint64_t node : collect_node_ids(nodes.as_list())) {
      const std::uint64_t copy = clone_node(graph, node, with_relationships, skip);
      rows.push_back(ProcedureRow{}
                         .add("input", integer_id(node))
                         .add("output", CypherValue::node_ref(copy))
                         .add("error", CypherValue::null()));
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> node_merge_clone_family(const ApocCall& apoc) {
  core::GraphAccess& graph = writable(apoc.call);
  if (apoc.lowered == "apoc.refactor.mergenodes") return merge_nodes(apoc.call, graph);
  return clone_nodes(apoc.call, graph);
}

struct Subgraph {
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> relationships;
};

Subgraph subgraph_of(const cypher::procedure::FamilyCall& call, const cypher::frame::Row& input,
                     bool from_paths) {
  Subgraph subgraph;
  const CypherValue first = eval_argument(call, 0, input);
  if (from_paths) {
    if (!first.is(ValueKind::List)) return subgraph;
    for (const CypherValue& element : first.as_list()) {
      if (!element.is(ValueKind::Path)) continue;
      const PathValue& path = element.as_path();
      for (const std::uint64_t id : collect_node_ids(path.nodes)) subgraph.nodes.push_back(id);
      for (const std::uint64_t id : relationship_ids_from_values(path.edges)) {
        subgraph.relationships.push_back(id);
      }
    }
    return subgraph;
  }
  if (first.is(ValueKind::List)) subgraph.nodes = collect_node_ids(first.as_list());
  if (const std::optional<CypherValue> given = eval_optional_argument(call, 1, input);
      given && given->is(ValueKind::List)) {
    subgraph.relationships = relationship_ids_from_values(given->as_list());
  }
  return subgraph;
}

std::vector<cypher::frame::Row> clone_subgraph_family(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  core::GraphAccess& graph = writable(call);
  const bool from_paths = apoc.lowered.ends_with("frompaths");
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    Subgraph subgraph = subgraph_of(call, input, from_paths);
    std::unordered_map<std::uint64_t, std::uint64_t> copies;
    for (const std::uint64_t node : subgraph.nodes) {
      if (copies.contains(node)) continue;
      const std::uint64_t copy = clone_node(graph, node, false, {});
      copies.emplace(node, copy);
      rows.push_back(ProcedureRow{}
                         .add("input", integer_id(node))
                         .add("output", CypherValue::node_ref(copy))
                         .add("error", CypherValue::null()));
    }
    if (subgraph.relationships.empty()) {
      // Once per occurrence of a node in the list, as given.
      for (const std::uint64_t node : subgraph.nodes) {
        for (const std::uint64_t edge : incident(graph, node, core::kOutgoing)) {
          try {
            if (copies.contains(graph.get_edge(edge)->target)) {
              subgraph.relationships.push_back(edge);
            }
          } catch (const core::GraphError&) {
            // An unreadable relationship is not copied.
          }
        }
      }
    }
    for (const std::uint64_t edge : subgraph.relationships) {
      std::uint64_t source = 0;
      std::uint64_t target = 0;
      std::string type;
      try {
        const core::EdgeRef record = graph.get_edge(edge);
        const auto from = copies.find(record->source);
        const auto to = copies.find(record->target);
        if (from == copies.end() || to == copies.end()) continue;
        source = from->second;
        target = to->second;
        type = std::string(graph.interner().name(record->type_id));
      } catch (const core::GraphError&) {
        continue;
      }
      const std::uint64_t created =
          graph.create_edge(source, target, type, relationship_property_map(graph, edge));
      add_to(&cypher::eval::QueryStatistics::relationships_created);
      cypher::operators::check_relationship_constraints(graph, created);
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> extract_node(const cypher::procedure::FamilyCall& call,
                                             core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const std::vector<CypherValue> relationships = as_elements(eval_argument(call, 0, input));
    const CypherValue label_list = eval_argument(call, 1, input);
    const CypherValue out_type = eval_argument(call, 2, input);
    if (!out_type.is(ValueKind::String)) return rows;
    const CypherValue in_type = eval_argument(call, 3, input);
    if (!in_type.is(ValueKind::String)) return rows;
    const std::vector<std::string> labels =
        label_list.is(ValueKind::List)
            ? cypher::functions::graph_functions::values_to_strings(&label_list)
            : std::vector<std::string>{};
    for (const std::uint64_t edge : relationship_ids_from_values(relationships)) {
      std::uint64_t source = 0;
      std::uint64_t target = 0;
      {
        const core::EdgeRef record = graph.get_edge(edge);
        source = record->source;
        target = record->target;
      }
      const std::uint64_t middle = graph.create_node(labels, relationship_property_map(graph, edge));
      const std::uint64_t first = graph.create_edge(source, middle, in_type.as_string(), {});
      const std::uint64_t second = graph.create_edge(middle, target, out_type.as_string(), {});
      graph.delete_edge(edge);
      add_to(&cypher::eval::QueryStatistics::nodes_created);
      add_to(&cypher::eval::QueryStatistics::relationships_created, 2);
      add_to(&cypher::eval::QueryStatistics::relationships_deleted);
      cypher::operators::check_node_constraints(graph, middle);
      cypher::operators::check_relationship_constraints(graph, first);
      cypher::operators::check_relationship_constraints(graph, second);
      rows.push_back(ProcedureRow{}
                         .add("input", integer_id(edge))
                         .add("output", CypherValue::node_ref(middle))
                         .add("error", CypherValue::null()));
    }
    return rows;
  });
}

ProcedureRow collapse_refused(std::uint64_t node, std::string message) {
  return ProcedureRow{}
      .add("input", integer_id(node))
      .add("error", CypherValue::string(std::move(message)));
}

std::vector<cypher::frame::Row> collapse_node(const cypher::procedure::FamilyCall& call,
                                              core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const std::vector<CypherValue> nodes = as_elements(eval_argument(call, 0, input));
    const CypherValue type = eval_argument(call, 1, input);
    if (!type.is(ValueKind::String)) return rows;
    for (const std::uint64_t node : collect_node_ids(nodes)) {
      const std::vector<std::uint64_t> incoming = incident(graph, node, core::kIncoming);
      const std::vector<std::uint64_t> outgoing = incident(graph, node, core::kOutgoing);
      if (incoming.size() != 1 || outgoing.size() != 1) {
        rows.push_back(collapse_refused(
            node, "node has " + std::to_string(incoming.size()) + " incoming and " +
                      std::to_string(outgoing.size()) +
                      " outgoing relationships \u2014 collapse needs exactly 1+1"));
        continue;
      }
      // A lone loop is both lists' one relationship; a bridge would start and end on the node
      // being deleted and go with it.
      if (incoming.front() == outgoing.front()) {
        rows.push_back(collapse_refused(
            node, "node has only a loop \u2014 collapse needs exactly 1+1"));
        continue;
      }
      const std::uint64_t source = graph.get_edge(incoming.front())->source;
      const std::uint64_t target = graph.get_edge(outgoing.front())->target;
      core::PropertyMap properties = relationship_property_map(graph, incoming.front());
      for (auto& [name, value] : relationship_property_map(graph, outgoing.front())) {
        properties.try_emplace(name, std::move(value));
      }
      for (auto& [name, value] : node_property_map(graph, node, {})) {
        properties.try_emplace(name, std::move(value));
      }
      const std::uint64_t created =
          graph.create_edge(source, target, type.as_string(), std::move(properties));
      add_to(&cypher::eval::QueryStatistics::relationships_created);
      detach_delete_counted(graph, node);
      cypher::operators::check_relationship_constraints(graph, created);
      rows.push_back(ProcedureRow{}
                         .add("input", integer_id(node))
                         .add("output", edge_ref_of(graph, created))
                         .add("error", CypherValue::null()));
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> extract_collapse_family(const ApocCall& apoc) {
  core::GraphAccess& graph = writable(apoc.call);
  if (apoc.lowered == "apoc.refactor.extractnode") return extract_node(apoc.call, graph);
  return collapse_node(apoc.call, graph);
}

}  // namespace

void install_refactor_node_procedures() {
  set_family_handler("node_merge_clone", &node_merge_clone_family);
  set_family_handler("clone_subgraph", &clone_subgraph_family);
  set_family_handler("extract_collapse", &extract_collapse_family);
}

}  // namespace lumivale::apoc
