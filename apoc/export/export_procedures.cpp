#include "apoc/export/export_procedures.h"

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/export/export_entities.h"
#include "apoc/export/export_writers.h"
#include "apoc/export_file.h"
#include "apoc/import/import_procedures.h"
#include "apoc/procedures/nested_support.h"
#include "core/graph/graph_access.h"
#include "cypher/apoc_base/collect_entities.h"
#include "cypher/cypher_error.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

enum class Scope { All, Data, Graph, Schema, Query };

Scope scope_of(std::string_view segment) {
  if (segment == "all") return Scope::All;
  if (segment == "data") return Scope::Data;
  if (segment == "graph") return Scope::Graph;
  if (segment == "schema") return Scope::Schema;
  return Scope::Query;
}

// The argument that names the file.
std::size_t file_position(Scope scope) {
  switch (scope) {
    case Scope::All:
    case Scope::Schema:
      return 0;
    case Scope::Data:
      return 2;
    default:
      return 1;
  }
}

// The third and the last dot-separated segments of the lower-cased name.
std::pair<std::string, std::string> format_and_scope(std::string_view lowered) {
  std::vector<std::string_view> segments;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = lowered.find('.', from);
    segments.push_back(lowered.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  const std::string format = segments.size() > 2 ? std::string(segments[2]) : std::string();
  return {format, std::string(segments.back())};
}

CypherValue::List list_or_empty(CypherValue value) {
  if (!value.is(ValueKind::List)) return {};
  return std::move(value.as_list());
}

std::string counts_text(std::string_view kind, std::size_t nodes, std::size_t relationships) {
  return std::string(kind) + ": nodes(" + std::to_string(nodes) + "), rels(" +
         std::to_string(relationships) + ")";
}

// The entity writer of a format; any format not named is the Cypher script.
ExportOutput write_entities(std::string_view format, const core::GraphAccess& graph,
                            const ExportEntities& entities) {
  if (format == "json") return write_json_export(graph, entities);
  if (format == "csv") return write_csv_export(graph, entities);
  if (format == "graphml") return write_graphml_export(graph, entities);
  return write_cypher_export(graph, entities);
}

// The nodes and relationships the query's values hold, in row and column order. A relationship
// is written with both its end nodes, so that a replay or an import of the document recreates it:
// the end nodes the rows do not hold follow the rows' own, in the order of their relationships.
ExportEntities entities_of_rows(const core::GraphAccess& graph,
                                const cypher::executor::QueryResult& result) {
  std::vector<CypherValue> nodes;
  std::vector<CypherValue> relationships;
  for (const cypher::executor::Record& record : result.records) {
    for (const CypherValue& value : record) {
      cypher::apoc_base::collect_nodes_and_relationships(value, nodes, relationships);
    }
  }
  ExportEntities entities = entities_from_values(nodes, relationships);
  std::unordered_set<std::uint64_t> held(entities.node_ids.begin(), entities.node_ids.end());
  for (const std::uint64_t id : entities.relationship_ids) {
    const std::optional<ExportRelationship> relationship = load_export_relationship(graph, id);
    if (!relationship) continue;
    for (const std::uint64_t end : {relationship->start, relationship->end}) {
      if (held.insert(end).second) entities.node_ids.push_back(end);
    }
  }
  return entities;
}

struct Exported {
  ExportOutput output;
  std::string source;
};

class ExportCall {
 public:
  ExportCall(const ApocCall& apoc, std::string format, Scope scope)
      : apoc_(apoc), call_(apoc.call), format_(std::move(format)), scope_(scope) {}

  std::vector<ProcedureRow> run(const cypher::frame::Row& input) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Exported> exported = export_row(input);
    if (!exported) return {};
    const std::optional<CypherValue> config =
        call_.arguments && !call_.arguments->empty()
            ? eval_optional_argument(call_, call_.arguments->size() - 1, input)
            : std::nullopt;
    bool stream = false;
    if (config && config->is(ValueKind::Map)) {
      const auto it = config->as_map().find("stream");
      stream = it != config->as_map().end() && it->second.is(ValueKind::Bool) &&
               it->second.as_bool();
    }
    std::optional<CypherValue> file = eval_optional_argument(call_, file_position(scope_), input);
    const bool to_file = !stream && file && file->is(ValueKind::String) &&
                         !file->as_string().empty();
    ExportOutput& output = exported->output;
    CypherValue file_column;
    CypherValue data_column;
    if (to_file) {
      write_export_file(file->as_string(), output.text);
      file_column = std::move(*file);
    } else {
      data_column = CypherValue::string(std::move(output.text));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::int64_t millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::vector<ProcedureRow> rows(1);
    rows[0]
        .add("file", std::move(file_column))
        .add("source", CypherValue::string(std::move(exported->source)))
        .add("format", CypherValue::string(format_))
        .add("nodes", CypherValue::integer(output.nodes))
        .add("relationships", CypherValue::integer(output.relationships))
        .add("properties", CypherValue::integer(output.properties))
        .add("time", CypherValue::integer(millis))
        .add("rows", CypherValue::integer(output.rows))
        .add("batchSize", CypherValue::integer(-1))
        .add("batches", CypherValue::integer(0))
        .add("done", CypherValue::boolean(true))
        .add("data", std::move(data_column));
    return rows;
  }

 private:
  // The document of one input row and its source text; none for a query argument that is not a
  // String.
  std::optional<Exported> export_row(const cypher::frame::Row& input) {
    const core::GraphAccess& graph = call_.graph;
    Exported exported;
    switch (scope_) {
      case Scope::All:
        exported.source = counts_text("database", graph.node_count(), graph.edge_count());
        exported.output = write_entities(format_, graph, collect_all_entities(graph));
        break;
      case Scope::Data: {
        const CypherValue::List nodes = list_or_empty(eval_argument(call_, 0, input));
        const CypherValue::List relationships = list_or_empty(eval_argument(call_, 1, input));
        exported.source = counts_text("data", nodes.size(), relationships.size());
        exported.output =
            write_entities(format_, graph, entities_from_values(nodes, relationships));
        break;
      }
      case Scope::Graph: {
        CypherValue map = eval_argument(call_, 0, input);
        CypherValue::List nodes;
        CypherValue::List relationships;
        if (map.is(ValueKind::Map)) {
          CypherValue::Map& entries = map.as_map();
          if (const auto it = entries.find("nodes"); it != entries.end()) {
            nodes = list_or_empty(std::move(it->second));
          }
          if (const auto it = entries.find("relationships"); it != entries.end()) {
            relationships = list_or_empty(std::move(it->second));
          }
        }
        exported.source = counts_text("graph", nodes.size(), relationships.size());
        exported.output =
            write_entities(format_, graph, entities_from_values(nodes, relationships));
        break;
      }
      case Scope::Schema:
        exported.source = "database: schema";
        if (format_ == "json" || format_ == "csv" || format_ == "graphml") {
          exported.output = write_entities(format_, graph, ExportEntities{});
        } else {
          exported.output.text = write_cypher_schema(graph);
        }
        break;
      case Scope::Query: {
        const CypherValue query = eval_argument(call_, 0, input);
        if (!query.is(ValueKind::String)) return std::nullopt;
        const cypher::executor::QueryResult result = run_nested(apoc_, query.as_string(), {});
        exported.source = "statement: cols(" + std::to_string(result.columns.size()) + ")";
        if (format_ == "csv") {
          exported.output = write_csv_query_rows(result.columns, result.records);
        } else {
          exported.output = write_entities(format_, graph, entities_of_rows(graph, result));
        }
        break;
      }
    }
    return exported;
  }

  const ApocCall& apoc_;
  const cypher::procedure::FamilyCall& call_;
  const std::string format_;
  const Scope scope_;
};

std::vector<cypher::frame::Row> export_import_family(const ApocCall& apoc) {
  if (apoc.lowered.starts_with("apoc.import.")) return run_import_procedure(apoc);
  auto [format, scope] = format_and_scope(apoc.lowered);
  ExportCall exporter(apoc, std::move(format), scope_of(scope));
  return run_per_row(apoc.call,
                     [&](const cypher::frame::Row& input) { return exporter.run(input); });
}

}  // namespace

void install_export_procedures() { set_family_handler("export_import", &export_import_family); }

}  // namespace lumivale::apoc
