#include "apoc/triggers/trigger_procedures.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "cypher/eval/query_context.h"
#include "cypher/parser/parse_query.h"
#include "cypher/session/admin_check.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using cypher::apoc_trigger::Trigger;

CypherValue::Map clone_map(const CypherValue::Map& map) {
  CypherValue::Map out;
  for (const auto& [k, v] : map) out.emplace(k, v.clone());
  return out;
}

// The database of the calling statement: its triggers are the only ones the call sees.
std::string statement_database() {
  const cypher::eval::QueryContext* context = cypher::eval::current_query_context();
  return context != nullptr ? context->database : std::string();
}

// Argument 0 of the database-naming forms is never read: every position moves up by one.
std::size_t shift_of(std::string_view lowered) {
  return lowered == "apoc.trigger.install" || lowered == "apoc.trigger.drop" ||
                 lowered == "apoc.trigger.start" || lowered == "apoc.trigger.stop"
             ? 1
             : 0;
}

std::optional<std::string> string_argument(const cypher::procedure::FamilyCall& call,
                                           std::size_t index, const cypher::frame::Row& input) {
  CypherValue value = eval_argument(call, index, input);
  if (!value.is(ValueKind::String)) return std::nullopt;
  return std::string(value.as_string());
}

std::vector<ProcedureRow> rows_of(std::optional<Trigger> trigger) {
  if (!trigger) return {};
  return trigger_rows({&*trigger, 1});
}

std::vector<cypher::frame::Row> add(const cypher::procedure::FamilyCall& call, std::size_t k) {
  const std::string database = statement_database();
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    std::optional<std::string> name = string_argument(call, k, input);
    if (!name) return {};
    std::optional<std::string> query = string_argument(call, k + 1, input);
    if (!query) return {};
    Trigger trigger;
    trigger.name = std::move(*name);
    trigger.database = database;
    if (std::optional<CypherValue> selector = eval_optional_argument(call, k + 2, input)) {
      if (selector->is(ValueKind::Map)) trigger.selector = clone_map(selector->as_map());
    }
    if (std::optional<CypherValue> config = eval_optional_argument(call, k + 3, input)) {
      if (config->is(ValueKind::Map)) {
        const CypherValue::Map& map = config->as_map();
        auto params = map.find("params");
        if (params != map.end() && params->second.is(ValueKind::Map)) {
          trigger.params = clone_map(params->second.as_map());
        }
      }
    }
    // Only the syntax is checked now; the rest is found when a write fires the trigger.
    cypher::parser::parse_query(*query);
    trigger.query = std::move(*query);
    std::vector<ProcedureRow> rows = trigger_rows({&trigger, 1});
    cypher::apoc_trigger::add_trigger(std::move(trigger));
    return rows;
  });
}

std::vector<cypher::frame::Row> remove(const cypher::procedure::FamilyCall& call, std::size_t k) {
  const std::string database = statement_database();
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    std::optional<std::string> name = string_argument(call, k, input);
    if (!name) return {};
    return rows_of(cypher::apoc_trigger::remove_trigger(database, *name));
  });
}

std::vector<cypher::frame::Row> set_paused(const cypher::procedure::FamilyCall& call, std::size_t k,
                                           bool paused) {
  const std::string database = statement_database();
  return run_per_row(call, [&](const cypher::frame::Row& input) -> std::vector<ProcedureRow> {
    std::optional<std::string> name = string_argument(call, k, input);
    if (!name) return {};
    return rows_of(cypher::apoc_trigger::set_trigger_paused(database, *name, paused));
  });
}

// The same rows for every input row, input rows outermost; the triggers are read once per call.
std::vector<cypher::frame::Row> repeated(const cypher::procedure::FamilyCall& call,
                                         const std::vector<Trigger>& triggers) {
  return run_per_row(call, [&](const cypher::frame::Row&) { return trigger_rows(triggers); });
}

std::vector<cypher::frame::Row> triggers(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const std::string_view name = apoc.lowered;
  const std::size_t k = shift_of(name);
  const bool reads = name == "apoc.trigger.list" || name == "apoc.trigger.show";
  // Checked here as well as at the front end's gate: nested Cypher reaches this too.
  if (!reads) cypher::session::require_admin_privilege();
  if (name == "apoc.trigger.add" || name == "apoc.trigger.install") return add(call, k);
  if (name == "apoc.trigger.remove" || name == "apoc.trigger.drop") return remove(call, k);
  if (name == "apoc.trigger.removeall" || name == "apoc.trigger.dropall") {
    return repeated(call, cypher::apoc_trigger::take_all_triggers(statement_database()));
  }
  if (name == "apoc.trigger.list" || name == "apoc.trigger.show") {
    return repeated(call, cypher::apoc_trigger::list_triggers(statement_database()));
  }
  if (name == "apoc.trigger.pause" || name == "apoc.trigger.stop") {
    return set_paused(call, k, true);
  }
  return set_paused(call, k, false);  // resume, start
}

}  // namespace

std::vector<ProcedureRow> trigger_rows(std::span<const Trigger> triggers) {
  std::vector<ProcedureRow> rows;
  rows.reserve(triggers.size());
  for (const Trigger& t : triggers) {
    ProcedureRow row;
    row.add("name", CypherValue::string(t.name))
        .add("query", CypherValue::string(t.query))
        .add("selector", CypherValue::map(clone_map(t.selector)))
        .add("params", CypherValue::map(clone_map(t.params)))
        .add("installed", CypherValue::boolean(true))
        .add("paused", CypherValue::boolean(t.paused));
    rows.push_back(std::move(row));
  }
  return rows;
}

void install_trigger_procedures() { set_family_handler("triggers", &triggers); }

}  // namespace lumivale::apoc
