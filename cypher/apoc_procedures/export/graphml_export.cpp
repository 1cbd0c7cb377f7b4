#include "cypher/apoc_procedures/export/graphml_export.h"

#include <set>
#include <utility>
#include <vector>

namespace lumivale::cypher::apoc_procedures {
namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
    "<key id=\"labels\" for=\"node\" attr.name=\"labels\" attr.type=\"string\"/>\n"
    "<key id=\"label\" for=\"edge\" attr.name=\"label\" attr.type=\"string\"/>\n";
constexpr std::string_view kGraphStart = "<graph id=\"G\" edgedefault=\"directed\">\n";
constexpr std::string_view kTail = "</graph>\n</graphml>\n";

// The (name, domain) pairs in order of first occurrence.
struct KeyList {
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  std::set<std::string_view> seen;

  void note(const std::vector<NamedProperty>& properties, std::string_view domain) {
    for (const NamedProperty& property : properties) {
      if (seen.insert(property.first).second) keys.emplace_back(property.first, domain);
    }
  }
};

std::int64_t write_data(std::string& out, const std::vector<NamedProperty>& properties,
                        std::string& scratch) {
  for (const NamedProperty& property : properties) {
    out += "<data key=\"";
    append_xml_escaped(out, property.first);
    out += "\">";
    scratch.clear();
    append_stored_value_text(scratch, property.second);
    append_xml_escaped(out, scratch);
    out += "</data>";
  }
  return static_cast<std::int64_t>(properties.size());
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  append_xml_escaped(out, text);
  return out;
}

ExportOutput write_graphml_export(const core::GraphAccess& graph, const ExportEntities& entities) {
  ExportOutput output;
  std::string& out = output.text;
  DocumentBudget budget(out);
  KeyList node_keys;
  KeyList edge_keys;
  for (const std::uint64_t id : entities.node_ids) {
    if (std::optional<ExportNode> node = load_export_node(graph, id)) {
      node_keys.note(node->properties, "node");
    }
    budget.step();
  }
  for (const std::uint64_t id : entities.relationship_ids) {
    if (std::optional<ExportRelationship> relationship = load_export_relationship(graph, id)) {
      edge_keys.note(relationship->properties, "edge");
    }
    budget.step();
  }

  out += kHead;
  for (const KeyList* list : {&node_keys, &edge_keys}) {
    for (const auto& [name, domain] : list->keys) {
      out += "\t<key id=\"";
      append_xml_escaped(out, name);
      out += "\" for=\"";
      out += domain;
      out += "\" attr.name=\"";
      append_xml_escaped(out, name);
      out += "\" attr.type=\"string\"/>\n";
    }
  }
  out += kGraphStart;

  std::string scratch;
  budget.begin_lines(entities.node_ids.size());
  for (const std::uint64_t id : entities.node_ids) {
    std::optional<ExportNode> node = load_export_node(graph, id);
    if (!node) continue;
    out += "<node id=\"n";
    append_decimal(out, id);
    out += "\"><data key=\"labels\">";
    scratch.clear();
    for (const std::string_view label : node->labels) {
      scratch.push_back(':');
      scratch += label;
    }
    append_xml_escaped(out, scratch);
    out += "</data>";
    output.properties += write_data(out, node->properties, scratch);
    out += "</node>\n";
    ++output.nodes;
    budget.line_written();
  }
  budget.begin_lines(entities.relationship_ids.size());
  for (const std::uint64_t id : entities.relationship_ids) {
    std::optional<ExportRelationship> relationship = load_export_relationship(graph, id);
    if (!relationship) continue;
    out += "<edge id=\"e";
    append_decimal(out, id);
    out += "\" source=\"n";
    append_decimal(out, relationship->start);
    out += "\" target=\"n";
    append_decimal(out, relationship->end);
    out += "\"><data key=\"label\">";
    append_xml_escaped(out, relationship->type_name);
    out += "</data>";
    output.properties += write_data(out, relationship->properties, scratch);
    out += "</edge>\n";
    ++output.relationships;
    budget.line_written();
  }
  out += kTail;
  budget.check();
  output.rows = output.nodes + output.relationships;
  return output;
}

}  // namespace lumivale::cypher::apoc_procedures
