// apoc.refactor.normalizeAsBoolean turns a node property into a Boolean by two lists of values;
// apoc.refactor.categorize moves a property's values out of every node into category nodes the
// nodes are linked to. Neither declares columns: each returns its input rows.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "apoc/procedures/refactor_common.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/eval/values_equal.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

using namespace refactor;

std::vector<CypherValue> elements_of(CypherValue value) {
  if (value.is(ValueKind::List)) return std::move(value.as_list());
  return {};
}

bool listed(const std::vector<CypherValue>& values, const CypherValue& value) {
  for (const CypherValue& candidate : values) {
    if (cypher::eval::values_equal(candidate, value)) return true;
  }
  return false;
}

void normalize_node(core::GraphAccess& graph, std::uint64_t node, const std::string& name,
                    const std::vector<CypherValue>& truths,
                    const std::vector<CypherValue>& falsehoods) {
  std::optional<core::PropertyValue> stored;
  try {
    stored = graph.node_property(node, name);
  } catch (const core::GraphError&) {
    return;  // a node the view cannot read is left alone
  }
  if (!stored) return;
  const CypherValue value = property_to_value(*stored);
  const std::uint32_t key = graph.intern_property_key(name);
  {
    IndexHooks<false> hooks(graph, node);
    core::CompactProps& props = graph.node_mut(node).properties;
    if (listed(truths, value)) {
      props.set(key, core::PropertyValue(true));
    } else if (listed(falsehoods, value)) {
      props.set(key, core::PropertyValue(false));
    } else {
      props.remove(key);
    }
    hooks.finish();
  }
  add_to(&cypher::eval::QueryStatistics::properties_set);
  cypher::operators::check_node_constraints(graph, node);
}

std::vector<cypher::frame::Row> normalize_as_boolean(const cypher::procedure::FamilyCall& call,
                                                     core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows(1);  // the input row, unchanged
    const CypherValue entity = eval_argument(call, 0, input);
    const CypherValue name = eval_argument(call, 1, input);
    if (!name.is(ValueKind::String)) return rows;
    const std::vector<CypherValue> truths = elements_of(eval_argument(call, 2, input));
    const std::vector<CypherValue> falsehoods = elements_of(eval_argument(call, 3, input));
    if (is_node(entity))
      normalize_node(graph, node_id(entity), name.as_string(), truths, falsehoods);
    return rows;
  });
}

struct CategorizeArguments {
  std::string source;
  std::string type;
  bool towards_category = false;
  std::string label;
  std::string target;
};

// Evaluated in order; the first that is not a String leaves the row alone and the later ones
// are never evaluated.
std::optional<CategorizeArguments> categorize_arguments(const cypher::procedure::FamilyCall& call,
                                                        const cypher::frame::Row& input) {
  CategorizeArguments arguments;
  const auto text = [&](std::size_t index, std::string& into) {
    CypherValue value = eval_argument(call, index, input);
    if (!value.is(ValueKind::String)) return false;
    into = std::move(value.as_string());
    return true;
  };
  if (!text(0, arguments.source) || !text(1, arguments.type)) return std::nullopt;
  const CypherValue flag = eval_argument(call, 2, input);
  arguments.towards_category = flag.is(ValueKind::Bool) && flag.as_bool();
  if (!text(3, arguments.label) || !text(4, arguments.target)) return std::nullopt;
  return arguments;
}

// Category nodes are made per call, keyed by the value's text, and never looked up in the graph.
void categorize(core::GraphAccess& graph, const CategorizeArguments& arguments) {
  // A key the graph has never held is on no node: nothing to move, and no name to keep.
  const std::optional<std::uint32_t> found_key = graph.interner().lookup(arguments.source);
  if (!found_key) return;
  const std::uint32_t key = *found_key;
  const std::vector<std::string> labels{arguments.label};
  std::unordered_map<std::string, std::uint64_t> categories;
  for (const std::uint64_t node : graph.all_node_ids()) {
    std::optional<core::PropertyValue> stored;
    try {
      stored = graph.get_node(node)->properties.get(key);
    } catch (const core::GraphError&) {
      continue;
    }
    if (!stored) continue;
    std::string text =
        cypher::functions::graph_functions::value_to_string(property_to_value(*stored));
    auto found = categories.find(text);
    if (found == categories.end()) {
      core::PropertyMap properties;
      properties.emplace(arguments.target, *stored);
      const std::uint64_t category = graph.create_node(labels, std::move(properties));
      add_to(&cypher::eval::QueryStatistics::nodes_created);
      cypher::operators::check_node_constraints(graph, category);
      found = categories.emplace(std::move(text), category).first;
    }
    const std::uint64_t category = found->second;
    const std::uint64_t edge =
        arguments.towards_category ? graph.create_edge(node, category, arguments.type, {})
                                   : graph.create_edge(category, node, arguments.type, {});
    add_to(&cypher::eval::QueryStatistics::relationships_created);
    cypher::operators::check_relationship_constraints(graph, edge);
    {
      IndexHooks<false> hooks(graph, node);
      graph.node_mut(node).properties.remove(key);
      hooks.finish();
    }
    // The removal counts as REMOVE counts it.
    add_to(&cypher::eval::QueryStatistics::properties_set);
    cypher::operators::check_node_constraints(graph, node);
  }
}

std::vector<cypher::frame::Row> categorize_procedure(const cypher::procedure::FamilyCall& call,
                                                     core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows(1);  // the input row, unchanged
    if (const std::optional<CategorizeArguments> arguments = categorize_arguments(call, input)) {
      categorize(graph, *arguments);
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> property_normalise_family(const ApocCall& apoc) {
  core::GraphAccess& graph = writable(apoc.call);
  if (apoc.lowered == "apoc.refactor.normalizeasboolean") {
    return normalize_as_boolean(apoc.call, graph);
  }
  if (apoc.lowered == "apoc.refactor.categorize") return categorize_procedure(apoc.call, graph);
  return rename_property_procedure(apoc);
}

}  // namespace

void install_refactor_property_procedures() {
  set_family_handler("property_normalise", &property_normalise_family);
}

}  // namespace lumivale::apoc
