// Small procedures: apoc.meta.stats (counts of the caller's view, the per-label and per-type
// maps built once per call), apoc.util.validate (fails with the caller's message when the
// predicate is true), apoc.help (family patterns filtered by a search text), the apoc.lock.*
// procedures (the single writer lock is already held by any write, so they pass their rows
// through), apoc.util.sleep (sleeps in short slices so the statement's deadline still ends it;
// a longer sleep than 60 s is cut to 60 s without a warning, a negative one to none) and
// apoc.nodes.get / apoc.nodes.rels (echo the non-null values handed over).
#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/sync/striped_lock.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/unicode_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::unicode_lower;
using cypher::ValueKind;

namespace {

// One call sleeps at most this long: a statement that asks for more sleeps 60 s, silently.
constexpr std::int64_t kMaxSleepMillis = 60'000;
constexpr std::int64_t kSleepSliceMillis = 10;

CypherValue count_value(std::uint64_t n) { return CypherValue::integer(static_cast<std::int64_t>(n)); }

std::vector<cypher::frame::Row> meta_stats(const cypher::procedure::FamilyCall& call) {
  const core::GraphAccess& graph = call.graph;
  const std::vector<std::string> labels = graph.labels();
  const std::vector<std::string> types = graph.relationship_types();
  CypherValue::Map label_counts;
  for (const std::string& label : labels) {
    label_counts.insert_or_assign(label, count_value(graph.node_count_with_label(label)));
  }
  CypherValue::Map type_counts;
  for (const std::string& type : types) {
    type_counts.insert_or_assign("()-[:" + type + "]->()",
                                 count_value(graph.edge_count_with_type(type)));
  }
  return run_per_row(call, [&](const cypher::frame::Row&) {
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}
                       .add("labelCount", count_value(labels.size()))
                       .add("relTypeCount", count_value(types.size()))
                       .add("propertyKeyCount", count_value(graph.property_keys().size()))
                       .add("nodeCount", count_value(graph.node_count()))
                       .add("relCount", count_value(graph.edge_count()))
                       .add("labels", CypherValue::map(label_counts))
                       .add("relTypes", CypherValue::map(type_counts)));
    return rows;
  });
}

std::vector<cypher::frame::Row> util_validate(const cypher::procedure::FamilyCall& call) {
  for (const cypher::frame::Row& input : call.rows) {
    const CypherValue predicate = eval_argument(call, 0, input);
    if (!predicate.is(ValueKind::Bool) || !predicate.as_bool()) continue;
    const CypherValue message = eval_argument(call, 1, input);
    throw CypherError::semantic(message.is(ValueKind::String) ? message.as_string()
                                                              : cypher::values::fmt_value(message));
  }
  return pass_through_rows(call);
}

std::vector<cypher::frame::Row> graph_stats(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.meta.stats") return meta_stats(apoc.call);
  return util_validate(apoc.call);
}

constexpr std::array<std::string_view, 24> kFunctionFamilies = {
    "apoc.coll.*",     "apoc.text.*",     "apoc.map.*",    "apoc.convert.*", "apoc.date.*",
    "apoc.number.*",   "apoc.util.*",     "apoc.math.*",   "apoc.agg.*",     "apoc.node.*",
    "apoc.nodes.*",    "apoc.rel.*",      "apoc.path.*",   "apoc.meta.*",    "apoc.schema.*",
    "apoc.temporal.*", "apoc.hashing.*",  "apoc.scoring.*", "apoc.any.*",    "apoc.bitwise.*",
    "apoc.json.*",     "apoc.diff.*",     "apoc.data.*",   "apoc.create.*"};
constexpr std::array<std::string_view, 23> kProcedureFamilies = {
    "apoc.create.*",  "apoc.merge.*",     "apoc.refactor.*",    "apoc.cypher.*",  "apoc.periodic.*",
    "apoc.path.*",    "apoc.meta.*",      "apoc.graph.*",       "apoc.nodes.*",   "apoc.neighbors.*",
    "apoc.atomic.*",  "apoc.search.*",    "apoc.lock.*",        "apoc.schema.*",  "apoc.coll.*",
    "apoc.load.json*", "apoc.util.*",     "apoc.when",          "apoc.case",      "apoc.help",
    "apoc.stats.degrees", "apoc.math.regr", "apoc.algo.*"};
constexpr std::string_view kHelpText = "part of the APOC procedure and function support of this server";

std::vector<cypher::frame::Row> help(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue search = eval_argument(call, 0, input);
    const std::string text = search.is(ValueKind::String) ? unicode_lower(search.as_string()) : "";
    std::vector<ProcedureRow> rows;
    const auto add = [&](std::string_view type, std::string_view pattern) {
      if (!text.empty() && unicode_lower(pattern).find(text) == std::string::npos) return;
      rows.push_back(ProcedureRow{}
                         .add("type", CypherValue::string(std::string(type)))
                         .add("name", CypherValue::string(std::string(pattern)))
                         .add("text", CypherValue::string(std::string(kHelpText)))
                         .add("signature", CypherValue::string(""))
                         .add("roles", CypherValue::list({}))
                         .add("writes", CypherValue::boolean(false))
                         .add("core", CypherValue::boolean(true))
                         .add("isDeprecated", CypherValue::boolean(false)));
    };
    for (const std::string_view pattern : kFunctionFamilies) add("function", pattern);
    for (const std::string_view pattern : kProcedureFamilies) add("procedure", pattern);
    return rows;
  });
}

// The deadline is looked at between slices, so a time-out ends the sleep within a slice.
void sleep_millis(std::int64_t millis) {
  // A writer need not wait for a sleeping reader.
  core::ReadHoldPause pause;
  while (millis > 0) {
    cypher::eval::check_deadline();
    const std::int64_t slice = std::min(millis, kSleepSliceMillis);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    millis -= slice;
  }
  cypher::eval::check_deadline();
}

std::vector<cypher::frame::Row> util_sleep(const cypher::procedure::FamilyCall& call) {
  for (const cypher::frame::Row& input : call.rows) {
    const CypherValue millis = eval_argument(call, 0, input);
    if (millis.is(ValueKind::Integer)) {
      sleep_millis(std::clamp<std::int64_t>(millis.as_int(), 0, kMaxSleepMillis));
    }
  }
  return pass_through_rows(call);
}

std::vector<cypher::frame::Row> echo_values(const cypher::procedure::FamilyCall& call,
                                            std::string_view column) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    CypherValue values = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    const auto echo = [&](CypherValue& value) {
      if (!value.is_null()) rows.push_back(ProcedureRow{}.add(column, std::move(value)));
    };
    if (values.is(ValueKind::List)) {
      for (CypherValue& value : values.as_list()) echo(value);
    } else {
      echo(values);
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> lock_sleep_pass(const ApocCall& apoc) {
  if (apoc.lowered.starts_with("apoc.lock.")) return pass_through_rows(apoc.call);
  if (apoc.lowered == "apoc.util.sleep") return util_sleep(apoc.call);
  return echo_values(apoc.call, apoc.lowered.ends_with("get") ? "node" : "rel");
}

}  // namespace

void install_small_procedures() {
  set_family_handler("graph_stats", &graph_stats);
  set_family_handler("help", &help);
  set_family_handler("lock_sleep_pass", &lock_sleep_pass);
}

}  // namespace lumivale::apoc
