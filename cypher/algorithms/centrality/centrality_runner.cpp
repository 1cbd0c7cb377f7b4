#include "cypher/algorithms/centrality/centrality_runner.h"

#include <tbb/blocked_range.h>

#include "core/graph/parallel_jobs.h"
#include "cypher/algorithms/framework/limits.h"

namespace lumivale::cypher::algorithms::centrality {

std::vector<double> out_degrees(const ProjectedGraph& graph, std::span<const std::uint64_t> ids,
                                eval::MemoryCharge& charge) {
  std::vector<double> out = checked_buffer<double>(graph.node_id_bound(), 0.0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, ids.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i)
                          out[ids[i]] = static_cast<double>(graph.out_degree(ids[i]));
                      });
  return out;
}

}  // namespace lumivale::cypher::algorithms::centrality
