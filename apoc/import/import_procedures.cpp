#include "apoc/import/import_procedures.h"

#include <chrono>
#include <optional>
#include <string>

#include "apoc/chain/frame.h"
#include "apoc/import/csv_import.h"
#include "apoc/import/graphml_import.h"
#include "apoc/import/import_file.h"
#include "apoc/import/json_import.h"
#include "apoc/import/xml_import.h"
#include "cypher/cypher_error.h"
#include "cypher/xml/xml_events.h"
#include "cypher/xml/xml_map.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using Clock = std::chrono::steady_clock;

// Procedures write through the statement's view; a read-only view refuses each write itself.
core::GraphAccess& writable(const cypher::procedure::FamilyCall& call) {
  return const_cast<core::GraphAccess&>(call.graph);
}

CypherValue::List list_or_empty(CypherValue value) {
  if (!value.is(ValueKind::List)) return {};
  return std::move(value.as_list());
}

// The progress row every import yields, the export procedures' twelve columns.
ProcedureRow progress_row(CypherValue file, std::string_view format, const ImportCounts& counts,
                          Clock::time_point start) {
  const std::int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ProcedureRow row;
  row.add("file", std::move(file))
      .add("source", CypherValue::string("file"))
      .add("format", CypherValue::string(std::string(format)))
      .add("nodes", CypherValue::integer(static_cast<std::int64_t>(counts.nodes)))
      .add("relationships", CypherValue::integer(static_cast<std::int64_t>(counts.relationships)))
      .add("properties", CypherValue::integer(static_cast<std::int64_t>(counts.properties)))
      .add("time", CypherValue::integer(millis))
      .add("rows", CypherValue::integer(static_cast<std::int64_t>(counts.rows)))
      .add("batchSize", CypherValue::integer(-1))
      .add("batches", CypherValue::integer(0))
      .add("done", CypherValue::boolean(true))
      .add("data", CypherValue::null());
  return row;
}

// These imports read no option: a key in their config would only be ignored, and the file read
// otherwise than its writer meant (a CSV file split at commas though the caller named ";"). It
// is refused with its name instead.
void refuse_options(const cypher::procedure::FamilyCall& call, std::size_t index,
                    const cypher::frame::Row& input, std::string_view procedure) {
  const std::optional<CypherValue> config = eval_optional_argument(call, index, input);
  if (!config || !config->is(ValueKind::Map) || config->as_map().empty()) return;
  throw CypherError::runtime(std::string(procedure) + ": unknown config key `" +
                             std::string(config->as_map().begin()->first) + "`");
}

std::vector<cypher::frame::Row> import_csv_procedure(const cypher::procedure::FamilyCall& call) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    refuse_options(call, 2, input, "apoc.import.csv");
    const Clock::time_point start = Clock::now();
    const CypherValue::List nodes = list_or_empty(eval_argument(call, 0, input));
    const CypherValue::List relationships = list_or_empty(eval_argument(call, 1, input));
    const ImportCounts counts = import_csv(writable(call), nodes, relationships);
    std::vector<ProcedureRow> rows;
    rows.push_back(progress_row(CypherValue::string("csv"), "csv", counts, start));
    return rows;
  });
}

// apoc.import.graphml and apoc.import.json: argument 1 names the file; a config must be empty.
template <class Reader>
std::vector<cypher::frame::Row> import_file_procedure(const cypher::procedure::FamilyCall& call,
                                                      std::string_view format, Reader reader) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    refuse_options(call, 1, input, "apoc.import." + std::string(format));
    const Clock::time_point start = Clock::now();
    CypherValue file = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!file.is(ValueKind::String)) return rows;
    cypher::eval::MemoryCharge charge;
    const std::string text = read_import_file(file.as_string(), charge);
    const ImportCounts counts = reader(writable(call), text, file.as_string());
    rows.push_back(progress_row(std::move(file), format, counts, start));
    return rows;
  });
}

bool is_true(const std::optional<CypherValue>& value) {
  return value && value->is(ValueKind::Bool) && value->as_bool();
}

std::vector<cypher::frame::Row> import_xml_procedure(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue file = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!file.is(ValueKind::String)) return rows;
    bool next_word = false;
    if (const std::optional<CypherValue> config = eval_optional_argument(call, 1, input);
        config && config->is(ValueKind::Map)) {
      const auto it = config->as_map().find("createNextWordRelationships");
      next_word = it != config->as_map().end() && it->second.is(ValueKind::Bool) &&
                  it->second.as_bool();
    }
    cypher::eval::MemoryCharge charge;
    const std::string text = read_import_file(file.as_string(), charge);
    const std::uint64_t document = import_xml(writable(call), text, file.as_string(), next_word);
    rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(document)));
    return rows;
  });
}

// apoc.load.xml (file, path, config, simple) and apoc.load.xmlSimple (file, path).
std::vector<cypher::frame::Row> load_xml_procedure(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool always_simple = apoc.lowered == "apoc.load.xmlsimple";
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue file = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!file.is(ValueKind::String)) return rows;
    if (const std::optional<CypherValue> path = eval_optional_argument(call, 1, input);
        path && path->is(ValueKind::String) && !path->as_string().empty() &&
        path->as_string() != "/") {
      throw CypherError::semantic("apoc.load.xml: only the root path '/' is supported");
    }
    const bool simple = always_simple || is_true(eval_optional_argument(call, 3, input));
    cypher::eval::MemoryCharge charge;
    const std::string text = read_import_file(file.as_string(), charge);
    charge.add(text.size() * cypher::xml::kXmlTreeBytesPerTextByte);
    rows.push_back(ProcedureRow{}.add("value", cypher::xml::xml_parse(text, simple)));
    return rows;
  });
}

}  // namespace

std::vector<cypher::frame::Row> run_import_procedure(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.import.csv") return import_csv_procedure(apoc.call);
  if (apoc.lowered == "apoc.import.graphml") {
    return import_file_procedure(apoc.call, "graphml", import_graphml);
  }
  if (apoc.lowered == "apoc.import.json") {
    return import_file_procedure(apoc.call, "json", import_json);
  }
  if (apoc.lowered == "apoc.import.xml") return import_xml_procedure(apoc);
  throw CypherError::not_built(CypherError::Kind::Semantic,
                               "procedure not available yet: " + std::string(apoc.call.name));
}

void install_import_procedures() {
  set_family_handler("import_xml", &import_xml_procedure);
  set_family_handler("xml_load", &load_xml_procedure);
}

}  // namespace lumivale::apoc
