// apoc.static.get, set and list: named values kept in memory for the life of the process, shared
// with the apoc.static.* functions through one store. A key that is not a String gives no row
// (set then never evaluates its value); list takes its prefix from an argument that evaluates to
// a String and lists everything otherwise.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/lenient_argument.h"
#include "apoc/procedures/procedures.h"
#include "cypher/eval/query_limits.h"
#include "cypher/frame/slot_value.h"
#include "cypher/functions/static_value_store.h"
#include "cypher/session/admin_check.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::size_t kRowsPerCheck = 4096;

std::vector<cypher::frame::Row> static_get(const cypher::procedure::FamilyCall& call) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue key = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!key.is(ValueKind::String)) return rows;
    std::optional<CypherValue> value = cypher::functions::static_store_get(key.as_string());
    rows.push_back(ProcedureRow{}.add("value", value ? std::move(*value) : CypherValue::null()));
    return rows;
  });
}

std::vector<cypher::frame::Row> static_set(const cypher::procedure::FamilyCall& call) {
  // The values are the whole process's, read by every other user's statements.
  cypher::session::require_write_privilege();
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue key = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!key.is(ValueKind::String)) return rows;
    const CypherValue value = eval_argument(call, 1, input);
    std::optional<CypherValue> previous =
        cypher::functions::static_store_set(key.as_string(), value);
    rows.push_back(
        ProcedureRow{}.add("value", previous ? std::move(*previous) : CypherValue::null()));
    return rows;
  });
}

// Rows written straight into the two columns' slots: a listing may hold very many entries.
std::vector<cypher::frame::Row> static_list(const cypher::procedure::FamilyCall& call) {
  const std::optional<std::size_t> key_slot = yield_slot_of(call, "key");
  const std::optional<std::size_t> value_slot = yield_slot_of(call, "value");
  std::vector<cypher::frame::Row> rows;
  for (const cypher::frame::Row& input : call.rows) {
    const std::optional<CypherValue> prefix = lenient_optional_argument(call, 0, input);
    const std::string_view text =
        prefix && prefix->is(ValueKind::String) ? std::string_view(prefix->as_string()) : "";
    // The store hands its entries over in key byte order.
    auto entries = cypher::functions::static_store_with_prefix(text);
    rows.reserve(rows.size() + entries.size());
    for (auto& [key, value] : entries) {
      cypher::frame::Row row = cypher::frame::clone_row(input.slots());
      if (key_slot && *key_slot < row.size()) {
        row[*key_slot] = cypher::frame::slot_from_value(CypherValue::string(std::move(key)));
      }
      if (value_slot && *value_slot < row.size()) {
        row[*value_slot] = cypher::frame::slot_from_value(std::move(value));
      }
      rows.push_back(std::move(row));
      if (rows.size() % kRowsPerCheck == 0) cypher::eval::check_query_limits();
    }
  }
  return rows;
}

std::vector<cypher::frame::Row> static_values(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.static.get") return static_get(apoc.call);
  if (apoc.lowered == "apoc.static.set") return static_set(apoc.call);
  return static_list(apoc.call);
}

}  // namespace

void install_static_value_procedures() { set_family_handler("static_values", &static_values); }

}  // namespace lumivale::apoc
