// The counts of rows grouped by one integer column with no aggregated values: the tests asked
// test by test over each batch of cells, the passing rows tallied per key without a branch (small
// keys by a table), in consecutive ranges on the worker pool, and the groups put in the order of
// their first passing row.
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/node_column_cache.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/aggregate/node_scan_parts.h"
#include "cypher/operators/aggregate/two_step_walk.h"

namespace lumivale::cypher::operators::node_scan {
namespace {

// Calls `run` with a function object comparing a value with a constant as `op` does.
template <class Run>
void with_comparison(ast::ComparisonOperator op, Run&& run) {
  using Op = ast::ComparisonOperator;
  switch (op) {
    case Op::Eq:
      return run(std::equal_to<std::int64_t>{});
    case Op::Neq:
      return run(std::not_equal_to<std::int64_t>{});
    case Op::Lt:
      return run(std::less<std::int64_t>{});
    case Op::Lte:
      return run(std::less_equal<std::int64_t>{});
    case Op::Gt:
      return run(std::greater<std::int64_t>{});
    case Op::Gte:
      return run(std::greater_equal<std::int64_t>{});
  }
}

// Which rows of a batch pass every test, a flag per row, the tests asked test by test over the
// batch; false when a cell a row's earlier tests let through holds another kind than INTEGER
// for a comparison (the rows would meet it).
bool passing_rows(std::span<const ColumnTest> tests, std::size_t m, std::size_t n,
                  const std::uint8_t* present, const std::int64_t* ints, std::uint8_t* keep) {
  std::fill(keep, keep + n, std::uint8_t{1});
  std::uint8_t other = 0;
  for (const ColumnTest& test : tests) {
    const std::uint8_t* p = present + test.column;
    const std::int64_t* x = ints + test.column;
    switch (test.kind) {
      case ColumnTest::Kind::IsNull:
        for (std::size_t r = 0; r < n; ++r) keep[r] &= static_cast<std::uint8_t>(p[r * m] == 0);
        break;
      case ColumnTest::Kind::IsNotNull:
        for (std::size_t r = 0; r < n; ++r) keep[r] &= static_cast<std::uint8_t>(p[r * m] != 0);
        break;
      case ColumnTest::Kind::Compare:
        with_comparison(test.op, [&](auto cmp) {
          for (std::size_t r = 0; r < n; ++r) {
            const std::uint8_t cell = p[r * m];
            other |= keep[r] & static_cast<std::uint8_t>(cell == core::kPresentOther);
            keep[r] &= static_cast<std::uint8_t>(cell == core::kPresentInt) &
                       static_cast<std::uint8_t>(cmp(x[r * m], test.value));
          }
        });
        break;
    }
  }
  return other == 0;
}

// Keys 0 .. kSmallKeys - 1 of a counted column are tallied by a table, the absent key at
// kSmallKeys; the others by a map.
constexpr std::size_t kSmallKeys = 1024;
constexpr std::uint64_t kUnseen = std::numeric_limits<std::uint64_t>::max();

// What count_column_groups finds over one range of rows: per key the passing rows and the first
// of them (a row number of the whole source).
struct KeyTally {
  struct Group {
    std::uint64_t rows = 0;
    std::uint64_t first = kUnseen;
  };
  // The small keys and the absent one; the others are first counted together at kSmallKeys + 1.
  std::vector<std::uint64_t> tally = std::vector<std::uint64_t>(kSmallKeys + 2, 0);
  std::vector<std::uint64_t> first = std::vector<std::uint64_t>(kSmallKeys + 2, kUnseen);
  std::unordered_map<std::int64_t, Group> others;

  // Adds the tallies of another range.
  void merge(const KeyTally& part) {
    for (std::size_t at = 0; at < tally.size(); ++at) {
      tally[at] += part.tally[at];
      first[at] = std::min(first[at], part.first[at]);
    }
    for (const auto& [key, g] : part.others) {
      Group& mine = others[key];
      mine.rows += g.rows;
      mine.first = std::min(mine.first, g.first);
    }
  }
};

// Tallies rows [begin, end) of `cells` into `out`; false as soon as a row met holds another kind
// than INTEGER where a test or the key reads it (the rows then answer).
bool tally_key_rows(const core::GraphAccess& graph, const CellSource& cells,
                    std::span<const std::uint32_t> key_ids, std::span<const ColumnTest> tests,
                    std::size_t grouped_by, std::size_t begin, std::size_t end, KeyTally& out) {
  const std::size_t m = key_ids.size();
  constexpr std::size_t kLarge = kSmallKeys + 1;
  std::vector<std::int64_t> ints(kColumnBatchRows * m);
  std::vector<std::uint8_t> present(kColumnBatchRows * m);
  std::vector<std::uint8_t> keep(kColumnBatchRows);
  std::uint32_t batches = 0;
  // One whole-table column is read where it lies.
  const bool in_place = m == 1 && !cells.columns.empty();
  for (std::size_t start = begin; start < end; start += kColumnBatchRows) {
    const std::size_t n = std::min(kColumnBatchRows, end - start);
    const std::uint8_t* cells_present = present.data();
    const std::int64_t* cells_ints = ints.data();
    if (in_place) {
      cells_present = cells.columns[0]->present.data() + start;
      cells_ints = cells.columns[0]->values.data() + start;
    } else {
      cells.read(graph, key_ids, start, n, std::span(ints).first(n * m),
                 std::span(present).first(n * m));
    }
    if (!passing_rows(tests, m, n, cells_present, cells_ints, keep.data())) return false;
    const std::uint8_t* p = cells_present + grouped_by;
    const std::int64_t* x = cells_ints + grouped_by;
    const std::uint8_t* passes = keep.data();
    std::uint64_t* counts = out.tally.data();
    std::uint64_t* firsts = out.first.data();
    std::uint8_t other = 0;
    std::uint64_t large = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const std::uint8_t cell = p[r * m];
      const std::uint64_t k = passes[r];
      other |= passes[r] & static_cast<std::uint8_t>(cell == core::kPresentOther);
      const auto key = static_cast<std::uint64_t>(x[r * m]);
      const std::size_t at = cell != core::kPresentInt ? kSmallKeys
                             : key < kSmallKeys        ? static_cast<std::size_t>(key)
                                                       : kLarge;
      large |= static_cast<std::uint64_t>(at == kLarge) & k;
      // The tallies of a range start at zero: a key's first passing row is where its tally
      // leaves zero.
      const std::uint64_t before = counts[at];
      if ((before == 0) & (k != 0)) [[unlikely]] {
        firsts[at] = start + r;
      }
      counts[at] = before + k;
    }
    if (large != 0) {
      for (std::size_t r = 0; r < n; ++r) {
        const auto key = static_cast<std::uint64_t>(x[r * m]);
        if (passes[r] == 0 || p[r * m] != core::kPresentInt || key < kSmallKeys) continue;
        KeyTally::Group& g = out.others[static_cast<std::int64_t>(key)];
        g.rows += 1;
        g.first = std::min<std::uint64_t>(g.first, start + r);
      }
    }
    if (other != 0) return false;
    if ((++batches & 63) == 0) eval::check_query_limits();
  }
  return true;
}

}  // namespace

std::optional<std::pair<ScanGroups, std::uint64_t>> count_column_groups(
    const core::GraphAccess& graph, const CellSource& cells, std::span<const std::uint32_t> key_ids,
    const ItemShape& shape, std::span<const ColumnTest> tests, std::size_t grouped_by) {
  const std::size_t rows = cells.rows();
  // Tests of the grouping column alone pass or refuse whole groups: the rows are tallied
  // untested, and the groups the tests refuse are dropped.
  const bool key_tests = std::all_of(tests.begin(), tests.end(), [&](const ColumnTest& test) {
    return test.column == grouped_by;
  });
  const std::span<const ColumnTest> row_tests = key_tests ? std::span<const ColumnTest>() : tests;
  const auto group_passes = [&](const std::optional<std::int64_t>& key) {
    if (!key_tests) return true;
    for (const ColumnTest& test : tests) {
      switch (test.kind) {
        case ColumnTest::Kind::IsNull:
          if (key) return false;
          break;
        case ColumnTest::Kind::IsNotNull:
          if (!key) return false;
          break;
        case ColumnTest::Kind::Compare:
          if (!key || !ast::holds(test.op, *key, test.value)) return false;
          break;
      }
    }
    return true;
  };
  KeyTally tally;
  if (const core::GraphAccess* view = parallel_walk_view(graph, rows)) {
    // Ranges of at least kTallyRangeRows rows, two per worker: a range's tallies take longer to
    // set up and add up than a few thousand rows take to tally.
    const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    const std::size_t chunks = std::min(2 * workers, rows / kTallyRangeRows);
    std::vector<KeyTally> parts(chunks);
    std::atomic<bool> other{false};
    run_walk_chunks(view, rows, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
      if (other.load(std::memory_order_relaxed)) return;
      if (!tally_key_rows(*view, cells, key_ids, row_tests, grouped_by, begin, end, parts[c])) {
        other.store(true, std::memory_order_relaxed);
      }
    });
    if (other.load()) return std::nullopt;
    for (const KeyTally& part : parts) tally.merge(part);
  } else if (!tally_key_rows(graph, cells, key_ids, row_tests, grouped_by, 0, rows, tally)) {
    return std::nullopt;
  }
  // The groups in the order their first passing rows come.
  struct Found {
    std::uint64_t first;
    std::optional<std::int64_t> key;
    std::uint64_t rows;
  };
  std::vector<Found> found;
  std::uint64_t passing = 0;
  for (std::size_t at = 0; at <= kSmallKeys; ++at) {
    if (tally.first[at] == kUnseen) continue;
    found.push_back(
        {tally.first[at],
         at == kSmallKeys ? std::nullopt : std::optional<std::int64_t>(std::int64_t(at)),
         tally.tally[at]});
  }
  for (const auto& [key, g] : tally.others) found.push_back({g.first, key, g.rows});
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.first < b.first; });
  std::pair<ScanGroups, std::uint64_t> out;
  for (const Found& g : found) {
    if (!group_passes(g.key)) continue;
    passing += g.rows;
    out.first.keys.push_back({g.key ? CypherValue::integer(*g.key) : CypherValue::null()});
    std::vector<PartialAgg>& states = out.first.states.emplace_back(new_states(shape.specs));
    ColumnSummary counted;
    counted.count = g.rows;
    for (std::size_t i = 0; i < shape.specs.size(); ++i) {
      states[i].add_summary(PropertyAggKind::CountRows, counted);
    }
  }
  out.second = passing;
  return out;
}

}  // namespace lumivale::cypher::operators::node_scan
