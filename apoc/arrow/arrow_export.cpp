#include "apoc/arrow/arrow_export.h"

#include <optional>
#include <utility>

#include "apoc/arrow/columns.h"
#include "apoc/arrow/ipc_writer.h"
#include "core/graph/graph_access.h"
#include "core/graph/stored_text.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/functions/export_json.h"

namespace lumivale::apoc::arrow {

using cypher::CypherError;

namespace {

using Pair = std::pair<std::uint32_t, core::PropertyValue>;

// The property pairs of every row, end to end, and where each row's pairs begin.
struct RowProperties {
  std::vector<Pair> pairs;
  std::vector<std::size_t> starts{0};
  cypher::eval::MemoryCharge charge;

  void add_row(std::vector<Pair> row) {
    charge.add(row.size() * sizeof(Pair) + sizeof(std::size_t));
    for (Pair& pair : row) pairs.push_back(std::move(pair));
    starts.push_back(pairs.size());
  }
  std::size_t rows() const { return starts.size() - 1; }
  // The value of column `column` in row `row`, nullptr when the row has none.
  const core::PropertyValue* find(std::size_t row, std::uint32_t column) const {
    for (std::size_t i = starts[row]; i < starts[row + 1]; ++i) {
      if (pairs[i].first == column) return &pairs[i].second;
    }
    return nullptr;
  }
};

void check_every_4096(std::size_t& steps) {
  if ((++steps & 4095) == 0) cypher::eval::check_query_limits();
}

}  // namespace

ArrowExport export_graph_arrow(const core::GraphAccess& graph, const ExportEntities& entities) {
  const std::size_t expected = entities.node_ids.size() + entities.relationship_ids.size();
  ArrowColumnBuilder ids("<id>", ArrowType::Int64, expected);
  ArrowColumnBuilder labels("labels", ArrowType::Utf8, expected);
  ArrowColumnBuilder sources("<source.id>", ArrowType::Int64, expected);
  ArrowColumnBuilder targets("<target.id>", ArrowType::Int64, expected);
  ArrowColumnBuilder types("<type>", ArrowType::Utf8, expected);
  std::vector<std::string> keys;
  RowProperties properties;
  ArrowExport out;
  std::size_t steps = 0;

  std::string label_text;
  for (const std::uint64_t id : entities.node_ids) {
    check_every_4096(steps);
    const std::optional<ExportNode> node = load_export_node(graph, id);
    if (!node) continue;
    ids.append_int(static_cast<std::int64_t>(id));
    label_text.clear();
    for (const std::string_view label : node->labels) {
      label_text += ':';
      label_text += label;
    }
    labels.append_text(label_text);
    sources.append_null();
    targets.append_null();
    types.append_null();
    properties.add_row(assign_property_columns(node->properties, keys));
    out.properties += static_cast<std::int64_t>(node->properties.size());
    ++out.nodes;
  }
  for (const std::uint64_t id : entities.relationship_ids) {
    check_every_4096(steps);
    const std::optional<ExportRelationship> relationship = load_export_relationship(graph, id);
    if (!relationship) continue;
    ids.append_int(static_cast<std::int64_t>(id));
    labels.append_null();
    sources.append_int(static_cast<std::int64_t>(relationship->start));
    targets.append_int(static_cast<std::int64_t>(relationship->end));
    types.append_text(relationship->type_name);
    properties.add_row(assign_property_columns(relationship->properties, keys));
    out.properties += static_cast<std::int64_t>(relationship->properties.size());
    ++out.relationships;
  }
  out.rows = out.nodes + out.relationships;

  std::vector<ArrowColumn> columns;
  columns.reserve(5 + keys.size());
  columns.push_back(ids.finish());
  columns.push_back(labels.finish());
  columns.push_back(sources.finish());
  columns.push_back(targets.finish());
  columns.push_back(types.finish());
  const std::size_t rows = properties.rows();
  for (std::uint32_t column = 0; column < keys.size(); ++column) {
    cypher::eval::check_query_limits();
    columns.push_back(build_arrow_column_from(
        std::move(keys[column]), rows,
        [&](std::size_t row) { return properties.find(row, column); }));
  }
  out.bytes = write_arrow_file(columns, out.rows, out.charge);
  return out;
}

ArrowExport query_rows_to_arrow(const std::vector<std::string>& columns,
                                const std::vector<cypher::executor::Record>& records) {
  if (columns.empty()) {
    throw CypherError::runtime("arrow: a record batch needs at least one column");
  }
  std::vector<ArrowColumn> built;
  built.reserve(columns.size());
  std::size_t steps = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::vector<std::optional<core::PropertyValue>> values(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
      check_every_4096(steps);
      const cypher::executor::Record& record = records[r];
      if (c >= record.size() || record[c].is_null()) continue;
      std::optional<core::PropertyValue> stored = cypher::eval::value_to_property(record[c]);
      if (!stored) {
        std::string text;
        cypher::functions::write_export_json(text, record[c]);
        stored = core::PropertyValue(core::stored_user_text(std::move(text)));
      }
      values[r] = std::move(stored);
    }
    built.push_back(build_arrow_column(columns[c], std::move(values)));
  }
  ArrowExport out;
  out.rows = static_cast<std::int64_t>(records.size());
  out.bytes = write_arrow_file(built, out.rows, out.charge);
  return out;
}

CypherError arrow_open_error(std::string_view path, std::error_code error) {
  return CypherError::runtime("cannot open '" + std::string(path) + "': " + error.message());
}

}  // namespace lumivale::apoc::arrow
