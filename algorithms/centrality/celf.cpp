#include "algorithms/centrality/celf.h"

#include <tbb/enumerable_thread_specific.h>

#include <atomic>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>

#include "algorithms/centrality/centrality_runner.h"
#include "algorithms/centrality/score_vector.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/work_blocks.h"
#include "algorithms/framework/xorshift.h"

namespace lumivale::algorithms::centrality::celf {

Config parse_config(const ConfigMap& config) {
  Config parsed;
  parsed.seed_set_size = config_get_int(config, "seedSetSize", 10);
  parsed.propagation_probability = config_get_float(config, "propagationProbability", 0.1);
  parsed.monte_carlo_samples = config_get_int(config, "monteCarloSamples", 100);
  parsed.random_seed = config_get_int(config, "randomSeed", 42);
  if (parsed.seed_set_size < 1) throw AlgorithmError::invalid_config("seedSetSize must be >= 1");
  const double p = parsed.propagation_probability;
  if (!(p >= 0.0 && p <= 1.0))
    throw AlgorithmError::invalid_config("propagationProbability must be in [0, 1]");
  if (parsed.monte_carlo_samples < 1)
    throw AlgorithmError::invalid_config("monteCarloSamples must be >= 1");
  return parsed;
}

namespace {

bool greater(double a, double b) { return std::strong_order(a, b) > 0; }

// A worker's visit stamps, kept across samples and estimates.
struct CascadeScratch {
  explicit CascadeScratch(std::uint64_t bound) : stamps(static_cast<std::size_t>(bound), 0U) {
    frontier.reserve(64);
    next.reserve(64);
  }
  std::vector<std::uint32_t> stamps;
  std::uint32_t counter = 0;
  std::vector<std::uint32_t> frontier;
  std::vector<std::uint32_t> next;
};

using Scratches = tbb::enumerable_thread_specific<std::optional<CascadeScratch>>;

// The threshold below which a draw activates: p of the 2^64 outputs, saturating at p = 1.
std::uint64_t threshold_of(double p) {
  const double t = std::min(p, 1.0) * 18446744073709551616.0;
  if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

std::uint64_t cascade(std::span<const std::uint64_t> seeds, const CsrView& out,
                      std::uint64_t bound, std::uint64_t threshold, std::uint64_t state,
                      CascadeScratch& s) {
  XorShift64Star random(state);
  if (++s.counter == 0) {
    std::fill(s.stamps.begin(), s.stamps.end(), 0U);
    s.counter = 1;
  }
  const std::uint32_t stamp = s.counter;
  std::uint32_t* stamps = s.stamps.data();
  s.frontier.clear();
  std::uint64_t count = 0;
  for (const std::uint64_t seed : seeds) {
    if (seed >= bound || stamps[seed] == stamp) continue;
    stamps[seed] = stamp;
    s.frontier.push_back(static_cast<std::uint32_t>(seed));
    ++count;
  }
  while (!s.frontier.empty()) {
    s.next.clear();
    for (const std::uint32_t u : s.frontier) {
      for (std::uint64_t e = out.offsets[u]; e < out.offsets[u + 1]; ++e) {
        const std::uint32_t w = out.neighbours[e];
        if (w >= bound || stamps[w] == stamp) continue;
        if (random.next() < threshold) {
          stamps[w] = stamp;
          s.next.push_back(w);
          ++count;
        }
      }
    }
    s.frontier.swap(s.next);
  }
  return count;
}

double spread(std::span<const std::uint64_t> seeds, const CsrView& out, std::uint64_t bound,
              double p, std::int64_t m, std::uint64_t base, bool parallel, Scratches& scratches) {
  if (seeds.empty()) return 0.0;
  if (!(p > 0.0)) return static_cast<double>(seeds.size());
  const std::uint64_t threshold = threshold_of(p);
  const auto samples = static_cast<std::size_t>(m);
  const auto local = [&]() -> CascadeScratch& {
    std::optional<CascadeScratch>& s = scratches.local();
    if (!s) s.emplace(bound);
    return *s;
  };
  std::uint64_t total = 0;
  if (!parallel) {
    CascadeScratch& s = local();
    for (std::size_t i = 0; i < samples; ++i) {
      check_algorithm_limits();
      total += cascade(seeds, out, bound, threshold, base + i, s);
    }
  } else {
    std::atomic<std::uint64_t> sum{0};
    run_in_pieces(samples, piece_count(samples, 2),
                  [&](std::size_t begin, std::size_t end, const PieceStop& stop) {
                    CascadeScratch& s = local();
                    std::uint64_t piece = 0;
                    for (std::size_t i = begin; i < end; ++i) {
                      if (stop.stopped()) return;
                      check_algorithm_limits();
                      piece += cascade(seeds, out, bound, threshold, base + i, s);
                    }
                    sum.fetch_add(piece, std::memory_order_relaxed);
                  });
    total = sum.load();
  }
  return static_cast<double>(total) / static_cast<double>(m);
}

}  // namespace

void CandidateHeap::rise(std::size_t hole, Candidate c) {
  while (hole > 0) {
    const std::size_t parent = (hole - 1) / 2;
    if (!greater(c.gain, entries_[parent].gain)) break;
    entries_[hole] = entries_[parent];
    hole = parent;
  }
  entries_[hole] = c;
}

void CandidateHeap::push(Candidate c) {
  entries_.push_back(c);
  rise(entries_.size() - 1, c);
}

Candidate CandidateHeap::pop() {
  const Candidate top = entries_.front();
  const Candidate last = entries_.back();
  entries_.pop_back();
  if (entries_.empty()) return top;
  // The hole goes from the root to the bottom, the greater child moving up (the right one on a
  // tie); the last entry then fills it and rises.
  const std::size_t size = entries_.size();
  std::size_t hole = 0;
  for (;;) {
    const std::size_t left = 2 * hole + 1;
    if (left >= size) break;
    const std::size_t right = left + 1;
    const std::size_t child =
        right < size && !greater(entries_[left].gain, entries_[right].gain) ? right : left;
    entries_[hole] = entries_[child];
    hole = child;
  }
  rise(hole, last);
  return top;
}

double estimate_spread(std::span<const std::uint64_t> seeds, const CsrView& out,
                       std::uint64_t bound, double p, std::int64_t m, std::uint64_t base,
                       bool parallel) {
  Scratches scratches;
  return spread(seeds, out, bound, p, m, base, parallel, scratches);
}

std::vector<double> compute(const ProjectedGraph& graph, const Config& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> ids = graph.node_ids();
  if (ids.empty()) return no_scores(bound);
  const std::uint64_t k =
      std::min(static_cast<std::uint64_t>(config.seed_set_size), std::uint64_t{ids.size()});
  check_algorithm_limits();
  // Each node's out-visits once, parallel relationships repeated.
  const CsrSnapshot snapshot = CsrSnapshot::of(graph, {.out = true});
  const CsrView& out = *snapshot.out();
  cypher::eval::MemoryCharge charge;
  const std::size_t workers = piece_count(ids.size(), 1);
  checked_buffer_size(static_cast<std::uint64_t>(workers) * bound, sizeof(std::uint32_t), charge);
  std::vector<char> seeded = checked_buffer<char>(bound, 0, charge);
  std::vector<double> gains = checked_buffer<double>(ids.size(), 0.0, charge);
  Scratches scratches;
  const double p = config.propagation_probability;
  const std::int64_t m = config.monte_carlo_samples;
  const auto seed_bits = static_cast<std::uint64_t>(config.random_seed);

  // Initial gains: one estimate per node, its samples run by the worker that takes the node.
  run_in_pieces(ids.size(), piece_count(ids.size(), 16),
                [&](std::size_t begin, std::size_t end, const PieceStop& stop) {
                  for (std::size_t i = begin; i < end; ++i) {
                    if (stop.stopped()) return;
                    const std::uint64_t v = ids[i];
                    gains[i] = spread(std::span<const std::uint64_t>(&v, 1), out, bound, p, m,
                                      seed_bits ^ v, false, scratches);
                  }
                });
  CandidateHeap heap;
  for (std::size_t i = 0; i < ids.size(); ++i) heap.push({gains[i], ids[i], 0});

  std::vector<std::uint64_t> seeds;
  std::vector<double> seed_gains;
  double total = 0.0;
  for (std::uint64_t r = 1; r <= k; ++r) {
    for (;;) {
      check_algorithm_limits();
      if (heap.empty()) break;
      const Candidate top = heap.pop();
      if (top.node < bound && seeded[top.node] != 0) continue;
      if (top.iteration == r) {
        seeds.push_back(top.node);
        seed_gains.push_back(top.gain);
        if (top.node < bound) seeded[top.node] = 1;
        total += top.gain;
        break;
      }
      std::vector<std::uint64_t> with = seeds;
      with.push_back(top.node);
      const double s = spread(with, out, bound, p, m, r + top.node + seed_bits, true, scratches);
      const double gain = s - total;
      heap.push({gain > 0.0 ? gain : 0.0, top.node, r});
    }
  }
  std::vector<double> scores = no_scores(bound);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (seeds[i] < bound) scores[seeds[i]] = seed_gains[i];
  }
  return scores;
}

RunnerSet runners(const AlgorithmEntry&) {
  return score_runners_of<Config, &parse_config, &compute>();
}

}  // namespace lumivale::algorithms::centrality::celf
