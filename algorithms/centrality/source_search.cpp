#include "algorithms/centrality/source_search.h"

#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/work_blocks.h"

namespace lumivale::algorithms::centrality {

SourceSearchState::SourceSearchState(std::uint64_t bound)
    : stamps(static_cast<std::size_t>(bound), 0U) {
  frontier.reserve(64);
  next.reserve(64);
}

std::vector<double> score_sources(const ProjectedGraph& graph,
                                  const std::vector<std::uint64_t>& sources,
                                  const std::function<double(SourceSearchState&, const CsrView&,
                                                             std::uint64_t)>& score) {
  const std::uint64_t bound = graph.node_id_bound();
  cypher::eval::MemoryCharge charge;
  std::vector<double> scores = checked_buffer<double>(bound, kNoScore, charge);
  const CsrSnapshot snapshot = CsrSnapshot::of(graph, {.out = true});
  const CsrView& out = *snapshot.out();
  // One search state per worker: its stamps are the memory that grows with the workers.
  const std::size_t workers = piece_count(sources.size(), 1);
  checked_buffer_size(static_cast<std::uint64_t>(workers) * bound, sizeof(std::uint32_t), charge);
  tbb::enumerable_thread_specific<std::optional<SourceSearchState>> states;
  run_in_pieces(sources.size(), piece_count(sources.size(), 16),
                [&](std::size_t begin, std::size_t end, const PieceStop& stop) {
                  std::optional<SourceSearchState>& state = states.local();
                  if (!state) state.emplace(bound);
                  for (std::size_t i = begin; i < end; ++i) {
                    if ((i - begin) % 16 == 0) {
                      if (stop.stopped()) return;
                      check_algorithm_limits();
                    }
                    scores[sources[i]] = score(*state, out, sources[i]);
                  }
                });
  return scores;
}

}  // namespace lumivale::algorithms::centrality
