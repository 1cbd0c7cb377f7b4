#include "algorithms/paths/all_pairs.h"

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "core/graph/parallel_jobs.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"
#include "cypher/eval/query_context.h"

namespace lumivale::algorithms::all_pairs {

namespace {

constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Run final : public PathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { top_k_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { paths = all_pairs::compute(graph, top_k_); }

 private:
  std::int64_t top_k_ = 10;
};

// The working memory of one piece of the source list, reset between sources through `touched`.
struct SearchScratch {
  std::vector<double> distance;
  std::vector<std::uint32_t> parent;
  std::vector<std::uint64_t> parent_rel;
  std::vector<std::uint64_t> touched;
  CostHeap heap;
  std::vector<std::uint64_t> level;
  std::vector<std::uint64_t> next;
  std::uint64_t settled = 0;
  cypher::eval::MemoryCharge charge;

  explicit SearchScratch(std::uint64_t n) {
    distance = checked_buffer<double>(n, kInf, charge);
    parent = checked_buffer<std::uint32_t>(n, kNoParent, charge);
    parent_rel = checked_buffer<std::uint64_t>(n, kNone, charge);
    touched.reserve(64);
  }
  void reset() {
    for (const std::uint64_t v : touched) {
      distance[v] = kInf;
      parent[v] = kNoParent;
      parent_rel[v] = kNone;
    }
    touched.clear();
    heap.clear();
  }
};

// The search of one source; its paths appended to `out`, each charged to `held` as it is added
// (the answer of all sources may come to the square of the node count).
void search(const CsrView& csr, std::uint64_t s, std::uint64_t top_k, SearchScratch& scratch,
            std::vector<PathRecord>& out, cypher::eval::MemoryCharge& held) {
  const std::uint64_t n = scratch.distance.size();
  scratch.reset();
  check_algorithm_limits();
  if (s >= n) return;
  auto& dist = scratch.distance;
  dist[s] = 0.0;
  scratch.touched.push_back(s);
  if (!csr.weights.empty()) scratch.heap.push(0.0, s);
  std::optional<double> negative;
  if (csr.weights.empty()) {
    // Every relationship costs 1.0: the heap would settle each level's nodes in ascending id, so
    // expanding the levels in that order gives the same distances and the same parents.
    std::vector<std::uint64_t>& level = scratch.level;
    std::vector<std::uint64_t>& next = scratch.next;
    level.assign(1, s);
    double d = 0.0;
    while (!level.empty()) {
      next.clear();
      for (const std::uint64_t u : level) {
        if ((++scratch.settled & 1023U) == 0) check_algorithm_limits();
        for (std::uint64_t e = csr.offsets[u]; e < csr.offsets[u + 1]; ++e) {
          const std::uint64_t v = csr.neighbours[e];
          if (v >= n || dist[v] != kInf) continue;
          dist[v] = d + 1.0;
          scratch.parent[v] = static_cast<std::uint32_t>(u);
          scratch.parent_rel[v] = csr.relationship_ids[e];
          scratch.touched.push_back(v);
          next.push_back(v);
        }
      }
      std::sort(next.begin(), next.end());
      level.swap(next);
      d += 1.0;
    }
  }
  while (!scratch.heap.empty() && !csr.weights.empty()) {
    const HeapEntry top = scratch.heap.pop();
    const double d = top.cost;
    const std::uint64_t u = top.node;
    if (d > dist[u]) continue;
    // The limits are read once per 1,024 settled nodes: a check per node costs more than the
    // node's expansion on a sparse graph, and a time-out is still seen within microseconds.
    if ((++scratch.settled & 1023U) == 0) check_algorithm_limits();
    const bool weighted = !csr.weights.empty();
    for (std::uint64_t e = csr.offsets[u]; e < csr.offsets[u + 1]; ++e) {
      const double w = weighted ? csr.weights[e] : 1.0;
      if (w < 0) {
        negative = w;
        break;
      }
      const std::uint64_t v = csr.neighbours[e];
      const std::uint64_t rel = csr.relationship_ids[e];
      if (v >= n) continue;
      const double c = d + w;
      if (dist[v] > c) {
        if (dist[v] == kInf) scratch.touched.push_back(v);
        dist[v] = c;
        scratch.parent[v] = static_cast<std::uint32_t>(u);
        scratch.parent_rel[v] = rel;
        scratch.heap.push(c, v);
      }
    }
    if (negative) throw negative_weight_error("All-pairs Dijkstra", *negative);
  }
  // Reached targets only: every finite distance is in `touched`; ascending id, then cut and sort by
  // (distance, id), so ties at the cut keep the smaller ids.
  std::vector<HeapEntry> candidates;
  candidates.reserve(scratch.touched.size());
  for (const std::uint64_t v : scratch.touched) {
    if (v != s && std::isfinite(dist[v])) candidates.push_back({dist[v], v});
  }
  const auto by_cost = [](const HeapEntry& a, const HeapEntry& b) {
    return cost_before(a.cost, a.node, b.cost, b.node);
  };
  if (top_k != 0 && top_k < candidates.size()) {
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(top_k),
                     candidates.end(), by_cost);
    candidates.resize(top_k);
  }
  std::sort(candidates.begin(), candidates.end(), by_cost);
  const auto parent_of = [&](std::uint64_t v) {
    return scratch.parent[v] == kNoParent ? kNone : std::uint64_t{scratch.parent[v]};
  };
  const auto rel_of = [&](std::uint64_t v) { return scratch.parent_rel[v]; };
  const auto cost_of = [&](std::uint64_t v) { return dist[v]; };
  for (const HeapEntry& c : candidates) {
    if (out.size() == out.capacity()) {
      checked_buffer_size(std::max<std::size_t>(out.capacity(), 8), sizeof(PathRecord), held);
    }
    const std::size_t before = out.size();
    append_path(out, s, c.node, parent_of, rel_of, cost_of, kNone);
    for (std::size_t p = before; p < out.size(); ++p) {
      const PathRecord& path = out[p];
      checked_buffer_size(
          path.node_ids.capacity() + path.edge_ids.capacity() + path.costs.capacity(),
          sizeof(std::uint64_t), held);
    }
  }
}

}  // namespace

std::int64_t parse_config(const ConfigMap& config) { return config_get_int(config, "topK", 10); }

std::vector<PathRecord> compute(const ProjectedGraph& graph, std::int64_t top_k_setting) {
  const std::uint64_t n = graph.node_id_bound();
  const std::vector<std::uint64_t> sources = graph.node_ids();
  check_algorithm_limits();
  const std::uint64_t top_k = top_k_setting <= 0 ? 0 : static_cast<std::uint64_t>(top_k_setting);
  // Every relationship read once, in the projection's visit order, instead of once per source.
  const CsrSnapshot snapshot =
      CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = !graph.is_unweighted()});
  const CsrView& csr = *snapshot.out();
  // Contiguous pieces, a few per worker; each source's rows depend on nothing but the source.
  const std::size_t workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t pieces = std::min(sources.size(), workers * 4);
  std::vector<std::vector<PathRecord>> results(pieces);
  // Each piece's paths stay charged until they are gathered into the answer.
  std::vector<cypher::eval::MemoryCharge> held(pieces);
  std::mutex error_lock;
  std::exception_ptr first_error;
  std::atomic<bool> stop{false};
  const cypher::eval::QueryContext* owner = cypher::eval::current_query_context();
  core::isolated([&] {
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces), [&](const auto& range) {
      std::optional<cypher::eval::QueryContext> copy;
      if (owner != nullptr) copy.emplace(owner->worker_copy());
      std::optional<cypher::eval::QueryContextGuard> guard;
      if (copy) guard.emplace(*copy);
      for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
        if (stop.load(std::memory_order_relaxed)) return;
        const std::size_t begin = sources.size() * piece / pieces;
        const std::size_t end = sources.size() * (piece + 1) / pieces;
        try {
          SearchScratch scratch(n);
          for (std::size_t i = begin; i < end; ++i) {
            search(csr, sources[i], top_k, scratch, results[piece], held[piece]);
            if (stop.load(std::memory_order_relaxed)) return;
          }
        } catch (...) {
          {
            std::unique_lock<std::mutex> lock(error_lock, std::try_to_lock);
            if (lock.owns_lock() && !first_error) first_error = std::current_exception();
          }
          stop.store(true);
          return;
        }
      }
    });
  });
  if (first_error) std::rethrow_exception(first_error);
  std::size_t total = 0;
  for (const auto& r : results) total += r.size();
  std::vector<PathRecord> paths;
  paths.reserve(total);
  for (auto& r : results) {
    for (PathRecord& p : r) paths.push_back(std::move(p));
  }
  return paths;
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::all_pairs
