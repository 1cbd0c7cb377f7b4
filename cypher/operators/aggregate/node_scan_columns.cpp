// The node-scan aggregation over filters the integer columns answer: the filters turned into
// tests of columns, and the rows passing them grouped by at most one integer column from the same
// batches of cells (on the worker pool where the order does not matter). Counts alone are
// tallied in node_scan_tally.cpp.
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/node_column_cache.h"
#include "cypher/ast/comparison.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/aggregate/node_scan_parts.h"
#include "cypher/operators/aggregate/two_step_walk.h"

namespace lumivale::cypher::operators::node_scan {
namespace {

// The integer of a literal or a parameter, none for anything else.
std::optional<std::int64_t> integer_operand(const ast::Expr& expr, const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  if (const auto* literal = expr.as<ast::Literal>()) {
    if (const auto* v = std::get_if<std::int64_t>(&literal->value)) return *v;
    return std::nullopt;
  }
  if (expr.as<ast::Parameter>() == nullptr) return std::nullopt;
  const frame::Row no_row = frame::acquire_row(layout.size());
  const CypherValue value = eval::eval_expr(expr, no_row, graph, layout);
  if (!value.is(ValueKind::Integer)) return std::nullopt;
  return value.as_int();
}

}  // namespace

// Appends the tests of `expr`, a conjunction of such tests; false for any other form.
bool add_column_tests(const ast::Expr& expr, const std::string& variable,
                      const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      std::vector<std::string>& key_names, std::vector<ColumnTest>& tests) {
  if (const auto* both = expr.as<ast::BinaryOp>()) {
    return both->op == ast::BinaryOperator::And &&
           add_column_tests(*both->left, variable, graph, layout, key_names, tests) &&
           add_column_tests(*both->right, variable, graph, layout, key_names, tests);
  }
  const auto column_of = [&](const std::string& key) {
    auto it = std::find(key_names.begin(), key_names.end(), key);
    const auto column = static_cast<std::size_t>(it - key_names.begin());
    if (it == key_names.end()) key_names.push_back(key);
    return column;
  };
  for (const auto kind : {ColumnTest::Kind::IsNull, ColumnTest::Kind::IsNotNull}) {
    const ast::ExprBox* operand = nullptr;
    if (const auto* test = expr.as<ast::IsNull>();
        test != nullptr && kind == ColumnTest::Kind::IsNull) {
      operand = &test->operand;
    }
    if (const auto* test = expr.as<ast::IsNotNull>();
        test != nullptr && kind == ColumnTest::Kind::IsNotNull) {
      operand = &test->operand;
    }
    if (operand == nullptr) continue;
    const auto key = scan_property(**operand, variable);
    if (!key) return false;
    tests.push_back({kind, column_of(*key)});
    return true;
  }
  const auto* comparison = expr.as<ast::Comparison>();
  if (comparison == nullptr || comparison->chain.size() != 1) return false;
  const ast::Expr& left = *comparison->first;
  const ast::Expr& right = comparison->chain[0].second;
  ast::ComparisonOperator op = comparison->chain[0].first;
  std::optional<std::string> key = scan_property(left, variable);
  std::optional<std::int64_t> value;
  if (key) {
    value = integer_operand(right, graph, layout);
  } else if ((key = scan_property(right, variable))) {
    value = integer_operand(left, graph, layout);
    op = ast::mirrored(op);
  }
  if (!key || !value) return false;
  tests.push_back({ColumnTest::Kind::Compare, column_of(*key), op, *value});
  return true;
}

namespace {

// Integer keys to group indexes: small non-negative keys (ages, counts, codes) by a table,
// the others by open addressing with linear probing.
class IntGroupIndex {
 public:
  IntGroupIndex() : dense_(kDense, 0), keys_(64), slots_(64, 0) {}
  // The group of `key`, `next` when it is new.
  std::size_t find_or_add(std::int64_t key, std::size_t next) {
    if (static_cast<std::uint64_t>(key) < kDense) {
      std::size_t& slot = dense_[static_cast<std::size_t>(key)];
      if (slot == 0) slot = next + 1;
      return slot - 1;
    }
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = slot_of(key);
    if (slots_[at] == 0) {
      keys_[at] = key;
      slots_[at] = next + 1;
      ++used_;
    }
    return slots_[at] - 1;
  }

 private:
  std::size_t slot_of(std::int64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> 40 & mask;
    while (slots_[at] != 0 && keys_[at] != key) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<std::int64_t> keys = std::move(keys_);
    std::vector<std::size_t> slots = std::move(slots_);
    keys_.assign(keys.size() * 2, 0);
    slots_.assign(slots.size() * 2, 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == 0) continue;
      const std::size_t at = slot_of(keys[i]);
      keys_[at] = keys[i];
      slots_[at] = slots[i];
    }
  }
  static constexpr std::size_t kDense = 1024;
  std::vector<std::size_t> dense_;  // group + 1 of keys 0 .. kDense - 1; 0: none yet
  std::vector<std::int64_t> keys_;
  std::vector<std::size_t> slots_;  // group + 1; 0: empty
  std::size_t used_ = 0;
};

}  // namespace

GroupingPool grouping_pool(const core::GraphAccess& graph, std::size_t rows,
                           std::span<const ItemSpec> specs, bool magnitudes) {
  const bool order_free =
      magnitudes || std::none_of(specs.begin(), specs.end(), [](const ItemSpec& spec) {
        return spec.kind == PropertyAggKind::Avg;
      });
  GroupingPool pool;
  if (!order_free) return pool;
  pool.view = parallel_walk_view(graph, rows);
  if (pool.view == nullptr) return pool;
  const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  pool.ranges = std::max<std::size_t>(1, std::min(2 * workers, rows / kTallyRangeRows));
  return pool;
}

std::optional<std::pair<ScanGroups, std::uint64_t>> group_tested_columns(
    const core::GraphAccess& graph, const CellSource& cells, std::span<const std::uint32_t> key_ids,
    const ItemShape& shape, std::span<const ColumnTest> tests,
    std::span<const std::uint64_t> weights, Unordered* unordered) {
  if (shape.group_columns.size() > 1) return std::nullopt;
  const std::size_t m = key_ids.size();
  const bool group_column = !shape.group_columns.empty();
  const std::size_t grouped_by = group_column ? shape.group_columns[0] : 0;
  // The columns the aggregates read, each summarised once per group.
  std::vector<std::size_t> value_columns;
  std::vector<std::optional<std::size_t>> summary_of(shape.specs.size());
  for (std::size_t i = 0; i < shape.specs.size(); ++i) {
    if (!shape.specs[i].column) continue;
    const std::size_t c = *shape.specs[i].column;
    auto it = std::find(value_columns.begin(), value_columns.end(), c);
    summary_of[i] = static_cast<std::size_t>(it - value_columns.begin());
    if (it == value_columns.end()) value_columns.push_back(c);
  }
  const std::size_t v = value_columns.size();
  if (group_column && v == 0 && weights.empty() && unordered == nullptr) {
    return count_column_groups(graph, cells, key_ids, shape, tests, grouped_by);
  }
  const bool met = unordered != nullptr && !unordered->met.empty();
  // Out of order: per averaged column and group, the magnitudes of its values added up.
  std::vector<std::uint8_t> averaged(v, 0);
  if (unordered != nullptr) {
    for (std::size_t i = 0; i < shape.specs.size(); ++i) {
      if (summary_of[i] && shape.specs[i].kind == PropertyAggKind::Avg)
        averaged[*summary_of[i]] = 1;
    }
  }
  const bool magnitudes = std::find(averaged.begin(), averaged.end(), 1) != averaged.end();
  // Weighted nodes stand for several rows each, and a node may come more than once: the distinct
  // nodes are counted apart, each where it is first marked seen (its group and tests are its own).
  const bool count_nodes =
      !weights.empty() && std::find(shape.once.begin(), shape.once.end(), 1) != shape.once.end();
  const std::uint64_t id_limit = count_nodes ? graph.next_node_id() : 0;
  std::unique_ptr<std::atomic<std::uint64_t>[]> seen;
  if (count_nodes) {
    if (cells.ids.size() != cells.rows()) return std::nullopt;
    seen = std::make_unique<std::atomic<std::uint64_t>[]>(id_limit / 64 + 1);
  }

  // The groups of a range of rows, in the order of their first passing rows.
  struct Groups {
    std::vector<std::optional<std::int64_t>> keys;
    std::vector<std::uint64_t> rows;
    std::vector<std::uint64_t> nodes;  // where count_nodes
    std::vector<ColumnSummary> sums;   // v per group
    std::vector<CountedMet> met;
    std::vector<unsigned __int128> magnitude;  // v per group, where averages are checked
    IntGroupIndex index;
    std::optional<std::size_t> null_group;
    std::uint64_t passing = 0;
  };
  const auto add_group = [&](Groups& to, std::optional<std::int64_t> key) {
    to.keys.push_back(key);
    to.rows.push_back(0);
    if (count_nodes) to.nodes.push_back(0);
    ColumnSummary empty;
    empty.min = std::numeric_limits<std::int64_t>::max();
    empty.max = std::numeric_limits<std::int64_t>::min();
    to.sums.insert(to.sums.end(), v, empty);
    if (met) to.met.emplace_back();
    if (magnitudes) to.magnitude.insert(to.magnitude.end(), v, 0);
  };
  const auto group_of = [&](Groups& to, const std::optional<std::int64_t>& key) -> std::size_t {
    if (!group_column) return 0;
    if (key) {
      const std::size_t g = to.index.find_or_add(*key, to.keys.size());
      if (g == to.keys.size()) add_group(to, key);
      return g;
    }
    if (!to.null_group) {
      to.null_group = to.keys.size();
      add_group(to, std::nullopt);
    }
    return *to.null_group;
  };
  const auto fresh_groups = [&](Groups& to) {
    if (!group_column) add_group(to, std::nullopt);
  };
  // Rows [begin, end) into `to`; false as soon as a cell the rows would meet is not an INTEGER.
  const auto group_range = [&](const core::GraphAccess& from, std::size_t begin, std::size_t end,
                               Groups& to) {
    std::vector<std::int64_t> ints(kColumnBatchRows * m);
    std::vector<std::uint8_t> present(kColumnBatchRows * m);
    std::uint32_t batches = 0;
    for (std::size_t start = begin; start < end; start += kColumnBatchRows) {
      const std::size_t n = std::min(kColumnBatchRows, end - start);
      if (m > 0) {
        cells.read(from, key_ids, start, n, std::span(ints).first(n * m),
                   std::span(present).first(n * m));
      }
      for (std::size_t r = 0; r < n; ++r) {
        const std::uint8_t* p = present.data() + r * m;
        const std::int64_t* x = ints.data() + r * m;
        bool keep = true;
        for (const ColumnTest& test : tests) {
          const std::uint8_t cell = p[test.column];
          switch (test.kind) {
            case ColumnTest::Kind::IsNull:
              keep = cell == 0;
              break;
            case ColumnTest::Kind::IsNotNull:
              keep = cell != 0;
              break;
            case ColumnTest::Kind::Compare:
              if (cell == core::kPresentOther) return false;
              keep = cell == core::kPresentInt && ast::holds(test.op, x[test.column], test.value);
              break;
          }
          if (!keep) break;
        }
        if (!keep) continue;
        // A weighted node stands for that many equal rows.
        const std::uint64_t w = weights.empty() ? 1 : weights[start + r];
        to.passing += w;
        std::size_t g = 0;
        if (group_column) {
          const std::uint8_t cell = p[grouped_by];
          if (cell == core::kPresentOther) return false;
          g = group_of(to, cell == core::kPresentInt ? std::optional<std::int64_t>(x[grouped_by])
                                                     : std::nullopt);
        }
        to.rows[g] += w;
        if (count_nodes) {
          const std::uint64_t id = cells.ids[start + r];
          if (id >= id_limit) return false;
          const std::uint64_t bit = std::uint64_t{1} << (id & 63);
          if ((seen[id / 64].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) ++to.nodes[g];
        }
        if (met && unordered->met[start + r] < to.met[g]) to.met[g] = unordered->met[start + r];
        if (!add_weighted_values(to.sums.data() + g * v, value_columns, p, x, w, averaged,
                                 magnitudes ? &to.magnitude[g * v] : nullptr)) {
          return false;
        }
      }
      if ((++batches & 63) == 0) eval::check_query_limits();
    }
    return true;
  };

  Groups all;
  fresh_groups(all);
  const std::size_t rows = cells.rows();
  // The ranges' groups are added up in range order: the groups then come in the order of one pass.
  const GroupingPool pool = grouping_pool(graph, rows, shape.specs, magnitudes);
  const core::GraphAccess* view = pool.view;
  const std::size_t chunks = pool.ranges;
  if (chunks > 1) {
    std::vector<Groups> parts(chunks);
    std::atomic<bool> other{false};
    run_walk_chunks(view, rows, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
      if (other.load(std::memory_order_relaxed)) return;
      fresh_groups(parts[c]);
      if (!group_range(*view, begin, end, parts[c])) other.store(true, std::memory_order_relaxed);
    });
    if (other.load()) return std::nullopt;
    for (const Groups& part : parts) {
      all.passing += part.passing;
      for (std::size_t g = 0; g < part.keys.size(); ++g) {
        const std::size_t to = group_of(all, part.keys[g]);
        all.rows[to] += part.rows[g];
        if (count_nodes) all.nodes[to] += part.nodes[g];
        if (met && part.met[g] < all.met[to]) all.met[to] = part.met[g];
        for (std::size_t j = 0; j < v; ++j) add_summary(all.sums[to * v + j], part.sums[g * v + j]);
        for (std::size_t j = 0; magnitudes && j < v; ++j) {
          all.magnitude[to * v + j] += part.magnitude[g * v + j];
        }
      }
    }
  } else if (!group_range(graph, 0, rows, all)) {
    return std::nullopt;
  }
  if (magnitudes) {
    constexpr unsigned __int128 kExact = static_cast<unsigned __int128>(1) << 53;
    for (const unsigned __int128 total : all.magnitude) {
      if (total >= kExact) {
        unordered->order_matters = true;
        return std::nullopt;
      }
    }
  }
  // The groups in the order their first nodes are met.
  std::vector<std::size_t> group_order(all.keys.size());
  for (std::size_t g = 0; g < group_order.size(); ++g) group_order[g] = g;
  if (met) {
    std::sort(group_order.begin(), group_order.end(),
              [&](std::size_t a, std::size_t b) { return all.met[a] < all.met[b]; });
  }
  std::pair<ScanGroups, std::uint64_t> out;
  out.second = all.passing;
  for (const std::size_t g : group_order) {
    if (group_column) {
      out.first.keys.push_back(
          {all.keys[g] ? CypherValue::integer(*all.keys[g]) : CypherValue::null()});
    }
    std::vector<PartialAgg>& states = out.first.states.emplace_back(new_states(shape.specs));
    for (std::size_t i = 0; i < shape.specs.size(); ++i) {
      if (summary_of[i]) {
        states[i].add_summary(shape.specs[i].kind, all.sums[g * v + *summary_of[i]]);
      } else {
        ColumnSummary counted;
        counted.count = count_nodes && shape.once[i] ? all.nodes[g] : all.rows[g];
        states[i].add_summary(PropertyAggKind::CountRows, counted);
      }
    }
  }
  return out;
}

}  // namespace lumivale::cypher::operators::node_scan
