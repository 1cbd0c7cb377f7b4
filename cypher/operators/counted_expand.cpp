// The counted steps' operator: its rows, totals and ends, and the run choosing the walk that
// answers (the plain form, the exact walk, or the walk over the levels).
#include "cypher/operators/counted_expand.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/bytecode/program.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/counted_expand_walk.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::operators {

using namespace counted;

std::uint64_t& counted_expansion_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

bool& counted_expansion_allowed() {
  thread_local bool allowed = true;
  return allowed;
}

CountedExpand::CountedExpand(CountedChain chain, CountedOrder order, CountedFeed feed,
                             PlanBuilder build)
    : chain_(std::move(chain)), order_(order), feed_(feed), build_(build) {}

CountedExpand::~CountedExpand() = default;

std::optional<frame::Row> CountedExpand::next(const core::GraphAccess& graph,
                                              const frame::FrameLayout& layout) {
  if (!started_) {
    started_ = true;
    run(graph, layout);
  }
  if (feed_ == CountedFeed::Starts) {
    while (at_ < rows_.size()) {
      const std::size_t i = at_++;
      if (weights_[i] == 0) continue;
      weight_ = weights_[i];
      return std::move(rows_[i]);
    }
    return std::nullopt;
  }
  if (order_ == CountedOrder::Tagged && !sorted_) {
    // One by one the rows come in the order the plain steps meet them.
    sorted_ = true;
    std::vector<std::size_t> by_met(ends_.size());
    for (std::size_t i = 0; i < by_met.size(); ++i) by_met[i] = i;
    std::sort(by_met.begin(), by_met.end(),
              [&](std::size_t a, std::size_t b) { return met_[a] < met_[b]; });
    std::vector<std::uint64_t> ends(ends_.size()), weights(ends_.size());
    std::vector<CountedMet> met(ends_.size());
    for (std::size_t i = 0; i < by_met.size(); ++i) {
      ends[i] = ends_[by_met[i]], weights[i] = weights_[by_met[i]], met[i] = met_[by_met[i]];
    }
    ends_ = std::move(ends), weights_ = std::move(weights), met_ = std::move(met);
  }
  if (at_ >= ends_.size()) return std::nullopt;
  frame::Row row = frame::acquire_row(layout.size());
  row[end_slot_] = frame::SlotValue::node_ref(ends_[at_]);
  weight_ = weights_[at_];
  ++at_;
  return row;
}

std::uint64_t CountedExpand::total_paths(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) {
  if (!started_) {
    started_ = true;
    totals_only_ = true;
    run(graph, layout);
  }
  std::uint64_t total = total_;
  for (; at_ < weights_.size(); ++at_) total += weights_[at_];
  total_ = 0;
  return total;
}

void CountedExpand::take_ends(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                              std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& weights,
                              std::vector<CountedMet>* met) {
  if (!started_) {
    started_ = true;
    run(graph, layout);
  }
  if (at_ == 0 && (met == nullptr || met_.size() == ends_.size())) {
    // None taken yet: the whole lists change hands (a copy of a large walk's ends costs a few
    // milliseconds on the calling thread alone).
    ends = std::move(ends_);
    weights = std::move(weights_);
    if (met != nullptr) *met = std::move(met_);
    ends_.clear();
    weights_.clear();
    met_.clear();
    return;
  }
  ends.assign(ends_.begin() + static_cast<std::ptrdiff_t>(at_), ends_.end());
  weights.assign(weights_.begin() + static_cast<std::ptrdiff_t>(at_), weights_.end());
  if (met != nullptr) {
    if (met_.size() == ends_.size()) {
      met->assign(met_.begin() + static_cast<std::ptrdiff_t>(at_), met_.end());
    } else {
      // Already in the plain order: the position is the order.
      met->resize(ends.size());
      for (std::size_t i = 0; i < ends.size(); ++i) (*met)[i] = {at_ + i, 0};
    }
  }
  at_ = ends_.size();
}

bool CountedExpand::filtered_starts(const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout,
                                    std::vector<std::uint64_t>& starts) {
  std::vector<const ast::Expr*> filters;
  const planner::LogicalPlan* below = chain_.input;
  while (const auto* filter = below->as<planner::Filter>()) {
    if (!filter->input) return false;
    filters.push_back(&filter->predicate);
    below = filter->input.get();
  }
  // The lowest Filter asks each row first.
  std::reverse(filters.begin(), filters.end());
  const auto* scan = below->as<planner::AllNodesScan>();
  if (filters.empty() || scan == nullptr || scan->variable != chain_.start) return false;
  if (std::optional<std::vector<std::uint64_t>> seeds = eval::take_seed_ids()) {
    // A chunk of the scan's ids: the scan's own operator takes it.
    eval::place_seed_ids(std::move(*seeds));
    return false;
  }
  const core::IdList ids =
      scan->label ? graph.nodes_with_label(*scan->label) : graph.all_node_ids();
  const core::GraphAccess* base = parallel_walk_view(graph, ids.size());
  if (base == nullptr) return false;
  const auto states = admitted_on_pool(*base, layout, filters, scan->variable, ids, nullptr);
  if (!states) return false;
  starts.clear();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if ((*states)[i] == kAdmitted) starts.push_back(ids[i]);
  }
  return true;
}

void CountedExpand::run(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const auto start_slot = layout.slot_of(chain_.start);
  const auto end_slot = layout.slot_of(chain_.end);
  if (!start_slot || !end_slot) {
    throw CypherError::runtime("internal error: the counted steps' names have no slots");
  }
  end_slot_ = *end_slot;
  ++counted_expansion_runs();
  const bool starts_fed = feed_ == CountedFeed::Starts;
  if (chain_.plain != nullptr && !starts_fed) {
    std::optional<std::vector<std::uint64_t>> seeds = eval::take_seed_ids();
    if (seeds || order_ != CountedOrder::Any) {
      // The walk from the far end neither keeps the plain order nor takes a chunk of the
      // middle's ids: the plain steps answer, each end once with the rows reaching it.
      if (seeds) eval::place_seed_ids(std::move(*seeds));
      OperatorPtr source = build_(*chain_.plain);
      std::unordered_map<std::uint64_t, std::size_t> index;
      std::uint32_t pulled = 0;
      while (auto row = source->next(graph, layout)) {
        const frame::SlotValue& slot = (*row)[*end_slot];
        if (!slot.is_null()) {
          const auto [it, added] = index.try_emplace(eval::slot_node_id(slot), ends_.size());
          if (added) {
            ends_.push_back(it->first);
            weights_.push_back(0);
            if (order_ == CountedOrder::Tagged) met_.push_back({it->second, 0});
          }
          ++weights_[it->second];
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
      }
      held_.add(ends_.size() * 3 * sizeof(std::uint64_t));
      return;
    }
  }

  // The starts, each once in the order first met, with the rows naming it; the rows themselves
  // are kept when they are what comes out.
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> start_paths;
  std::vector<std::size_t> row_start;  // per kept row, its start's index, or npos
  {
    std::unordered_map<std::uint64_t, std::size_t> index;
    const auto add = [&](std::uint64_t id) {
      const auto [it, added] = index.try_emplace(id, starts.size());
      if (added) {
        starts.push_back(id);
        start_paths.push_back(0);
      }
      ++start_paths[it->second];
      return it->second;
    };
    const auto* scan = chain_.input->as<planner::AllNodesScan>();
    std::optional<std::vector<std::uint64_t>> ids;
    if (scan != nullptr) ids = eval::take_seed_ids();
    if (scan == nullptr && filtered_starts(graph, layout, starts)) {
      start_paths.assign(starts.size(), 1);
      if (starts_fed) {
        // The rows the Filters pass bind only the scanned node: made here, one per start.
        append_node_rows(graph, layout, *start_slot, starts, rows_);
        row_start.resize(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) row_start[i] = i;
        if (!rows_.empty()) held_.add(rows_.size() * eval::row_bytes(rows_.front()));
      }
    } else if (scan != nullptr && !ids && !starts_fed) {
      // The ids the scan would put on its rows, each once, without the rows.
      ids = scan->label ? graph.nodes_with_label(*scan->label) : graph.all_node_ids();
      starts = std::move(*ids);
      start_paths.assign(starts.size(), 1);
    } else if (ids && !starts_fed) {
      for (std::uint64_t id : *ids) add(id);
    } else {
      OperatorPtr source;
      if (ids) eval::place_seed_ids(std::move(*ids));  // for the scan's own operator
      source = build_(*chain_.input);
      std::uint32_t pulled = 0;
      while (auto row = source->next(graph, layout)) {
        const frame::SlotValue& slot = (*row)[*start_slot];
        const std::size_t at = slot.is_null() ? ~std::size_t{0} : add(eval::slot_node_id(slot));
        if (starts_fed) {
          held_.add(eval::row_bytes(*row));
          row_start.push_back(at);
          rows_.push_back(std::move(*row));
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
      }
    }
  }
  held_.add(starts.size() * 2 * sizeof(std::uint64_t));

  if (chain_.exact && !starts_fed) {
    exact_steps(graph, layout, chain_, starts, start_paths, held_, ends_, weights_);
    return;
  }
  if (chain_.exact) {
    std::vector<std::uint64_t> from_start;
    exact_paths_from(graph, layout, chain_, starts, held_, from_start);
    weights_.assign(rows_.size(), 0);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (row_start[r] != ~std::size_t{0}) weights_[r] = from_start[row_start[r]];
    }
    return;
  }
  Walk walk{graph, layout, held_, starts_fed ? CountedOrder::Any : order_};
  if (!starts_fed) {
    if (totals_only_ && order_ == CountedOrder::Any) walk.total = &total_;
    if (order_ == CountedOrder::Tagged) walk.met = &met_;
    walk(chain_.steps, starts, start_paths);
    ends_ = std::move(starts);
    weights_ = std::move(start_paths);
    return;
  }

  // Paths from each start, then per kept row. The paths from one start do not depend on the
  // others': many starts are walked in chunks on the pool, each chunk with tables of its own.
  std::vector<std::uint64_t> from_start;
  const core::GraphAccess* base = parallel_walk_view(graph, starts.size());
  if (walk.pooled_paths_from(chain_.steps, starts, from_start)) {
    // Every level asked of every node and walked once on the pool.
  } else if (base != nullptr) {
    const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    from_start.assign(starts.size(), 0);
    // The ends' labels and Filters asked once for every chunk, where they would be asked of most
    // nodes.
    const std::vector<std::uint8_t> ends =
        decided_nodes(graph, layout, chain_.steps.back(), starts.size(), true);
    held_.add(ends.size());
    run_walk_chunks(base, starts.size(), std::min(walk_chunk_count(starts.size()), threads),
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      const std::vector<std::uint64_t> part(starts.begin() + begin,
                                                            starts.begin() + end);
                      std::vector<std::uint64_t> out;
                      eval::MemoryCharge chunk_held;
                      Walk chunk_walk{*base, layout, chunk_held, CountedOrder::Any};
                      if (!ends.empty()) chunk_walk.ends_decided = &ends;
                      chunk_walk.paths_from(chain_.steps, part, out);
                      std::copy(out.begin(), out.end(), from_start.begin() + begin);
                    });
  } else {
    walk.paths_from(chain_.steps, starts, from_start);
  }
  weights_.assign(rows_.size(), 0);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (row_start[r] != ~std::size_t{0}) weights_[r] = from_start[row_start[r]];
  }
}

}  // namespace lumivale::cypher::operators
