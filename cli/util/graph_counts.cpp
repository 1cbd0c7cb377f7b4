#include "cli/util/graph_counts.h"

namespace lumivale::cli {
namespace {

std::int64_t count_of(ShellBackend& backend, std::string_view statement) {
  const ParameterMap none;
  BackendResult<ShellQueryResult> result = backend.run(statement, none);
  if (!result.ok() || result.value().rows.empty() || result.value().rows.front().empty()) return 0;
  const CypherValue& first = result.value().rows.front().front();
  return first.kind() == cypher::ValueKind::Integer ? first.as_int() : 0;
}

}  // namespace

GraphCounts fetch_graph_counts(ShellBackend& backend) {
  GraphCounts counts;
  counts.nodes = count_of(backend, "MATCH (n) RETURN count(n) AS c");
  counts.relationships = count_of(backend, "MATCH ()-[r]->() RETURN count(r) AS c");
  return counts;
}

std::vector<std::string> fetch_schema_names(ShellBackend& backend) {
  const ParameterMap none;
  std::vector<std::string> names;
  for (const char* query :
       {"CALL db.labels()", "CALL db.relationshipTypes()", "CALL db.propertyKeys()"}) {
    BackendResult<ShellQueryResult> result = backend.run(query, none);
    if (!result.ok()) continue;
    for (const std::vector<CypherValue>& row : result.value().rows) {
      if (!row.empty() && row.front().kind() == cypher::ValueKind::String) {
        names.emplace_back(row.front().as_string());
      }
    }
  }
  return names;
}

}  // namespace lumivale::cli
