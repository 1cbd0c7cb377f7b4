#include "apoc/export/json_export.h"

#include <algorithm>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/stored_text.h"
#include "cypher/functions/export_json.h"
#include "cypher/functions/json.h"

namespace lumivale::apoc {

using cypher::property_to_value;

namespace {

using cypher::functions::write_json_string;

void write_labels(std::string& out, const std::vector<std::string_view>& labels) {
  out += ",\"labels\":[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_json_string(out, labels[i]);
  }
  out.push_back(']');
}

// The value as its runtime value would be written: temporal texts become temporal values, points
// maps. The common scalars skip the conversion.
void write_property_value(std::string& out, const core::PropertyValue& value) {
  switch (value.kind()) {
    case core::PropertyKind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case core::PropertyKind::Int:
      out += std::to_string(value.as_int());
      return;
    case core::PropertyKind::String:
      if (core::is_plain_stored_text(value.as_string())) {
        write_json_string(out, value.as_string());
        return;
      }
      break;
    default:
      break;
  }
  cypher::functions::write_export_json(out, property_to_value(value));
}

// Writes ",\"properties\":{...}" in byte order of the names; returns how many were written.
std::int64_t write_properties(std::string& out, std::vector<NamedProperty>& properties) {
  if (properties.empty()) return 0;
  std::sort(properties.begin(), properties.end(),
            [](const NamedProperty& a, const NamedProperty& b) { return a.first < b.first; });
  out += ",\"properties\":{";
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_json_string(out, properties[i].first);
    out.push_back(':');
    write_property_value(out, properties[i].second);
  }
  out.push_back('}');
  return static_cast<std::int64_t>(properties.size());
}

// The end-point objects of the relationship lines. A node is the end point of many relationships:
// its labels are rendered once per export (they cannot change while the statement reads) and
// kept by node id, as an index into the distinct renderings.
class EndpointObjects {
 public:
  explicit EndpointObjects(const core::GraphAccess& graph) : graph_(graph) {}
  EndpointObjects(const EndpointObjects&) = delete;
  EndpointObjects& operator=(const EndpointObjects&) = delete;

  void note(std::uint64_t id, const std::vector<std::string_view>& labels) {
    if (id < slots_.size()) {
      if (slots_[id] < 0) slots_[id] = rendering_of(labels);
    } else if (sparse_) {
      sparse_slots_.emplace(id, rendering_of(labels));
    }
  }

  void append(std::string& out, std::uint64_t id) {
    out += "{\"id\":\"";
    append_decimal(out, id);
    out.push_back('"');
    out += renderings_[slot(id)];
    out.push_back('}');
  }

  // Sizes the table to the graph's ids; nodes noted before this are looked up again. Ids left
  // sparse by many deletions are kept in a hash table instead.
  void prepare() {
    const std::uint64_t bound = graph_.next_node_id();
    if (bound <= 4 * graph_.node_count() + 65536) {
      slots_.assign(bound, -1);
    } else {
      sparse_ = true;
    }
  }

 private:
  std::int32_t rendering_of(const std::vector<std::string_view>& labels) {
    if (labels.empty()) return 0;
    std::string text;
    write_labels(text, labels);
    const auto [it, added] =
        by_text_.emplace(std::move(text), static_cast<std::int32_t>(renderings_.size()));
    if (added) renderings_.push_back(it->first);
    return it->second;
  }

  std::int32_t slot(std::uint64_t id) {
    if (id < slots_.size() && slots_[id] >= 0) return slots_[id];
    if (sparse_) {
      if (const auto it = sparse_slots_.find(id); it != sparse_slots_.end()) return it->second;
    }
    const std::optional<std::vector<std::string_view>> labels = load_export_labels(graph_, id);
    const std::int32_t found = labels ? rendering_of(*labels) : 0;
    if (id < slots_.size()) {
      slots_[id] = found;
    } else if (sparse_) {
      sparse_slots_.emplace(id, found);
    }
    return found;
  }

  const core::GraphAccess& graph_;
  std::vector<std::int32_t> slots_;  // by node id: index into renderings_, -1 not looked up yet
  bool sparse_ = false;
  std::unordered_map<std::uint64_t, std::int32_t> sparse_slots_;
  std::vector<std::string> renderings_{std::string()};  // [0]: no labels, or no node
  std::unordered_map<std::string, std::int32_t> by_text_;
};

}  // namespace

ExportOutput write_json_export(const core::GraphAccess& graph, const ExportEntities& entities) {
  ExportOutput output;
  std::string& out = output.text;
  DocumentBudget budget(out);
  EndpointObjects endpoints(graph);
  if (!entities.relationship_ids.empty()) endpoints.prepare();
  budget.begin_lines(entities.node_ids.size());
  for (const std::uint64_t id : entities.node_ids) {
    std::optional<ExportNode> node = load_export_node(graph, id);
    if (!node) continue;
    out += "{\"id\":\"";
    append_decimal(out, id);
    out.push_back('"');
    if (!node->labels.empty()) write_labels(out, node->labels);
    endpoints.note(id, node->labels);
    output.properties += write_properties(out, node->properties);
    out += ",\"type\":\"node\"}\n";
    ++output.nodes;
    budget.line_written();
  }
  budget.begin_lines(entities.relationship_ids.size());
  for (const std::uint64_t id : entities.relationship_ids) {
    std::optional<ExportRelationship> relationship = load_export_relationship(graph, id);
    if (!relationship) continue;
    out += "{\"end\":";
    endpoints.append(out, relationship->end);
    out += ",\"id\":\"";
    append_decimal(out, id);
    out += "\",\"label\":";
    write_json_string(out, relationship->type_name);
    output.properties += write_properties(out, relationship->properties);
    out += ",\"start\":";
    endpoints.append(out, relationship->start);
    out += ",\"type\":\"relationship\"}\n";
    ++output.relationships;
    budget.line_written();
  }
  budget.check();
  output.rows = output.nodes + output.relationships;
  return output;
}

}  // namespace lumivale::apoc
