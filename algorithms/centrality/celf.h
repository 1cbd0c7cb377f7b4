// CELF influence maximisation: the seed set of k nodes that spreads furthest under the Independent
// Cascade model (each newly active node gets one chance per relationship to activate its
// neighbour, with one fixed probability), chosen greedily with lazily re-estimated marginal gains
// and Monte-Carlo estimates of the spread. A seed scores its gain when chosen; every other node
// has no score. The same seed gives the same answer on any number of workers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/registry.h"

namespace lumivale::algorithms::centrality::celf {

struct Config {
  std::int64_t seed_set_size = 10;
  double propagation_probability = 0.1;
  std::int64_t monte_carlo_samples = 100;
  std::int64_t random_seed = 42;
};

// The four keys in order (a wrong type throws its ConfigError), then the three range checks.
Config parse_config(const ConfigMap& config);

// The priority queue of candidates: a binary max-heap by gain alone, whose exact push and pop
// rules decide among equal gains.
struct Candidate {
  double gain;
  std::uint64_t node;
  std::uint64_t iteration;
};
class CandidateHeap {
 public:
  void push(Candidate c);
  Candidate pop();
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  void rise(std::size_t hole, Candidate c);
  std::vector<Candidate> entries_;
};

// The expected number of active nodes when `seeds` start a cascade with probability p per
// relationship, over m samples whose generators start at base + i. `out` lists each node's
// neighbours (with multiplicity). Samples run on the worker pool when `parallel`.
double estimate_spread(std::span<const std::uint64_t> seeds, const CsrView& out,
                       std::uint64_t bound, double p, std::int64_t m, std::uint64_t base,
                       bool parallel);

std::vector<double> compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::centrality::celf
