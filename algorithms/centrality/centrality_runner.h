// The run of a centrality algorithm on the algorithm frame. An algorithm supplies a settings record,
// a reader for it and a computation; the frame does the projection settings, the view, the clock,
// the rows of each mode and the write-back. Also where the power iterations read their neighbours
// in the hot loop: the store's own lists in place where the projection lends them unchanged, else
// a compressed copy of the projection's visits built once per run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/graph/adjacency.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/masked_view.h"
#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms::centrality {

// Algorithm: `Config`, `static Config parse_config(const ConfigMap&)` (throws ConfigError) and
// `static std::vector<double> compute(const ProjectedGraph&, const Config&)`, one score per node id
// below the bound, NaN for an id outside the projection.
template <class Algorithm>
RunnerSet score_runners() {
  class Run final : public NodeScoreAlgorithm {
   public:
    void read_settings(const ConfigMap& config) override {
      config_ = Algorithm::parse_config(config);
    }
    void compute(const ProjectedGraph& graph) override {
      scores = Algorithm::compute(graph, config_);
    }

   private:
    typename Algorithm::Config config_{};
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

// The runners of an algorithm given as its settings record, reader and computation.
template <class C, C (*Parse)(const ConfigMap&),
          std::vector<double> (*Compute)(const ProjectedGraph&, const C&)>
RunnerSet score_runners_of() {
  struct Algorithm {
    using Config = C;
    static Config parse_config(const ConfigMap& config) { return Parse(config); }
    static std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
      return Compute(graph, config);
    }
  };
  return score_runners<Algorithm>();
}

// As score_runners, for a computation that answers several values per node.
template <class Algorithm>
RunnerSet multi_column_runners() {
  class Run final : public MultiColumnAlgorithm {
   public:
    void read_settings(const ConfigMap& config) override {
      config_ = Algorithm::parse_config(config);
    }
    void compute(const ProjectedGraph& graph) override {
      result = Algorithm::compute(graph, config_);
    }

   private:
    typename Algorithm::Config config_{};
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

inline std::uint64_t source_of(std::uint32_t id) { return id; }
inline std::uint64_t source_of(const core::AdjEntry& entry) { return entry.neighbor_id; }

// The store's lists of an unfiltered NATURAL view over the current lists, borrowed: what the
// projection's visits are, without a copy. Each node's lists are looked up once per run, not once
// per iteration.
class StoredLists {
 public:
  StoredLists(const ProjectedGraph& graph, CsrRequest request);
  core::AdjList in(std::uint64_t node) const { return in_[node]; }
  core::AdjList out(std::uint64_t node) const { return out_[node]; }
  // Whether `graph` lends its lists in place (a snapshot's lists are copied on every call).
  static bool lends(const ProjectedGraph& graph) {
    const auto* view = dynamic_cast<const MaskedGraphView*>(&graph);
    return view != nullptr && !view->reads_snapshot() && graph.raw_in_adjacency(0).has_value();
  }

 private:
  std::vector<core::AdjList> in_;
  std::vector<core::AdjList> out_;
  cypher::eval::MemoryCharge charge_;
};

// The projection's visits as compressed arrays: in() what for_each_in_edge visits, out() what
// for_each_out_edge visits, each in the visits' order; the weights beside them when requested of a
// weighted projection.
class CompressedLists {
 public:
  CompressedLists(const ProjectedGraph& graph, CsrRequest request)
      : csr_(CsrSnapshot::of(graph, request)) {}
  std::span<const std::uint32_t> in(std::uint64_t node) const { return slice(*csr_.in(), node); }
  std::span<const std::uint32_t> out(std::uint64_t node) const { return slice(*csr_.out(), node); }
  // Empty for an unweighted projection (every relationship weighs 1.0).
  std::span<const double> in_weights(std::uint64_t node) const {
    const CsrView& view = *csr_.in();
    if (view.weights.empty()) return {};
    const std::uint64_t begin = view.offsets[node];
    return view.weights.subspan(begin, view.offsets[node + 1] - begin);
  }

 private:
  static std::span<const std::uint32_t> slice(const CsrView& view, std::uint64_t node) {
    const std::uint64_t begin = view.offsets[node];
    return view.neighbours.subspan(begin, view.offsets[node + 1] - begin);
  }
  CsrSnapshot csr_;
};

// Calls `run(lists)` with the store's lists where `graph` lends them, else with the compressed
// lists of `request`.
template <class Run>
auto with_lists(const ProjectedGraph& graph, CsrRequest request, const Run& run) {
  if (StoredLists::lends(graph)) return run(StoredLists(graph, request));
  return run(CompressedLists(graph, request));
}

// The out-degree of every listed node as a float (0 elsewhere), read on the worker pool: each
// entry is written once, so the figures are those of a loop in list order.
std::vector<double> out_degrees(const ProjectedGraph& graph, std::span<const std::uint64_t> ids,
                                cypher::eval::MemoryCharge& charge);
inline std::vector<double> out_degrees(const ProjectedGraph& graph, const StoredLists&,
                                       std::span<const std::uint64_t> ids,
                                       cypher::eval::MemoryCharge& charge) {
  return out_degrees(graph, ids, charge);
}
// The same figures from the compressed in-visits of a masked view, without a read of the graph
// per node: every relationship that the out-visits of u count lies in exactly one in-visit of a
// projected node, with u as its source (a self-loop once under UNDIRECTED, as out_degree counts
// it). Other projections are asked node by node.
std::vector<double> out_degrees(const ProjectedGraph& graph, const CompressedLists& lists,
                                std::span<const std::uint64_t> ids,
                                cypher::eval::MemoryCharge& charge);

}  // namespace lumivale::algorithms::centrality
