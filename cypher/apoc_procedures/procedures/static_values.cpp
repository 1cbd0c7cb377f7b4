// apoc.static.get, set and list: named values kept in memory for the life of the process, shared
// with the apoc.static.* functions through one store. A key that is not a String gives no row
// (set then never evaluates its value); list takes its prefix from an argument that evaluates to
// a String and lists everything otherwise.
#include <string>
#include <vector>

#include "cypher/apoc_procedures/chain/dispatch.h"
#include "cypher/apoc_procedures/chain/frame.h"
#include "cypher/apoc_procedures/procedures/lenient_argument.h"
#include "cypher/apoc_procedures/procedures/procedures.h"
#include "cypher/functions/static_value_store.h"

namespace lumivale::cypher::apoc_procedures {
namespace {

std::vector<frame::Row> static_get(const procedure::FamilyCall& call) {
  return run_per_row(call, [&](const frame::Row& input) {
    const CypherValue key = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!key.is(ValueKind::String)) return rows;
    std::optional<CypherValue> value = functions::static_store_get(key.as_string());
    rows.push_back(ProcedureRow{}.add("value", value ? std::move(*value) : CypherValue::null()));
    return rows;
  });
}

std::vector<frame::Row> static_set(const procedure::FamilyCall& call) {
  return run_per_row(call, [&](const frame::Row& input) {
    const CypherValue key = eval_argument(call, 0, input);
    std::vector<ProcedureRow> rows;
    if (!key.is(ValueKind::String)) return rows;
    const CypherValue value = eval_argument(call, 1, input);
    std::optional<CypherValue> previous = functions::static_store_set(key.as_string(), value);
    rows.push_back(
        ProcedureRow{}.add("value", previous ? std::move(*previous) : CypherValue::null()));
    return rows;
  });
}

std::vector<frame::Row> static_list(const procedure::FamilyCall& call) {
  return run_per_row(call, [&](const frame::Row& input) {
    const std::optional<CypherValue> prefix = lenient_optional_argument(call, 0, input);
    const std::string_view text =
        prefix && prefix->is(ValueKind::String) ? std::string_view(prefix->as_string()) : "";
    // The store hands its entries over in key byte order.
    auto entries = functions::static_store_with_prefix(text);
    std::vector<ProcedureRow> rows;
    rows.reserve(entries.size());
    for (auto& [key, value] : entries) {
      rows.push_back(ProcedureRow{}
                         .add("key", CypherValue::string(std::move(key)))
                         .add("value", std::move(value)));
    }
    return rows;
  });
}

std::vector<frame::Row> static_values(const ApocCall& apoc) {
  if (apoc.lowered == "apoc.static.get") return static_get(apoc.call);
  if (apoc.lowered == "apoc.static.set") return static_set(apoc.call);
  return static_list(apoc.call);
}

}  // namespace

void install_static_value_procedures() { set_family_handler("static_values", &static_values); }

}  // namespace lumivale::cypher::apoc_procedures
