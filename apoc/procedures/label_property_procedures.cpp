// apoc.create.addLabels, setLabels and removeLabels, and the property procedures
// apoc.create.setProperty, setProperties, removeProperties and their relationship forms: the
// labels or properties of the nodes and relationships the caller hands over change in place. The
// update list of an input row is built once and applied to every entity of the row, inside one
// pair of index hooks per entity so the indexes see the entity before and after all its updates.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/procedures/refactor_common.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/graph_edits.h"
#include "apoc/procedures/procedures.h"
#include "apoc/property_conversion.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

core::GraphAccess& writable(const cypher::procedure::FamilyCall& call) {
  return const_cast<core::GraphAccess&>(call.graph);
}

void add_to(std::uint64_t cypher::eval::QueryStatistics::*counter, std::uint64_t n) {
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    statistics->*counter += n;
}

// A List gives its elements; any other value is a list of one.
std::vector<CypherValue> entities_of(CypherValue value) {
  if (value.is(ValueKind::List)) return std::move(value.as_list());
  std::vector<CypherValue> one;
  one.push_back(std::move(value));
  return one;
}

bool is_not_found(const core::GraphError& error) {
  return error.kind() == core::GraphErrorKind::NodeNotFound ||
         error.kind() == core::GraphErrorKind::EdgeNotFound;
}

std::vector<std::string> label_names(const core::GraphAccess& graph, std::uint64_t node) {
  std::vector<std::string> names;
  try {
    const core::NodeRef record = graph.get_node(node);
    for (const std::uint32_t id : record->labels) names.emplace_back(graph.interner().name(id));
  } catch (const core::GraphError&) {
    // A node the view cannot read has no current labels.
  }
  return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The current labels go and the list's come, in that order; the counters show only the net
// change, so a label both removed and put back counts neither way.
void set_labels(core::GraphAccess& graph, std::uint64_t node,
                const std::vector<std::string>& labels) {
  const std::vector<std::string> current = label_names(graph, node);
  for (const std::string& label : current) graph.remove_label(node, label);
  std::vector<std::string> added;
  for (const std::string& label : labels) {
    if (add_label_if_missing(graph, node, label) && !contains(current, label)) {
      added.push_back(label);
    }
  }
  std::uint64_t removed = 0;
  for (const std::string& label : current) removed += contains(labels, label) ? 0 : 1;
  add_to(&cypher::eval::QueryStatistics::labels_added, added.size());
  add_to(&cypher::eval::QueryStatistics::labels_removed, removed);
}

std::vector<cypher::frame::Row> label_procedure(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const std::string_view name = apoc.lowered;
  core::GraphAccess& graph = writable(call);
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const std::vector<CypherValue> entities = entities_of(eval_argument(call, 0, input));
    const std::vector<std::string> labels = labels_from_value(eval_argument(call, 1, input));
    std::vector<ProcedureRow> rows;
    for (const std::uint64_t node : collect_node_ids(entities)) {
      if (name == "apoc.create.addlabels") {
        for (const std::string& label : labels) add_label_counted(graph, node, label);
      } else if (name == "apoc.create.removelabels") {
        for (const std::string& label : labels) {
          graph.remove_label(node, label);
          add_to(&cypher::eval::QueryStatistics::labels_removed, 1);
        }
      } else {
        set_labels(graph, node, labels);
      }
      rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(node)));
    }
    return rows;
  });
}

// One update: a key and the value to store, none to remove the key.
struct Update {
  std::string key;
  std::optional<core::PropertyValue> value;
};

core::PropertyValue stored_form(const CypherValue& value) {
  std::optional<core::PropertyValue> stored = cypher::eval::value_to_property(value);
  if (!stored) throw CypherError::type("graph types not supported as property values");
  return std::move(*stored);
}

struct PropertyFlags {
  bool relationship;
  bool removal;
  bool several;
};

PropertyFlags flags_of(std::string_view lowered) {
  const bool removal = lowered.find("remove") != std::string_view::npos;
  return {lowered.find("rel") != std::string_view::npos, removal,
          !removal && lowered.ends_with("properties")};
}

std::vector<Update> updates_of(const cypher::procedure::FamilyCall& call,
                               const PropertyFlags& flags, const cypher::frame::Row& input) {
  std::vector<Update> updates;
  if (flags.removal) {
    const CypherValue keys = eval_argument(call, 1, input);
    if (keys.is(ValueKind::List)) {
      for (const CypherValue& key : keys.as_list()) {
        updates.push_back({cypher::functions::graph_functions::value_to_string(key), std::nullopt});
      }
    }
  } else if (flags.several) {
    const CypherValue keys = eval_argument(call, 1, input);
    const CypherValue values = eval_argument(call, 2, input);
    if (keys.is(ValueKind::List)) {
      const CypherValue::List* given = values.is(ValueKind::List) ? &values.as_list() : nullptr;
      const std::size_t value_count = given == nullptr ? 0 : given->size();
      const CypherValue::List& names = keys.as_list();
      for (std::size_t i = 0; i < names.size(); ++i) {
        Update update{cypher::functions::graph_functions::value_to_string(names[i]), std::nullopt};
        if (i < value_count) update.value = stored_form((*given)[i]);
        updates.push_back(std::move(update));
      }
    }
  } else {
    std::string key =
        cypher::functions::graph_functions::value_to_string(eval_argument(call, 1, input));
    const CypherValue value = eval_argument(call, 2, input);
    updates.push_back({std::move(key), stored_form(value)});
  }
  return updates;
}

using refactor::IndexHooks;

// Whether the view still has the entity; one deleted earlier in the statement is left alone.
template <bool kEdge>
bool still_there(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    if constexpr (kEdge) {
      (void)graph.get_edge(id);
    } else {
      (void)graph.get_node(id);
    }
    return true;
  } catch (const core::GraphError& error) {
    if (is_not_found(error)) return false;
    throw;
  }
}

template <bool kEdge>
// `keys[i]` is none for a removal of a key the graph has never held.
void apply_updates(core::GraphAccess& graph, std::uint64_t id, const std::vector<Update>& updates,
                   const std::vector<std::optional<std::uint32_t>>& keys) {
  if (updates.empty() || !still_there<kEdge>(graph, id)) return;
  {
    IndexHooks<kEdge> hooks(graph, id);
    core::CompactProps& props = [&]() -> core::CompactProps& {
      if constexpr (kEdge) {
        return graph.edge_mut(id).properties;
      } else {
        return graph.node_mut(id).properties;
      }
    }();
    for (std::size_t i = 0; i < updates.size(); ++i) {
      if (updates[i].value) {
        props.set(*keys[i], *updates[i].value);
      } else if (keys[i]) {
        props.remove(*keys[i]);
      }
      add_to(&cypher::eval::QueryStatistics::properties_set, 1);
    }
    hooks.finish();
  }
  if constexpr (kEdge) {
    cypher::operators::check_relationship_constraints(graph, id);
  } else {
    cypher::operators::check_node_constraints(graph, id);
  }
}

std::vector<cypher::frame::Row> property_procedure(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const PropertyFlags flags = flags_of(apoc.lowered);
  core::GraphAccess& graph = writable(call);
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const std::vector<CypherValue> entities = entities_of(eval_argument(call, 0, input));
    const std::vector<Update> updates = updates_of(call, flags, input);
    std::vector<ProcedureRow> rows;
    const std::vector<std::uint64_t> ids = flags.relationship
                                               ? relationship_ids_from_values(entities)
                                               : collect_node_ids(entities);
    if (ids.empty()) return rows;
    // Removals look their keys up: removing a key never written keeps no name.
    std::vector<std::optional<std::uint32_t>> keys;
    keys.reserve(updates.size());
    for (const Update& update : updates) {
      keys.push_back(update.value ? std::optional(graph.intern_property_key(update.key))
                                  : graph.interner().lookup(update.key));
    }
    for (const std::uint64_t id : ids) {
      if (flags.relationship) {
        apply_updates<true>(graph, id, updates, keys);
        const core::EdgeRef edge = graph.get_edge(id);
        rows.push_back(ProcedureRow{}.add(
            "rel", CypherValue::edge_ref({id, edge->type_id, edge->source, edge->target})));
      } else {
        apply_updates<false>(graph, id, updates, keys);
        rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(id)));
      }
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> label_property_family(const ApocCall& apoc) {
  if (apoc.lowered.ends_with("labels")) return label_procedure(apoc);
  return property_procedure(apoc);
}

}  // namespace

void install_label_property_procedures() {
  set_family_handler("label_property_update", &label_property_family);
}

}  // namespace lumivale::apoc
