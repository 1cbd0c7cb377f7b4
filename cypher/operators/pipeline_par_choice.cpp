// Choosing and starting the execution form.
#include "cypher/operators/pipeline_par_choice.h"

#include <atomic>

#include "core/graph/graph_access.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/aggregate/two_hop_distinct.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/pipeline_par_plan.h"
#include "cypher/operators/seek_operators.h"

namespace lumivale::cypher::operators::pipeline_par {
namespace {

// One pipeline over fewer than kSourceThreshold ids at a time, process-wide.
std::atomic<std::uint8_t> g_small_pipeline{0};

PipelineStart started(PipelineRows rows) {
  if (auto* all = std::get_if<std::vector<frame::Row>>(&rows)) return std::move(*all);
  return std::move(std::get<RowBatches>(rows));
}

}  // namespace

std::vector<std::uint64_t> pipeline_source_ids(const PipelineSource& source,
                                               core::GraphAccess& sync,
                                               const frame::FrameLayout& layout) {
  if (source.kind == PipelineSource::Kind::AllNodes) {
    return source.label ? sync.nodes_with_label(*source.label) : sync.all_node_ids();
  }
  if (source.kind == PipelineSource::Kind::IndexEquals) {
    // The ids the index scan's own operator lists, in its order.
    NodeIndexScanOperator scan(*source.equals);
    const std::size_t slot = *layout.slot_of(source.equals->variable);
    std::vector<std::uint64_t> ids;
    std::vector<frame::Row> rows;
    while (scan.next_block(sync, layout, rows, 4096) != 0) {
      for (const frame::Row& row : rows) ids.push_back(row[slot].node_id());
      rows.clear();
    }
    return ids;
  }
  switch (source.op) {
    case planner::ComparisonOperator::Lt:
    case planner::ComparisonOperator::Lte:
    case planner::ComparisonOperator::Gt:
    case planner::ComparisonOperator::Gte:
      break;
    default:
      throw index_range_operator_error();
  }
  // The ids the ordinary range scan would emit, so both forms scan alike.
  planner::NodeIndexRangeScan scan;
  scan.label = *source.label;
  scan.property = source.property;
  scan.value = source.bound->clone();
  scan.op = source.op;
  return index_range_ids(scan, sync, layout);
}

CypherError index_range_operator_error() {
  return CypherError::runtime("IndexRangeScan only supports Gt/Gte/Lt/Lte");
}

std::optional<PipelineStart> start_pipeline(const planner::LogicalPlan& plan,
                                            const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  // The statement switch that compares shortcuts with the general path keeps plans off here.
  if (const eval::QueryContext* context = eval::current_query_context()) {
    if (!context->aggregation_shortcuts) return std::nullopt;
  }
  core::GraphAccess* sync = const_cast<core::GraphAccess&>(graph).base_access();
  if (sync == nullptr) return std::nullopt;
  // With one worker the chunks would run one after another on this thread: pure overhead.
  if (pool_threads() < 2) return std::nullopt;
  std::optional<PipelineSource> source = find_pipeline_source(plan);
  if (!source || plan_has_writes(plan)) return std::nullopt;
  // The two-step DISTINCT walks all its starts at once, sharing the walk out itself.
  if (source->distinct && answered_by_two_hop_distinct(plan)) return std::nullopt;
  std::vector<std::uint64_t> ids = pipeline_source_ids(*source, *sync, layout);
  const std::size_t threshold =
      plan_expansion_depth(plan) < 2 ? kSourceThreshold : kDeepSourceThreshold;
  if (ids.size() < threshold) return std::nullopt;
  std::vector<ast::SortItem> keys;
  if (source->has_order_by) {
    auto rewritten = rewrite_sort_keys(plan);
    if (!rewritten) return std::nullopt;
    keys = std::move(*rewritten);
  }
  const bool large = ids.size() >= kSourceThreshold;
  if (source->has_order_by || source->distinct || plan_limit(plan)) {
    auto run = [&] {
      return started(run_pipeline(plan, *sync, std::move(ids), source->has_order_by,
                                  source->distinct, keys, layout));
    };
    if (large) return run();
    std::uint8_t free = 0;
    if (!g_small_pipeline.compare_exchange_strong(free, 1)) return std::nullopt;
    struct Release {
      ~Release() { g_small_pipeline.store(0); }
    } release;
    return run();
  }
  if (!large) return std::nullopt;
  return std::make_unique<BatchedMorsels>(plan, layout, std::move(ids));
}

}  // namespace lumivale::cypher::operators::pipeline_par
