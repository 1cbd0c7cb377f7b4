#include "algorithms/gds/output_rows.h"

#include <cmath>

#include "cypher/eval/statement_memory.h"
#include "cypher/frame/slot_value.h"

namespace lumivale::algorithms::gds {

using cypher::CypherValue;

namespace {

bool has_cell(const AlgorithmRow& row, std::string_view column) {
  for (const cypher::operators::ProcedureCell& cell : row.cells)
    if (cell.column == column) return true;
  return false;
}

}  // namespace

std::optional<std::size_t> OutputBinder::slot_for(std::string_view column) {
  for (const Known& known : known_)
    if (known.column == column) return known.slot;
  // With YIELD items (the planner lists every column for a CALL without YIELD), a column no item
  // names is dropped: binding it under its own name would overwrite an input variable of that
  // name that the query never asked to replace.
  std::optional<std::string_view> variable;
  if (yields_.empty()) variable = column;
  for (const auto& [yielded, alias] : yields_) {
    if (yielded == column) {
      variable = alias;
      break;
    }
  }
  const std::optional<std::size_t> slot =
      variable ? layout_.slot_of(*variable) : std::optional<std::size_t>();
  known_.push_back({column, slot});
  return slot;
}

std::optional<std::size_t> OutputBinder::slot_in(const cypher::frame::Row& out,
                                                 std::string_view column) {
  const std::optional<std::size_t> slot = slot_for(column);
  if (!slot || *slot >= out.size()) return std::nullopt;
  return slot;
}

void OutputBinder::store(cypher::frame::Row& out, std::size_t slot, CypherValue value) {
  out[slot] = cypher::frame::slot_from_value(std::move(value));
}

void OutputBinder::bind(cypher::frame::Row& out, std::string_view column, CypherValue value) {
  if (const std::optional<std::size_t> slot = slot_in(out, column)) store(out, *slot, std::move(value));
}

void emit_result_rows(std::vector<cypher::frame::Row>& out, const cypher::frame::Row& input,
                      std::vector<AlgorithmRow>& rows, const GdsAlgorithm& algorithm,
                      const ConfigMap& config, OutputBinder& binder) {
  const CypherValue configuration = CypherValue::map(config);
  // The statement's rows are charged as they are made, beside the result rows they come from:
  // a large answer meets the memory limit here before it has been copied whole.
  cypher::eval::MemoryCharge building;
  building.add(rows.size() * sizeof(cypher::frame::Row));
  out.reserve(out.size() + rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    AlgorithmRow& row = rows[r];
    cypher::frame::Row result = cypher::frame::clone_row(input.slots());
    for (cypher::operators::ProcedureCell& cell : row.cells) {
      const std::string_view column = algorithm.rename(cell.column);
      const std::optional<std::size_t> slot = binder.slot_in(result, column);
      if (!slot) continue;
      OutputBinder::store(result, *slot, std::move(cell.value));
    }
    for (const std::string_view added : algorithm.added) {
      if (has_cell(row, added)) continue;
      const std::optional<std::size_t> slot = binder.slot_in(result, added);
      if (!slot) continue;
      OutputBinder::store(result, *slot,
                          added == "index" ? CypherValue::integer(static_cast<std::int64_t>(r))
                                           : CypherValue());
    }
    if (const auto slot = binder.slot_in(result, "configuration")) {
      OutputBinder::store(result, *slot, configuration.clone());
    }
    binder.bind(result, "preProcessingMillis", CypherValue::integer(0));
    binder.bind(result, "postProcessingMillis", CypherValue::integer(0));
    building.add(cypher::eval::row_bytes(result));
    out.push_back(std::move(result));
  }
}

void emit_cells(std::vector<cypher::frame::Row>& out, const cypher::frame::Row& input,
                std::vector<Cell> cells, OutputBinder& binder) {
  cypher::frame::Row result = cypher::frame::clone_row(input.slots());
  for (Cell& cell : cells) binder.bind(result, cell.column, std::move(cell.value));
  out.push_back(std::move(result));
}

}  // namespace lumivale::algorithms::gds
