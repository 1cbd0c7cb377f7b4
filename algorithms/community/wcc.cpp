#include "algorithms/community/wcc.h"

#include <tbb/blocked_range.h>

#include <atomic>
#include <unordered_map>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/community_runner.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::wcc {

namespace {

constexpr std::size_t kGrain = 1024;
// Parent counts are gathered per fixed piece of the node list.
constexpr std::size_t kCountPiece = 8192;

using Parent = std::atomic_ref<std::uint64_t>;

// The forest: parent[i] <= i always, so a root is the smallest id of its tree. Entries change only
// by compare-and-swap: halving replaces a parent by its grandparent, a link hooks a root under a
// smaller one; neither can lose a join or close a cycle, whatever the other workers do.
class Forest {
 public:
  explicit Forest(std::vector<std::uint64_t>& parent) : parent_(parent) {}

  std::uint64_t find(std::uint64_t x) const {
    while (true) {
      const std::uint64_t p = load(x);
      if (p == x) return x;
      const std::uint64_t g = load(p);
      if (g == p) return p;
      std::uint64_t expected = p;
      Parent(parent_[x]).compare_exchange_weak(expected, g, std::memory_order_relaxed);
      x = g;
    }
  }

  void link(std::uint64_t u, std::uint64_t v) const {
    while (true) {
      u = find(u);
      v = find(v);
      if (u == v) return;
      const std::uint64_t high = u > v ? u : v;
      const std::uint64_t low = u > v ? v : u;
      std::uint64_t expected = high;
      if (Parent(parent_[high]).compare_exchange_strong(expected, low, std::memory_order_relaxed))
        return;
      // Another worker hung `high` meanwhile: retry from the current roots.
    }
  }

  std::uint64_t load(std::uint64_t x) const {
    return Parent(parent_[x]).load(std::memory_order_relaxed);
  }

 private:
  std::vector<std::uint64_t>& parent_;
};

template <class Body>
void over_nodes(const std::vector<std::uint64_t>& nodes, const Body& body) {
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), kGrain),
                      [&](const auto& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) body(nodes[i]);
                      });
}

// The parent value most nodes hold (the smallest of equally common ones); none without nodes.
std::optional<std::uint64_t> dominant_parent(const std::vector<std::uint64_t>& nodes,
                                             const Forest& forest) {
  const std::size_t pieces = (nodes.size() + kCountPiece - 1) / kCountPiece;
  std::vector<std::unordered_map<std::uint64_t, std::uint64_t>> parts(pieces);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
    for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
      auto& counts = parts[piece];
      const std::size_t end = std::min(nodes.size(), (piece + 1) * kCountPiece);
      // Neighbouring nodes mostly share a parent: runs are counted before they reach the map.
      std::uint64_t run_value = 0;
      std::uint64_t run_length = 0;
      for (std::size_t i = piece * kCountPiece; i < end; ++i) {
        const std::uint64_t p = forest.load(nodes[i]);
        if (run_length != 0 && p == run_value) {
          ++run_length;
          continue;
        }
        if (run_length != 0) counts[run_value] += run_length;
        run_value = p;
        run_length = 1;
      }
      if (run_length != 0) counts[run_value] += run_length;
    }
  });
  std::unordered_map<std::uint64_t, std::uint64_t> total;
  for (const auto& part : parts)
    for (const auto& [value, count] : part) total[value] += count;
  std::optional<std::uint64_t> best;
  std::uint64_t best_count = 0;
  for (const auto& [value, count] : total) {
    if (count > best_count || (count == best_count && value < *best)) {
      best = value;
      best_count = count;
    }
  }
  return best;
}

template <class Lists>
CommunityResult compute_with(const std::vector<std::uint64_t>& nodes,
                             std::vector<std::uint64_t>& parent, const Lists& lists) {
  const std::uint64_t bound = parent.size();
  const Forest forest(parent);
  // First links: at most two neighbours per node, which joins most of a graph cheaply.
  over_nodes(nodes, [&](std::uint64_t u) {
    int linked = 0;
    for (const auto& entry : lists.out(u)) {
      const std::uint64_t v = neighbour_of(entry);
      if (v == u || v >= bound) continue;
      forest.link(u, v);
      if (++linked == 2) break;
    }
  });
  check_algorithm_limits();
  over_nodes(nodes, [&](std::uint64_t u) { forest.find(u); });
  const std::optional<std::uint64_t> dominant = dominant_parent(nodes, forest);
  check_algorithm_limits();
  // The remaining links: every relationship lies in one out-visit, so walking each node's
  // out-visit once joins every pair; a pair whose both ends already sit in the dominant group is
  // passed over (membership never ends: a node's parent only moves up its own tree). Reading the
  // group's lists costs less than building the in-lists that skipping them would need.
  over_nodes(nodes, [&](std::uint64_t u) {
    const bool in_group = dominant && forest.load(u) == *dominant;
    for (const auto& entry : lists.out(u)) {
      const std::uint64_t v = neighbour_of(entry);
      if (v == u || v >= bound) continue;
      if (in_group && forest.load(v) == *dominant) continue;
      forest.link(u, v);
    }
  });
  check_algorithm_limits();
  over_nodes(nodes, [&](std::uint64_t u) { forest.find(u); });
  // Each node's root, in ascending id: the roots of smaller ids are final when a larger one asks.
  for (const std::uint64_t u : nodes) parent[u] = forest.find(u);
  std::size_t next = 0;
  for (std::uint64_t id = 0; id < bound; ++id) {
    if (next < nodes.size() && nodes[next] == id) {
      ++next;
    } else {
      parent[id] = NO_COMMUNITY;
    }
  }
  CommunityResult result;
  result.assignment = std::move(parent);
  return result;
}

}  // namespace

CommunityResult compute(const ProjectedGraph& graph) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  cypher::eval::MemoryCharge charge;
  std::vector<std::uint64_t> parent = checked_buffer<std::uint64_t>(bound, 0, charge);
  core::parallel_loop(tbb::blocked_range<std::uint64_t>(0, bound, 8192), [&](const auto& range) {
    for (std::uint64_t i = range.begin(); i != range.end(); ++i) parent[i] = i;
  });
  check_algorithm_limits();
  return with_neighbour_lists(graph, false, [&](const auto& lists) {
    return compute_with(nodes, parent, lists);
  });
}

RunnerSet runners(const AlgorithmEntry&) { return community_runners<compute>(); }

}  // namespace lumivale::algorithms::community::wcc
