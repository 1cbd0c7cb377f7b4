#include "cypher/operators/parallel_traversal.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "core/graph/parallel_jobs.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {
namespace {

std::vector<std::uint64_t> sorted_ids(const core::NodeIdSet& set) {
  std::vector<std::uint64_t> ids(set.begin(), set.end());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

void expand_frontier_chunks(const core::GraphAccess& graph, std::span<const std::uint64_t> ids,
                            core::Direction direction, const core::TypeIdSet* types, bool parallel,
                            core::NodeIdSet& out) {
  if (!parallel || ids.size() < kParallelFrontierMin) {
    graph.expand_frontier(ids, direction, types, out);
    return;
  }
  const std::size_t count = (ids.size() + kFrontierChunk - 1) / kFrontierChunk;
  std::vector<core::NodeIdSet> sets(count);
  std::vector<std::exception_ptr> errors(count);
  const eval::QueryContext* owner = eval::current_query_context();
  core::isolated([&] {
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, count), [&](const auto& range) {
      // One context copy per task: workers never read the owning thread's state.
      std::optional<eval::QueryContext> copy;
      if (owner != nullptr) copy.emplace(owner->worker_copy());
      std::optional<eval::QueryContextGuard> guard;
      if (copy) guard.emplace(*copy);
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const std::size_t begin = i * kFrontierChunk;
        try {
          graph.expand_frontier(ids.subspan(begin, std::min(kFrontierChunk, ids.size() - begin)),
                                direction, types, sets[i]);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    });
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  // Merge into the largest set, so rehashing falls on the smaller ones.
  std::vector<core::NodeIdSet*> by_size;
  by_size.reserve(count + 1);
  by_size.push_back(&out);
  for (core::NodeIdSet& s : sets) by_size.push_back(&s);
  std::sort(by_size.begin(), by_size.end(), [](const core::NodeIdSet* a, const core::NodeIdSet* b) {
    return a->size() > b->size();
  });
  core::NodeIdSet merged = std::move(*by_size.front());
  for (std::size_t i = 1; i < by_size.size(); ++i) {
    merged.reserve(merged.size() + by_size[i]->size());
    merged.insert(by_size[i]->begin(), by_size[i]->end());
  }
  out = std::move(merged);
}

std::vector<std::uint64_t> reachable_nodes(const core::GraphAccess& graph, std::uint64_t start,
                                           const ReachRequest& request) {
  if (request.max_hops < request.min_hops) return {};
  auto expand = [&](const std::vector<std::uint64_t>& frontier) {
    eval::check_query_limits();
    core::NodeIdSet next;
    expand_frontier_chunks(graph, frontier, request.direction, request.types, request.parallel,
                           next);
    return next;
  };
  // Walks of exactly min_hops relationships: a node takes part again at every depth it is reached
  // at, since a longer walk through it may end where no shorter one does.
  std::vector<std::uint64_t> frontier = {start};
  for (std::uint64_t depth = 1; depth <= request.min_hops && !frontier.empty(); ++depth) {
    frontier = sorted_ids(expand(frontier));
  }
  // Then up to max_hops - min_hops more: every node of a longer walk is reached first by a
  // shortest one, so each node is expanded once, and an open maximum ends with the first depth
  // that reaches nothing new.
  core::NodeIdSet visited(frontier.begin(), frontier.end());
  std::vector<std::uint64_t> reached = frontier;
  for (std::uint64_t more = 0; more < request.max_hops - request.min_hops && !frontier.empty();
       ++more) {
    std::vector<std::uint64_t> fresh;
    for (std::uint64_t n : expand(frontier)) {
      if (visited.insert(n).second) fresh.push_back(n);
    }
    std::sort(fresh.begin(), fresh.end());
    reached.insert(reached.end(), fresh.begin(), fresh.end());
    frontier = std::move(fresh);
  }
  return reached;
}

}  // namespace lumivale::cypher::operators
