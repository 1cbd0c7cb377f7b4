#include "algorithms/centrality/centrality_runner.h"

#include <tbb/blocked_range.h>

#include <atomic>

#include "core/graph/parallel_jobs.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::centrality {

StoredLists::StoredLists(const ProjectedGraph& graph, CsrRequest request) {
  const std::uint64_t bound = graph.node_id_bound();
  using Span = core::AdjList;
  const auto look_up = [&](std::vector<Span>& lists, bool in) {
    lists = checked_buffer<Span>(bound, Span{}, charge_);
    core::parallel_loop(tbb::blocked_range<std::uint64_t>(0, bound, 4096),
                        [&](const tbb::blocked_range<std::uint64_t>& range) {
                          for (std::uint64_t n = range.begin(); n != range.end(); ++n) {
                            // The store lends its own arrays: the span outlives the reference.
                            lists[n] = in ? graph.raw_in_adjacency(n)->entries()
                                          : graph.raw_out_adjacency(n)->entries();
                          }
                        });
  };
  if (request.in) look_up(in_, true);
  if (request.out) look_up(out_, false);
}

std::vector<double> out_degrees(const ProjectedGraph& graph, std::span<const std::uint64_t> ids,
                                cypher::eval::MemoryCharge& charge) {
  std::vector<double> out = checked_buffer<double>(graph.node_id_bound(), 0.0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, ids.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i)
                          out[ids[i]] = static_cast<double>(graph.out_degree(ids[i]));
                      });
  return out;
}

std::vector<double> out_degrees(const ProjectedGraph& graph, const CompressedLists& lists,
                                std::span<const std::uint64_t> ids,
                                cypher::eval::MemoryCharge& charge) {
  if (dynamic_cast<const MaskedGraphView*>(&graph) == nullptr) return out_degrees(graph, ids, charge);
  const std::uint64_t bound = graph.node_id_bound();
  std::vector<double> out;
  {
    // Integer counts: the order in which workers add to one node does not matter.
    std::vector<std::uint32_t> counts = checked_buffer<std::uint32_t>(bound, 0, charge);
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, ids.size(), 1024),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                            for (const std::uint32_t u : lists.in(ids[i]))
                              std::atomic_ref<std::uint32_t>(counts[u]).fetch_add(
                                  1, std::memory_order_relaxed);
                          }
                        });
    out = checked_buffer<double>(bound, 0.0, charge);
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, ids.size(), 4096),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                            out[ids[i]] = static_cast<double>(counts[ids[i]]);
                        });
    charge.sub(static_cast<std::uint64_t>(bound) * sizeof(std::uint32_t));
  }
  return out;
}

}  // namespace lumivale::algorithms::centrality
