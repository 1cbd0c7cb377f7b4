#include "apoc/export/export_entities.h"

#include <algorithm>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/stored_text.h"
#include "core/interner.h"
#include "cypher/eval/query_limits.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

bool is_missing(const core::GraphError& error) {
  return error.kind() == core::GraphErrorKind::NodeNotFound ||
         error.kind() == core::GraphErrorKind::EdgeNotFound;
}

std::vector<NamedProperty> named_properties(const core::GraphAccess& graph,
                                            const core::CompactProps& props) {
  std::vector<NamedProperty> out;
  out.reserve(props.count());
  NamedPropsIter iter{core::CompactPropsIter(props.bytes(), props.count()), graph};
  while (std::optional<NamedProperty> next = compact_props_next_named(iter)) {
    out.push_back(std::move(*next));
  }
  return out;
}

}  // namespace

ExportEntities collect_all_entities(const core::GraphAccess& graph) {
  ExportEntities entities;
  entities.node_ids = graph.all_node_ids();
  std::sort(entities.node_ids.begin(), entities.node_ids.end());
  std::vector<std::uint64_t>& edges = entities.relationship_ids;
  for (const std::string& type : graph.relationship_types()) {
    const core::IdList ids = graph.edges_with_type(type);
    edges.insert(edges.end(), ids.begin(), ids.end());
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return entities;
}

ExportEntities entities_from_values(std::span<const CypherValue> nodes,
                                    std::span<const CypherValue> relationships) {
  // A query's rows repeat the nodes they share; each entity is written once, where first seen,
  // so an import of the file creates it once.
  ExportEntities entities;
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(nodes.size());
  for (const CypherValue& value : nodes) {
    std::uint64_t id = 0;
    if (value.is(ValueKind::Node)) {
      id = value.as_node().id;
    } else if (value.is(ValueKind::NodeRef)) {
      id = value.as_node_ref().id;
    } else {
      continue;
    }
    if (seen.insert(id).second) entities.node_ids.push_back(id);
  }
  seen.clear();
  seen.reserve(relationships.size());
  for (const CypherValue& value : relationships) {
    std::uint64_t id = 0;
    if (value.is(ValueKind::Edge)) {
      id = value.as_edge().id;
    } else if (value.is(ValueKind::EdgeRef)) {
      id = value.as_edge_ref().id;
    } else {
      continue;
    }
    if (seen.insert(id).second) entities.relationship_ids.push_back(id);
  }
  return entities;
}

std::optional<ExportNode> load_export_node(const core::GraphAccess& graph, std::uint64_t id) {
  try {
    const core::NodeRef record = graph.get_node(id);
    ExportNode node;
    const core::Interner& names = graph.interner();
    node.labels.reserve(record->labels.size());
    for (const std::uint32_t label : record->labels) node.labels.push_back(names.name(label));
    node.properties = named_properties(graph, record->properties);
    return node;
  } catch (const core::GraphError& error) {
    if (is_missing(error)) return std::nullopt;
    throw;
  }
}

std::optional<ExportRelationship> load_export_relationship(const core::GraphAccess& graph,
                                                           std::uint64_t id) {
  try {
    const core::EdgeRef record = graph.get_edge(id);
    ExportRelationship relationship;
    relationship.type_name = graph.interner().name(record->type_id);
    relationship.start = record->source;
    relationship.end = record->target;
    relationship.properties = named_properties(graph, record->properties);
    return relationship;
  } catch (const core::GraphError& error) {
    if (is_missing(error)) return std::nullopt;
    throw;
  }
}

std::optional<std::vector<std::string_view>> load_export_labels(const core::GraphAccess& graph,
                                                                std::uint64_t id) {
  try {
    const core::NodeRef record = graph.get_node(id);
    std::vector<std::string_view> labels;
    labels.reserve(record->labels.size());
    for (const std::uint32_t label : record->labels) {
      labels.push_back(graph.interner().name(label));
    }
    return labels;
  } catch (const core::GraphError& error) {
    if (is_missing(error)) return std::nullopt;
    throw;
  }
}

std::optional<NamedProperty> compact_props_next_named(NamedPropsIter& iter) {
  std::optional<std::pair<std::uint32_t, core::PropertyValue>> entry = iter.entries.next();
  if (!entry) return std::nullopt;
  return NamedProperty{iter.graph.interner().name(entry->first), std::move(entry->second)};
}

void append_stored_value_text(std::string& out, const core::PropertyValue& value) {
  if (value.kind() == core::PropertyKind::String) {
    // A temporal value is stored as a marked text; files carry its ISO text.
    if (core::is_plain_stored_text(value.as_string())) {
      out += value.as_string();
      return;
    }
    const CypherValue runtime = property_to_value(value);
    if (runtime.is(ValueKind::String)) {
      out += runtime.as_string();
    } else {
      cypher::values::fmt_value(out, runtime);
    }
    return;
  }
  cypher::values::fmt_value(out, property_to_value(value));
}

void DocumentBudget::reserve_rest() {
  const std::size_t sample = text_.size() - lines_start_;
  const std::size_t rest = lines_left_ > lines_done_ ? lines_left_ - lines_done_ : 0;
  // A tenth more than the sample promises, so lines a little longer than the first ones still
  // fit.
  const double expected = static_cast<double>(sample) / static_cast<double>(lines_done_) *
                          static_cast<double>(rest) * 1.1;
  const std::size_t wanted = text_.size() + static_cast<std::size_t>(expected);
  if (wanted > text_.capacity()) {
    text_.reserve(wanted);
    check();
  }
}

void DocumentBudget::check() {
  const std::uint64_t held = text_.capacity();
  if (held > charged_) {
    charge_.add(held - charged_);
    charged_ = held;
  }
  cypher::eval::check_query_limits();
}

}  // namespace lumivale::apoc
