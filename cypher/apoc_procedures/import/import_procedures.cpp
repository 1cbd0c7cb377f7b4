#include "cypher/apoc_procedures/import/import_procedures.h"

#include <chrono>
#include <optional>
#include <string>

#include "cypher/apoc_procedures/chain/frame.h"
#include "cypher/apoc_procedures/import/csv_import.h"
#include "cypher/apoc_procedures/import/import_file.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::apoc_procedures {
namespace {

using Clock = std::chrono::steady_clock;

// Procedures write through the statement's view; a read-only view refuses each write itself.
core::GraphAccess& writable(const procedure::FamilyCall& call) {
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

std::vector<frame::Row> import_csv_procedure(const procedure::FamilyCall& call) {
  return run_per_row(call, [&](const frame::Row& input) {
    const Clock::time_point start = Clock::now();
    const CypherValue::List nodes = list_or_empty(eval_argument(call, 0, input));
    const CypherValue::List relationships = list_or_empty(eval_argument(call, 1, input));
    const ImportCounts counts = import_csv(writable(call), nodes, relationships);
    std::vector<ProcedureRow> rows;
    rows.push_back(progress_row(CypherValue::string("csv"), "csv", counts, start));
    return rows;
  });
}

}  // namespace

std::vector<frame::Row> run_import_procedure(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.import.csv") return import_csv_procedure(apoc.call);
  throw CypherError::not_built(CypherError::Kind::Semantic,
                               "procedure not available yet: " + std::string(apoc.call.name));
}

void install_import_procedures() {}

}  // namespace lumivale::cypher::apoc_procedures
