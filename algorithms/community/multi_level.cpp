#include "algorithms/community/multi_level.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/community_result.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community {

namespace {

constexpr std::uint32_t kOutside = std::numeric_limits<std::uint32_t>::max();
// Items (nodes or communities) merged per piece: fixed, so the pieces never depend on the number
// of workers.
constexpr std::size_t kPiece = 2048;

using Entry = std::pair<std::uint32_t, double>;

// The merged lists of items [first, first + count) of one piece.
struct Piece {
  std::vector<std::uint32_t> neighbours;
  std::vector<double> weights;
};

// Builds a level graph of `items` nodes: collect(item, entries) appends the item's raw
// (neighbour, weight) entries, which are sorted by neighbour and summed per neighbour. Pieces of
// items are merged on the pool and then copied into one array each.
template <class Collect>
WeightedAdjacency merge_lists(std::uint32_t items, const Collect& collect,
                              cypher::eval::MemoryCharge& charge) {
  WeightedAdjacency out;
  out.node_count = items;
  out.offsets = checked_buffer<std::uint64_t>(std::uint64_t{items} + 1, 0, charge);
  out.degrees = checked_buffer<double>(items, 0.0, charge);
  std::vector<double> share = checked_buffer<double>(items, 0.0, charge);
  const std::size_t pieces = (items + kPiece - 1) / kPiece;
  std::vector<Piece> parts(pieces);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& range) {
    std::vector<Entry> entries;
    for (std::size_t p = range.begin(); p != range.end(); ++p) {
      Piece& piece = parts[p];
      const std::uint32_t first = static_cast<std::uint32_t>(p * kPiece);
      const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::size_t>(items, (p + 1) * kPiece));
      for (std::uint32_t i = first; i < last; ++i) {
        entries.clear();
        collect(i, entries);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.first < b.first; });
        std::uint64_t merged = 0;
        double degree = 0.0;
        for (std::size_t e = 0; e < entries.size();) {
          const std::uint32_t neighbour = entries[e].first;
          double weight = 0.0;
          for (; e < entries.size() && entries[e].first == neighbour; ++e) weight += entries[e].second;
          piece.neighbours.push_back(neighbour);
          piece.weights.push_back(weight);
          ++merged;
          degree += weight;
        }
        out.offsets[std::size_t{i} + 1] = merged;
        out.degrees[i] = degree;
        // Half the degree: a link's two mirrored entries count once, and so does a self entry,
        // which holds both ends of the links inside (twice a self-relationship's weight at the
        // first level, the halves of a community's inner links after aggregation).
        share[i] = 0.5 * degree;
      }
    }
  });
  for (std::size_t i = 0; i < items; ++i) out.offsets[i + 1] += out.offsets[i];
  const std::uint64_t total = out.offsets[items];
  out.neighbours = checked_buffer<std::uint32_t>(total, 0, charge);
  out.weights = checked_buffer<double>(total, 0.0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& range) {
    for (std::size_t p = range.begin(); p != range.end(); ++p) {
      Piece& piece = parts[p];
      const std::uint64_t at = out.offsets[p * kPiece];
      std::copy(piece.neighbours.begin(), piece.neighbours.end(), out.neighbours.begin() + static_cast<std::ptrdiff_t>(at));
      std::copy(piece.weights.begin(), piece.weights.end(), out.weights.begin() + static_cast<std::ptrdiff_t>(at));
      piece = Piece{};
    }
  });
  // In dense order on this thread, so the total has the same bits for any number of workers.
  double w = 0.0;
  for (const double s : share) w += s;
  out.total_weight = w;
  return out;
}

// The unweighted visits of a node: every out and in entry at 1.0.
template <class Lists>
struct UnitVisits {
  const Lists& lists;
  template <class Visit>
  void visit(std::uint64_t v, const Visit& f) const {
    for (const auto& entry : lists.out(v)) f(neighbour_of(entry), 1.0);
    for (const auto& entry : lists.in(v)) f(neighbour_of(entry), 1.0);
  }
};

// The weighted visits, from a compressed copy that keeps each visit's weight.
struct WeightedVisits {
  const CsrView& out;
  const CsrView& in;
  template <class Visit>
  static void visit_one(const CsrView& view, std::uint64_t v, const Visit& f) {
    const std::uint64_t begin = view.offsets[v];
    const std::uint64_t end = view.offsets[v + 1];
    for (std::uint64_t k = begin; k < end; ++k)
      f(std::uint64_t{view.neighbours[k]}, view.weights.empty() ? 1.0 : view.weights[k]);
  }
  template <class Visit>
  void visit(std::uint64_t v, const Visit& f) const {
    visit_one(out, v, f);
    visit_one(in, v, f);
  }
};

template <class Visits>
WeightedAdjacency level_zero(std::span<const std::uint64_t> node_ids,
                             const std::vector<std::uint32_t>& index, const Visits& visits,
                             cypher::eval::MemoryCharge& charge) {
  const std::uint64_t bound = index.size();
  const auto collect = [&](std::uint32_t i, std::vector<Entry>& entries) {
    visits.visit(node_ids[i], [&](std::uint64_t neighbour, double weight) {
      if (neighbour >= bound) return;
      const std::uint32_t j = index[neighbour];
      if (j != kOutside) entries.emplace_back(j, weight);
    });
  };
  return merge_lists(static_cast<std::uint32_t>(node_ids.size()), collect, charge);
}

}  // namespace

MultiLevelConfig MultiLevelConfig::parse(const ConfigMap& config) {
  MultiLevelConfig out;
  out.max_levels = config_get_int(config, "maxLevels", out.max_levels);
  out.max_iterations = config_get_int(config, "maxIterations", out.max_iterations);
  out.tolerance = config_get_float(config, "tolerance", out.tolerance);
  return out;
}

WeightedAdjacency build_weighted_adjacency(const ProjectedGraph& graph,
                                           std::span<const std::uint64_t> node_ids,
                                           cypher::eval::MemoryCharge& charge) {
  std::vector<std::uint32_t> index =
      checked_buffer<std::uint32_t>(graph.node_id_bound(), kOutside, charge);
  for (std::size_t i = 0; i < node_ids.size(); ++i)
    index[node_ids[i]] = static_cast<std::uint32_t>(i);
  if (graph.is_unweighted()) {
    return with_neighbour_lists(graph, true, [&](const auto& lists) {
      const UnitVisits<std::decay_t<decltype(lists)>> visits{lists};
      return level_zero(node_ids, index, visits, charge);
    });
  }
  const CsrSnapshot csr =
      CsrSnapshot::of(graph, {.out = true, .in = true, .ids = false, .weights = true});
  const WeightedVisits visits{*csr.out(), *csr.in()};
  return level_zero(node_ids, index, visits, charge);
}

void local_moving(const WeightedAdjacency& level, std::vector<std::uint32_t>& community,
                  std::int64_t max_iterations, bool nan_moves) {
  const std::uint32_t n = level.node_count;
  const double w = level.total_weight;
  const bool may_move = nan_moves ? !(w <= 0.0) : 0.0 < w;
  std::vector<double> sigma_tot(n, 0.0);
  for (std::uint32_t i = 0; i < n; ++i) sigma_tot[community[i]] += level.degrees[i];
  std::vector<double> accumulator(n, 0.0);
  std::vector<std::uint32_t> touched;
  touched.reserve(16);
  for (std::int64_t round = 0; round < max_iterations;) {
    check_algorithm_limits();
    ++round;
    bool moved = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t own = community[i];
      const double k_i = level.degrees[i];
      double k_in_own = 0.0;
      for (std::uint64_t e = level.begin(i); e < level.end(i); ++e) {
        const std::uint32_t j = level.neighbours[e];
        if (j == i) continue;
        const std::uint32_t c = community[j];
        if (accumulator[c] == 0.0) touched.push_back(c);
        accumulator[c] += level.weights[e];
        if (c == own) k_in_own += level.weights[e];
      }
      std::uint32_t best_community = own;
      if (may_move && !touched.empty()) {
        const double stay = sigma_tot[own] - k_i;
        double best = (k_in_own + k_in_own) * w - k_i * stay;
        for (const std::uint32_t c : touched) {
          const double t = c == own ? stay : sigma_tot[c];
          const double gain = (accumulator[c] + accumulator[c]) * w - t * k_i;
          if (gain > best) {
            best_community = c;
            best = gain;
          }
        }
      }
      for (const std::uint32_t c : touched) accumulator[c] = 0.0;
      touched.clear();
      if (best_community != own) {
        sigma_tot[own] -= k_i;
        sigma_tot[best_community] += k_i;
        community[i] = best_community;
        moved = true;
      }
    }
    if (!moved) break;
  }
}

std::uint32_t renumber(std::vector<std::uint32_t>& partition) {
  std::vector<std::uint32_t> number(partition.size(), kOutside);
  std::uint32_t next = 0;
  for (std::uint32_t& c : partition) {
    if (number[c] == kOutside) number[c] = next++;
    c = number[c];
  }
  return next;
}

WeightedAdjacency aggregate(const WeightedAdjacency& level,
                            std::span<const std::uint32_t> community, std::uint32_t k,
                            cypher::eval::MemoryCharge& charge) {
  // Members of each community, ascending, by a counting sort.
  std::vector<std::uint64_t> starts = checked_buffer<std::uint64_t>(std::uint64_t{k} + 1, 0, charge);
  for (const std::uint32_t c : community) ++starts[std::size_t{c} + 1];
  for (std::size_t c = 0; c < k; ++c) starts[c + 1] += starts[c];
  std::vector<std::uint32_t> members = checked_buffer<std::uint32_t>(community.size(), 0, charge);
  {
    std::vector<std::uint64_t> fill(starts.begin(), starts.end() - 1);
    for (std::uint32_t i = 0; i < community.size(); ++i) members[fill[community[i]]++] = i;
  }
  const auto collect = [&](std::uint32_t c, std::vector<Entry>& entries) {
    for (std::uint64_t m = starts[c]; m < starts[std::size_t{c} + 1]; ++m) {
      const std::uint32_t u = members[m];
      for (std::uint64_t e = level.begin(u); e < level.end(u); ++e)
        entries.emplace_back(community[level.neighbours[e]], 0.5 * level.weights[e]);
    }
  };
  return merge_lists(k, collect, charge);
}

double partition_modularity(const WeightedAdjacency& level0,
                            std::span<const std::uint32_t> membership) {
  const double m2 = 2.0 * level0.total_weight;
  if (m2 == 0.0) return 0.0;
  const std::uint32_t n = level0.node_count;
  std::uint32_t communities = 0;
  for (const std::uint32_t c : membership) communities = std::max(communities, c + 1);
  // Each node's weight towards its own community, on the pool; the sums per community follow in
  // dense order on this thread.
  std::vector<double> inside(n, 0.0);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& range) {
    for (std::size_t a = range.begin(); a != range.end(); ++a) {
      const std::uint32_t own = membership[a];
      double sum = 0.0;
      for (std::uint64_t e = level0.begin(static_cast<std::uint32_t>(a));
           e < level0.end(static_cast<std::uint32_t>(a)); ++e) {
        if (membership[level0.neighbours[e]] == own) sum += level0.weights[e];
      }
      inside[a] = sum;
    }
  });
  std::vector<double> in(communities, 0.0);
  std::vector<double> tot(communities, 0.0);
  for (std::uint32_t a = 0; a < n; ++a) {
    in[membership[a]] += inside[a];
    tot[membership[a]] += level0.degrees[a];
  }
  double q = 0.0;
  for (std::uint32_t c = 0; c < communities; ++c) {
    const double share = tot[c] / m2;
    q += in[c] / m2 - share * share;
  }
  return q;
}

std::vector<std::uint64_t> community_values(std::span<const std::uint64_t> node_ids,
                                            std::span<const std::uint32_t> membership,
                                            std::uint64_t bound,
                                            cypher::eval::MemoryCharge& charge) {
  std::vector<std::uint64_t> values = checked_buffer<std::uint64_t>(bound, NO_COMMUNITY, charge);
  // Node ids ascend with the dense index, so a community's first member is its smallest id.
  std::vector<std::uint64_t> smallest(node_ids.size(), NO_COMMUNITY);
  for (std::size_t a = 0; a < node_ids.size(); ++a) {
    std::uint64_t& low = smallest[membership[a]];
    if (low == NO_COMMUNITY) low = node_ids[a];
    values[node_ids[a]] = low;
  }
  return values;
}

}  // namespace lumivale::algorithms::community
