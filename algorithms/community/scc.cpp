#include "algorithms/community/scc.h"

#include <algorithm>
#include <new>

#include "algorithms/community/community_runner.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::scc {

namespace {

constexpr std::uint64_t kUnvisited = NO_COMMUNITY;
// Visited nodes between two limit checks inside one search.
constexpr std::uint64_t kCheckEvery = std::uint64_t{1} << 20;

template <class Lists>
CommunityResult compute_with(const std::vector<std::uint64_t>& nodes, std::uint64_t bound,
                             const Lists& lists) {
  using List = decltype(lists.out(0));
  // A node whose neighbours are being walked, and where the walk stands.
  struct Frame {
    std::uint64_t node;
    List neighbours;
    std::size_t next;
  };
  cypher::eval::MemoryCharge charge;
  // Visit numbers are 64-bit, so any projection the memory admits is numbered.
  std::vector<std::uint64_t> index = checked_buffer<std::uint64_t>(bound, kUnvisited, charge);
  std::vector<std::uint64_t> low = checked_buffer<std::uint64_t>(bound, 0, charge);
  std::vector<std::uint8_t> on_stack = checked_buffer<std::uint8_t>(bound, 0, charge);
  std::vector<std::uint64_t> assignment = checked_buffer<std::uint64_t>(bound, NO_COMMUNITY, charge);
  std::vector<std::uint64_t> component;  // visited, not yet assigned, in visiting order
  std::vector<Frame> frames;
  std::uint64_t counter = 0;
  const auto enter = [&](std::uint64_t v) {
    index[v] = low[v] = counter++;
    on_stack[v] = 1;
    component.push_back(v);
    frames.push_back({v, lists.out(v), 0});
    if (counter % kCheckEvery == 0) check_algorithm_limits();
  };
  try {
    for (const std::uint64_t root : nodes) {
      if (index[root] != kUnvisited) continue;
      check_algorithm_limits();
      enter(root);
      while (!frames.empty()) {
        Frame& top = frames.back();
        const std::uint64_t v = top.node;
        if (top.next < top.neighbours.size()) {
          const std::uint64_t w = neighbour_of(top.neighbours[top.next++]);
          if (w >= bound) continue;
          if (index[w] == kUnvisited) {
            enter(w);  // `top` is not used past this point: the push may move it
          } else if (on_stack[w] != 0) {
            low[v] = std::min(low[v], index[w]);
          }
          continue;
        }
        if (low[v] == index[v]) {
          const auto first = std::find(component.rbegin(), component.rend(), v).base() - 1;
          const std::uint64_t id = *std::min_element(first, component.end());
          for (auto it = first; it != component.end(); ++it) {
            assignment[*it] = id;
            on_stack[*it] = 0;
          }
          component.erase(first, component.end());
        }
        frames.pop_back();
        if (!frames.empty()) {
          const std::uint64_t u = frames.back().node;
          low[u] = std::min(low[u], low[v]);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
  CommunityResult result;
  result.assignment = std::move(assignment);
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
  return with_neighbour_lists(graph, false, [&](const auto& lists) {
    return compute_with(nodes, bound, lists);
  });
}

RunnerSet runners(const AlgorithmEntry&) { return community_runners<compute>(); }

}  // namespace lumivale::algorithms::community::scc
