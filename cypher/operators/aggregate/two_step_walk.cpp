#include "cypher/operators/aggregate/two_step_walk.h"

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/graph/parallel_jobs.h"
#include "core/interner.h"
#include "core/tx/read_view.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/eval/chunk_thread.h"
#include "cypher/eval/ending_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::operators {
namespace {

std::optional<TwoStep> step_of(const planner::LogicalPlan* node) {
  if (node == nullptr) return std::nullopt;
  TwoStep step;
  if (const auto* p = node->as<planner::ExpandAll>()) {
    step = {p, core::kOutgoing};
  } else if (const auto* p = node->as<planner::ExpandInto>()) {
    step = {p, core::kIncoming};
  } else if (const auto* p = node->as<planner::ExpandBoth>()) {
    step = {p, core::kBoth};
  } else {
    return std::nullopt;
  }
  if (step.expand->range || !step.expand->input) return std::nullopt;
  return step;
}

// The end label a conjunct tests, none for any other conjunct.
std::optional<std::string> end_label(const ast::Expr& conjunct, const std::string& end) {
  const auto* call = conjunct.as<ast::FunctionCall>();
  if (call == nullptr || call->name != ast::kHasLabelFunction || call->args.size() != 2) {
    return std::nullopt;
  }
  const auto* v = call->args[0].as<ast::Variable>();
  const auto* label = call->args[1].as<ast::Literal>();
  if (v == nullptr || v->name != end || label == nullptr ||
      label->kind() != ast::Literal::Kind::String) {
    return std::nullopt;
  }
  return std::get<std::string>(label->value);
}

}  // namespace

std::optional<TwoSteps> two_steps_of(const planner::LogicalPlan* node) {
  std::vector<const ast::Expr*> predicates;
  while (node != nullptr && node->as<planner::Filter>() != nullptr) {
    predicates.push_back(&node->as<planner::Filter>()->predicate);
    node = node->as<planner::Filter>()->input.get();
  }
  TwoSteps shape;
  const auto second = step_of(node);
  if (!second) return std::nullopt;
  const auto first = step_of(second->expand->input.get());
  if (!first) return std::nullopt;
  shape.first = *first;
  shape.second = *second;
  const planner::ExpandFields& f = *first->expand;
  const planner::ExpandFields& s = *second->expand;
  const std::string& start = f.from;
  const std::string& middle = f.to;
  const std::string& end = s.to;
  if (!f.exclude_rels.empty() || s.from != middle || start == middle || end == start ||
      end == middle || f.rel == s.rel) {
    return std::nullopt;
  }
  for (const std::string& name : s.exclude_rels) {
    if (name != f.rel) return std::nullopt;
  }
  shape.apart = !s.exclude_rels.empty();
  // A name bound below would turn a step into a test of it.
  ast::NameSet bound;
  planner::bound_variables(*f.input, bound);
  if (bound.count(start) == 0) return std::nullopt;
  for (const std::string* name : {&middle, &end, &f.rel, &s.rel}) {
    if (bound.count(*name) != 0) return std::nullopt;
  }
  for (const ast::Expr* predicate : predicates) {
    for (const ast::Expr* conjunct : ast::and_conjunct_refs(*predicate)) {
      auto label = end_label(*conjunct, end);
      if (!label) return std::nullopt;
      shape.end_labels.push_back(std::move(*label));
    }
  }
  return shape;
}

std::vector<std::optional<std::uint32_t>> type_filters(const core::GraphAccess& graph,
                                                       std::span<const std::string> types) {
  if (types.empty()) return {std::nullopt};
  std::vector<std::optional<std::uint32_t>> out;
  for (const std::string& name : types) {
    const auto id = graph.interner().lookup(name);
    if (id && std::find(out.begin(), out.end(), std::optional(*id)) == out.end()) {
      out.emplace_back(*id);
    }
  }
  return out;
}

std::vector<std::optional<std::uint32_t>> step_type_filters(const core::GraphAccess& graph,
                                                            const planner::ExpandFields& step) {
  return type_filters(graph, step.types);
}

std::optional<std::vector<std::uint32_t>> end_label_ids(const core::GraphAccess& graph,
                                                        const std::vector<std::string>& names) {
  std::vector<std::uint32_t> ids;
  for (const std::string& name : names) {
    const auto id = graph.interner().lookup(name);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

EndLabels::EndLabels(const core::GraphAccess& graph, std::vector<std::uint32_t> ids,
                     const std::vector<std::string>& names)
    : graph_(graph), ids_(std::move(ids)), names_(names) {
  if (!ids_.empty() && ids_.size() == names.size() && names.size() <= 255) {
    list_after_ = graph.next_node_id() / 8 + 1;
  }
}

void EndLabels::list() const {
  const std::uint64_t limit = graph_.next_node_id();
  if (limit > 4 * graph_.node_count() + 4096) return;
  members_.assign(limit, 0);
  if (const core::GraphAccess* base = parallel_walk_view(graph_, limit); base != nullptr) {
    // Ranges of ids ask for their nodes' labels on the pool: a large label's listing would be a
    // long copy on this thread alone.
    run_walk_chunks(base, limit, walk_chunk_count(limit),
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      for (std::uint64_t id = begin; id < end; ++id) {
                        std::uint8_t carried = 0;
                        while (carried < ids_.size() && base->has_label(id, ids_[carried])) {
                          ++carried;
                        }
                        members_[id] = carried;
                      }
                    });
    listed_ = true;
    return;
  }
  for (std::size_t i = 0; i < names_.size(); ++i) {
    for (const std::uint64_t id : graph_.nodes_with_label(names_[i])) {
      if (id < limit && members_[id] == i) ++members_[id];
    }
  }
  listed_ = true;
}

const core::GraphAccess* parallel_walk_view(const core::GraphAccess& graph, std::size_t nodes) {
  if (nodes < kParallelWalkNodes || tbb::this_task_arena::max_concurrency() < 2) return nullptr;
  return const_cast<core::GraphAccess&>(graph).base_access();
}

void append_node_rows(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      std::size_t slot, std::span<const std::uint64_t> ids,
                      std::vector<frame::Row>& out) {
  const std::size_t before = out.size();
  out.resize(before + ids.size());
  const auto make = [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      frame::Row row = frame::acquire_row(layout.size());
      row[slot] = frame::SlotValue::node_ref(ids[i]);
      out[before + i] = std::move(row);
    }
  };
  if (parallel_walk_view(graph, ids.size()) != nullptr) {
    run_walk_chunks(ids.size(), walk_chunk_count(ids.size()), make);
  } else {
    make(0, 0, ids.size());
  }
}

std::size_t walk_chunk_count(std::size_t nodes) {
  const auto threads =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t by_size = std::max<std::size_t>(1, nodes / 1024);
  return std::min({4 * threads, by_size, kMaxWalkChunks});
}

namespace {

// What visiting a node costs against taking one step from it: finding its lists is a few reads
// from far apart in memory, the steps then follow one another.
constexpr std::uint64_t kNodeVisitSteps = 16;
// Nodes weighed per range of a cut.
constexpr std::size_t kSamplesPerPart = 64;
// From this many samples on they are weighed on the pool.
constexpr std::size_t kPooledSampleBlocks = 1024;

// job(i, begin, end) for i below `chunks`, bounds(i) giving [begin, end); empty ones are skipped.
template <class Bounds>
void run_bounded(const core::GraphAccess* view, std::size_t chunks, Bounds&& bounds,
                 const std::function<void(std::size_t, std::size_t, std::size_t)>& job) {
  std::atomic<std::size_t> failed_at{~std::size_t{0}};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_index = ~std::size_t{0};
  // Once a chunk saw the statement end (its deadline, a cancel), no other chunk starts.
  std::atomic<bool> ended{false};
  const eval::QueryContext* owner = eval::current_query_context();
  const auto one = [&](std::size_t i) {
    if (i > failed_at.load(std::memory_order_acquire) || ended.load(std::memory_order_relaxed)) {
      return;
    }
    const auto [begin, end] = bounds(i);
    if (begin == end) return;
    std::optional<eval::ChunkThreadState> thread;
    try {
      if (owner != nullptr) thread.emplace(*owner);
      const core::StripeReadGuard held =
          view != nullptr ? core::hold_reads(*view) : core::StripeReadGuard{};
      job(i, begin, end);
    } catch (...) {
      if (eval::ends_statement(std::current_exception())) {
        ended.store(true, std::memory_order_relaxed);
      }
      std::lock_guard lock(error_mutex);
      if (i < error_index) {
        error_index = i;
        error = std::current_exception();
        failed_at.store(i, std::memory_order_release);
      }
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
}

}  // namespace

void run_walk_chunks(const core::GraphAccess* view, std::size_t count, std::size_t chunks,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job) {
  chunks = std::max<std::size_t>(1, std::min(chunks, count));
  const std::size_t size = (count + chunks - 1) / chunks;
  run_bounded(
      view, chunks,
      [&](std::size_t i) {
        const std::size_t begin = std::min(count, i * size);
        return std::pair{begin, std::min(count, begin + size)};
      },
      job);
}

void run_walk_ranges(const core::GraphAccess* view, std::span<const std::size_t> cuts,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job) {
  if (cuts.size() < 2) return;
  run_bounded(
      view, cuts.size() - 1,
      [&](std::size_t i) {
        return std::pair{cuts[i], cuts[i + 1]};
      },
      job);
}

void run_walk_chunks(std::size_t count, std::size_t chunks,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job) {
  run_walk_chunks(nullptr, count, chunks, job);
}

void run_walk_ranges(std::span<const std::size_t> cuts,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& job) {
  run_walk_ranges(nullptr, cuts, job);
}

std::vector<std::size_t> step_cuts(const core::GraphAccess& graph,
                                   std::span<const std::uint64_t> nodes,
                                   core::Direction direction, std::size_t parts) {
  const std::size_t n = nodes.size();
  parts = std::max<std::size_t>(1, std::min(parts, n));
  std::vector<std::size_t> cuts{0};
  if (parts > 1) {
    // Reading every node's lists would cost about as much as the walk saves: the nodes go in
    // blocks, each weighed by its first node (all of them while there are few).
    const std::size_t stride = std::max<std::size_t>(1, n / (parts * kSamplesPerPart));
    const std::size_t blocks = (n + stride - 1) / stride;
    std::vector<std::uint64_t> sampled(blocks);
    for (std::size_t b = 0; b < blocks; ++b) sampled[b] = nodes[b * stride];
    // Per block its steps and visits, then summed in place. The samples lie all over memory:
    // where the walk goes on the pool they are read there too, a range of blocks per worker.
    std::vector<std::uint64_t> steps(blocks, 0);
    const auto weigh = [&](const core::GraphAccess& view, std::size_t begin, std::size_t end) {
      try {
        for (std::size_t from = begin; from < end; from += kWalkBatch) {
          const std::size_t count = std::min(kWalkBatch, end - from);
          view.visit_adjacent(std::span(sampled).subspan(from, count), direction,
                              [&](std::size_t i, core::AdjList out, core::AdjList in) {
                                const std::size_t b = from + i;
                                const std::size_t size = std::min(n, (b + 1) * stride) - b * stride;
                                steps[b] = size * (kNodeVisitSteps + out.size() + in.size());
                              });
        }
      } catch (const core::GraphError& e) {
        throw CypherError(e);
      }
    };
    const core::GraphAccess* view =
        blocks >= kPooledSampleBlocks ? parallel_walk_view(graph, n) : nullptr;
    if (view != nullptr) {
      run_walk_chunks(
          view, blocks, std::min<std::size_t>(parts, blocks / (kPooledSampleBlocks / 4)),
          [&](std::size_t, std::size_t begin, std::size_t end) { weigh(*view, begin, end); });
    } else {
      weigh(graph, 0, blocks);
    }
    for (std::size_t b = 1; b < blocks; ++b) steps[b] += steps[b - 1];
    const std::uint64_t total = steps[blocks - 1];
    // Cut c lies after the first block whose running sum reaches c shares of the total.
    for (std::size_t c = 1; c < parts; ++c) {
      const std::uint64_t share = static_cast<std::uint64_t>(
          static_cast<long double>(total) * static_cast<long double>(c) /
          static_cast<long double>(parts));
      const auto it = std::lower_bound(steps.begin(), steps.end(), share);
      const std::size_t at =
          std::min(n, (static_cast<std::size_t>(it - steps.begin()) + 1) * stride);
      if (at > cuts.back() && at < n) cuts.push_back(at);
    }
  }
  if (n > 0) cuts.push_back(n);
  return cuts;
}

}  // namespace lumivale::cypher::operators
