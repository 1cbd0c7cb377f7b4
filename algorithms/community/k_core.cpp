#include "algorithms/community/k_core.h"

#include <tbb/blocked_range.h>

#include <algorithm>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/community_runner.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::k_core {

namespace {

// Peeled nodes between two limit checks within one degree.
constexpr std::uint64_t kCheckEvery = std::uint64_t{1} << 20;

// Calls `visit(u)` for every relationship end of `v` that leads to another node: the out-walk,
// then the in-walk.
template <class Lists, class Visit>
void for_each_neighbour(const Lists& lists, std::uint64_t v, const Visit& visit) {
  for (const auto& entry : lists.out(v)) {
    const std::uint64_t u = neighbour_of(entry);
    if (u != v) visit(u);
  }
  for (const auto& entry : lists.in(v)) {
    const std::uint64_t u = neighbour_of(entry);
    if (u != v) visit(u);
  }
}

template <class Lists>
CommunityResult compute_with(const std::vector<std::uint64_t>& nodes, std::uint64_t bound,
                             const Lists& lists) {
  cypher::eval::MemoryCharge charge;
  // Remaining degree per node id; outside the projection it stays 0 and nobody points there.
  std::vector<std::uint64_t> degree = checked_buffer<std::uint64_t>(bound, 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 1024), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t v = nodes[i];
      std::uint64_t d = 0;
      for_each_neighbour(lists, v, [&](std::uint64_t u) { d += u < bound ? 1 : 0; });
      degree[v] = d;
    }
  });
  check_algorithm_limits();
  std::uint64_t largest = 0;
  for (const std::uint64_t v : nodes) largest = std::max(largest, degree[v]);
  // Bins as one array of nodes sorted by degree: `start[d]` is where degree d begins, `order` the
  // nodes, `place[v]` where v stands. Lowering a node's degree swaps it with the first node of its
  // bin and moves that bin's start one on: constant time, and the bin being peeled can grow.
  std::vector<std::uint64_t> start = checked_buffer<std::uint64_t>(largest + 2, 0, charge);
  for (const std::uint64_t v : nodes) ++start[degree[v] + 1];
  for (std::uint64_t d = 0; d <= largest; ++d) start[d + 1] += start[d];
  std::vector<std::uint32_t> order = checked_buffer<std::uint32_t>(nodes.size(), 0, charge);
  std::vector<std::uint32_t> place = checked_buffer<std::uint32_t>(bound, 0, charge);
  {
    std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
    for (const std::uint64_t v : nodes) {
      const std::uint64_t at = fill[degree[v]]++;
      order[at] = static_cast<std::uint32_t>(v);
      place[v] = static_cast<std::uint32_t>(at);
    }
  }
  std::vector<std::uint64_t> coreness = checked_buffer<std::uint64_t>(bound, NO_COMMUNITY, charge);
  std::uint64_t level = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint64_t v = order[i];
    const std::uint64_t k = degree[v];
    if (k != level || (i + 1) % kCheckEvery == 0) {
      check_algorithm_limits();  // a degree's bin is done
      level = k;
    }
    coreness[v] = k;
    for_each_neighbour(lists, v, [&](std::uint64_t u) {
      if (u >= bound || degree[u] <= k) return;  // peeled, or as low as the current level
      const std::uint64_t du = degree[u];
      const std::uint64_t first = start[du];
      const std::uint32_t w = order[first];
      if (w != u) {
        const std::uint32_t at = place[u];
        order[at] = w;
        place[w] = at;
        order[first] = static_cast<std::uint32_t>(u);
        place[u] = static_cast<std::uint32_t>(first);
      }
      ++start[du];
      --degree[u];
    });
  }
  check_algorithm_limits();
  CommunityResult result;
  result.assignment = std::move(coreness);
  return result;
}

}  // namespace

CommunityResult compute(const ProjectedGraph& graph) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  if (nodes.empty()) {
    CommunityResult result;
    result.assignment.assign(bound, NO_COMMUNITY);
    return result;
  }
  check_algorithm_limits();
  return with_neighbour_lists(graph, true, [&](const auto& lists) {
    return compute_with(nodes, bound, lists);
  });
}

// A core value is a count, not a node.
RunnerSet runners(const AlgorithmEntry&) { return community_runners<compute, false>(); }

}  // namespace lumivale::algorithms::community::k_core
