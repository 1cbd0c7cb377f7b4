// Fused scan, filter and projection.
#include "cypher/operators/scan_filter_project.h"

#include <algorithm>
#include <string>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/row_read_memo.h"
#include "cypher/operators/filter_columns.h"
#include "cypher/operators/project_rows.h"

namespace lumivale::cypher::operators {
namespace {

frame::SlotValue stored_to_slot(std::optional<core::PropertyValue>& stored) {
  if (!stored) return frame::SlotValue::null();
  frame::SlotValue slot = frame::slot_from_value(property_into_value(std::move(*stored)));
  stored.reset();
  return slot;
}

// The state of the direct-property route between batches: the passing ids are known up front
// (the filter has run), rows are built a batch at a time.
struct DirectColumns {
  std::vector<std::uint64_t> passing;
  std::vector<std::uint32_t> keys;
  std::vector<std::optional<std::size_t>> column_slots;
  bool integers = true;
  std::size_t next = 0;  // first passing id not yet built
  std::vector<std::optional<core::PropertyValue>> values;
  std::vector<std::int64_t> ints;
  std::vector<std::uint8_t> present;

  // Appends the rows of the next batch; false when every row was built.
  bool build_batch(const core::GraphAccess& graph, std::size_t row_size,
                   std::vector<frame::Row>& out) {
    if (next >= passing.size()) return false;
    const std::size_t m = keys.size();
    const std::size_t n = std::min(kScanBatch, passing.size() - next);
    const auto batch = std::span(passing).subspan(next, n);
    next += n;
    bool columns_read = false;
    if (integers) {
      std::fill(present.begin(), present.end(), 0);
      graph.node_property_columns(batch, keys, std::span(ints).first(n * m),
                                  std::span(present).first(n * m));
      columns_read = std::all_of(present.begin(), present.begin() + n * m,
                                 [](std::uint8_t p) { return p == 1; });
    }
    if (!columns_read) graph.node_properties_batch(batch, keys, std::span(values).first(n * m));
    for (std::size_t r = 0; r < n; ++r) {
      frame::Row row = frame::acquire_row(row_size);
      for (std::size_t i = 0; i < m; ++i) {
        if (!column_slots[i]) {
          values[r * m + i].reset();
          continue;
        }
        row[*column_slots[i]] = columns_read ? frame::SlotValue::integer(ints[r * m + i])
                                             : stored_to_slot(values[r * m + i]);
      }
      out.push_back(std::move(row));
    }
    return true;
  }
};

}  // namespace

struct ScanFilterProjectCursor::State {
  std::optional<DirectColumns> direct;
  std::vector<frame::Row> rows;  // the other routes' rows, all computed at once
  std::size_t row_size = 0;
};

ScanFilterProjectCursor::ScanFilterProjectCursor(const ScanFilterProjectSpec& spec,
                                                 const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout)
    : state_(std::make_unique<State>()) {
  state_->row_size = layout.size();
  try {
    // A parallel pipeline places the chunk of ids this scan runs over.
    std::optional<core::IdList> seeded = eval::take_seed_ids();
    core::IdList ids = seeded       ? std::move(*seeded)
                       : spec.label ? graph.nodes_with_label(*spec.label)
                                    : graph.all_node_ids();
    auto var_slot = layout.slot_of(spec.variable);
    if (!var_slot)
      throw CypherError::runtime("variable without a slot: " + std::string(spec.variable));
    const std::size_t m = spec.items.size();
    std::vector<std::optional<std::size_t>> column_slots;
    std::vector<std::optional<std::uint32_t>> key_ids;
    bool all_direct = m > 0;
    for (const ast::ProjectionItem& item : spec.items) {
      column_slots.push_back(layout.slot_of(ast::item_column_name(item)));
      std::optional<std::uint32_t> key;
      if (const auto* prop = item.expr.as<ast::Property>()) {
        const auto* var = prop->object->as<ast::Variable>();
        if (var != nullptr && var->name == spec.variable) key = graph.interner().lookup(prop->key);
      }
      key_ids.push_back(key);
      all_direct = all_direct && key.has_value();
    }

    frame::Row scan_row = frame::acquire_row(layout.size());
    std::optional<bytecode::Program> program;
    if (spec.filter != nullptr) program = bytecode::Program::compile(*spec.filter, layout);
    FilterColumns columns;
    if (program) columns.start(*program, graph);
    // Whether ids[i] passes the filter.
    auto passes = [&](std::size_t i) {
      // A long scan is a long operator: it obeys the limits like the drains do.
      if ((i & 4095) == 0) eval::check_query_limits();
      const std::uint64_t id = ids[i];
      scan_row[*var_slot] = frame::SlotValue::node_ref(id);
      if (spec.filter == nullptr) return true;
      if (program) {
        const bytecode::NodeColumns* read = columns.at(ids, i, graph);
        return program->eval(scan_row, graph, read);
      }
      return eval::condition_truth(eval::eval_expr(*spec.filter, scan_row, graph, layout))
          .value_or(false);
    };
    auto reached = [&](std::size_t n) { return spec.limit && n >= *spec.limit; };

    std::vector<frame::Row>& out = state_->rows;
    if (all_direct) {
      DirectColumns direct;
      std::vector<std::uint64_t>& passing = direct.passing;
      if (spec.filter == nullptr && !spec.limit) {
        for (std::size_t i = 0; i < ids.size(); i += 4096) eval::check_query_limits();
        passing = std::move(ids);
      } else {
        for (std::size_t i = 0; i < ids.size(); ++i) {
          if (!passes(i)) continue;
          passing.push_back(ids[i]);
          if (reached(passing.size())) break;
        }
      }
      if (passing.empty()) return;
      for (const auto& k : key_ids) direct.keys.push_back(*k);
      direct.column_slots = std::move(column_slots);
      direct.values.resize(m * kScanBatch);
      // Integer columns when the first non-null value of every item in the first batch is one.
      const std::size_t first_n = std::min(passing.size(), kScanBatch);
      graph.node_properties_batch(std::span(passing).first(first_n), direct.keys,
                                  std::span(direct.values).first(first_n * m));
      for (std::size_t i = 0; i < m && direct.integers; ++i) {
        bool decided = false;
        for (std::size_t r = 0; r < first_n && !decided; ++r) {
          const auto& v = direct.values[r * m + i];
          if (!v || v->is_null()) continue;
          decided = true;
          direct.integers = v->kind() == core::PropertyKind::Int;
        }
        direct.integers = direct.integers && decided;
      }
      direct.ints.resize(m * kScanBatch);
      direct.present.resize(m * kScanBatch);
      state_->direct = std::move(direct);
      if (spec.distinct) {
        // DISTINCT needs every row: build them all now.
        while (state_->direct->build_batch(graph, state_->row_size, out)) {
        }
        state_->direct.reset();
      }
    } else {
      // Without a filter every id gives a row (up to the limit).
      if (spec.filter == nullptr) {
        out.reserve(spec.limit ? std::min<std::uint64_t>(*spec.limit, ids.size()) : ids.size());
      }
      bool computed = false;
      for (std::size_t i = 0; i < m; ++i) computed = computed || (column_slots[i] && !key_ids[i]);
      // The items evaluated read the node's properties through the row's memo, which the direct
      // reads fill: `n.x, n.x * 2` finds the node and its value once.
      eval::RowReadMemo memo;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!passes(i)) continue;
        const std::uint64_t id = ids[i];
        frame::Row row = frame::acquire_row(layout.size());
        const eval::RowReadMemo::RowScope reads(memo);
        for (std::size_t k = 0; k < m; ++k) {
          if (!column_slots[k] || !key_ids[k]) continue;
          std::optional<core::PropertyValue> stored;
          try {
            stored = graph.node_property_by_key(id, *key_ids[k]);
          } catch (const core::GraphError&) {
            stored.reset();  // the node is gone: its direct values read as null
          }
          if (!stored) {
            row[*column_slots[k]] = frame::SlotValue::null();
            continue;
          }
          CypherValue value = property_into_value(std::move(*stored));
          if (computed) memo.remember(&graph, id, *key_ids[k], value);
          row[*column_slots[k]] = frame::slot_from_value(std::move(value));
        }
        for (std::size_t k = 0; computed && k < m; ++k) {
          if (!column_slots[k] || key_ids[k]) continue;
          row[*column_slots[k]] =
              frame::slot_from_value(eval::eval_expr(spec.items[k].expr, scan_row, graph, layout));
        }
        out.push_back(std::move(row));
        if (reached(out.size())) break;
      }
    }
    if (spec.distinct) out = eval::distinct_rows(std::move(out));
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

ScanFilterProjectCursor::ScanFilterProjectCursor(ScanFilterProjectCursor&&) noexcept = default;
ScanFilterProjectCursor& ScanFilterProjectCursor::operator=(ScanFilterProjectCursor&&) noexcept =
    default;
ScanFilterProjectCursor::~ScanFilterProjectCursor() = default;

std::size_t ScanFilterProjectCursor::rows_left() const {
  const std::size_t direct =
      state_->direct ? state_->direct->passing.size() - state_->direct->next : 0;
  return state_->rows.size() + direct;
}

bool ScanFilterProjectCursor::next_batch(const core::GraphAccess& graph,
                                         std::vector<frame::Row>& out) {
  if (!state_->rows.empty()) {
    if (out.empty()) {
      out.swap(state_->rows);
    } else {
      for (frame::Row& row : state_->rows) out.push_back(std::move(row));
    }
    std::vector<frame::Row>().swap(state_->rows);
    return true;
  }
  if (!state_->direct) return false;
  try {
    if (state_->direct->build_batch(graph, state_->row_size, out)) return true;
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  state_->direct.reset();
  return false;
}

std::vector<frame::Row> scan_filter_project(const ScanFilterProjectSpec& spec,
                                            const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  ScanFilterProjectCursor cursor(spec, graph, layout);
  std::vector<frame::Row> out;
  while (cursor.next_batch(graph, out)) {
  }
  return out;
}

}  // namespace lumivale::cypher::operators
