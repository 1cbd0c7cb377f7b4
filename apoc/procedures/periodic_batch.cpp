// apoc.periodic.commit repeats one statement until it reports no work left; apoc.periodic.iterate
// runs an inner statement once per row of an outer one. Every run is a nested statement in the
// caller's transaction: no batch commits, no worker threads, no retries.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/nested_support.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "platform/clock.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::int64_t kMaxCommitRuns = 1'000'000;
constexpr std::int64_t kDefaultBatchSize = 10'000;
constexpr std::size_t kOuterRowsPerLimitCheck = 4096;

const std::string& statement_text(const CypherValue& value, std::string_view what) {
  if (!value.is(ValueKind::String)) {
    throw CypherError::type(std::string(what) + " must be a STRING, got " +
                            std::string(value.type_name()));
  }
  return value.as_string();
}

bool deadline_passed() {
  const std::optional<std::int64_t> deadline = cypher::eval::query_deadline_ns();
  return deadline && platform::monotonic_ns() >= *deadline;
}

std::vector<cypher::frame::Row> commit(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue text_value = eval_argument(call, 0, input);
    const std::string& text = statement_text(text_value, "statement");
    const cypher::eval::ParameterMap parameters =
        parameters_from(eval_optional_argument(call, 1, input));
    std::int64_t updates = 0;
    std::int64_t executions = 0;
    // A passed deadline ends the loop quietly with the counts so far.
    while (executions < kMaxCommitRuns && !deadline_passed()) {
      const cypher::executor::QueryResult result = run_nested(apoc, text, parameters);
      if (result.records.empty() || result.records.front().empty()) break;
      const CypherValue& first = result.records.front().front();
      if (!first.is(ValueKind::Integer) || first.as_int() == 0) break;
      // A million runs of huge counts fail rather than wrap.
      if (__builtin_add_overflow(updates, first.as_int(), &updates)) {
        throw CypherError::runtime("long overflow");
      }
      ++executions;
    }
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}
                       .add("updates", CypherValue::integer(updates))
                       .add("executions", CypherValue::integer(executions)));
    return rows;
  });
}

std::int64_t batch_size_of(const std::optional<CypherValue>& config) {
  if (!config || !config->is(ValueKind::Map)) return kDefaultBatchSize;
  const auto it = config->as_map().find("batchSize");
  if (it == config->as_map().end() || !it->second.is(ValueKind::Integer) ||
      it->second.as_int() <= 0) {
    return kDefaultBatchSize;
  }
  return it->second.as_int();
}

std::vector<cypher::frame::Row> iterate(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue outer_value = eval_argument(call, 0, input);
    const std::string& outer = statement_text(outer_value, "outer statement");
    const CypherValue inner_value = eval_argument(call, 1, input);
    const std::string& inner = statement_text(inner_value, "inner statement");
    const std::int64_t batch_size = batch_size_of(eval_optional_argument(call, 2, input));
    const std::int64_t started = platform::monotonic_ns();
    cypher::executor::QueryResult outer_result = run_nested(apoc, outer, {});
    std::size_t done = 0;
    for (cypher::executor::Record& record : outer_result.records) {
      cypher::eval::ParameterMap parameters;
      for (std::size_t i = 0; i < outer_result.columns.size(); ++i) {
        parameters.insert_or_assign(outer_result.columns[i],
                                    i < record.size() ? std::move(record[i]) : CypherValue());
      }
      run_nested(apoc, inner, std::move(parameters));
      if (++done % kOuterRowsPerLimitCheck == 0) cypher::eval::check_query_limits();
    }
    const std::int64_t total = static_cast<std::int64_t>(outer_result.records.size());
    const std::int64_t batches = total / batch_size + (total % batch_size != 0 ? 1 : 0);
    const std::int64_t seconds = (platform::monotonic_ns() - started) / 1'000'000'000;
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}
                       .add("batches", CypherValue::integer(batches))
                       .add("total", CypherValue::integer(total))
                       .add("timeTaken", CypherValue::integer(seconds))
                       .add("committedOperations", CypherValue::integer(total))
                       .add("failedOperations", CypherValue::integer(0))
                       .add("failedBatches", CypherValue::integer(0))
                       .add("retries", CypherValue::integer(0))
                       .add("errorMessages", CypherValue::map({}))
                       .add("wasTerminated", CypherValue::boolean(false)));
    return rows;
  });
}

std::vector<cypher::frame::Row> periodic_family(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.periodic.commit") return commit(apoc);
  return iterate(apoc);
}

}  // namespace

void install_periodic_batch_procedures() {
  set_family_handler("periodic_batch", &periodic_family);
}

}  // namespace lumivale::apoc
