#include "algorithms/similarity/two_hop.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "algorithms/framework/limits.h"
#include "algorithms/similarity/top_k_per_source.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::algorithms::similarity {

namespace {

// Walk steps of one block (handed to one worker) and of one round (between two limit checks).
constexpr std::uint64_t kBlockWork = std::uint64_t{1} << 15;
constexpr std::size_t kBlockNodes = 64;
constexpr std::uint64_t kRoundWork = std::uint64_t{1} << 23;
// Answers a round may reserve room for (16 MiB of pairs).
constexpr std::uint64_t kRoundRoom = std::uint64_t{1} << 20;

struct Scratch {
  explicit Scratch(std::uint64_t bound) : counter(bound) {}
  TwoHopCounter counter;
  BestOf best;
};

constexpr bool weighted(PairScore kind) {
  return kind == PairScore::AdamicAdar || kind == PairScore::ResourceAllocation;
}

template <PairScore Kind>
inline double score_of(std::uint32_t common, double sum, std::uint32_t nu, std::uint32_t nv) {
  const double i = common;
  if constexpr (Kind == PairScore::Cosine) {
    return i / std::sqrt(static_cast<double>(nv) * static_cast<double>(nu));
  } else if constexpr (Kind == PairScore::Jaccard) {
    return i / (static_cast<double>(nu) + static_cast<double>(nv) - i);
  } else if constexpr (Kind == PairScore::CommonNeighbors) {
    return i;
  } else if constexpr (Kind == PairScore::TotalNeighbors) {
    return static_cast<double>(nu) + static_cast<double>(nv) - i;
  } else if constexpr (Kind == PairScore::PreferentialAttachment) {
    return static_cast<double>(static_cast<std::uint64_t>(nu) * static_cast<std::uint64_t>(nv));
  } else {
    return sum;
  }
}

template <CutoffRule Rule>
inline bool kept(double score, double cutoff) {
  if constexpr (Rule == CutoffRule::DropBelow) {
    return !(cutoff > score);
  } else {
    return std::isfinite(score) && score >= cutoff;
  }
}

// Whether a score reads the partner's set size.
constexpr bool needs_sizes(PairScore kind) {
  return kind != PairScore::CommonNeighbors && !weighted(kind);
}

template <PairScore Kind, CutoffRule Rule>
void search_one(std::uint32_t u, const PartnerSearch& search, const double* weight,
                Scratch& scratch, std::vector<ScoredPair>& out) {
  const std::uint32_t nu = search.sets.size(u);
  if (nu == 0) return;
  TwoHopCounter& counter = scratch.counter;
  if constexpr (weighted(Kind)) {
    counter.sum_weights(u, search.sets, search.reverse, weight);
  } else {
    counter.count(u, search.sets, search.reverse);
  }
  BestOf& best = scratch.best;
  best.reset(search.k);
  const double cutoff = search.cutoff;
  const NeighborSets& sets = search.sets;
  for (const std::uint32_t v : counter.touched()) {
    double s;
    if constexpr (weighted(Kind)) {
      s = counter.take_sum(v);
    } else if constexpr (needs_sizes(Kind)) {
      const std::uint32_t common = counter.take(v);
      const std::uint32_t nv = sets.size(v);
      if (nv == 0) continue;
      s = score_of<Kind>(common, 0.0, nu, nv);
    } else {
      s = static_cast<double>(counter.take(v));
    }
    if (!kept<Rule>(s, cutoff)) continue;
    best.offer({v, s});
  }
  for (const PartnerScore& entry : best.sorted()) {
    if (search.larger_partners_only && entry.partner < u) continue;
    out.push_back({u, entry.partner, entry.score});
  }
}

using SearchOne = void (*)(std::uint32_t, const PartnerSearch&, const double*, Scratch&,
                           std::vector<ScoredPair>&);

template <PairScore Kind>
SearchOne search_for(CutoffRule rule) {
  return rule == CutoffRule::DropBelow ? &search_one<Kind, CutoffRule::DropBelow>
                                       : &search_one<Kind, CutoffRule::KeepAtOrAbove>;
}

SearchOne search_for(PairScore kind, CutoffRule rule) {
  switch (kind) {
    case PairScore::Jaccard: return search_for<PairScore::Jaccard>(rule);
    case PairScore::Cosine: return search_for<PairScore::Cosine>(rule);
    case PairScore::CommonNeighbors: return search_for<PairScore::CommonNeighbors>(rule);
    case PairScore::TotalNeighbors: return search_for<PairScore::TotalNeighbors>(rule);
    case PairScore::PreferentialAttachment:
      return search_for<PairScore::PreferentialAttachment>(rule);
    case PairScore::AdamicAdar: return search_for<PairScore::AdamicAdar>(rule);
    case PairScore::ResourceAllocation: return search_for<PairScore::ResourceAllocation>(rule);
  }
  return search_for<PairScore::Jaccard>(rule);
}

// Per node id what it adds to the sums of the pairs it joins.
std::vector<double> neighbour_weights(const PartnerSearch& search,
                                      cypher::eval::MemoryCharge& charge) {
  if (!weighted(search.score)) return {};
  const std::uint64_t bound = search.sets.bound();
  std::vector<double> weight = checked_buffer<double>(bound, 0.0, charge);
  const bool adamic_adar = search.score == PairScore::AdamicAdar;
  core::parallel_loop(tbb::blocked_range<std::uint64_t>(0, bound, 4096), [&](const auto& r) {
    for (std::uint64_t z = r.begin(); z != r.end(); ++z) {
      const std::uint32_t size = search.sets.size(z);
      if (adamic_adar) {
        weight[z] = size > 1 ? 1.0 / std::log(static_cast<double>(size)) : 0.0;
      } else {
        weight[z] = size > 0 ? 1.0 / static_cast<double>(size) : 0.0;
      }
    }
  });
  return weight;
}

}  // namespace

std::vector<ScoredPair> best_partners(std::span<const std::uint64_t> nodes,
                                      const PartnerSearch& search,
                                      cypher::eval::MemoryCharge& charge) {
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
  // Per worker the counters and the list of partners a walk touched.
  checked_buffer_size(bound * workers, (weighted(search.score) ? 12 : 4) + sizeof(std::uint32_t),
                      charge);
  const std::vector<double> weight = neighbour_weights(search, charge);
  const SearchOne search_node = search_for(search.score, search.cutoff_rule);
  tbb::enumerable_thread_specific<std::optional<Scratch>> scratches;
  std::vector<std::vector<ScoredPair>> found(blocks);
  std::uint64_t kept = 0;
  // Each block's answers get their whole room, charged, before the workers fill it: a node keeps
  // at most k partners and at most as many as its walk reaches, so the limit refuses a round
  // before it is built, and no block grows while the workers run. A round ends at its work or at
  // its room, so that the room reserved beyond what the cutoff keeps stays small.
  std::vector<std::uint64_t> block_room(blocks, 0);
  for (std::size_t b = 0; b < blocks; ++b)
    for (std::size_t i = block_starts[b]; i < block_starts[b + 1]; ++i)
      block_room[b] += std::min({search.k, work[i] - 1, bound});
  for (std::size_t first = 0; first < blocks;) {
    check_algorithm_limits();
    std::size_t last = first;
    std::uint64_t room = 0;
    for (std::uint64_t acc = 0; last < blocks && acc < kRoundWork && room < kRoundRoom; ++last) {
      for (std::size_t i = block_starts[last]; i < block_starts[last + 1]; ++i) acc += work[i];
      room += block_room[last];
    }
    checked_buffer_size(room, sizeof(ScoredPair), charge);
    for (std::size_t b = first; b < last; ++b) {
      try {
        found[b].reserve(static_cast<std::size_t>(block_room[b]));
      } catch (const std::bad_alloc&) {
        throw AlgorithmError::cancelled(kMemoryReason);
      }
    }
    core::parallel_loop(tbb::blocked_range<std::size_t>(first, last, 1), [&](const auto& r) {
      std::optional<Scratch>& scratch = scratches.local();
      if (!scratch) scratch.emplace(bound);
      for (std::size_t b = r.begin(); b != r.end(); ++b)
        for (std::size_t i = block_starts[b]; i < block_starts[b + 1]; ++i) {
          const auto u = static_cast<std::uint32_t>(nodes[i]);
          search_node(u, search, weight.data(), *scratch, found[b]);
        }
    });
    // What the cutoff left unused goes back.
    std::uint64_t held = 0;
    for (std::size_t b = first; b < last; ++b) {
      if (found[b].capacity() > 2 * found[b].size()) found[b].shrink_to_fit();
      held += found[b].capacity();
      kept += found[b].size();
    }
    charge.sub((room - std::min(room, held)) * sizeof(ScoredPair));
    first = last;
  }
  check_algorithm_limits();
  // The answer list is charged before it is taken, and each block's room goes back as it is
  // copied in.
  checked_buffer_size(kept, sizeof(ScoredPair), charge);
  std::vector<ScoredPair> pairs;
  try {
    pairs.reserve(kept);
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
  for (std::vector<ScoredPair>& block : found) {
    pairs.insert(pairs.end(), block.begin(), block.end());
    charge.sub(block.capacity() * sizeof(ScoredPair));
    block = {};
  }
  return pairs;
}

}  // namespace lumivale::algorithms::similarity
