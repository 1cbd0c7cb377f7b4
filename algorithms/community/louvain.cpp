#include "algorithms/community/louvain.h"

#include <tbb/blocked_range.h>

#include <memory>
#include <numeric>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/community_runner.h"
#include "algorithms/community/multi_level.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::louvain {

using cypher::CypherValue;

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
  std::int64_t ran_levels = 0;
  {
    WeightedAdjacency level = build_weighted_adjacency(graph, nodes, charge);
    check_algorithm_limits();
    for (std::int64_t depth = 0; depth < max_levels;) {
      check_algorithm_limits();
      const std::uint32_t n = level.node_count;
      std::vector<std::uint32_t> community(n);
      std::iota(community.begin(), community.end(), 0U);
      local_moving(level, community, max_iterations, false);
      const std::uint32_t k = renumber(community);
      ++ran_levels;
      core::parallel_loop(tbb::blocked_range<std::size_t>(0, n0, 8192), [&](const auto& range) {
        for (std::size_t a = range.begin(); a != range.end(); ++a)
          membership[a] = community[membership[a]];
      });
      if (k == n) break;
      ++depth;
      // A graph no level would read is not built.
      if (depth >= max_levels) break;
      level = aggregate(level, community, k, charge);
    }
  }
  // Built again for the score: the level-0 lists are not kept through the levels.
  const WeightedAdjacency level0 = build_weighted_adjacency(graph, nodes, charge);
  const double modularity = partition_modularity(level0, membership);
  result.assignment = community_values(nodes, membership, bound, charge);
  result.extra_stats.emplace_back("modularity", CypherValue::floating(modularity));
  result.extra_stats.emplace_back("ranLevels", CypherValue::integer(ran_levels));
  return result;
}

RunnerSet runners(const AlgorithmEntry&) { return multi_level_runners<&compute>(); }

}  // namespace lumivale::algorithms::community::louvain
