#include "apoc/export/csv_export.h"

#include <algorithm>
#include <unordered_map>

#include "core/graph/stored_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

// The distinct names in byte order, each with its column number.
struct Columns {
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::size_t> index;

  void note(const std::vector<NamedProperty>& properties) {
    for (const NamedProperty& property : properties) {
      if (index.emplace(property.first, 0).second) names.push_back(property.first);
    }
  }
  void sort() {
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) index[names[i]] = i;
  }
};

// ",<value>" per column, a column's value the entity's first property of that name.
std::int64_t write_property_fields(std::string& out, const Columns& columns,
                                   const std::vector<NamedProperty>& properties,
                                   std::vector<const core::PropertyValue*>& slots,
                                   std::string& scratch) {
  slots.assign(columns.names.size(), nullptr);
  for (const NamedProperty& property : properties) {
    const auto it = columns.index.find(property.first);
    if (it != columns.index.end() && slots[it->second] == nullptr) {
      slots[it->second] = &property.second;
    }
  }
  std::int64_t written = 0;
  for (const core::PropertyValue* value : slots) {
    out.push_back(',');
    if (value == nullptr) continue;
    if (value->kind() == core::PropertyKind::String &&
        core::is_plain_stored_text(value->as_string())) {
      append_csv_field(out, value->as_string());
    } else {
      scratch.clear();
      append_stored_value_text(scratch, *value);
      append_csv_field(out, scratch);
    }
    ++written;
  }
  return written;
}

bool needs_quotes(std::string_view text) {
  return text.find_first_of("\n\r\",") != std::string_view::npos;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
  if (!needs_quotes(text)) {
    out += text;
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string csv_quote_field(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

ExportOutput write_csv_export(const core::GraphAccess& graph, const ExportEntities& entities) {
  ExportOutput output;
  std::string& out = output.text;
  DocumentBudget budget(out);
  Columns node_columns;
  Columns relationship_columns;
  for (const std::uint64_t id : entities.node_ids) {
    if (std::optional<ExportNode> node = load_export_node(graph, id)) {
      node_columns.note(node->properties);
    }
    budget.step();
  }
  for (const std::uint64_t id : entities.relationship_ids) {
    if (std::optional<ExportRelationship> relationship = load_export_relationship(graph, id)) {
      relationship_columns.note(relationship->properties);
    }
    budget.step();
  }
  node_columns.sort();
  relationship_columns.sort();

  out += "_id,_labels";
  for (const std::string_view name : node_columns.names) {
    out.push_back(',');
    append_csv_field(out, name);
  }
  out += ",_start,_end,_type";
  for (const std::string_view name : relationship_columns.names) {
    out.push_back(',');
    append_csv_field(out, name);
  }
  out.push_back('\n');

  std::vector<const core::PropertyValue*> slots;
  std::string scratch;
  budget.begin_lines(entities.node_ids.size());
  for (const std::uint64_t id : entities.node_ids) {
    std::optional<ExportNode> node = load_export_node(graph, id);
    if (!node) continue;
    append_decimal(out, id);
    out.push_back(',');
    scratch.clear();
    for (const std::string_view label : node->labels) {
      scratch.push_back(':');
      scratch += label;
    }
    append_csv_field(out, scratch);
    output.properties += write_property_fields(out, node_columns, node->properties, slots, scratch);
    out += ",,,";
    out.append(relationship_columns.names.size(), ',');
    out.push_back('\n');
    ++output.nodes;
    budget.line_written();
  }
  budget.begin_lines(entities.relationship_ids.size());
  for (const std::uint64_t id : entities.relationship_ids) {
    std::optional<ExportRelationship> relationship = load_export_relationship(graph, id);
    if (!relationship) continue;
    out += ",,";
    out.append(node_columns.names.size(), ',');
    append_decimal(out, relationship->start);
    out.push_back(',');
    append_decimal(out, relationship->end);
    out.push_back(',');
    append_csv_field(out, relationship->type_name);
    output.properties +=
        write_property_fields(out, relationship_columns, relationship->properties, slots, scratch);
    out.push_back('\n');
    ++output.relationships;
    budget.line_written();
  }
  budget.check();
  output.rows = output.nodes + output.relationships;
  return output;
}

ExportOutput write_csv_query_rows(const std::vector<std::string>& columns,
                                  const std::vector<cypher::executor::Record>& rows) {
  ExportOutput output;
  std::string& out = output.text;
  DocumentBudget budget(out);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_csv_field(out, columns[i]);
  }
  out.push_back('\n');
  std::string scratch;
  budget.begin_lines(rows.size());
  for (const cypher::executor::Record& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out.push_back(',');
      const CypherValue& value = row[i];
      if (value.is_null()) continue;
      if (value.is(ValueKind::String)) {
        append_csv_field(out, value.as_string());
      } else {
        scratch.clear();
        cypher::values::fmt_value(scratch, value);
        append_csv_field(out, scratch);
      }
    }
    out.push_back('\n');
    ++output.rows;
    budget.line_written();
  }
  budget.check();
  return output;
}

}  // namespace lumivale::apoc
