// What the files of the node-scan aggregation share: the shapes of the items read off a plan,
// the groups they make, the tests of integer columns a filter turns into, the per-row adding of
// weighted integer values and the choice of the worker pool for grouping. Private to
// node_scan_route.cpp, node_scan_columns.cpp, node_scan_tally.cpp and
// node_scan_weighted_keys.cpp; the entry points are in node_scan_route.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/ast/comparison.h"
#include "cypher/ast/expr.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/aggregate/property_columns.h"
#include "cypher/operators/counted_met.h"
#include "cypher/operators/partial_agg.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators::node_scan {

using ItemSpec = ColumnAggSpec;

struct GroupKeysHash {
  std::size_t operator()(const std::vector<eval::GroupKey>& key) const {
    std::size_t h = 0x9E3779B97F4A7C15ULL;
    for (const auto& part : key) h = (h ^ eval::hash_group_key(part)) * 0xC4CEB9FE1A85EC53ULL;
    return h;
  }
};

// The item's aggregate over the scan variable, none for any other expression.
std::optional<std::pair<PropertyAggKind, std::optional<std::string>>> recognise(
    const ast::Expr& expr, const std::string& variable);

// The property key of `expr` when it is a property of the scanned node.
std::optional<std::string> scan_property(const ast::Expr& expr, const std::string& variable);

// The groups a node-scan route found: the key values shown (those of each group's first node)
// and the states, both in order of first appearance.
struct ScanGroups {
  std::vector<std::vector<CypherValue>> keys;
  std::vector<std::vector<PartialAgg>> states;
};

inline std::vector<PartialAgg> new_states(std::span<const ItemSpec> specs) {
  std::vector<PartialAgg> states;
  states.reserve(specs.size());
  for (const ItemSpec& spec : specs) states.push_back(PartialAgg::make(spec.kind));
  return states;
}

// What the items of an aggregation over the scanned node read: the property keys, the grouping
// keys' columns and one spec per aggregate; none when an item is of another form.
struct ItemShape {
  std::vector<std::string> key_names;
  std::vector<std::size_t> group_columns;
  std::vector<ItemSpec> specs;
  // One flag per item of `specs`: 1 where it counts the distinct nodes (count(DISTINCT n)): over a
  // scan each node comes once and the rows count them; weighted nodes are counted apart.
  std::vector<std::uint8_t> once;
};

// A test of one property of the scanned node that the integer columns answer: a comparison with
// an integer, or whether the property is null.
struct ColumnTest {
  enum class Kind : std::uint8_t { Compare, IsNull, IsNotNull };
  Kind kind = Kind::Compare;
  std::size_t column = 0;
  ast::ComparisonOperator op = ast::ComparisonOperator::Eq;
  std::int64_t value = 0;
};

// Appends the tests of `expr`, a conjunction of such tests; false for any other form.
bool add_column_tests(const ast::Expr& expr, const std::string& variable,
                      const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      std::vector<std::string>& key_names, std::vector<ColumnTest>& tests);

// Adds an integer value met `w` times to its column's summary as the weighted rows add it: the
// value times the weight, once. `magnitude`, when given, adds up the values' sizes, which tell
// later whether the floating total is the same in any order.
inline void add_weighted_int(ColumnSummary& s, std::int64_t x, std::uint64_t w,
                             unsigned __int128* magnitude) {
  if (magnitude != nullptr) {
    const auto size =
        static_cast<unsigned __int128>(x < 0 ? -static_cast<unsigned __int128>(x) : x);
    *magnitude += size * w;
  }
  s.count += w;
  if (w == 1) {
    s.total += x;
    s.float_total += static_cast<double>(x);
  } else {
    s.total += static_cast<__int128>(x) * static_cast<__int128>(w);
    s.float_total += static_cast<double>(x) * static_cast<double>(w);
  }
  s.min = std::min(s.min, x);
  s.max = std::max(s.max, x);
}

// Adds what `add` summed up of a column's values to `into` (ranges of rows summed apart).
inline void add_summary(ColumnSummary& into, const ColumnSummary& add) {
  into.count += add.count;
  into.total += add.total;
  into.float_total += add.float_total;
  into.min = std::min(into.min, add.min);
  into.max = std::max(into.max, add.max);
}

// Adds one row's values, met `w` times, to its group's summaries (one per value column); false
// as soon as a present cell holds another kind than INTEGER. `magnitudes`, when given, are the
// group's magnitude totals, kept for the averaged columns.
inline bool add_weighted_values(ColumnSummary* summary, std::span<const std::size_t> value_columns,
                                const std::uint8_t* p, const std::int64_t* x, std::uint64_t w,
                                const std::vector<std::uint8_t>& averaged,
                                unsigned __int128* magnitudes) {
  for (std::size_t j = 0; j < value_columns.size(); ++j) {
    const std::size_t c = value_columns[j];
    if (p[c] == 0) continue;
    if (p[c] != core::kPresentInt) return false;
    add_weighted_int(summary[j], x[c], w,
                     magnitudes != nullptr && averaged[j] ? magnitudes + j : nullptr);
  }
  return true;
}

// Where many rows are grouped in consecutive ranges on the pool: the view the workers read and
// the number of ranges (one: on this thread). Only aggregates whose results do not depend on the
// order go there: counts, integer totals, minima and maxima, and averages where the magnitudes of
// their values are added up and checked (`magnitudes`), so their floating totals are exact.
struct GroupingPool {
  const core::GraphAccess* view = nullptr;
  std::size_t ranges = 1;
};
GroupingPool grouping_pool(const core::GraphAccess& graph, std::size_t rows,
                           std::span<const ItemSpec> specs, bool magnitudes);

// The fewest rows count_column_groups tallies in one range on the pool.
inline constexpr std::size_t kTallyRangeRows = 8192;

// group_tested_columns for rows counted once each into groups of one integer column, with no
// aggregated values: the rows tallied per key without a branch on the tests, small keys by a
// table, the groups then put in the order of their first passing row. Many rows are tallied in
// consecutive ranges on the pool and the ranges' tallies added up: counts and first rows, hence
// the groups and their order, are those of one pass.
std::optional<std::pair<ScanGroups, std::uint64_t>> count_column_groups(
    const core::GraphAccess& graph, const CellSource& cells, std::span<const std::uint32_t> key_ids,
    const ItemShape& shape, std::span<const ColumnTest> tests, std::size_t grouped_by);

// Nodes given in another order than the rows': the order to put them back in, and whether an
// average made it matter.
struct Unordered {
  std::span<const CountedMet> met;  // per node; empty: the groups' order does not matter
  bool order_matters = false;
};

// The groups of the nodes of `ids` passing every test, by at most one integer column, the tests,
// keys and aggregated values read from the same batch of columns; with the number of passing
// nodes. None as soon as a cell read holds another kind than INTEGER.
//
// Nodes given in another order than the rows' (`unordered`) are put back in it: the groups come
// in the order of their first node met, and an average whose floating total could come out
// otherwise in another order (its values' magnitudes adding up to 2^53 or more) sets
// `order_matters` and gives none.
std::optional<std::pair<ScanGroups, std::uint64_t>> group_tested_columns(
    const core::GraphAccess& graph, const CellSource& cells, std::span<const std::uint32_t> key_ids,
    const ItemShape& shape, std::span<const ColumnTest> tests,
    std::span<const std::uint64_t> weights = {}, Unordered* unordered = nullptr);

}  // namespace lumivale::cypher::operators::node_scan
