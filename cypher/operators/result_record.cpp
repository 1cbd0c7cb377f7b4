// Records from rows.
#include "cypher/operators/result_record.h"

#include "cypher/eval/materialize.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/slot_value.h"

namespace lumivale::cypher::operators {

void place_row_record(frame::Row row, std::span<const std::optional<std::size_t>> column_slots,
                      const core::GraphAccess& graph, CypherValue* out) {
  for (const std::optional<std::size_t>& slot : column_slots) {
    CypherValue& value = *out++;
    if (!slot || *slot >= row.size()) {
      value = CypherValue();
      continue;
    }
    frame::SlotValue& cell = row[*slot];
    if (cell.tag() == frame::SlotTag::Integer) {  // the common column, built in place
      value = CypherValue::integer(cell.as_int());
      continue;
    }
    frame::SlotValue taken = std::move(cell);
    switch (taken.tag()) {
      case frame::SlotTag::Null:
      case frame::SlotTag::Bool:
      case frame::SlotTag::Integer:
      case frame::SlotTag::Float:
        value = frame::slot_to_value(taken);  // holds no reference to materialise
        break;
      default:
        value = eval::materialize_value(frame::slot_to_value(taken), graph);
    }
  }
}

Record row_record(frame::Row row, std::span<const std::optional<std::size_t>> column_slots,
                  const core::GraphAccess& graph) {
  Record record(column_slots.size());
  place_row_record(std::move(row), column_slots, graph, record.data());
  return record;
}

std::uint64_t record_bytes(const Record& record) {
  std::uint64_t bytes = sizeof(Record) + 16;
  for (const CypherValue& v : record) bytes += sizeof(CypherValue) + eval::value_heap_bytes(v);
  return bytes;
}

}  // namespace lumivale::cypher::operators
