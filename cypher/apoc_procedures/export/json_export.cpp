#include "cypher/apoc_procedures/export/json_export.h"

#include <algorithm>

#include "cypher/functions/export_json.h"
#include "cypher/functions/json.h"

namespace lumivale::cypher::apoc_procedures {
namespace {

using functions::write_json_string;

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
      if (!value.as_string().starts_with("__cypher_")) {
        write_json_string(out, value.as_string());
        return;
      }
      break;
    default:
      break;
  }
  functions::write_export_json(out, property_to_value(value));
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

void write_endpoint(std::string& out, const core::GraphAccess& graph, std::uint64_t id) {
  out += "{\"id\":\"";
  out += std::to_string(id);
  out.push_back('"');
  const std::optional<std::vector<std::string_view>> labels = load_export_labels(graph, id);
  if (labels && !labels->empty()) write_labels(out, *labels);
  out.push_back('}');
}

}  // namespace

ExportOutput write_json_export(const core::GraphAccess& graph, const ExportEntities& entities) {
  ExportOutput output;
  std::string& out = output.text;
  DocumentBudget budget(out);
  for (const std::uint64_t id : entities.node_ids) {
    std::optional<ExportNode> node = load_export_node(graph, id);
    if (!node) continue;
    out += "{\"id\":\"";
    out += std::to_string(id);
    out.push_back('"');
    if (!node->labels.empty()) write_labels(out, node->labels);
    output.properties += write_properties(out, node->properties);
    out += ",\"type\":\"node\"}\n";
    ++output.nodes;
    budget.step();
  }
  for (const std::uint64_t id : entities.relationship_ids) {
    std::optional<ExportRelationship> relationship = load_export_relationship(graph, id);
    if (!relationship) continue;
    out += "{\"end\":";
    write_endpoint(out, graph, relationship->end);
    out += ",\"id\":\"";
    out += std::to_string(id);
    out += "\",\"label\":";
    write_json_string(out, relationship->type_name);
    output.properties += write_properties(out, relationship->properties);
    out += ",\"start\":";
    write_endpoint(out, graph, relationship->start);
    out += ",\"type\":\"relationship\"}\n";
    ++output.relationships;
    budget.step();
  }
  budget.check();
  output.rows = output.nodes + output.relationships;
  return output;
}

}  // namespace lumivale::cypher::apoc_procedures
