// Fused scan, filter and projection.
#include "cypher/executor/scan_filter_project.h"

#include <algorithm>
#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/distinct_rows.h"
#include "cypher/executor/eval_expr.h"
#include "cypher/executor/project_rows.h"
#include "cypher/executor/query_context.h"
#include "cypher/executor/query_limits.h"

namespace lumivale::cypher::executor {
namespace {

frame::SlotValue stored_to_slot(std::optional<core::PropertyValue>& stored) {
  if (!stored) return frame::SlotValue::null();
  frame::SlotValue slot = frame::slot_from_value(property_into_value(std::move(*stored)));
  stored.reset();
  return slot;
}

}  // namespace

std::vector<frame::Row> scan_filter_project(const ScanFilterProjectSpec& spec,
                                            const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  try {
    // A parallel pipeline places the chunk of ids this scan runs over.
    std::optional<core::IdList> seeded = take_seed_ids();
    const core::IdList ids = seeded       ? std::move(*seeded)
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
      column_slots.push_back(layout.slot_of(item_column_name(item)));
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
    std::uint64_t scanned = 0;
    auto passes = [&](std::uint64_t id) {
      // A long scan is a long operator: it obeys the limits like the drains do.
      if ((scanned++ & 4095) == 0) check_query_limits();
      scan_row[*var_slot] = frame::SlotValue::node_ref(id);
      if (spec.filter == nullptr) return true;
      if (program) return program->eval(scan_row, graph);
      return condition_truth(eval_expr(*spec.filter, scan_row, graph, layout)).value_or(false);
    };
    auto reached = [&](std::size_t n) { return spec.limit && n >= *spec.limit; };

    std::vector<frame::Row> out;
    if (all_direct) {
      std::vector<std::uint64_t> passing;
      for (std::uint64_t id : ids) {
        if (!passes(id)) continue;
        passing.push_back(id);
        if (reached(passing.size())) break;
      }
      if (passing.empty()) return out;
      std::vector<std::uint32_t> keys;
      for (const auto& k : key_ids) keys.push_back(*k);
      std::vector<std::optional<core::PropertyValue>> values(m * kScanBatch);
      // Integer columns when the first non-null value of every item in the first batch is one.
      const std::size_t first_n = std::min(passing.size(), kScanBatch);
      graph.node_properties_batch(std::span(passing).first(first_n), keys,
                                  std::span(values).first(first_n * m));
      bool integers = true;
      for (std::size_t i = 0; i < m && integers; ++i) {
        bool decided = false;
        for (std::size_t r = 0; r < first_n && !decided; ++r) {
          const auto& v = values[r * m + i];
          if (!v || v->is_null()) continue;
          decided = true;
          integers = v->kind() == core::PropertyKind::Int;
        }
        integers = integers && decided;
      }
      out.reserve(passing.size());
      std::vector<std::int64_t> ints(m * kScanBatch);
      std::vector<std::uint8_t> present(m * kScanBatch);
      for (std::size_t start = 0; start < passing.size(); start += kScanBatch) {
        const std::size_t n = std::min(kScanBatch, passing.size() - start);
        const auto batch = std::span(passing).subspan(start, n);
        bool columns_read = false;
        if (integers) {
          std::fill(present.begin(), present.end(), 0);
          graph.node_property_columns(batch, keys, std::span(ints).first(n * m),
                                      std::span(present).first(n * m));
          columns_read = std::all_of(present.begin(), present.begin() + n * m,
                                     [](std::uint8_t p) { return p == 1; });
        }
        if (!columns_read) {
          graph.node_properties_batch(batch, keys, std::span(values).first(n * m));
        }
        for (std::size_t r = 0; r < n; ++r) {
          frame::Row row = frame::acquire_row(layout.size());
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
      }
    } else {
      for (std::uint64_t id : ids) {
        if (!passes(id)) continue;
        frame::Row row = frame::acquire_row(layout.size());
        for (std::size_t i = 0; i < m; ++i) {
          if (!column_slots[i]) continue;
          if (key_ids[i]) {
            std::optional<core::PropertyValue> stored;
            try {
              stored = graph.node_property_by_key(id, *key_ids[i]);
            } catch (const core::GraphError&) {
              stored.reset();  // the node is gone: its direct values read as null
            }
            row[*column_slots[i]] = stored_to_slot(stored);
          } else {
            row[*column_slots[i]] =
                frame::slot_from_value(eval_expr(spec.items[i].expr, scan_row, graph, layout));
          }
        }
        out.push_back(std::move(row));
        if (reached(out.size())) break;
      }
    }
    if (spec.distinct) out = distinct_rows(std::move(out));
    return out;
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

}  // namespace lumivale::cypher::executor
