#include "cypher/algorithms/similarity/two_hop.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <optional>

#include "core/graph/parallel_jobs.h"
#include "cypher/algorithms/framework/limits.h"
#include "cypher/algorithms/similarity/top_k_per_source.h"

namespace lumivale::cypher::algorithms::similarity {

namespace {

// Walk steps of one block (handed to one worker) and of one round (between two limit checks).
constexpr std::uint64_t kBlockWork = std::uint64_t{1} << 15;
constexpr std::size_t kBlockNodes = 64;
constexpr std::uint64_t kRoundWork = std::uint64_t{1} << 23;

struct Scratch {
  explicit Scratch(std::uint64_t bound) : counter(bound) {}
  TwoHopCounter counter;
  BestOf best;
};

inline double score_of(PairScore kind, std::uint32_t common, std::uint32_t nu, std::uint32_t nv) {
  const double i = common;
  if (kind == PairScore::Cosine) return i / std::sqrt(static_cast<double>(nv) * static_cast<double>(nu));
  return i / (static_cast<double>(nu) + static_cast<double>(nv) - i);
}

template <PairScore Kind>
void search_one(std::uint32_t u, const PartnerSearch& search, Scratch& scratch,
                std::vector<ScoredPair>& out) {
  const std::uint32_t nu = search.sets.size(u);
  if (nu == 0) return;
  TwoHopCounter& counter = scratch.counter;
  counter.count(u, search.sets, search.reverse);
  BestOf& best = scratch.best;
  best.reset(search.k);
  const double cutoff = search.cutoff;
  const NeighborSets& sets = search.sets;
  for (const std::uint32_t v : counter.touched()) {
    const std::uint32_t common = counter.take(v);
    const std::uint32_t nv = sets.size(v);
    if (common == 0 || nv == 0) continue;
    const double s = score_of(Kind, common, nu, nv);
    if (cutoff > s) continue;
    best.offer({v, s});
  }
  for (const PartnerScore& entry : best.sorted()) {
    if (search.larger_partners_only && entry.partner < u) continue;
    out.push_back({u, entry.partner, entry.score});
  }
}

}  // namespace

std::vector<ScoredPair> best_partners(std::span<const std::uint64_t> nodes,
                                      const PartnerSearch& search, eval::MemoryCharge& charge) {
  const std::uint64_t bound = search.sets.bound();
  // The walk length of each node, to cut blocks of even work (a hub is a block of its own).
  std::vector<std::uint64_t> work = checked_buffer<std::uint64_t>(nodes.size(), 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 1024), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      std::uint64_t steps = 1;
      for (const std::uint32_t x : search.sets.of(nodes[i])) steps += search.reverse.size(x);
      work[i] = steps;
    }
  });
  std::vector<std::size_t> block_starts;
  {
    std::uint64_t acc = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i == 0 || acc >= kBlockWork || i - block_starts.back() >= kBlockNodes) {
        block_starts.push_back(i);
        acc = 0;
      }
      acc += work[i];
    }
    block_starts.push_back(nodes.size());
  }
  const std::size_t blocks = block_starts.size() - 1;

  const auto workers = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  checked_buffer_size(bound * workers, sizeof(std::uint32_t), charge);
  tbb::enumerable_thread_specific<std::optional<Scratch>> scratches;
  std::vector<std::vector<ScoredPair>> found(blocks);
  std::uint64_t kept = 0;
  for (std::size_t first = 0; first < blocks;) {
    check_algorithm_limits();
    std::size_t last = first;
    for (std::uint64_t acc = 0; last < blocks && acc < kRoundWork; ++last)
      for (std::size_t i = block_starts[last]; i < block_starts[last + 1]; ++i) acc += work[i];
    core::parallel_loop(tbb::blocked_range<std::size_t>(first, last, 1), [&](const auto& r) {
      std::optional<Scratch>& scratch = scratches.local();
      if (!scratch) scratch.emplace(bound);
      for (std::size_t b = r.begin(); b != r.end(); ++b)
        for (std::size_t i = block_starts[b]; i < block_starts[b + 1]; ++i) {
          const auto u = static_cast<std::uint32_t>(nodes[i]);
          if (search.score == PairScore::Cosine) {
            search_one<PairScore::Cosine>(u, search, *scratch, found[b]);
          } else {
            search_one<PairScore::Jaccard>(u, search, *scratch, found[b]);
          }
        }
    });
    for (std::size_t b = first; b < last; ++b) {
      checked_buffer_size(found[b].size(), sizeof(ScoredPair), charge);
      kept += found[b].size();
    }
    first = last;
  }
  check_algorithm_limits();
  std::vector<ScoredPair> pairs;
  pairs.reserve(kept);
  for (std::vector<ScoredPair>& block : found) {
    pairs.insert(pairs.end(), block.begin(), block.end());
    block = {};
  }
  return pairs;
}

}  // namespace lumivale::cypher::algorithms::similarity
