// One breadth-first search per source over the projection's out-lists, the step closeness and
// harmonic centrality share, and the parallel loop over the sources that runs it with one search
// state per worker.
#pragma once

#include <tbb/enumerable_thread_specific.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "algorithms/framework/projected_graph.h"

namespace lumivale::algorithms::centrality {

// The working state of one worker: a visit stamp per id, so a new source clears nothing.
struct SourceSearchState {
  explicit SourceSearchState(std::uint64_t bound);
  std::vector<std::uint32_t> stamps;
  std::uint32_t current = 0;
  std::vector<std::uint32_t> frontier;
  std::vector<std::uint32_t> next;
};

// Searches from `source` along `out`; level(depth, count) is called once per level, depth from 1,
// with the number of nodes first reached there. The source itself never counts. A source at or
// above the bound reaches nothing.
template <class Level>
void search_from_source(SourceSearchState& state, const CsrView& out, std::uint64_t bound,
                        std::uint64_t source, Level&& level) {
  if (state.current == std::numeric_limits<std::uint32_t>::max()) {
    std::fill(state.stamps.begin(), state.stamps.end(), 0U);
    state.current = 1;
  } else {
    ++state.current;
  }
  if (source >= bound) return;
  const std::uint32_t stamp = state.current;
  std::uint32_t* stamps = state.stamps.data();
  stamps[source] = stamp;
  state.frontier.clear();
  state.frontier.push_back(static_cast<std::uint32_t>(source));
  std::uint32_t depth = 0;
  while (!state.frontier.empty()) {
    ++depth;
    state.next.clear();
    for (const std::uint32_t v : state.frontier) {
      const std::uint64_t begin = out.offsets[v];
      const std::uint64_t end = out.offsets[v + 1];
      for (std::uint64_t e = begin; e < end; ++e) {
        const std::uint32_t w = out.neighbours[e];
        if (w >= bound || stamps[w] == stamp) continue;
        stamps[w] = stamp;
        state.next.push_back(w);
      }
    }
    if (!state.next.empty()) level(depth, static_cast<std::uint64_t>(state.next.size()));
    state.frontier.swap(state.next);
  }
}

// score(state, source) for every source on the worker pool, one state per worker thread, the
// statement's limits checked between blocks of sources; the scores land at their source's id of
// an n-entry vector, NaN elsewhere. The answer does not depend on the split.
std::vector<double> score_sources(const ProjectedGraph& graph,
                                  const std::vector<std::uint64_t>& sources,
                                  const std::function<double(SourceSearchState&, const CsrView&,
                                                             std::uint64_t)>& score);

}  // namespace lumivale::algorithms::centrality
