#include "algorithms/framework/runner_frame.h"

#include <optional>
#include <string>

#include "core/graph/graph_access.h"
#include "algorithms/framework/masked_view.h"
#include "platform/clock.h"

namespace lumivale::algorithms {

namespace {

template <class Read>
auto read_config(Read&& read) {
  try {
    return read();
  } catch (const ConfigError& error) {
    throw config_error_message(error);
  }
}

}  // namespace

double elapsed_millis(std::int64_t start_ns, std::int64_t end_ns) {
  if (end_ns <= start_ns) return 0.0;
  const std::int64_t elapsed = end_ns - start_ns;
  const double seconds = static_cast<double>(elapsed / 1'000'000'000);
  const double nanos = static_cast<double>(elapsed % 1'000'000'000);
  return (seconds + nanos / 1e9) * 1000.0;
}

AlgorithmOutput run_live(RunAlgorithm& algorithm, const ConfigMap& config,
                         core::GraphAccess& graph, AlgorithmMode mode,
                         const RequestedColumns& requested) {
  const ProjectionConfig projection = read_config([&] { return ProjectionConfig::parse(config); });
  read_config([&] {
    algorithm.read_settings(config);
    return 0;
  });
  // A write that cannot happen fails before the graph is read or anything is computed.
  if (mode == AlgorithmMode::Write) {
    if (!projection.write_property) throw err_write_property_required();
    if (!algorithm.writable()) throw err_output_not_writable();
  }
  const std::int64_t compute_start = platform::monotonic_ns();
  const core::GraphAccess* snapshot = graph.base_access();
  if (snapshot == nullptr) throw AlgorithmError::other(kSnapshotViewRequired);
  {
    ProjectionConfig view_settings = projection;
    view_settings.orientation = algorithm.view_orientation(projection.orientation);
    const MaskedGraphView view(*snapshot, view_settings);
    algorithm.compute(view);
  }
  const double compute_millis = elapsed_millis(compute_start, platform::monotonic_ns());
  switch (mode) {
    case AlgorithmMode::Stream:
      return algorithm.stream_rows(requested);
    case AlgorithmMode::Stats:
      return algorithm.stats_row(compute_millis);
    case AlgorithmMode::Write:
      break;
  }
  const std::string property = *projection.write_property;
  const std::int64_t write_start = platform::monotonic_ns();
  const WriteCounts counts = algorithm.write_back(WriteTarget{graph}, property);
  const double write_millis = elapsed_millis(write_start, platform::monotonic_ns());
  return algorithm.write_row(compute_millis, write_millis, counts);
}

AlgorithmOutput run_on_projection(RunAlgorithm& algorithm, const ConfigMap& config,
                                  const ProjectedGraph& graph, AlgorithmMode mode,
                                  const RequestedColumns& requested) {
  read_config([&] {
    algorithm.read_settings(config);
    return 0;
  });
  const std::int64_t compute_start = platform::monotonic_ns();
  algorithm.compute(graph);
  const double compute_millis = elapsed_millis(compute_start, platform::monotonic_ns());
  if ((static_cast<unsigned>(mode) & 1U) != 0) return algorithm.stats_row(compute_millis);
  return algorithm.stream_rows(requested);
}

AlgorithmOutput run_write_on_projection(RunAlgorithm& algorithm, const ConfigMap& config,
                                        const ProjectedGraph& graph, core::GraphAccess& live) {
  const ProjectionConfig projection = read_config([&] { return ProjectionConfig::parse(config); });
  read_config([&] {
    algorithm.read_settings(config);
    return 0;
  });
  if (!projection.write_property) throw err_write_property_required();
  if (!algorithm.writable()) throw err_output_not_writable();
  const std::int64_t compute_start = platform::monotonic_ns();
  algorithm.compute(graph);
  const double compute_millis = elapsed_millis(compute_start, platform::monotonic_ns());
  const std::int64_t write_start = platform::monotonic_ns();
  const WriteCounts counts =
      algorithm.write_back(WriteTarget{live, &graph}, *projection.write_property);
  const double write_millis = elapsed_millis(write_start, platform::monotonic_ns());
  return algorithm.write_row(compute_millis, write_millis, counts);
}

RunnerSet frame_runners(RunFactory make) {
  RunnerSet set;
  const auto live = [make](AlgorithmMode mode) {
    return [make, mode](const ConfigMap& config, core::GraphAccess& graph,
                        const RequestedColumns& requested) {
      const std::unique_ptr<RunAlgorithm> run = make();
      return run_live(*run, config, graph, mode,
                      mode == AlgorithmMode::Stream ? requested : RequestedColumns{});
    };
  };
  const auto projected = [make](AlgorithmMode mode) {
    return [make, mode](const ConfigMap& config, const ProjectedGraph& graph,
                        const RequestedColumns& requested) {
      const std::unique_ptr<RunAlgorithm> run = make();
      return run_on_projection(*run, config, graph, mode,
                               mode == AlgorithmMode::Stream ? requested : RequestedColumns{});
    };
  };
  set.stream = live(AlgorithmMode::Stream);
  set.stats = live(AlgorithmMode::Stats);
  set.write = live(AlgorithmMode::Write);
  set.projected_stream = projected(AlgorithmMode::Stream);
  set.projected_stats = projected(AlgorithmMode::Stats);
  set.projected_write = [make](const ConfigMap& config, const ProjectedGraph& graph,
                               core::GraphAccess& live) {
    const std::unique_ptr<RunAlgorithm> run = make();
    return run_write_on_projection(*run, config, graph, live);
  };
  return set;
}

AlgorithmOutput NodeScoreAlgorithm::stream_rows(const RequestedColumns& requested) {
  return stream_node_score_rows(scores, requested);
}
AlgorithmOutput NodeScoreAlgorithm::stats_row(double compute_millis) {
  return score_stats_row(scores, compute_millis);
}
WriteCounts NodeScoreAlgorithm::write_back(const WriteTarget& target, std::string_view property) {
  return write_node_scores(scores, target, property);
}
AlgorithmOutput NodeScoreAlgorithm::write_row(double compute_millis, double write_millis,
                                              const WriteCounts& counts) {
  return score_write_row(scores, compute_millis, write_millis, counts);
}

AlgorithmOutput MultiColumnAlgorithm::stream_rows(const RequestedColumns& requested) {
  return stream_multi_rows(result, requested);
}
AlgorithmOutput MultiColumnAlgorithm::stats_row(double compute_millis) {
  return multi_stats_row(result, compute_millis);
}
WriteCounts MultiColumnAlgorithm::write_back(const WriteTarget& target, std::string_view property) {
  return write_multi_columns(result, target, property);
}
AlgorithmOutput MultiColumnAlgorithm::write_row(double compute_millis, double write_millis,
                                                const WriteCounts& counts) {
  return multi_write_row(result, compute_millis, write_millis, counts);
}

AlgorithmOutput PairAlgorithm::stream_rows(const RequestedColumns& requested) {
  return stream_pair_rows(pairs, requested);
}
AlgorithmOutput PairAlgorithm::stats_row(double compute_millis) {
  return build_stats_row(pairs, compute_millis);
}

}  // namespace lumivale::algorithms
