#include "algorithms/community/triangle_count.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms::community::triangle_count {

namespace {

constexpr std::string_view kTriangleCount = "triangleCount";
constexpr std::string_view kCoefficient = "localClusteringCoefficient";
// Nodes of the node list counted between two limit checks.
constexpr std::size_t kCountBlock = std::size_t{1} << 16;

using Counter = std::atomic_ref<std::uint64_t>;

struct Sets {
  // Node v's neighbours, ascending and unique, are ends[offsets[v] .. offsets[v] + size[v]).
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> size;
  std::vector<std::uint32_t> ends;
};

// Every node's neighbour set, from both walks, without the node itself: first each node's visits
// in its own stretch of one array (room for all of them), then sorted and cut to the unique ids.
template <class Lists>
Sets neighbour_sets(const std::vector<std::uint64_t>& nodes, std::uint64_t bound,
                    const Lists& lists, cypher::eval::MemoryCharge& charge) {
  Sets sets;
  sets.offsets = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
  sets.size = checked_buffer<std::uint32_t>(bound, 0, charge);
  for (const std::uint64_t v : nodes)
    sets.offsets[v + 1] = lists.out(v).size() + lists.in(v).size();
  for (std::uint64_t v = 0; v < bound; ++v) sets.offsets[v + 1] += sets.offsets[v];
  sets.ends = checked_buffer<std::uint32_t>(sets.offsets[bound], 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 256), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t v = nodes[i];
      std::uint32_t* const first = sets.ends.data() + sets.offsets[v];
      std::uint32_t* last = first;
      const auto append = [&](const auto& entry) {
        const std::uint64_t u = neighbour_of(entry);
        if (u != v && u < bound) *last++ = static_cast<std::uint32_t>(u);
      };
      for (const auto& entry : lists.out(v)) append(entry);
      for (const auto& entry : lists.in(v)) append(entry);
      std::sort(first, last);
      sets.size[v] = static_cast<std::uint32_t>(std::unique(first, last) - first);
    }
  });
  return sets;
}

// The forward lists: of each node's neighbours those ranked above it by (set size, id), kept in
// ascending id so two lists merge in one walk.
struct Forward {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> ends;
};

Forward forward_lists(const std::vector<std::uint64_t>& nodes, std::uint64_t bound,
                      const Sets& sets, cypher::eval::MemoryCharge& charge) {
  const auto above = [&](std::uint64_t v, std::uint64_t u) {
    return sets.size[u] > sets.size[v] || (sets.size[u] == sets.size[v] && u > v);
  };
  Forward forward;
  forward.offsets = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 1024), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t v = nodes[i];
      const std::uint32_t* const set = sets.ends.data() + sets.offsets[v];
      std::uint64_t n = 0;
      for (std::uint32_t k = 0; k < sets.size[v]; ++k) n += above(v, set[k]) ? 1 : 0;
      forward.offsets[v + 1] = n;
    }
  });
  for (std::uint64_t v = 0; v < bound; ++v) forward.offsets[v + 1] += forward.offsets[v];
  forward.ends = checked_buffer<std::uint32_t>(forward.offsets[bound], 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 1024), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t v = nodes[i];
      const std::uint32_t* const set = sets.ends.data() + sets.offsets[v];
      std::uint32_t* out = forward.ends.data() + forward.offsets[v];
      for (std::uint32_t k = 0; k < sets.size[v]; ++k)
        if (above(v, set[k])) *out++ = set[k];
    }
  });
  return forward;
}

// Adds every triangle found from the nodes nodes[begin .. end) to the counters of its three nodes.
void count_block(const std::vector<std::uint64_t>& nodes, std::size_t begin, std::size_t end,
                 const Forward& forward, std::vector<std::uint64_t>& counters) {
  const auto list = [&](std::uint64_t v) {
    return std::span<const std::uint32_t>(forward.ends.data() + forward.offsets[v],
                                          forward.offsets[v + 1] - forward.offsets[v]);
  };
  core::parallel_loop(tbb::blocked_range<std::size_t>(begin, end, 16), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t u = nodes[i];
      const std::span<const std::uint32_t> fu = list(u);
      std::uint64_t found_u = 0;
      for (const std::uint32_t v : fu) {
        const std::span<const std::uint32_t> fv = list(v);
        std::uint64_t found = 0;
        std::size_t a = 0;
        std::size_t b = 0;
        while (a < fu.size() && b < fv.size()) {
          if (fu[a] < fv[b]) {
            ++a;
          } else if (fv[b] < fu[a]) {
            ++b;
          } else {
            Counter(counters[fu[a]]).fetch_add(1, std::memory_order_relaxed);
            ++found;
            ++a;
            ++b;
          }
        }
        if (found != 0) {
          Counter(counters[v]).fetch_add(found, std::memory_order_relaxed);
          found_u += found;
        }
      }
      if (found_u != 0) Counter(counters[u]).fetch_add(found_u, std::memory_order_relaxed);
    }
  });
}

template <class Lists>
MultiColumnResult compute_with(const std::vector<std::uint64_t>& nodes, std::uint64_t bound,
                               const Lists& lists) {
  cypher::eval::MemoryCharge charge;
  Sets sets = neighbour_sets(nodes, bound, lists, charge);
  check_algorithm_limits();
  std::vector<std::uint64_t> counters;
  {
    const Forward forward = forward_lists(nodes, bound, sets, charge);
    // Only the set sizes are needed from here on.
    sets.ends = {};
    sets.offsets = {};
    counters = checked_buffer<std::uint64_t>(bound, 0, charge);
    for (std::size_t begin = 0; begin < nodes.size(); begin += kCountBlock) {
      check_algorithm_limits();
      count_block(nodes, begin, std::min(nodes.size(), begin + kCountBlock), forward, counters);
    }
  }
  check_algorithm_limits();
  MultiColumnResult result;
  result.fields = {kTriangleCount, kCoefficient};
  checked_buffer_size(bound, 2 * sizeof(double) + sizeof(std::vector<double>), charge);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  result.values.assign(bound, std::vector<double>{nan, nan});
  for (const std::uint64_t v : nodes) {
    const std::uint64_t d = sets.size[v];
    const double t = static_cast<double>(counters[v]);
    const double coefficient = d <= 1 ? 0.0 : t / (static_cast<double>(d * (d - 1)) * 0.5);
    result.values[v] = {t, coefficient};
  }
  return result;
}

}  // namespace

MultiColumnResult compute(const ProjectedGraph& graph) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  return with_neighbour_lists(graph, true, [&](const auto& lists) {
    return compute_with(nodes, bound, lists);
  });
}

RunnerSet runners(const AlgorithmEntry&) {
  class Run final : public MultiColumnAlgorithm {
   public:
    void compute(const ProjectedGraph& graph) override { result = triangle_count::compute(graph); }
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::community::triangle_count
