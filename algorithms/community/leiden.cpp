#include "algorithms/community/leiden.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/community_runner.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::leiden {

namespace {

// Refines every local-moving community of the level; answers the refined partition.
std::vector<std::uint32_t> refine(const WeightedAdjacency& level,
                                  std::span<const std::uint32_t> community, std::uint32_t groups) {
  const std::uint32_t n = level.node_count;
  Refinement state;
  state.refined.resize(n);
  std::iota(state.refined.begin(), state.refined.end(), 0U);
  state.refined_tot = level.degrees;
  state.refined_size.assign(n, 1);
  // The members of each community, ascending, then heaviest first (equal degrees keep their order).
  std::vector<std::uint32_t> starts(std::size_t{groups} + 1, 0);
  for (const std::uint32_t c : community) ++starts[std::size_t{c} + 1];
  for (std::size_t c = 0; c < groups; ++c) starts[c + 1] += starts[c];
  std::vector<std::uint32_t> members(n);
  {
    std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i) members[fill[community[i]]++] = i;
  }
  std::vector<double> accumulator(n, 0.0);
  std::vector<std::uint32_t> touched;
  touched.reserve(16);
  for (std::uint32_t c = 0; c < groups; ++c) {
    check_algorithm_limits();
    const auto first = members.begin() + starts[c];
    const auto last = members.begin() + starts[std::size_t{c} + 1];
    if (last - first >= 2) {
      std::stable_sort(first, last, [&](std::uint32_t a, std::uint32_t b) {
        return level.degrees[a] > level.degrees[b];
      });
    }
    refine_group(level, community,
                 std::span<const std::uint32_t>(&*first, static_cast<std::size_t>(last - first)),
                 state, accumulator, touched);
  }
  return std::move(state.refined);
}

}  // namespace

void refine_group(const WeightedAdjacency& level, std::span<const std::uint32_t> community,
                  std::span<const std::uint32_t> group, Refinement& state,
                  std::vector<double>& accumulator, std::vector<std::uint32_t>& touched) {
  const double w = level.total_weight;
  for (const std::uint32_t u : group) {
    const std::uint32_t r = state.refined[u];
    if (state.refined_size[r] != 1) continue;
    const std::uint32_t c = community[u];
    const double k_u = level.degrees[u];
    double w_own = 0.0;
    for (std::uint64_t e = level.begin(u); e < level.end(u); ++e) {
      const std::uint32_t v = level.neighbours[e];
      if (v == u || community[v] != c) continue;
      const std::uint32_t target = state.refined[v];
      if (accumulator[target] == 0.0) touched.push_back(target);
      accumulator[target] += level.weights[e];
      if (target == r) w_own += level.weights[e];
    }
    std::uint32_t best_community = r;
    const double stay = state.refined_tot[r] - k_u;
    if (!(w <= 0.0)) {
      double best = (w_own + w_own) * w - k_u * stay;
      for (const std::uint32_t target : touched) {
        // Refined communities never reach across local-moving communities.
        if (community[target] != c) continue;
        const double o = target == r ? stay : state.refined_tot[target];
        const double gain = (accumulator[target] + accumulator[target]) * w - o * k_u;
        if (gain > best) {
          best_community = target;
          best = gain;
        }
      }
    }
    for (const std::uint32_t target : touched) accumulator[target] = 0.0;
    touched.clear();
    if (best_community != r) {
      state.refined_tot[r] = stay;
      state.refined_tot[best_community] += k_u;
      state.refined_size[r] = 0;
      state.refined_size[best_community] += 1;
      state.refined[u] = best_community;
    }
  }
}

CommunityResult compute(const ProjectedGraph& graph, std::int64_t max_levels,
                        std::int64_t max_iterations) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  CommunityResult result;
  if (nodes.empty()) {
    result.assignment.assign(bound, NO_COMMUNITY);
    return result;
  }
  cypher::eval::MemoryCharge charge;
  const std::uint32_t n0 = static_cast<std::uint32_t>(nodes.size());
  std::vector<std::uint32_t> membership = checked_buffer<std::uint32_t>(n0, 0, charge);
  std::iota(membership.begin(), membership.end(), 0U);
  {
    WeightedAdjacency level = build_weighted_adjacency(graph, nodes, charge);
    check_algorithm_limits();
    std::vector<std::uint32_t> seed(n0);
    std::iota(seed.begin(), seed.end(), 0U);
    for (std::int64_t depth = 0; depth < max_levels;) {
      check_algorithm_limits();
      const std::uint32_t n = level.node_count;
      std::vector<std::uint32_t> community = std::move(seed);
      local_moving(level, community, max_iterations, true);
      const std::uint32_t groups = renumber(community);
      ++depth;
      std::vector<std::uint32_t> refined = refine(level, community, groups);
      const std::uint32_t k = renumber(refined);
      core::parallel_loop(tbb::blocked_range<std::size_t>(0, n0, 8192), [&](const auto& range) {
        for (std::size_t a = range.begin(); a != range.end(); ++a)
          membership[a] = refined[membership[a]];
      });
      if (k == n) break;
      // A graph no level would read is not built.
      if (depth >= max_levels) break;
      // Each refined community starts the next level in the community its first node was in.
      constexpr std::uint32_t kUnset = ~std::uint32_t{0};
      seed.assign(k, kUnset);
      for (std::uint32_t i = 0; i < n; ++i) {
        if (seed[refined[i]] == kUnset) seed[refined[i]] = community[i];
      }
      renumber(seed);
      level = aggregate(level, refined, k, charge);
    }
  }
  result.assignment = community_values(nodes, membership, bound, charge);
  return result;
}

RunnerSet runners(const AlgorithmEntry&) { return multi_level_runners<&compute>(); }

}  // namespace lumivale::algorithms::community::leiden
