// The steps every algorithm run takes, in one place. A live run: the projection settings, the
// algorithm's own settings, the write-target test of a write call, the clock, the statement's
// snapshot reference, the masked view, the computation, the view dropped, the clock, then the
// mode's rows (and the write-back through the statement's own access). A projection run: the own
// settings (for a write also the write settings and their checks), the clock, the computation over
// the given projection, the clock, the rows (and the write-back through the statement's access at
// the nodes the projection reports). Each algorithm supplies only what differs, as a RunAlgorithm.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"
#include "algorithms/framework/procedure_name.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {

inline constexpr char kSnapshotViewRequired[] =
    "graph algorithms require a snapshot view; invoke CALL inside a read query so as_sync_ref() "
    "succeeds";

// One run of one algorithm; a new object per run.
class RunAlgorithm {
 public:
  virtual ~RunAlgorithm() = default;
  // The algorithm's own settings; throws ConfigError or AlgorithmError.
  virtual void read_settings(const ConfigMap& config) { (void)config; }
  // Whether the result can be written back as node properties.
  virtual bool writable() const = 0;
  // The orientation of the live run's view; an algorithm that applies the orientation setting to
  // its own neighbour lists keeps the stored direction, so the setting acts once.
  virtual Orientation view_orientation(Orientation requested) const { return requested; }
  // Computes over the projection, calling check_algorithm_limits between phases.
  virtual void compute(const ProjectedGraph& graph) = 0;
  virtual AlgorithmOutput stream_rows(const RequestedColumns& requested) = 0;
  virtual AlgorithmOutput stats_row(double compute_millis) = 0;
  // Only called when writable().
  virtual WriteCounts write_back(const WriteTarget& target, std::string_view property) {
    (void)target;
    (void)property;
    throw err_output_not_writable();
  }
  virtual AlgorithmOutput write_row(double compute_millis, double write_millis,
                                    const WriteCounts& counts) {
    (void)compute_millis;
    (void)write_millis;
    (void)counts;
    throw err_output_not_writable();
  }
};

// A per-node score result: the computation fills `scores` (indexed by node id, NaN for none).
class NodeScoreAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return true; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override;
  AlgorithmOutput stats_row(double compute_millis) override;
  WriteCounts write_back(const WriteTarget& target, std::string_view property) override;
  AlgorithmOutput write_row(double compute_millis, double write_millis,
                            const WriteCounts& counts) override;

 protected:
  std::vector<double> scores;
};

// A per-node multi-column result.
class MultiColumnAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return true; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override;
  AlgorithmOutput stats_row(double compute_millis) override;
  WriteCounts write_back(const WriteTarget& target, std::string_view property) override;
  AlgorithmOutput write_row(double compute_millis, double write_millis,
                            const WriteCounts& counts) override;

 protected:
  MultiColumnResult result;
};

// A scored-pair result; cannot be written back.
class PairAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return false; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override;
  AlgorithmOutput stats_row(double compute_millis) override;

 protected:
  std::vector<ScoredPair> pairs;
};

// Milliseconds between two monotonic readings, (s + ns / 10^9) * 1000; 0 when the clock did not
// advance.
double elapsed_millis(std::int64_t start_ns, std::int64_t end_ns);

AlgorithmOutput run_live(RunAlgorithm& algorithm, const ConfigMap& config,
                         core::GraphAccess& graph, AlgorithmMode mode,
                         const RequestedColumns& requested);
// Only stream and stats: a mode with the lowest bit set gives the stats row.
AlgorithmOutput run_on_projection(RunAlgorithm& algorithm, const ConfigMap& config,
                                  const ProjectedGraph& graph, AlgorithmMode mode,
                                  const RequestedColumns& requested);
// Write mode over a given projection: the write settings and their checks as a live run reads
// them, the computation over the projection, then the write-back through `live` at the nodes the
// projection reports for its positions.
AlgorithmOutput run_write_on_projection(RunAlgorithm& algorithm, const ConfigMap& config,
                                        const ProjectedGraph& graph, core::GraphAccess& live);

// The six runners of an algorithm whose runs `make` creates, one new run per call.
using RunFactory = std::function<std::unique_ptr<RunAlgorithm>()>;
RunnerSet frame_runners(RunFactory make);

}  // namespace lumivale::algorithms
