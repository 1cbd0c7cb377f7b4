// Records from rows.
#include "cypher/operators/result_record.h"

#include "cypher/eval/materialize.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/slot_value.h"

namespace lumivale::cypher::operators {

Record row_record(frame::Row row, std::span<const std::optional<std::size_t>> column_slots,
                  const core::GraphAccess& graph) {
  Record record;
  record.reserve(column_slots.size());
  for (const std::optional<std::size_t>& slot : column_slots) {
    if (!slot || *slot >= row.size()) {
      record.emplace_back();
      continue;
    }
    frame::SlotValue& cell = row[*slot];
    if (cell.tag() == frame::SlotTag::Integer) {  // the common column, built in place
      record.emplace_back(CypherValue::integer(cell.as_int()));
      continue;
    }
    frame::SlotValue taken = std::move(cell);
    switch (taken.tag()) {
      case frame::SlotTag::Null:
      case frame::SlotTag::Bool:
      case frame::SlotTag::Integer:
      case frame::SlotTag::Float:
        record.push_back(frame::slot_to_value(taken));  // holds no reference to materialise
        break;
      default:
        record.push_back(eval::materialize_value(frame::slot_to_value(taken), graph));
    }
  }
  return record;
}

std::uint64_t record_bytes(const Record& record) {
  std::uint64_t bytes = sizeof(Record) + 16;
  for (const CypherValue& v : record) bytes += sizeof(CypherValue) + eval::value_heap_bytes(v);
  return bytes;
}

}  // namespace lumivale::cypher::operators
