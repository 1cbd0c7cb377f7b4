// apoc.example.movies loads the compiled-in example film graph (invented films and people) into
// the caller's graph once per call and reports what it created in the twelve-column progress row,
// bound to every input row; a call without input rows writes nothing. apoc.warmup.run reports the
// size of the caller's view: the whole graph is held in memory, so there is nothing to warm.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/graph/graph_access.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/nested_support.h"
#include "apoc/procedures/procedures.h"
#include "cypher/eval/query_context.h"

namespace lumivale::apoc {

using cypher::CypherValue;

namespace {

constexpr std::string_view kExampleMovies =
#include "apoc/data/example_movies.inc"
    ;
constexpr std::string_view kExampleSource = "built-in example movie database (invented)";

using Clock = std::chrono::steady_clock;

CypherValue count_value(std::uint64_t n) {
  return CypherValue::integer(static_cast<std::int64_t>(n));
}

std::vector<cypher::frame::Row> example_movies(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  if (call.rows.empty()) return {};
  const Clock::time_point start = Clock::now();
  const cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics();
  const cypher::eval::QueryStatistics before =
      statistics ? *statistics : cypher::eval::QueryStatistics{};
  const cypher::executor::QueryResult result = run_nested(apoc, kExampleMovies, {});
  const cypher::eval::QueryStatistics after = statistics ? *statistics : result.statistics;
  const std::uint64_t nodes = after.nodes_created - before.nodes_created;
  const std::uint64_t relationships = after.relationships_created - before.relationships_created;
  const std::uint64_t properties = after.properties_set - before.properties_set;
  return run_per_row(call, [&](const cypher::frame::Row&) {
    const std::int64_t millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}
                       .add("file", CypherValue::string("movies.cypher"))
                       .add("source", CypherValue::string(std::string(kExampleSource)))
                       .add("format", CypherValue::string("cypher"))
                       .add("nodes", count_value(nodes))
                       .add("relationships", count_value(relationships))
                       .add("properties", count_value(properties))
                       .add("time", CypherValue::integer(millis))
                       .add("rows", CypherValue::integer(0))
                       .add("batchSize", CypherValue::integer(-1))
                       .add("batches", CypherValue::integer(0))
                       .add("done", CypherValue::boolean(true))
                       .add("data", CypherValue::null()));
    return rows;
  });
}

std::vector<cypher::frame::Row> warmup_run(const cypher::procedure::FamilyCall& call) {
  return run_per_row(call, [&](const cypher::frame::Row&) {
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}
                       .add("pageSize", CypherValue::integer(0))
                       .add("totalTime", CypherValue::integer(0))
                       .add("nodesTotal", count_value(call.graph.node_count()))
                       .add("relsTotal", count_value(call.graph.edge_count()))
                       .add("transactionWasTerminated", CypherValue::boolean(false)));
    return rows;
  });
}

std::vector<cypher::frame::Row> example_warmup(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.warmup.run") return warmup_run(apoc.call);
  return example_movies(apoc);
}

}  // namespace

void install_example_procedures() { set_family_handler("example_warmup", &example_warmup); }

}  // namespace lumivale::apoc
