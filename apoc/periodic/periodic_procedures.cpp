#include "apoc/periodic/periodic_procedures.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "cypher/parser/parse_query.h"
#include "cypher/session/admin_check.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using apoc::scheduler::PeriodicJob;

std::optional<std::string> string_argument(const cypher::procedure::FamilyCall& call,
                                           std::size_t index, const cypher::frame::Row& input) {
  CypherValue value = eval_argument(call, index, input);
  if (!value.is(ValueKind::String)) return std::nullopt;
  return std::string(value.as_string());
}

std::vector<ProcedureRow> rows_of(const std::optional<PeriodicJob>& job) {
  if (!job) return {};
  return job_rows({&*job, 1});
}

// A non-Integer third argument is no error: it picks the default.
std::int64_t integer_or(const CypherValue& value, std::int64_t at_least, std::int64_t otherwise) {
  if (!value.is(ValueKind::Integer)) return otherwise;
  return value.as_int() >= at_least ? value.as_int() : otherwise;
}

std::vector<cypher::frame::Row> submit(const cypher::procedure::FamilyCall& call,
                                       std::string_view name) {
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    std::optional<std::string> job = string_argument(call, 0, input);
    if (!job) return {};
    std::optional<std::string> statement = string_argument(call, 1, input);
    if (!statement) return {};
    cypher::parser::parse_query(*statement);
    std::int64_t delay = 0, rate = 0;
    if (name == "apoc.periodic.repeat") rate = integer_or(eval_argument(call, 2, input), 2, 1);
    if (name == "apoc.periodic.countdown") {
      delay = integer_or(eval_argument(call, 2, input), 1, 0);
    }
    const PeriodicJob submitted = apoc::scheduler::submit_job(call.graph, std::move(*job),
                                                              std::move(*statement), delay, rate);
    return rows_of(submitted);
  });
}

std::vector<cypher::frame::Row> periodic_jobs(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  if (apoc.lowered == "apoc.periodic.list") {
    const std::vector<PeriodicJob> jobs = apoc::scheduler::list_jobs();
    return run_per_row(call, [&](const cypher::frame::Row&) { return job_rows(jobs); });
  }
  if (apoc.lowered == "apoc.periodic.cancel") {
    return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
      std::optional<std::string> job = string_argument(call, 0, input);
      if (!job) return {};
      return rows_of(apoc::scheduler::cancel_job(*job, cypher::session::caller_may_administer()));
    });
  }
  return submit(call, apoc.lowered);
}

}  // namespace

std::vector<ProcedureRow> job_rows(std::span<const PeriodicJob> jobs) {
  std::vector<ProcedureRow> rows;
  rows.reserve(jobs.size());
  for (const PeriodicJob& job : jobs) {
    ProcedureRow row;
    row.add("name", CypherValue::string(job.name))
        .add("delay", CypherValue::integer(job.delay))
        .add("rate", CypherValue::integer(job.rate))
        .add("done", CypherValue::boolean(job.done->load()))
        .add("cancelled", CypherValue::boolean(job.cancelled->load()));
    rows.push_back(std::move(row));
  }
  return rows;
}

void install_periodic_job_procedures() { set_family_handler("periodic_jobs", &periodic_jobs); }

}  // namespace lumivale::apoc
