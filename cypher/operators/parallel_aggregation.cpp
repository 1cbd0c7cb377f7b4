// Partial aggregations per chunk of source ids on the pool, merged in chunk order.
#include "cypher/operators/parallel_aggregation.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_sort.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <span>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"
#include "core/sync/striped_lock.h"
#include "core/tx/read_view.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/chunk_thread.h"
#include "cypher/eval/column_reads.h"
#include "cypher/eval/ending_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/pipeline_par_choice.h"
#include "cypher/operators/pipeline_par_morsel_view.h"
#include "cypher/operators/pipeline_par_plan.h"
#include "cypher/operators/pipeline_par_run.h"

namespace lumivale::cypher::operators {
namespace {

using planner::LogicalPlan;
using Kind = LogicalPlan::Kind;

std::atomic<std::uint64_t> g_answered{0};
std::atomic<std::uint64_t> g_fell_back{0};

const LogicalPlan* input_of(const LogicalPlan& plan) {
  const planner::PlanBox* box = planner::single_input(const_cast<LogicalPlan&>(plan));
  return box != nullptr ? box->get() : nullptr;
}

// Hops of an expansion: one, or the most its range allows (a range without a maximum counts as
// deep).
std::uint64_t expand_hops(const planner::ExpandFields& e) {
  if (!e.range) return 1;
  return e.range->max ? std::max<std::uint64_t>(*e.range->max, 1) : 8;
}

// Operators that turn each input row into rows of their own, reading nothing but that row (and
// the graph). Adds their hops to `depth`; false for any other operator.
bool per_row(const LogicalPlan& node, std::uint64_t& depth) {
  switch (node.kind()) {
    case Kind::Filter:
    case Kind::Unwind:
    case Kind::BindPath:
    case Kind::BindPathEndpoints:
    case Kind::BindEdgeEndpoints:
    case Kind::BindVarLists:
    case Kind::BindQppGroups:
      return true;
    case Kind::Projection:
      return !node.as<planner::Projection>()->distinct;
    case Kind::ExpandAll:
      depth += expand_hops(*node.as<planner::ExpandAll>());
      return true;
    case Kind::ExpandInto:
      depth += expand_hops(*node.as<planner::ExpandInto>());
      return true;
    case Kind::ExpandBoth:
      depth += expand_hops(*node.as<planner::ExpandBoth>());
      return true;
    case Kind::DistinctExpand: {
      const auto& d = *node.as<planner::DistinctExpand>();
      if (d.global_dedup) return false;
      depth += std::max<std::uint64_t>(d.max_hops, 1);
      return true;
    }
    default:
      return false;
  }
}

// The inner plan of an OPTIONAL part: per-row operators over the seed row it is handed.
bool seeded_chain(const LogicalPlan& inner, std::uint64_t& depth) {
  for (const LogicalPlan* node = &inner; node != nullptr; node = input_of(*node)) {
    if (node->kind() == Kind::ContextSeed) return true;
    if (!per_row(*node, depth)) return false;
  }
  return false;
}

// One chunk's partial aggregation and how it ended: its rows aggregated, then (where they
// made a new group almost each) the rest routed to the partitions of their keys.
struct ChunkResult {
  std::optional<GroupedAggregation> aggregation;
  std::optional<GroupedAggregation::RoutedRows> routed;
  std::exception_ptr error;
  // Where the error falls among the rows' errors.
  GroupedAggregation::RowError error_place;
};

// The rows a chunk routes before it asks whether they share keys enough to be aggregated in the
// chunk instead.
constexpr std::uint32_t kProbeRows = 2048;

// The bytes the chunks of one run may route in all: past them the chunks aggregate their rows
// themselves (their memory then grows with their groups, not with their rows).
std::atomic<std::uint64_t> g_routed_budget{std::uint64_t{512} << 20};

// Whether the keys (by hash) repeat enough that a chunk's own groups take far fewer entries than
// its rows: a fifth of the first rows or more repeat a key met before them (a few thousand groups
// or less, met evenly).
bool keys_repeat(std::vector<std::uint64_t>& hashes) {
  std::sort(hashes.begin(), hashes.end());
  const auto distinct =
      static_cast<std::size_t>(std::unique(hashes.begin(), hashes.end()) - hashes.begin());
  return distinct * 5 <= hashes.size() * 4;
}

// What the chunks of one aggregation share.
struct AggregationRun {
  const planner::EagerAggregation& plan;
  const frame::FrameLayout& layout;
  core::GraphAccess& view;
  const eval::QueryContext& context;
  std::vector<ChunkResult> results;
  // The earliest failed chunk so far: chunks after it need not run.
  std::atomic<std::size_t> failed_at{~std::size_t{0}};
  // A chunk's ungrouped sum met a FLOAT: the partials will not merge, the rows answer.
  std::atomic<bool> inexact{false};
  std::mutex error_mutex;
  // The tables each chunk splits its groups into, by key hash, for the merge.
  std::size_t partitions = 1;
  // Whether the chunks may route rows to the partitions of their keys.
  bool routable = false;
  // The bytes the chunks have routed so far (see g_routed_budget).
  std::atomic<std::uint64_t> routed_bytes{0};
  // The first error of a chunk that ends the statement (its deadline, a cancel), under
  // error_mutex: no chunk starts after it, and nothing is merged.
  std::atomic<bool> ended{false};
  std::exception_ptr ending;

  void failed(std::size_t index) {
    std::lock_guard lock(error_mutex);
    if (index < failed_at.load(std::memory_order_relaxed)) {
      failed_at.store(index, std::memory_order_release);
    }
  }

  // Notes an ungrouped FLOAT total: its partials cannot merge with one another.
  bool float_total(const GroupedAggregation& aggregation) {
    if (!plan.keys.empty() || !aggregation.ungrouped_float_total()) return false;
    inexact.store(true, std::memory_order_relaxed);
    return true;
  }

  // Groups the rows the chunk routed in its own aggregation, which goes on adding the rows after
  // them; false where one failed (the chunk's error then).
  bool group_here(std::size_t index, GroupedAggregation& aggregation) {
    ChunkResult& result = results[index];
    std::optional<GroupedAggregation::RowError> first;
    for (std::size_t p = 0; p < aggregation.partition_count(); ++p) {
      auto error = aggregation.add_routed(p, *result.routed);
      if (error && (!first || error->before(*first))) first = std::move(error);
    }
    result.routed.reset();
    if (!first) return true;
    result.error = first->error;
    result.error_place = std::move(*first);
    failed(index);
    return false;
  }

  // Aggregates the chunk's rows on the calling thread. The partial state stays also when a row
  // fails: the rows before it may still hold an earlier error for the merge to find.
  void run_chunk(std::size_t index, std::span<const std::uint64_t> ids) {
    ChunkResult& result = results[index];
    GroupedAggregation& aggregation = result.aggregation.emplace(plan.keys, plan.aggregations);
    aggregation.make_partial(static_cast<std::uint32_t>(index), partitions);
    // The input writes nothing, and the chunk holds the view's stripe while it reads.
    aggregation.graph_unchanging();
    // Routable rows are routed from the first on; where the first ones share keys enough they
    // are aggregated here after all, with the rows after them. (Grouping the first rows here
    // before knowing would make a chunk's share of the groups twice where each row brings a new
    // key: here, then again in the partitions.)
    bool routing = routable;
    if (routing) result.routed.emplace(aggregation.routed_rows());
    std::vector<std::uint64_t> probe;
    std::uint64_t counted = 0;  // of the routed bytes, those added to routed_bytes
    try {
      eval::ChunkThreadState state(context);
      const core::StripeReadGuard held = core::hold_reads(view);
      const eval::ColumnReads columns(view);
      eval::check_deadline();
      pipeline_par::set_morsel_ids(std::vector<std::uint64_t>(ids.begin(), ids.end()));
      OperatorPtr input = build_operator(*plan.input);
      std::uint32_t pulled = 0;
      while (auto row = input->next(view, layout)) {
        if (routing) {
          const std::uint64_t hash = aggregation.route(*row, view, layout, *result.routed);
          if (pulled < kProbeRows) probe.push_back(hash);
        } else {
          aggregation.add(*row, view, layout);
        }
        ++pulled;
        // Rows that nearly each make a group of their own are grouped once, in the partition of
        // their key, not once per chunk and then merged; the others here.
        if (routing && pulled == kProbeRows && keys_repeat(probe)) {
          routing = false;
          if (!group_here(index, aggregation)) return;
        }
        if ((pulled & 4095) == 0) {
          eval::check_query_limits();
          if (routing) {
            const std::uint64_t bytes = result.routed->held.bytes();
            const std::uint64_t total = routed_bytes.fetch_add(bytes - counted) + bytes - counted;
            counted = bytes;
            if (total > g_routed_budget.load(std::memory_order_relaxed)) {
              routing = false;
              if (!group_here(index, aggregation)) return;
            }
          }
          // An earlier chunk failed: its error is the statement's, this chunk's rows are moot.
          if (index > failed_at.load(std::memory_order_acquire)) return;
          if (inexact.load(std::memory_order_relaxed) || float_total(aggregation)) return;
        }
      }
      (void)float_total(aggregation);
    } catch (...) {
      result.error = std::current_exception();
      // A row routed fails where its evaluation did; any other error (the input's, an added
      // row's) comes after every row routed before it.
      if (routing && result.routed->failed) {
        result.error_place = *result.routed->failed;
      } else {
        result.error_place.at = aggregation.last_place() + 1;
      }
      if (eval::ends_statement(result.error)) {
        std::lock_guard lock(error_mutex);
        if (!ending) ending = result.error;
        ended.store(true, std::memory_order_relaxed);
      }
      failed(index);
    }
  }
};

// Merges the partials of chunks [0, n): partition by partition, each on the pool, the chunks'
// tables of the partition one after another in chunk order. A group falls in the same partition
// in every chunk, so each partition's groups, their first rows and their states are the ones
// merging the whole partials one after another gives. Partitioned partials are merged in place
// (a group's later copies fold into its earliest); the one table of partials without grouping
// keys merges into the first chunk's. False where a merge declines. Throws the statement's limit
// errors.
bool merge_partials(AggregationRun& run, std::size_t n) {
  GroupedAggregation& into = *run.results[0].aggregation;
  std::vector<GroupedAggregation*> runs;
  for (std::size_t c = 0; c < n; ++c) runs.push_back(&*run.results[c].aggregation);
  const bool in_place = into.partition_count() > 1;
  std::atomic<bool> exact{true};
  std::mutex error_mutex;
  std::exception_ptr error;
  const auto merge_partition = [&](std::size_t p) {
    try {
      eval::ChunkThreadState state(run.context);
      if (in_place) {
        if (!GroupedAggregation::merge_runs_partition(runs, p)) exact.store(false);
        return;
      }
      for (std::size_t c = 1; c < n && exact.load(std::memory_order_relaxed); ++c) {
        if (!into.merge_partition(*runs[c], p)) exact.store(false);
      }
    } catch (...) {
      std::lock_guard lock(error_mutex);
      if (!error) error = std::current_exception();
    }
  };
  core::parallel_loop(
      tbb::blocked_range<std::size_t>(0, into.partition_count(), 1),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
          core::isolated([&] { merge_partition(p); });
        }
      },
      tbb::simple_partitioner());
  if (error) std::rethrow_exception(error);
  if (!in_place) {
    for (std::size_t c = 1; c < n; ++c) {
      into.take_charge(*runs[c]);
      run.results[c].aggregation.reset();
    }
  }
  eval::check_query_limits();
  return exact.load();
}

// The rows of the partials of chunks [0, n) merged in place, their partitions finished on the
// pool; with `row_bytes`, each row's charge in their order, measured there too.
std::vector<frame::Row> finish_partitions(AggregationRun& run,
                                          const std::vector<GroupedAggregation*>& runs,
                                          std::vector<std::uint64_t>* row_bytes) {
  std::vector<GroupedAggregation::PartitionRows> parts(runs[0]->partition_count());
  std::mutex error_mutex;
  std::exception_ptr error;
  {
    core::ReadHoldPause pause;
    core::parallel_loop(
        tbb::blocked_range<std::size_t>(0, parts.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t p = r.begin(); p != r.end(); ++p) {
            core::isolated([&] {
              try {
                eval::ChunkThreadState state(run.context);
                const core::StripeReadGuard held = core::hold_reads(run.view);
                parts[p] = GroupedAggregation::finish_runs_partition(runs, p, run.view, run.layout);
              } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
              }
            });
          }
        },
        tbb::simple_partitioner());
  }
  if (error) std::rethrow_exception(error);
  const GroupedAggregation::PartitionRows* failed = nullptr;
  std::vector<std::size_t> offsets(parts.size() + 1, 0);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto& part = parts[p];
    if (part.error && (failed == nullptr || part.error_at < failed->error_at)) failed = &part;
    offsets[p + 1] = offsets[p] + part.rows.size();
  }
  if (failed != nullptr) std::rethrow_exception(failed->error);
  // Every row's first-row place with where it is, sorted on the pool; the rows then move to
  // their places.
  const std::size_t total = offsets.back();
  eval::MemoryCharge held;
  held.add(total * (sizeof(std::pair<std::uint64_t, std::uint64_t>) + sizeof(frame::Row)));
  if (row_bytes != nullptr) held.add(total * sizeof(std::uint64_t));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed(total);
  std::vector<frame::Row> out(total);
  if (row_bytes != nullptr) row_bytes->assign(total, 0);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, parts.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t p = r.begin(); p != r.end(); ++p) {
                          const auto& at = parts[p].first_at;
                          for (std::size_t i = 0; i < at.size(); ++i) {
                            keyed[offsets[p] + i] = {at[i], offsets[p] + i};
                          }
                        }
                      });
  {
    core::ReadHoldPause pause;
    core::isolated([&] { tbb::parallel_sort(keyed.begin(), keyed.end()); });
  }
  // The partition of each place in `keyed`, by the offsets.
  core::parallel_loop(
      tbb::blocked_range<std::size_t>(0, total, 4096),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
          const std::size_t from = keyed[k].second;
          const std::size_t p = static_cast<std::size_t>(
              std::upper_bound(offsets.begin(), offsets.end(), from) - offsets.begin() - 1);
          out[k] = std::move(parts[p].rows[from - offsets[p]]);
          if (row_bytes != nullptr) (*row_bytes)[k] = eval::row_bytes(out[k]);
        }
      });
  return out;
}

// The partials and routed rows of chunks [0, n) grouped into `into` (partitioned alike),
// partition by partition on the pool: each chunk's aggregated rows merged, then its routed rows
// added, in chunk order. False where a merge declines; the earliest aggregate error of the rows
// (or of the chunks) is thrown.
bool group_routed(AggregationRun& run, std::size_t n, GroupedAggregation& into) {
  const std::size_t partitions = into.partition_count();
  std::vector<std::optional<GroupedAggregation::RowError>> errors(partitions);
  std::atomic<bool> exact{true};
  std::mutex error_mutex;
  std::exception_ptr error;
  core::parallel_loop(
      tbb::blocked_range<std::size_t>(0, partitions, 1),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
          core::isolated([&] {
            try {
              eval::ChunkThreadState state(run.context);
              for (std::size_t c = 0; c < n && exact.load(std::memory_order_relaxed); ++c) {
                ChunkResult& chunk = run.results[c];
                if (!into.merge_partition(*chunk.aggregation, p)) {
                  exact.store(false);
                  return;
                }
                if (chunk.routed) {
                  if ((errors[p] = into.add_routed(p, *chunk.routed))) return;
                }
              }
            } catch (...) {
              std::lock_guard lock(error_mutex);
              if (!error) error = std::current_exception();
            }
          });
        }
      },
      tbb::simple_partitioner());
  if (error) std::rethrow_exception(error);
  if (!exact.load()) return false;
  const GroupedAggregation::RowError* first = nullptr;
  if (run.results[n - 1].error) first = &run.results[n - 1].error_place;
  for (const auto& e : errors) {
    if (e && (first == nullptr || e->before(*first))) first = &*e;
  }
  if (first != nullptr) {
    std::rethrow_exception(first == &run.results[n - 1].error_place ? run.results[n - 1].error
                                                                    : first->error);
  }
  for (std::size_t c = 0; c < n; ++c) {
    into.take_charge(*run.results[c].aggregation);
    run.results[c].aggregation.reset();
    run.results[c].routed.reset();
  }
  eval::check_query_limits();
  return true;
}

}  // namespace

std::optional<AggregationSource> parallel_aggregation_source(const LogicalPlan& input) {
  AggregationSource source;
  for (const LogicalPlan* node = &input; node != nullptr;) {
    switch (node->kind()) {
      case Kind::AllNodesScan:
        source.scan.label = node->as<planner::AllNodesScan>()->label;
        return source;
      case Kind::NodeIndexRangeScan: {
        const auto& p = *node->as<planner::NodeIndexRangeScan>();
        source.scan.kind = pipeline_par::PipelineSource::Kind::IndexRange;
        source.scan.label = p.label;
        source.scan.property = p.property;
        source.scan.bound = p.value.clone();
        source.scan.op = p.op;
        return source;
      }
      case Kind::NodeIndexScan: {
        const auto& p = *node->as<planner::NodeIndexScan>();
        source.scan.kind = pipeline_par::PipelineSource::Kind::IndexEquals;
        source.scan.label = p.label;
        source.scan.equals = &p;
        return source;
      }
      case Kind::ScanFilterProject: {
        const auto& p = *node->as<planner::ScanFilterProject>();
        if (p.distinct || p.limit) return std::nullopt;
        source.scan.label = p.label;
        return source;
      }
      case Kind::OptionalExpand: {
        const auto& p = *node->as<planner::OptionalExpand>();
        if (!p.inner || !p.input || !seeded_chain(*p.inner, source.depth)) return std::nullopt;
        node = p.input.get();
        continue;
      }
      default:
        if (!per_row(*node, source.depth)) return std::nullopt;
        node = input_of(*node);
        continue;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<frame::Row>> parallel_grouped_aggregation(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::uint64_t>* row_bytes) {
  if (row_bytes != nullptr) row_bytes->clear();
  const eval::QueryContext* current = eval::current_query_context();
  // The unoptimised plan is the reference the chunks are compared with.
  if (current != nullptr && !current->optimize) return std::nullopt;
  if (!plan.input) return std::nullopt;
  core::GraphAccess* sync = const_cast<core::GraphAccess&>(graph).base_access();
  if (sync == nullptr) return std::nullopt;
  const std::size_t threads = pipeline_par::pool_threads();
  if (threads < 2 || pipeline_par::active_pipeline_count() >= threads / 2) return std::nullopt;
  // Inside a chunk of another run, the ids placed here are that chunk's scan's.
  if (std::optional<std::vector<std::uint64_t>> seeds = eval::take_seed_ids()) {
    eval::place_seed_ids(std::move(*seeds));
    return std::nullopt;
  }
  const GroupedAggregation probe(plan.keys, plan.aggregations);
  if (!probe.mergeable()) return std::nullopt;
  const std::optional<AggregationSource> chain = parallel_aggregation_source(*plan.input);
  if (!chain || plan_has_writes(*plan.input)) return std::nullopt;
  std::vector<std::uint64_t> ids;
  try {
    ids = pipeline_par::pipeline_source_ids(chain->scan, *sync, layout);
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    return std::nullopt;  // the ordinary scan raises its own error
  }
  const std::size_t threshold =
      chain->depth < 2 ? pipeline_par::kSourceThreshold : pipeline_par::kDeepSourceThreshold;
  if (ids.size() < threshold) return std::nullopt;

  const pipeline_par::ActiveRun active;
  // Four chunks for each the pipelines would cut: a worker slowed by other work takes fewer of
  // them, and their partitions merge in place for little.
  const std::size_t chunk =
      std::max<std::size_t>(pipeline_par::chunk_size(ids.size(), threads, chain->depth) / 4, 1);
  const std::size_t count = (ids.size() + chunk - 1) / chunk;
  const eval::QueryContext context = pipeline_par::shared_context();
  MorselView view(*sync);
  AggregationRun run{plan,
                     layout,
                     view,
                     context,
                     std::vector<ChunkResult>(count),
                     {~std::size_t{0}},
                     {false},
                     {},
                     4 * threads,
                     probe.routable()};
  {
    // Every chunk holds the view's stripe itself, this thread's chunks included.
    core::ReadHoldPause pause;
    const std::span<const std::uint64_t> all(ids);
    core::parallel_loop(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            if (i > run.failed_at.load(std::memory_order_acquire) || run.inexact.load() ||
                run.ended.load(std::memory_order_relaxed)) {
              continue;
            }
            const std::size_t begin = i * chunk;
            const auto part = all.subspan(begin, std::min(chunk, ids.size() - begin));
            core::isolated([&] { run.run_chunk(i, part); });
          }
        },
        tbb::simple_partitioner());
  }
  if (run.ended.load()) std::rethrow_exception(run.ending);
  // In chunk order up to the first failed chunk, whose rows before the failing one still count:
  // a merge that cannot tell what they gave sends the statement back to the rows.
  const std::size_t last = std::min(run.failed_at.load(), count - 1);
  const bool routed = std::any_of(run.results.begin(), run.results.begin() + last + 1,
                                  [](const ChunkResult& c) { return c.routed.has_value(); });
  if (routed) {
    GroupedAggregation into(plan.keys, plan.aggregations);
    into.make_partial(0, run.partitions, false);
    bool exact = false;
    try {
      exact = group_routed(run, last + 1, into);
    } catch (...) {
      g_answered.fetch_add(1, std::memory_order_relaxed);
      throw;
    }
    if (!exact) {
      g_fell_back.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    g_answered.fetch_add(1, std::memory_order_relaxed);
    std::vector<frame::Row> rows = finish_partitions(run, {&into}, row_bytes);
    run.results.clear();
    return rows;
  }
  const bool exact = (!run.inexact.load() || count == 1) && merge_partials(run, last + 1);
  if (!exact) {
    g_fell_back.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  g_answered.fetch_add(1, std::memory_order_relaxed);
  if (run.results[last].error) std::rethrow_exception(run.results[last].error);
  if (run.results[0].aggregation->partition_count() > 1) {
    std::vector<GroupedAggregation*> runs;
    for (std::size_t c = 0; c <= last; ++c) runs.push_back(&*run.results[c].aggregation);
    std::vector<frame::Row> rows = finish_partitions(run, runs, row_bytes);
    run.results.clear();
    return rows;
  }
  GroupedAggregation merged = std::move(*run.results[0].aggregation);
  run.results.clear();
  return merged.finish(graph, layout);
}

bool parallel_aggregation_goes_first(const planner::EagerAggregation& plan) {
  if (!plan.input) return false;
  const std::optional<AggregationSource> chain = parallel_aggregation_source(*plan.input);
  return chain && chain->depth <= 1;
}

std::uint64_t set_routed_rows_budget(std::uint64_t bytes) {
  return g_routed_budget.exchange(bytes);
}

std::uint64_t parallel_aggregation_count() { return g_answered.load(); }
std::uint64_t parallel_aggregation_fallback_count() { return g_fell_back.load(); }

}  // namespace lumivale::cypher::operators
