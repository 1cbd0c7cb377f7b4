#include "cypher/operators/aggregate/property_columns.h"

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/node_column_cache.h"
#include "core/graph/parallel_jobs.h"
#include "cypher/eval/chunk_thread.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {
namespace {

// Sums one column of a batch; false at the first cell holding another kind than INTEGER. The
// floating sum is kept only where an aggregate needs it: it is a chain of dependent additions.
template <bool kFloat>
bool summarise(const ColumnBatch& batch, std::size_t c, std::size_t rows, ColumnSummary& out) {
  const std::size_t m = batch.columns;
  const std::uint8_t* present = batch.present.data() + c;
  const std::int64_t* values = batch.values.data() + c;
  std::uint64_t count = 0;
  __int128 total = 0;
  double float_total = out.float_total;
  std::int64_t lo = std::numeric_limits<std::int64_t>::max();
  std::int64_t hi = std::numeric_limits<std::int64_t>::min();
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t p = present[r * m];
    if (p == 0) continue;
    if (p != core::kPresentInt) return false;
    const std::int64_t v = values[r * m];
    ++count;
    total += v;
    if constexpr (kFloat) float_total += static_cast<double>(v);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  out.count = count;
  out.total = total;
  out.float_total = float_total;
  out.min = lo;
  out.max = hi;
  return true;
}

}  // namespace

std::size_t CellSource::rows() const {
  return columns.empty() ? ids.size() : columns[0]->values.size();
}

void CellSource::read(const core::GraphAccess& graph, std::span<const std::uint32_t> key_ids,
                      std::size_t start, std::size_t n, std::span<std::int64_t> ints,
                      std::span<std::uint8_t> present) const {
  if (columns.empty()) {
    graph.node_property_columns(ids.subspan(start, n), key_ids, ints, present);
    return;
  }
  const std::size_t m = columns.size();
  for (std::size_t c = 0; c < m; ++c) {
    const std::int64_t* values = columns[c]->values.data() + start;
    const std::uint8_t* held = columns[c]->present.data() + start;
    for (std::size_t r = 0; r < n; ++r) {
      ints[r * m + c] = values[r];
      present[r * m + c] = held[r];
    }
  }
}

bool fold_property_columns(const core::GraphAccess& graph, const CellSource& cells,
                           std::span<const std::uint32_t> key_ids,
                           std::span<const ColumnAggSpec> specs, std::vector<PartialAgg>& states) {
  const std::size_t m = key_ids.size();
  if (m == 0) return true;
  // Per column: the first Sum or Avg state on it, whose floating sum the column continues (all
  // such states on one column add the same values, so they hold the same sum).
  std::vector<std::optional<std::size_t>> float_state(m);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto kind = specs[i].kind;
    if (specs[i].column && !float_state[*specs[i].column] &&
        (kind == PropertyAggKind::Sum || kind == PropertyAggKind::Avg)) {
      float_state[*specs[i].column] = i;
    }
  }
  ColumnBatch batch;
  batch.columns = m;
  batch.values.resize(kColumnBatchRows * m);
  batch.present.resize(kColumnBatchRows * m);
  std::vector<ColumnSummary> summaries(m);
  std::vector<std::uint8_t> summarised(m);
  std::uint32_t batches = 0;
  const std::size_t rows = cells.rows();
  for (std::size_t start = 0; start < rows; start += kColumnBatchRows) {
    const std::size_t n = std::min(kColumnBatchRows, rows - start);
    cells.read(graph, key_ids, start, n, std::span(batch.values).first(n * m),
               std::span(batch.present).first(n * m));
    std::fill(summarised.begin(), summarised.end(), 0);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (!specs[i].column) continue;
      const std::size_t c = *specs[i].column;
      if (summarised[c] == 0) {
        ColumnSummary& summary = summaries[c];
        summary.float_total = float_state[c] ? states[*float_state[c]].float_total() : 0.0;
        const bool ok = float_state[c] ? summarise<true>(batch, c, n, summary)
                                       : summarise<false>(batch, c, n, summary);
        if (!ok) return false;
        summarised[c] = 1;
      }
      states[i].add_summary(specs[i].kind, summaries[c]);
    }
    if ((++batches & 63) == 0) eval::check_query_limits();
  }
  return true;
}

bool fold_property_columns_chunked(const core::GraphAccess& graph,
                                   std::span<const std::uint64_t> ids,
                                   std::span<const std::uint32_t> key_ids,
                                   std::span<const ColumnAggSpec> specs,
                                   std::vector<PartialAgg>& states, bool parallel) {
  const std::size_t chunks = (ids.size() + kColumnChunkIds - 1) / kColumnChunkIds;
  // Workers read the view that backs this one; a view without one is read by its own thread.
  const core::GraphAccess* base =
      parallel && chunks > 1 ? const_cast<core::GraphAccess&>(graph).base_access() : nullptr;
  if (base == nullptr) return fold_property_columns(graph, ids, key_ids, specs, states);

  std::vector<std::vector<PartialAgg>> parts(chunks);
  std::atomic<bool> stop{false};
  std::atomic<bool> other_kind{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  const eval::QueryContext* owner = eval::current_query_context();
  const auto one = [&](std::size_t i) {
    if (stop.load(std::memory_order_acquire)) return;
    std::optional<eval::ChunkThreadState> thread;
    if (owner != nullptr) thread.emplace(*owner);
    try {
      std::vector<PartialAgg> part;
      part.reserve(specs.size());
      for (const ColumnAggSpec& spec : specs) part.push_back(PartialAgg::make(spec.kind));
      const std::size_t begin = i * kColumnChunkIds;
      const auto chunk = ids.subspan(begin, std::min(kColumnChunkIds, ids.size() - begin));
      if (!fold_property_columns(*base, chunk, key_ids, specs, part)) {
        other_kind.store(true, std::memory_order_relaxed);
        stop.store(true, std::memory_order_release);
        return;
      }
      parts[i] = std::move(part);
    } catch (...) {
      {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
      }
      stop.store(true, std::memory_order_release);
    }
  };
  tbb::this_task_arena::isolate([&] {
    core::parallel_loop(
        tbb::blocked_range<std::size_t>(0, chunks, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) one(i);
        },
        tbb::simple_partitioner());
  });
  if (error) std::rethrow_exception(error);
  if (other_kind.load()) return false;
  for (const auto& part : parts) {
    for (std::size_t i = 0; i < states.size() && i < part.size(); ++i) states[i].merge(part[i]);
  }
  return true;
}

}  // namespace lumivale::cypher::operators
