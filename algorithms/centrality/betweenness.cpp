#include "algorithms/centrality/betweenness.h"

#include <tbb/enumerable_thread_specific.h>

#include <optional>

#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/work_blocks.h"

namespace lumivale::algorithms::centrality::betweenness {

BrandesState::BrandesState(std::uint64_t bound)
    : paths(static_cast<std::size_t>(bound), 0.0),
      dist(static_cast<std::size_t>(bound), -1),
      dependency(static_cast<std::size_t>(bound), 0.0),
      partial(static_cast<std::size_t>(bound), 0.0) {
  order.reserve(64);
  frontier.reserve(64);
  next.reserve(64);
}

void accumulate_source(BrandesState& state, const CsrView& out, std::uint64_t bound,
                       std::uint64_t source) {
  if (source >= bound) return;
  for (const std::uint32_t v : state.order) {
    state.paths[v] = 0.0;
    state.dist[v] = -1;
    state.dependency[v] = 0.0;
  }
  state.order.clear();
  double* paths = state.paths.data();
  std::int32_t* dist = state.dist.data();
  double* dependency = state.dependency.data();
  paths[source] = 1.0;
  dist[source] = 0;
  state.frontier.clear();
  state.frontier.push_back(static_cast<std::uint32_t>(source));
  while (!state.frontier.empty()) {
    state.next.clear();
    for (const std::uint32_t v : state.frontier) {
      state.order.push_back(v);
      const std::int32_t below = dist[v] + 1;
      for (std::uint64_t e = out.offsets[v]; e < out.offsets[v + 1]; ++e) {
        const std::uint32_t w = out.neighbours[e];
        if (w >= bound) continue;
        if (dist[w] < 0) {
          dist[w] = below;
          state.next.push_back(w);
        }
        // A parallel relationship is one more shortest path.
        if (dist[w] == below) paths[w] += paths[v];
      }
    }
    state.frontier.swap(state.next);
  }
  // Backwards over the visit order: a node's successors one level further are done before it.
  // Each (v, w) step adds paths(v) * (dependency(w) + 1) / paths(w), once per relationship.
  for (auto it = state.order.rbegin(); it != state.order.rend(); ++it) {
    const std::uint32_t v = *it;
    const std::int32_t below = dist[v] + 1;
    double d = dependency[v];
    for (std::uint64_t e = out.offsets[v]; e < out.offsets[v + 1]; ++e) {
      const std::uint32_t w = out.neighbours[e];
      if (w >= bound || dist[w] != below) continue;
      const double c = (dependency[w] + 1.0) / paths[w];
      d = paths[v] * c + d;
    }
    dependency[v] = d;
    if (v != source) state.partial[v] += d;
  }
}

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.sampling = SourceSampling::parse(config);
  parsed.normalize = config_get_bool(config, "normalize", false);
  return parsed;
}

std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return no_scores(bound);
  check_algorithm_limits();
  const std::vector<std::uint64_t> sources = config.sampling.sources(ids);
  const double n = static_cast<double>(ids.size());
  const double scale = n / static_cast<double>(sources.size());
  cypher::eval::MemoryCharge charge;
  std::vector<double> sum = checked_buffer<double>(bound, 0.0, charge);
  const CsrSnapshot snapshot = CsrSnapshot::of(graph, {.out = true});
  const CsrView& out = *snapshot.out();
  // 28 bytes per id for each worker's state.
  const std::size_t workers = piece_count(sources.size(), 1);
  checked_buffer_size(static_cast<std::uint64_t>(workers) * bound, 28, charge);
  tbb::enumerable_thread_specific<std::optional<BrandesState>> states;
  run_in_pieces(sources.size(), piece_count(sources.size(), 16),
                [&](std::size_t begin, std::size_t end, const PieceStop& stop) {
                  std::optional<BrandesState>& state = states.local();
                  if (!state) state.emplace(bound);
                  for (std::size_t i = begin; i < end; ++i) {
                    if ((i - begin) % 8 == 0) {
                      if (stop.stopped()) return;
                      check_algorithm_limits();
                    }
                    accumulate_source(*state, out, bound, sources[i]);
                  }
                });
  for (const std::optional<BrandesState>& state : states) {
    if (!state) continue;
    for (std::uint64_t id = 0; id < bound; ++id) sum[id] += state->partial[id];
  }
  const double factor = config.normalize && n >= 3 ? 1.0 / ((n - 2.0) * (n - 1.0)) : 1.0;
  std::vector<double> scores = no_scores(bound);
  for (const std::uint64_t id : ids) scores[id] = (sum[id] * factor) * scale;
  return scores;
}

RunnerSet runners(const AlgorithmEntry&) {
  return score_runners_of<Config, &parse_config, &compute>();
}

}  // namespace lumivale::algorithms::centrality::betweenness
