#include "apoc/export/graphml_export.h"

#include <array>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"

namespace lumivale::apoc {

using cypher::CypherError;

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

// "U+0007"
std::string code_point_text(std::uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// A character XML 1.0 forbids cannot stand in the document even as a character reference, and
// any text form of it would read back as other characters, so the export refuses the entity.
// `place` says where the text belongs: "node 3 property `name`".
[[noreturn]] void refuse(std::uint32_t c, const std::string& place) {
  throw CypherError::runtime("apoc.export.graphml: " + place + " holds " + code_point_text(c) +
                             ", which XML 1.0 cannot carry");
}

std::string entity_place(std::string_view entity, std::uint64_t id) {
  std::string place(entity);
  place.push_back(' ');
  append_decimal(place, id);
  return place;
}

// The place is named only when the text is refused.
template <typename Place>
void append_checked(std::string& out, std::string_view text, bool attribute, Place place) {
  if (const std::optional<std::uint32_t> bad = append_xml_text(out, text, attribute)) {
    refuse(*bad, place());
  }
}

std::int64_t write_data(std::string& out, const std::vector<NamedProperty>& properties,
                        std::string& scratch, std::string_view entity, std::uint64_t id) {
  for (const NamedProperty& property : properties) {
    out += "<data key=\"";
    // The names were checked with the key declarations.
    append_xml_text(out, property.first, true);
    out += "\">";
    scratch.clear();
    append_stored_value_text(scratch, property.second);
    if (const std::optional<std::uint32_t> bad = append_xml_text(out, scratch, false)) {
      std::string place = entity_place(entity, id) + " property ";
      place += '`';
      place += property.first;
      place += '`';
      refuse(*bad, place);
    }
    out += "</data>";
  }
  return static_cast<std::int64_t>(properties.size());
}

}  // namespace

namespace {

// The bytes that need more than a copy: the markup characters, CR, the C0 controls XML forbids
// and the lead byte of U+FFFE and U+FFFF.
constexpr std::array<bool, 256> kSpecialByte = [] {
  std::array<bool, 256> special{};
  for (unsigned c = 0; c < 0x20; ++c) special[c] = c != '\t' && c != '\n';
  for (const unsigned char c : {'&', '<', '>', '"'}) special[c] = true;
  special[0xEF] = true;
  return special;
}();

}  // namespace

std::optional<std::uint32_t> append_xml_text(std::string& out, std::string_view text,
                                             bool attribute) {
  std::optional<std::uint32_t> forbidden;
  std::size_t copied = 0;  // text before this is in `out`
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!kSpecialByte[byte]) continue;
    std::string_view replacement;
    switch (byte) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&quot;";
        break;
      // A reader turns a literal CR (or CR LF) into LF; the reference keeps it. Attribute
      // values are left as they were: our GraphML import reads them without references.
      case '\r':
        if (!attribute) replacement = "&#13;";
        break;
      case 0xEF:
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFEu) == 0xBE && !forbidden) {
          forbidden = static_cast<unsigned char>(text[i + 2]) == 0xBE ? 0xFFFE : 0xFFFF;
        }
        break;
      default:
        if (!forbidden) forbidden = byte;
        break;
    }
    if (replacement.empty()) continue;
    out.append(text.data() + copied, i - copied);
    out += replacement;
    copied = i + 1;
  }
  out.append(text.data() + copied, text.size() - copied);
  return forbidden;
}

void append_xml_escaped(std::string& out, std::string_view text) {
  append_xml_text(out, text, true);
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
    for (const auto& [key_name, domain] : list->keys) {
      // A plain reference: a lambda may not capture a structured binding in every compiler.
      const auto& name = key_name;
      out += "\t<key id=\"";
      append_checked(out, name, true, [&] { return "property name `" + std::string(name) + "`"; });
      out += "\" for=\"";
      out += domain;
      out += "\" attr.name=\"";
      append_xml_text(out, name, true);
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
    append_checked(out, scratch, false, [&] { return entity_place("node", id) + " labels"; });
    out += "</data>";
    output.properties += write_data(out, node->properties, scratch, "node", id);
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
    append_checked(out, relationship->type_name, false,
                   [&] { return entity_place("relationship", id) + " type"; });
    out += "</data>";
    output.properties += write_data(out, relationship->properties, scratch, "relationship", id);
    out += "</edge>\n";
    ++output.relationships;
    budget.line_written();
  }
  out += kTail;
  budget.check();
  output.rows = output.nodes + output.relationships;
  return output;
}

}  // namespace lumivale::apoc
