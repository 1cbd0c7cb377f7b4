#include "apoc/property_conversion.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

// unindex_node on construction, index_node once at finish() or, on an error in between, when
// unwinding: the node's indexes always follow the node as it then is.
class NodeIndexHooks {
 public:
  NodeIndexHooks(core::GraphAccess& graph, std::uint64_t node) : graph_(graph), node_(node) {
    graph_.unindex_node(node_);
  }
  ~NodeIndexHooks() {
    if (done_) return;
    try {
      graph_.index_node(node_);
    } catch (...) {
      // Unwinding already: the error that ended the writes is the one reported.
    }
  }
  void finish() {
    done_ = true;
    graph_.index_node(node_);
  }
  NodeIndexHooks(const NodeIndexHooks&) = delete;
  NodeIndexHooks& operator=(const NodeIndexHooks&) = delete;

 private:
  core::GraphAccess& graph_;
  std::uint64_t node_;
  bool done_ = false;
};

}  // namespace

std::vector<std::string> labels_from_value(const CypherValue& value) {
  std::vector<std::string> labels;
  if (value.is(ValueKind::String)) {
    labels.push_back(value.as_string());
  } else if (value.is(ValueKind::List)) {
    for (const CypherValue& e : value.as_list()) {
      if (e.is(ValueKind::String)) labels.push_back(e.as_string());
    }
  }
  return labels;
}

std::vector<std::uint64_t> collect_node_ids(std::span<const CypherValue> values) {
  std::vector<std::uint64_t> ids;
  for (const CypherValue& v : values) {
    if (v.is(ValueKind::NodeRef)) {
      ids.push_back(v.as_node_ref().id);
    } else if (v.is(ValueKind::Node)) {
      ids.push_back(v.as_node().id);
    }
  }
  return ids;
}

core::PropertyMap procedure_property_map(const CypherValue& value) {
  return cypher::eval::value_to_property_map(value, cypher::eval::PropertyMapMode::Procedure);
}

void apply_property_map(core::GraphAccess& graph, std::uint64_t node, const CypherValue& value) {
  if (!value.is(ValueKind::Map)) return;
  std::vector<std::pair<std::string_view, core::PropertyValue>> entries;
  for (const auto& [key, v] : value.as_map()) {
    std::optional<core::PropertyValue> stored = cypher::eval::value_to_property(v);
    if (!stored) throw CypherError::type("graph types not supported as property values");
    entries.emplace_back(key, std::move(*stored));
  }
  std::vector<std::uint32_t> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(graph.intern_property_key(entry.first));
  {
    NodeIndexHooks hooks(graph, node);
    core::CompactProps& props = graph.node_mut(node).properties;
    cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      props.set(keys[i], entries[i].second);
      if (statistics != nullptr) ++statistics->properties_set;
    }
    hooks.finish();
  }
  cypher::operators::check_node_constraints(graph, node);
}

core::PropertyMap node_property_map(const core::GraphAccess& graph, std::uint64_t node,
                                    std::span<const std::string> skip) {
  core::PropertyMap out;
  std::optional<core::NodeRef> record;
  try {
    record.emplace(graph.get_node(node));
  } catch (const core::GraphError&) {
    return out;  // a node the view does not have has no properties
  }
  for (auto& [name, value] : (*record)->properties.named_entries(graph.interner())) {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace lumivale::apoc
