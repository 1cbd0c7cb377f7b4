#include "algorithms/framework/native_algorithm.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"
#include "algorithms/framework/algorithm_error.h"
#include "algorithms/framework/procedure_name.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/worker_bound.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/frame/slot_value.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

// Result rows bound per piece on the pool; each piece fills its own place, so the order stays.
constexpr std::size_t kBindPiece = 4096;

std::shared_ptr<const AlgorithmEntry> find_entry(std::string_view procedure_name,
                                                 AlgorithmMode& mode) {
  const std::optional<AlgorithmProcedureName> parsed =
      parse_algorithm_procedure_name(procedure_name);
  if (!parsed) return nullptr;
  mode = parsed->mode;
  return algorithm_registry().lookup(parsed->algorithm);
}

AlgorithmOutput run_mode(const AlgorithmEntry& entry, AlgorithmMode mode, const ConfigMap& config,
                         core::GraphAccess& graph, const RequestedColumns& requested) {
  switch (mode) {
    case AlgorithmMode::Stream:
      return entry.runners.stream(config, graph, requested);
    case AlgorithmMode::Stats:
      return entry.runners.stats(config, graph, requested);
    case AlgorithmMode::Write:
      break;
  }
  if (!entry.runners.write) {
    throw AlgorithmError::other("algorithm `" + std::string(entry.name) +
                                "` does not support .write mode");
  }
  return entry.runners.write(config, graph, requested);
}

AlgorithmOutput run_entry(const AlgorithmEntry& entry, AlgorithmMode mode, const ConfigMap& config,
                          core::GraphAccess& graph, const RequestedColumns& requested) {
  return with_call_workers(config, [&] { return run_mode(entry, mode, config, graph, requested); });
}

ConfigMap settings_of(const cypher::procedure::FamilyCall& call, const cypher::frame::Row& row) {
  if (!call.arguments || call.arguments->empty()) return {};
  CypherValue value =
      cypher::eval::eval_expr(call.arguments->front(), row, call.graph, call.layout);
  if (value.is_null()) return {};
  if (!value.is(ValueKind::Map)) {
    throw CypherError::type("algorithm `" + std::string(call.name) +
                            "` expects a map argument, got " + std::string(value.type_name()));
  }
  return std::move(value.as_map());
}

// Where one YIELD item's value comes from: its slot, and the cell of its column in a row.
struct ItemStore {
  std::size_t slot;
  std::string_view column;
  std::size_t cell;    // the cell's place in the first row (rows of one builder share their layout)
  bool take;           // the only item of its column: the value moves instead of being copied
};

// The stores of the YIELD items (or, without items, of every cell naming a variable), resolved
// once against the first row.
std::vector<ItemStore> item_stores(const cypher::procedure::FamilyCall& call,
                                   const AlgorithmRow& first) {
  std::vector<ItemStore> stores;
  const auto cell_of = [&](std::string_view column) {
    for (std::size_t c = 0; c < first.cells.size(); ++c)
      if (first.cells[c].column == column) return c;
    return first.cells.size();
  };
  if (call.yields.empty()) {
    for (std::size_t c = 0; c < first.cells.size(); ++c) {
      if (const auto slot = call.layout.slot_of(first.cells[c].column))
        stores.push_back({*slot, first.cells[c].column, c, false});
    }
    return stores;
  }
  for (const auto& [column, variable] : call.yields) {
    const auto slot = call.layout.slot_of(variable);
    if (!slot) continue;
    // The builder's own spelling of the column (static text), so each row's cell is recognised
    // by its address.
    const std::size_t c = cell_of(column);
    stores.push_back({*slot, c < first.cells.size() ? first.cells[c].column : column, c, true});
  }
  for (ItemStore& a : stores) {
    for (const ItemStore& b : stores)
      if (&a != &b && a.column == b.column) a.take = false;
  }
  return stores;
}

bool same_column(std::string_view a, std::string_view b) {
  return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

// The value of `store` in `row`: the cell at its place when that cell has its column, else the
// first cell of its column (null when none); moved out when the item is its column's only one.
cypher::frame::SlotValue value_of(const ItemStore& store, AlgorithmRow& row) {
  cypher::operators::ProcedureCell* cell = nullptr;
  if (store.cell < row.cells.size() && same_column(row.cells[store.cell].column, store.column)) {
    cell = &row.cells[store.cell];
  } else {
    for (cypher::operators::ProcedureCell& c : row.cells) {
      if (c.column == store.column) {
        cell = &c;
        break;
      }
    }
  }
  if (cell == nullptr) return cypher::frame::SlotValue();
  return cypher::frame::slot_from_value(store.take ? std::move(cell->value) : cell->value.clone());
}

// Without YIELD items a later cell of one name overwrites an earlier one: every cell is stored in
// row order, so the same holds here.
void bind_one(const std::vector<ItemStore>& stores, const cypher::frame::Row& input,
              AlgorithmRow& row, cypher::frame::Row& out) {
  out = cypher::frame::clone_row(input.slots());
  for (const ItemStore& store : stores) {
    if (store.slot >= out.size()) continue;
    out[store.slot] = value_of(store, row);
  }
}

std::vector<cypher::frame::Row> bind_rows(const cypher::procedure::FamilyCall& call,
                                          const cypher::frame::Row& input,
                                          std::vector<AlgorithmRow> rows) {
  std::vector<cypher::frame::Row> out(rows.size());
  if (rows.empty()) return out;
  const std::vector<ItemStore> stores = item_stores(call, rows.front());
  const bool by_cells = call.yields.empty();
  const auto bind_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      if (by_cells) {
        // Rows may differ in their cells here: resolve each row's own cells.
        out[r] = cypher::frame::clone_row(input.slots());
        for (cypher::operators::ProcedureCell& cell : rows[r].cells) {
          const auto slot = call.layout.slot_of(cell.column);
          if (slot && *slot < out[r].size())
            out[r][*slot] = cypher::frame::slot_from_value(cell.value.clone());
        }
      } else {
        bind_one(stores, input, rows[r], out[r]);
      }
      // Freed while its cells are still in the cache.
      rows[r] = AlgorithmRow();
    }
  };
  if (rows.size() <= kBindPiece) {
    bind_range(0, rows.size());
    return out;
  }
  const std::size_t pieces = (rows.size() + kBindPiece - 1) / kBindPiece;
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      bind_range(piece * kBindPiece, std::min(rows.size(), (piece + 1) * kBindPiece));
    }
  });
  return out;
}

}  // namespace

std::optional<AlgorithmOutput> run_native_algorithm(std::string_view procedure_name,
                                                    const ConfigMap& config,
                                                    core::GraphAccess& graph,
                                                    const RequestedColumns& requested) {
  AlgorithmMode mode = AlgorithmMode::Stream;
  const std::shared_ptr<const AlgorithmEntry> entry = find_entry(procedure_name, mode);
  if (!entry) return std::nullopt;
  return run_entry(*entry, mode, config, graph, requested);
}

std::vector<cypher::frame::Row> run_algorithm_call(const cypher::procedure::FamilyCall& call) {
  RequestedColumns requested;
  if (!call.yields.empty()) {
    requested.emplace();
    for (const auto& item : call.yields) requested->push_back(item.first);
  }
  // The statement's access: the runners read through its snapshot reference and write through it.
  core::GraphAccess& graph = const_cast<core::GraphAccess&>(call.graph);
  std::vector<cypher::frame::Row> out;
  for (const cypher::frame::Row& input : call.rows) {
    const ConfigMap config = settings_of(call, input);
    std::optional<AlgorithmOutput> output;
    try {
      output = run_native_algorithm(call.name, config, graph, requested);
    } catch (const AlgorithmError& error) {
      throw CypherError::runtime("algorithm `" + std::string(call.name) + "` failed: " +
                                 error.text());
    }
    if (!output) {
      throw CypherError::semantic("ProcedureNotFound: algorithm " + std::string(call.name) +
                                  " is not registered");
    }
    std::vector<cypher::frame::Row> bound = bind_rows(call, input, std::move(output->rows));
    if (out.empty()) {
      out = std::move(bound);
    } else {
      out.insert(out.end(), std::make_move_iterator(bound.begin()),
                 std::make_move_iterator(bound.end()));
    }
  }
  return out;
}

void install_algorithm_procedures() {
  cypher::procedure::install_family(cypher::procedure::Family::Algorithm, run_algorithm_call);
}

}  // namespace lumivale::algorithms
