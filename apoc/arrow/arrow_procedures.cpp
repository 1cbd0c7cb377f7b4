#include "apoc/arrow/arrow_procedures.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "apoc/arrow/arrow_export.h"
#include "apoc/arrow/ipc_reader.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/export/export_entities.h"
#include "apoc/export_file.h"
#include "apoc/procedures/nested_support.h"
#include "core/graph/graph_access.h"
#include "cypher/csv/external_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/statement_memory.h"
#include "platform/file.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using arrow::ArrowExport;

enum class Scope { All, Graph, Query };

CypherValue::List list_entry(CypherValue::Map& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->second.is(ValueKind::List)) return {};
  return std::move(it->second.as_list());
}

class ArrowExportCall {
 public:
  explicit ArrowExportCall(const ApocCall& apoc) : apoc_(apoc), call_(apoc.call) {
    const std::string_view name = apoc.lowered;
    stream_ = name.find(".stream.") != std::string_view::npos;
    const std::string_view scope = name.substr(name.rfind('.') + 1);
    scope_ = scope == "all" ? Scope::All : scope == "graph" ? Scope::Graph : Scope::Query;
  }

  std::vector<ProcedureRow> run(const cypher::frame::Row& input) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<ArrowExport> exported = export_row(input);
    if (!exported) return {};
    std::vector<ProcedureRow> rows(1);
    if (stream_) {
      rows[0].add("value", CypherValue::bytes(std::move(exported->bytes)));
      return rows;
    }
    CypherValue file = eval_argument(call_, 0, input);
    if (!file.is(ValueKind::String)) return {};
    const std::vector<std::uint8_t>& bytes = exported->bytes;
    write_export_file(file.as_string(),
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::int64_t millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    rows[0]
        .add("file", std::move(file))
        .add("source", CypherValue::string("database"))
        .add("format", CypherValue::string("arrow"))
        .add("nodes", CypherValue::integer(exported->nodes))
        .add("relationships", CypherValue::integer(exported->relationships))
        .add("properties", CypherValue::integer(exported->properties))
        .add("time", CypherValue::integer(millis))
        .add("rows", CypherValue::integer(exported->rows))
        .add("batchSize", CypherValue::integer(-1))
        .add("batches", CypherValue::integer(0))
        .add("done", CypherValue::boolean(true))
        .add("data", CypherValue::null());
    return rows;
  }

 private:
  // The file of one input row; none for a query argument that is not a String.
  std::optional<ArrowExport> export_row(const cypher::frame::Row& input) {
    const std::size_t data_position = stream_ ? 0 : 1;
    switch (scope_) {
      case Scope::All:
        return arrow::export_graph_arrow(call_.graph, collect_all_entities(call_.graph));
      case Scope::Graph: {
        CypherValue map = eval_argument(call_, data_position, input);
        CypherValue::List nodes;
        CypherValue::List relationships;
        if (map.is(ValueKind::Map)) {
          nodes = list_entry(map.as_map(), "nodes");
          relationships = list_entry(map.as_map(), "relationships");
        }
        return arrow::export_graph_arrow(call_.graph, entities_from_values(nodes, relationships));
      }
      case Scope::Query: {
        const CypherValue query = eval_argument(call_, data_position, input);
        if (!query.is(ValueKind::String)) return std::nullopt;
        const cypher::executor::QueryResult result = run_nested(apoc_, query.as_string(), {});
        return arrow::query_rows_to_arrow(result.columns, result.records);
      }
    }
    return std::nullopt;
  }

  const ApocCall& apoc_;
  const cypher::procedure::FamilyCall& call_;
  bool stream_ = false;
  Scope scope_ = Scope::Query;
};

constexpr std::string_view kLoadLocalFilesOnly = "apoc.load.arrow: local files only";
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// The whole file a statement names, charged to the statement through `charge`.
std::vector<std::uint8_t> read_arrow_file(std::string_view named,
                                          cypher::eval::MemoryCharge& charge) {
  const std::string path = local_file_path(named, kLoadLocalFilesOnly);
  const std::filesystem::path target = cypher::csv::resolve_local_file(named, "apoc.load.arrow");
  std::vector<std::uint8_t> bytes;
  try {
    platform::File file = platform::File::open(target, platform::OpenMode::kRead);
    std::size_t used = 0;
    while (true) {
      bytes.resize(used + kReadChunk);
      charge.add(kReadChunk);
      const std::size_t got =
          file.read(std::as_writable_bytes(std::span(bytes.data() + used, kReadChunk)));
      used += got;
      if (got == 0) break;
    }
    bytes.resize(used);
    charge.sub(kReadChunk);
  } catch (const std::system_error& error) {
    throw arrow::arrow_open_error(path, error.code());
  }
  return bytes;
}

std::vector<ProcedureRow> load_arrow_row(const cypher::procedure::FamilyCall& call,
                                         const cypher::frame::Row& input) {
  const CypherValue named = eval_argument(call, 0, input);
  if (!named.is(ValueKind::String)) return {};
  cypher::eval::MemoryCharge charge;
  std::vector<CypherValue> records;
  {
    const std::vector<std::uint8_t> bytes = read_arrow_file(named.as_string(), charge);
    records = arrow::read_arrow_records(bytes);
  }
  charge.reset();
  std::vector<ProcedureRow> rows(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) rows[i].add("value", std::move(records[i]));
  return rows;
}

std::vector<cypher::frame::Row> arrow_family(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.load.arrow") {
    return run_per_row(apoc.call, [&](const cypher::frame::Row& input) {
      return load_arrow_row(apoc.call, input);
    });
  }
  ArrowExportCall exporter(apoc);
  return run_per_row(apoc.call,
                     [&](const cypher::frame::Row& input) { return exporter.run(input); });
}

}  // namespace

void install_arrow_procedures() { set_family_handler("arrow", &arrow_family); }

}  // namespace lumivale::apoc
