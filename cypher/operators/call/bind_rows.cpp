#include "cypher/operators/call/bind_rows.h"

#include <algorithm>
#include <optional>

#include "cypher/eval/value_nesting.h"
#include "cypher/frame/slot_value.h"
#include "cypher/operators/call/procedure_args.h"

namespace lumivale::cypher::operators {
namespace {

using Slot = std::optional<std::size_t>;

// One stored value: the slot and the cell it takes its value from (none: null).
struct Store {
  std::size_t slot;
  CypherValue* value;
};

Slot cell_slot(const YieldBinding& binding, std::string_view column) {
  if (binding.layout.size() == 0) return std::nullopt;
  for (const auto& [item_column, variable] : binding.items) {
    if (item_column == column) return binding.layout.slot_of(variable);
  }
  // A column no YIELD item names is dropped: under its own name it would overwrite an input
  // variable the query never asked to replace. Without items every column binds by name.
  if (!binding.items.empty()) return std::nullopt;
  return binding.layout.slot_of(column);
}

// What one result row stores, resolved once per call rather than once per input row.
std::vector<Store> stores_of(const YieldBinding& binding, ProcedureRow& row) {
  std::vector<Store> stores;
  if (binding.mode == YieldMode::ByCell) {
    for (ProcedureCell& cell : row.cells) {
      if (Slot slot = cell_slot(binding, cell.column)) stores.push_back({*slot, &cell.value});
    }
    return stores;
  }
  if (binding.items.empty()) {
    for (ProcedureCell& cell : row.cells) {
      if (Slot slot = binding.layout.slot_of(cell.column)) stores.push_back({*slot, &cell.value});
    }
    return stores;
  }
  for (const auto& item : binding.items) {
    const std::string& column = item.first;
    Slot slot = binding.layout.slot_of(item.second);
    if (!slot) continue;
    auto cell = std::find_if(row.cells.begin(), row.cells.end(),
                             [&](const ProcedureCell& c) { return c.column == column; });
    stores.push_back({*slot, cell == row.cells.end() ? nullptr : &cell->value});
  }
  return stores;
}

}  // namespace

std::vector<frame::Row> bind_procedure_rows(const YieldBinding& binding,
                                            std::span<const frame::Row> input,
                                            std::vector<ProcedureRow> results) {
  std::vector<frame::Row> out;
  if (results.empty() || input.empty()) return out;
  std::vector<std::vector<Store>> stores;
  stores.reserve(results.size());
  for (ProcedureRow& row : results) {
    // A procedure may wrap the values it is given (a nested statement's rows become maps).
    for (const ProcedureCell& cell : row.cells) eval::check_nesting(cell.value, "a procedure");
    stores.push_back(stores_of(binding, row));
  }
  out.reserve(checked_row_count(input.size(), results.size()));
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The last input row takes the cells over instead of copying them, unless a later store
    // of the same row still reads the cell.
    const bool last = i + 1 == input.size();
    for (const std::vector<Store>& row_stores : stores) {
      frame::Row copy = frame::clone_row(input[i].slots());
      for (std::size_t k = 0; k < row_stores.size(); ++k) {
        const Store& s = row_stores[k];
        if (s.slot >= copy.size()) continue;
        if (s.value == nullptr) {
          copy[s.slot] = frame::SlotValue();
          continue;
        }
        const bool shared = std::any_of(row_stores.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                        row_stores.end(),
                                        [&](const Store& later) { return later.value == s.value; });
        copy[s.slot] = frame::slot_from_value(last && !shared ? std::move(*s.value)
                                                              : s.value->clone());
      }
      out.push_back(std::move(copy));
    }
  }
  return out;
}

}  // namespace lumivale::cypher::operators
