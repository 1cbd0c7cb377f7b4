#include "algorithms/paths/astar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::astar {

namespace {

constexpr std::uint32_t kNoPred = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadians = 0.017453292519943295;
constexpr double kEarthRadiusKm = 6371.0;

class Run final : public PathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override { paths = astar::compute(graph, config_); }

 private:
  AStarConfig config_;
};

double coordinate(const std::optional<core::PropertyValue>& value) {
  if (!value) return kNaN;
  if (value->kind() == core::PropertyKind::Float) return value->as_float();
  if (value->kind() == core::PropertyKind::Int) return static_cast<double>(value->as_int());
  return kNaN;
}

// One estimate per node id: the coordinates of every listed node, or the landmark table.
class Heuristic {
 public:
  Heuristic(const ProjectedGraph& graph, const AStarConfig& config, const CsrView* csr,
            cypher::eval::MemoryCharge& charge)
      : n_(graph.node_id_bound()), target_(config.target_node_id) {
    if (config.use_landmarks) {
      build_landmarks(graph, *csr, config.landmark_count, charge);
    } else {
      read_coordinates(graph, config, charge);
    }
  }

  double operator()(std::uint64_t v) const {
    if (landmarks_ == 0) {
      return haversine_km(latitude_[v], longitude_[v], target_latitude_, target_longitude_);
    }
    // Rows hold costs from each landmark L, so cost(L, t) - cost(L, v) bounds the cost from v to
    // t from below. The reverse difference bounds the cost from t to v, which only equals it when
    // every relationship goes both ways; on a directed projection it would overestimate and let
    // a dearer path reach the target first.
    double best = 0.0;
    for (std::uint64_t i = 0; i < landmarks_; ++i) {
      const double at_target = table_[i * n_ + target_];
      const double at_v = table_[i * n_ + v];
      if (!std::isfinite(at_target) || !std::isfinite(at_v)) continue;
      const double bound = symmetric_ ? std::abs(at_target - at_v) : at_target - at_v;
      best = std::max(best, bound);
    }
    return best;
  }

 private:
  void read_coordinates(const ProjectedGraph& graph, const AStarConfig& config,
                        cypher::eval::MemoryCharge& charge) {
    latitude_ = checked_buffer<double>(n_, kNaN, charge);
    longitude_ = checked_buffer<double>(n_, kNaN, charge);
    for (const std::uint64_t node : graph.node_ids()) {
      if (node >= n_) continue;
      latitude_[node] = coordinate(graph.node_property(node, config.latitude_property));
      longitude_[node] = coordinate(graph.node_property(node, config.longitude_property));
    }
    target_latitude_ = latitude_[target_];
    target_longitude_ = longitude_[target_];
  }

  void build_landmarks(const ProjectedGraph& graph, const CsrView& csr, std::uint64_t count,
                       cypher::eval::MemoryCharge& charge) {
    const std::vector<std::uint64_t> chosen = choose_landmarks(graph, count);
    const std::uint64_t k = chosen.size();
    if (k != 0 && n_ > std::numeric_limits<std::uint64_t>::max() / k) {
      throw AlgorithmError::cancelled(kMemoryReason);
    }
    table_ = checked_buffer<double>(k * n_, kInf, charge);
    landmarks_ = k;
    symmetric_ = graph.is_undirected();
    const bool weighted = !csr.weights.empty();
    CostHeap heap;
    bool negative = false;
    for (std::uint64_t i = 0; i < k; ++i) {
      check_algorithm_limits();
      double* row = table_.data() + i * n_;
      const std::uint64_t from = chosen[i];
      if (from >= n_) continue;
      row[from] = 0.0;
      heap.clear();
      heap.push(0.0, from);
      while (!heap.empty()) {
        const HeapEntry top = heap.pop();
        const double d = top.cost;
        if (d > row[top.node]) continue;
        const auto relax_landmark_edge = [&](std::uint64_t v, std::uint64_t, double w) {
          if (negative) return;
          if (0.0 > w) {
            negative = true;
            return;
          }
          if (v >= n_) return;
          const double candidate = d + w;
          if (row[v] > candidate) {
            row[v] = candidate;
            heap.push(candidate, v);
          }
        };
        for (std::uint64_t e = csr.offsets[top.node]; e < csr.offsets[top.node + 1] && !negative; ++e) {
          relax_landmark_edge(csr.neighbours[e], 0, weighted ? csr.weights[e] : 1.0);
        }
        if (negative) throw AlgorithmError::other("Landmark Dijkstra requires non-negative weights");
      }
    }
  }

  std::uint64_t n_;
  std::uint64_t target_;
  std::vector<double> latitude_;
  std::vector<double> longitude_;
  double target_latitude_ = kNaN;
  double target_longitude_ = kNaN;
  std::uint64_t landmarks_ = 0;
  bool symmetric_ = false;
  std::vector<double> table_;  // row i = landmark i, n entries each
};

}  // namespace

AStarConfig parse_config(const ConfigMap& config) {
  if (config_find(config, "sourceNodeId") == nullptr) {
    throw AlgorithmError::invalid_config("sourceNodeId is required");
  }
  if (config_find(config, "targetNodeId") == nullptr) {
    throw AlgorithmError::invalid_config("targetNodeId is required");
  }
  AStarConfig out;
  out.source_node_id = static_cast<std::uint64_t>(config_get_int(config, "sourceNodeId", 0));
  out.target_node_id = static_cast<std::uint64_t>(config_get_int(config, "targetNodeId", 0));
  out.latitude_property = config_get_string(config, "latitudeProperty", "latitude");
  out.longitude_property = config_get_string(config, "longitudeProperty", "longitude");
  out.use_landmarks = config_get_bool(config, "useLandmarks", false);
  out.landmark_count = static_cast<std::uint64_t>(config_get_int(config, "landmarkCount", 4));
  if (out.landmark_count == 0) out.landmark_count = 1;
  return out;
}

double haversine_km(double lat_a, double lon_a, double lat_b, double lon_b) {
  if (std::isnan(lat_a) || std::isnan(lon_a) || std::isnan(lat_b) || std::isnan(lon_b)) return 0.0;
  const double dlat = std::sin((lat_b - lat_a) * kRadians * 0.5);
  const double dlon = std::sin((lon_b - lon_a) * kRadians * 0.5);
  const double a = dlat * dlat + std::cos(lat_a * kRadians) * std::cos(lat_b * kRadians) * dlon * dlon;
  return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthRadiusKm;
}

std::vector<std::uint64_t> choose_landmarks(const ProjectedGraph& graph, std::uint64_t count) {
  struct Ranked {
    std::uint64_t node;
    std::uint32_t degree;
  };
  std::vector<Ranked> ranked;
  for (const std::uint64_t node : graph.node_ids()) ranked.push_back({node, graph.out_degree(node)});
  const std::uint64_t k = std::min<std::uint64_t>(count, ranked.size());
  const auto higher = [](const Ranked& a, const Ranked& b) { return a.degree > b.degree; };
  // The first k of the stable order; the rest need no order.
  std::stable_sort(ranked.begin(), ranked.end(), higher);
  std::vector<std::uint64_t> out;
  out.reserve(k);
  for (std::uint64_t i = 0; i < k; ++i) out.push_back(ranked[i].node);
  return out;
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const AStarConfig& config) {
  std::vector<PathRecord> paths;
  const std::uint64_t n = graph.node_id_bound();
  const std::uint64_t source = config.source_node_id;
  const std::uint64_t target = config.target_node_id;
  // Only the bound is tested: a source outside the label mask still starts.
  if (source >= n || target >= n) return paths;
  cypher::eval::MemoryCharge charge;
  // The landmark searches read the whole graph several times: its lists and weights are read
  // once, into a compressed copy in the projection's visit order, which the search reads too.
  std::optional<CsrSnapshot> snapshot;
  if (config.use_landmarks) {
    snapshot.emplace(CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = !graph.is_unweighted()}));
  }
  const CsrView* csr = snapshot ? &*snapshot->out() : nullptr;
  const Heuristic estimate(graph, config, csr, charge);
  std::vector<double> g = checked_buffer<double>(n, kInf, charge);
  std::vector<std::uint32_t> pred = checked_buffer<std::uint32_t>(n, kNoPred, charge);
  std::vector<std::uint64_t> pred_rel = checked_buffer<std::uint64_t>(n, kNone, charge);
  // Set when a node is expanded, cleared when its cost drops: expanding it again at the same
  // cost would relax nothing.
  std::vector<bool> expanded(n, false);
  charge.add(n / 8);
  const bool unweighted = graph.is_unweighted();
  CostHeap heap;
  g[source] = 0.0;
  heap.push(estimate(source), source);
  std::optional<double> negative;
  while (!heap.empty()) {
    const std::uint64_t u = heap.pop().node;
    if (u == target) break;
    if (expanded[u]) continue;
    check_algorithm_limits();
    expanded[u] = true;
    const double gu = g[u];
    const auto relax_edge = [&](std::uint64_t v, std::uint64_t rel, double w) {
      if (negative) return;
      if (0.0 > w) {
        negative = w;
        return;
      }
      if (v >= n) return;
      const double candidate = gu + w;
      if (g[v] > candidate) {
        g[v] = candidate;
        pred[v] = static_cast<std::uint32_t>(u);
        pred_rel[v] = rel;
        expanded[v] = false;
        heap.push(candidate + estimate(v), v);
      }
    };
    if (csr != nullptr) {
      const bool weighted = !csr->weights.empty();
      for (std::uint64_t e = csr->offsets[u]; e < csr->offsets[u + 1] && !negative; ++e) {
        relax_edge(csr->neighbours[e], csr->relationship_ids[e], weighted ? csr->weights[e] : 1.0);
      }
    } else {
      for_each_out(graph, u, unweighted, relax_edge);
    }
    if (negative) throw negative_weight_error("A*", *negative);
  }
  if (std::isfinite(g[target])) {
    append_path(
        paths, source, target,
        [&](std::uint64_t v) { return pred[v] == kNoPred ? kNone : std::uint64_t{pred[v]}; },
        [&](std::uint64_t v) { return pred_rel[v]; }, [&](std::uint64_t v) { return g[v]; }, kNone);
  }
  return paths;
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::astar
