// What every node-embedding algorithm hands back, and the three ways a run returns it: stream rows
// with one vector per node, one statistics row, or the vectors written back as List-of-Float node
// properties with one row of write statistics. Vectors stay 32-bit floats until a row or a write
// needs them; a stream call that does not YIELD the embedding converts none.
#pragma once

#include <tbb/blocked_range.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "algorithms/framework/limits.h"
#include "algorithms/framework/runner_frame.h"
#include "core/graph/parallel_jobs.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms::embeddings {

inline constexpr std::string_view kEmbeddingColumn = "embedding";

struct EmbeddingResult {
  // Row-major by node id: the row of node i starts at i * dimension; rows of ids outside the
  // projection are zero. Empty when the projection has no node.
  std::vector<float> values;
  // 1 for every node of the projection; as long as the id bound, or shorter (down to empty) when
  // the projection has no node.
  std::vector<std::uint8_t> present;
  std::uint64_t dimension = 0;
  // The statement memory the buffers above hold, given back with the result.
  cypher::eval::MemoryCharge charge;

  std::uint64_t node_count() const;
};

// Rows for the present ids, ascending; the columns "nodeId" and "embedding" (only the requested
// ones, both when none are named).
AlgorithmOutput embedding_stream_rows(const EmbeddingResult& result,
                                      const RequestedColumns& requested);
// computeMillis, dimension, nodeCount.
AlgorithmOutput embedding_stats_row(const EmbeddingResult& result, double compute_millis);
// Each present node's vector as a List of Floats under `property`, in ascending id, through the
// write step a SET takes (index hooks, constraint checks, the statement's counter). Nodes written
// before a failure keep their new value.
WriteCounts write_embeddings(const EmbeddingResult& result, const WriteTarget& target,
                             std::string_view property);
// dimension, nodeCount, computeMillis, writeMillis, nodePropertiesWritten, propertiesWritten.
AlgorithmOutput embedding_write_row(const EmbeddingResult& result, double compute_millis,
                                    double write_millis, const WriteCounts& counts);

// a * b elements of `element_bytes` each, charged to `charge`; an overflow anywhere or a charge
// over the limit throws Cancelled "memory limit exceeded".
std::size_t checked_matrix_size(std::uint64_t rows, std::uint64_t columns,
                                std::size_t element_bytes, cypher::eval::MemoryCharge& charge);
// A zero-filled rows x columns buffer, charged first.
template <class T>
std::vector<T> checked_matrix(std::uint64_t rows, std::uint64_t columns,
                              cypher::eval::MemoryCharge& charge) {
  checked_matrix_size(rows, columns, sizeof(T), charge);
  try {
    return std::vector<T>(static_cast<std::size_t>(rows * columns), T{});
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
}

// The seed a randomSeed of 0 stands for: the wall clock's nanoseconds since 1970, or `before_1970`
// when the clock reads earlier.
std::uint64_t wall_clock_seed_or(std::uint64_t before_1970);

// Rows a pass runs between two checks of the statement's limits: over a skewed graph (walks from
// the leaves of a hub) one pass can take minutes, and its deadline is looked at between blocks.
inline constexpr std::uint64_t kRowsPerLimitCheck = 256;

// Runs body(begin, end) over contiguous ranges of [0, count) on the worker pool and returns when
// all have finished; the calling thread takes no outer task while it waits, and checks the limits
// (check_algorithm_limits) between blocks of kRowsPerLimitCheck rows. Bodies must write only
// their own rows, so the result never depends on how the range is split.
template <class Body>
void for_each_row_range(std::uint64_t count, std::uint64_t grain, const Body& body) {
  for (std::uint64_t first = 0; first < count; first += kRowsPerLimitCheck) {
    if (first > 0) check_algorithm_limits();
    const std::uint64_t last = std::min(count, first + kRowsPerLimitCheck);
    core::isolated([&] {
      core::parallel_loop(tbb::blocked_range<std::uint64_t>(first, last, grain == 0 ? 1 : grain),
                          [&](const tbb::blocked_range<std::uint64_t>& range) {
                            body(range.begin(), range.end());
                          });
    });
  }
}

// A run whose result is an EmbeddingResult: written back as node properties.
class EmbeddingAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return true; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override {
    return embedding_stream_rows(result, requested);
  }
  AlgorithmOutput stats_row(double compute_millis) override {
    return embedding_stats_row(result, compute_millis);
  }
  WriteCounts write_back(const WriteTarget& target, std::string_view property) override {
    return write_embeddings(result, target, property);
  }
  AlgorithmOutput write_row(double compute_millis, double write_millis,
                            const WriteCounts& counts) override {
    return embedding_write_row(result, compute_millis, write_millis, counts);
  }

 protected:
  EmbeddingResult result;
};

// An embedding algorithm supplies
//   struct Settings;
//   static Settings parse(const ConfigMap&);                     // throws ConfigError/AlgorithmError
//   static EmbeddingResult compute(const ProjectedGraph&, const Settings&);
template <class Algorithm>
concept EmbeddingComputation = requires(const ConfigMap& config, const ProjectedGraph& graph,
                                        const typename Algorithm::Settings& settings) {
  { Algorithm::parse(config) } -> std::same_as<typename Algorithm::Settings>;
  { Algorithm::compute(graph, settings) } -> std::same_as<EmbeddingResult>;
};

template <EmbeddingComputation Algorithm>
class EmbeddingRun final : public EmbeddingAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { settings_ = Algorithm::parse(config); }
  void compute(const ProjectedGraph& graph) override {
    result = Algorithm::compute(graph, settings_);
  }

 private:
  typename Algorithm::Settings settings_{};
};

// The five runners of `Algorithm`, a new run per call.
template <EmbeddingComputation Algorithm>
RunnerSet embedding_runners() {
  return frame_runners([] { return std::make_unique<EmbeddingRun<Algorithm>>(); });
}

}  // namespace lumivale::algorithms::embeddings
