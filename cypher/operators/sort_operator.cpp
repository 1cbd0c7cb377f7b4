// Sort: key matrix, node-property batch reads and the stable merge sort.
#include "cypher/operators/sort_operator.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/id_map.h"
#include "core/graph/pooled_vector.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/numeric_sort.h"
#include "cypher/operators/project_rows.h"
#include "cypher/operators/scalar_sort.h"
#include "cypher/operators/total_sort.h"
#include "cypher/operators/word_sort.h"

namespace lumivale::cypher::operators {
namespace {

// Below this many rows the keys are always evaluated.
constexpr std::size_t kBatchedKeysFrom = 65;

using PropertyItem = operators::VariableProperty;

// The item's (slot, key id) when it reads a known property of a variable that holds a node id in
// every row.
std::optional<PropertyItem> property_item(const ast::SortItem& item,
                                          const std::vector<frame::Row>& rows,
                                          const core::GraphAccess& graph,
                                          const frame::FrameLayout& layout) {
  auto p = operators::variable_property(item.expr, graph, layout);
  if (!p) return std::nullopt;
  for (const frame::Row& row : rows) {
    if (p->slot >= row.size() || row[p->slot].tag() != frame::SlotTag::NodeRef) {
      return std::nullopt;
    }
  }
  return p;
}

// The distinct node ids of the slot in first-seen order, and for each row its id's position.
void index_distinct_nodes(const std::vector<frame::Row>& rows, std::size_t slot,
                          std::vector<std::uint64_t>& ids,
                          std::vector<std::uint32_t>& node_of_row) {
  constexpr std::uint64_t kUnstorable = ~std::uint64_t{0};  // the flat table's empty marker
  const bool flat = std::none_of(rows.begin(), rows.end(), [&](const frame::Row& row) {
    return row[slot].node_id() == kUnstorable;
  });
  if (flat) {
    core::IdMap<std::uint32_t> index;
    index.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::uint64_t id = rows[r][slot].node_id();
      bool fresh = false;
      std::uint32_t& position = index.try_emplace(id, &fresh);
      if (fresh) {
        position = static_cast<std::uint32_t>(ids.size());
        ids.push_back(id);
      }
      node_of_row[r] = position;
    }
    return;
  }
  std::unordered_map<std::uint64_t, std::uint32_t> index;
  index.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::uint64_t id = rows[r][slot].node_id();
    auto [it, fresh] = index.emplace(id, static_cast<std::uint32_t>(ids.size()));
    if (fresh) ids.push_back(id);
    node_of_row[r] = it->second;
  }
}

CypherValue stored_to_value(std::optional<core::PropertyValue>& entry) {
  return entry ? property_into_value(std::move(*entry)) : CypherValue::null();
}

}  // namespace

void Sort::set_limit_hint(std::uint64_t limit) {
  // A bound that large keeps every row anyway: the whole input is sorted at once.
  if (limit <= kMaxTopK) top_k_ = static_cast<std::size_t>(limit);
}

std::vector<frame::Row> Sort::compute_rows(const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  if (!top_k_) {
    // The rows' charges, known from the drain, go out with the sorted rows.
    std::vector<std::uint64_t> bytes;
    std::vector<frame::Row> rows = drain_operator(*input_, graph, layout, SIZE_MAX, &bytes);
    rows = sort_rows(std::move(rows), graph, layout, &bytes);
    known_row_bytes(std::move(bytes));
    return rows;
  }
  // Top k: the rows are gathered in chunks; each full chunk is sorted together with the k best
  // so far, which stay. The k kept rows came before every newer row, so the stable sort keeps
  // their order among ties, and the k rows left are the first k of the whole stable order.
  const std::size_t k = *top_k_;
  const std::size_t chunk = std::max<std::size_t>(2 * k, kTopKChunk);
  std::vector<frame::Row> rows;
  std::uint32_t pulled = 0;
  while (auto row = input_->next(graph, layout)) {
    rows.push_back(std::move(*row));
    if ((++pulled & 4095) == 0) eval::check_query_limits();
    if (rows.size() >= chunk) {
      rows = sort_rows(std::move(rows), graph, layout);
      rows.resize(std::min(rows.size(), k));
    }
  }
  rows = sort_rows(std::move(rows), graph, layout);
  if (rows.size() > k) rows.resize(k);
  return rows;
}

std::vector<frame::Row> Sort::sort_rows(std::vector<frame::Row> rows,
                                        const core::GraphAccess& graph,
                                        const frame::FrameLayout& layout,
                                        std::vector<std::uint64_t>* bytes) {
  if (rows.size() <= 1) return rows;
  // Rows left here when a key fails or the deadline passes are many to free.
  const frame::RowsRelease release(rows);
  if (rows.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw CypherError::runtime("ORDER BY cannot sort more than 4294967295 rows");
  }
  const std::size_t n = rows.size();
  const std::size_t m = items_.size();

  std::vector<PropertyItem> plan;
  if (m > 0 && n >= kBatchedKeysFrom) {
    for (const ast::SortItem& item : items_) {
      auto p = property_item(item, rows, graph, layout);
      if (!p) break;
      plan.push_back(*p);
    }
  }
  const bool batched = m > 0 && plan.size() == m;

  std::vector<CypherValue> keys;
  std::vector<std::uint32_t> order;
  const auto ascending = std::make_unique<bool[]>(m);
  for (std::size_t i = 0; i < m; ++i) ascending[i] = items_[i].ascending;
  const std::span<const bool> ascending_span(ascending.get(), m);
  auto value_before = [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t i = 0; i < m; ++i) {
      const eval::Ordering o = eval::compare_for_sort(keys[a * m + i], keys[b * m + i]);
      if (o == eval::Ordering::Equal) continue;
      return (o == eval::Ordering::Less) == items_[i].ascending;
    }
    return false;
  };

  try {
    bool single_slot = batched;
    for (const PropertyItem& p : plan) single_slot = single_slot && p.slot == plan.front().slot;
    if (single_slot) {
      std::vector<std::uint32_t> key_ids;
      for (const PropertyItem& p : plan) key_ids.push_back(p.key_id);
      // Integer columns are read per row (a table of distinct nodes would cost as much as the
      // reads it saves); integers are totally ordered, so any stable sort of them is the one order.
      std::vector<std::uint64_t> row_ids(n);
      for (std::size_t r = 0; r < n; ++r) row_ids[r] = rows[r][plan.front().slot].node_id();
      std::vector<std::int64_t> row_keys(n * m, 0);
      std::vector<std::uint8_t> present(n * m, 0);
      graph.node_property_columns(row_ids, key_ids, row_keys, present);
      const bool all_ints =
          std::all_of(present.begin(), present.end(), [](std::uint8_t p) { return p == 1; });
      if (all_ints) {
        order = integer_sort_positions(row_keys, ascending_span);
      } else {
        // Each distinct node's values are read once; every row points at its node's entries.
        std::vector<std::uint64_t> ids;
        std::vector<std::uint32_t> node_of_row(n);
        index_distinct_nodes(rows, plan.front().slot, ids, node_of_row);
        const std::size_t d = ids.size();
        std::vector<std::optional<core::PropertyValue>> entries(d * m);
        graph.node_properties_batch(ids, key_ids, entries);
        std::vector<CypherValue> node_keys(d * m);
        for (std::size_t e = 0; e < d * m; ++e) node_keys[e] = stored_to_value(entries[e]);
        keys.resize(n * m);
        for (std::size_t r = 0; r < n; ++r) {
          for (std::size_t i = 0; i < m; ++i) keys[r * m + i] = node_keys[node_of_row[r] * m + i];
        }
      }
    } else if (batched) {
      keys.resize(n * m);
      std::unordered_map<std::size_t, std::vector<std::size_t>> groups;  // slot -> item positions
      for (std::size_t i = 0; i < m; ++i) groups[plan[i].slot].push_back(i);
      for (const auto& [slot, members] : groups) {
        std::vector<std::uint64_t> ids(n);
        for (std::size_t r = 0; r < n; ++r) ids[r] = rows[r][slot].node_id();
        std::vector<std::uint32_t> key_ids;
        for (std::size_t i : members) key_ids.push_back(plan[i].key_id);
        const std::size_t g = members.size();
        std::vector<std::optional<core::PropertyValue>> entries(n * g);
        graph.node_properties_batch(ids, key_ids, entries);
        for (std::size_t r = 0; r < n; ++r) {
          for (std::size_t k = 0; k < g; ++k) {
            keys[r * m + members[k]] = stored_to_value(entries[r * g + k]);
          }
        }
      }
    } else {
      // Keys that are variables holding numbers are sorted straight from their slots.
      std::vector<std::size_t> variable_slots;
      for (const ast::SortItem& item : items_) {
        const auto* var = item.expr.as<ast::Variable>();
        const auto slot = var != nullptr ? layout.slot_of(var->name) : std::nullopt;
        if (!slot) break;
        variable_slots.push_back(*slot);
      }
      if (m > 0 && variable_slots.size() == m) {
        if (auto numeric = numeric_sort_positions(rows, variable_slots, ascending_span)) {
          order = std::move(*numeric);
        } else if (auto scalar = scalar_sort_positions(rows, variable_slots, ascending_span)) {
          // Strings are ordered where they sit in the rows, not copied out.
          order = std::move(*scalar);
        }
      }
      if (order.empty()) {
        // A failing key fails the statement from this first pull, like every other evaluation.
        keys.reserve(n * m);
        std::uint32_t done = 0;
        for (const frame::Row& row : rows) {
          for (const ast::SortItem& item : items_) {
            keys.push_back(eval::eval_expr(item.expr, row, graph, layout));
          }
          if ((++done & 4095) == 0) eval::check_query_limits();
        }
      }
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  if (order.empty() && !keys.empty()) {
    if (auto numeric = numeric_sort_positions(keys, ascending_span)) {
      order = std::move(*numeric);
    } else if (auto scalar = scalar_sort_positions(keys, ascending_span)) {
      order = std::move(*scalar);
    }
  }
  if (order.empty()) order = stable_sort_positions(static_cast<std::uint32_t>(n), value_before);

  std::vector<frame::Row> sorted;
  if (n >= static_cast<std::size_t>(kPooledSortFrom) &&
      tbb::this_task_arena::max_concurrency() > 1) {
    // Many rows go to their places on the pool (a move takes no allocation and frees nothing).
    core::resize_on_pool(sorted, n);
    const eval::DeadlineWatch watch;
    core::isolated([&] {
      core::parallel_loop(tbb::blocked_range<std::size_t>(0, n, 1 << 14),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                            watch.check();
                            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              sorted[i] = std::move(rows[order[i]]);
                            }
                          });
    });
  } else {
    sorted.reserve(n);
    std::uint32_t moved = 0;
    for (std::uint32_t pos : order) {
      if ((++moved & 16383) == 0) eval::check_deadline();
      sorted.push_back(std::move(rows[pos]));
    }
  }
  if (bytes != nullptr && bytes->size() == n) {
    // Read in the order's places, far apart: many on the pool.
    std::vector<std::uint64_t> moved;
    core::resize_on_pool(moved, n);
    for_sort_ranges(n, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) moved[i] = (*bytes)[order[i]];
    });
    *bytes = std::move(moved);
  }
  return sorted;
}

}  // namespace lumivale::cypher::operators
