#include "algorithms/paths/delta_stepping.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/paths/bellman_ford.h"
#include "algorithms/paths/path_common.h"

namespace lumivale::algorithms::delta_stepping {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kNoBucket = ~std::uint32_t{0};

class Run final : public PathAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override { config_ = parse_config(config); }
  void compute(const ProjectedGraph& graph) override {
    paths = delta_stepping::compute(graph, config_);
  }

 private:
  DeltaSteppingConfig config_;
};

struct LightRequest {
  std::uint64_t node;
  double distance;
  std::uint32_t parent;
  std::uint64_t relationship;
};

}  // namespace

DeltaSteppingConfig parse_config(const ConfigMap& config) {
  const SourceTarget ids = read_source_target(config, false);
  DeltaSteppingConfig out;
  out.source_node_id = ids.source;
  out.target_node_id = ids.target;
  out.delta = config_get_float(config, "delta", 0.0);
  return out;
}

double bucket_width(std::span<const double> weights, double requested) {
  if (requested > 0.0) return requested;
  double largest = 0.0;
  for (const double w : weights) {
    if (w > largest) largest = w;
  }
  return std::max(largest * 0.0625, 1.0);
}

std::uint64_t bucket_index(double distance, double width) {
  const double quotient = distance / width;
  if (!(quotient >= 0.0)) return 0;
  if (quotient >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(quotient);
}

std::vector<PathRecord> compute(const ProjectedGraph& graph, const DeltaSteppingConfig& config) {
  const std::uint64_t n = graph.node_id_bound();
  const std::uint64_t source = config.source_node_id;
  if (source >= n || !graph.contains_node(source)) return {};
  if (graph.is_unweighted()) {
    return bellman_ford::hop_count_search(graph, source, config.target_node_id);
  }
  // Every relationship of a node taken is read twice (light, then heavy) and a node may be taken
  // more than once: the lists and weights are read once, into a compressed copy in the
  // projection's visit order.
  const CsrSnapshot snapshot = CsrSnapshot::of(graph, {.out = true, .ids = true, .weights = true});
  const CsrView& csr = *snapshot.out();
  const double width = bucket_width(csr.weights, config.delta);
  cypher::eval::MemoryCharge charge;
  bellman_ford::SearchState state;
  state.source = source;
  state.dist = checked_buffer<double>(n, kInf, charge);
  state.parent = checked_buffer<std::uint32_t>(n, bellman_ford::kNoParent, charge);
  state.parent_relationship =
      checked_buffer<std::uint64_t>(n, bellman_ford::kNoRelationship, charge);
  std::vector<std::uint32_t> bucket_of = checked_buffer<std::uint32_t>(n, kNoBucket, charge);
  std::vector<double>& dist = state.dist;
  // Only buckets that were given a node exist: a width tiny against the distances would otherwise
  // ask for an enormous run of empty ones. Visited in ascending index, later ones in their turn.
  std::map<std::uint64_t, std::vector<std::uint64_t>> buckets;
  dist[source] = 0.0;
  charge.add(sizeof(std::uint64_t));
  buckets[0].push_back(source);
  bucket_of[source] = 0;
  const auto place = [&](std::uint64_t v, double distance) {
    const std::uint64_t b = bucket_index(distance, width);
    // Only the low 32 bits are kept: an index beyond them is always placed again (its stale
    // entries relax nothing), never taken for "no bucket".
    if (bucket_of[v] != kNoBucket && std::uint64_t{bucket_of[v]} == b) return;
    bucket_of[v] = static_cast<std::uint32_t>(b);
    charge.add(sizeof(std::uint64_t));
    buckets[b].push_back(v);
  };
  std::optional<double> negative;
  std::vector<std::uint64_t> settled;
  std::vector<std::uint64_t> taken;
  std::vector<LightRequest> light_requests;
  auto at = buckets.begin();
  while (at != buckets.end()) {
    // A heavy relaxation lands in the bucket it left only when the index saturates (distances
    // beyond 2^64 widths): the bucket is then emptied again instead of losing those nodes.
    while (!at->second.empty()) {
      check_algorithm_limits();
      settled.clear();
      settled.reserve(at->second.size());
      while (!at->second.empty()) {
        taken.clear();
        taken.swap(at->second);
        for (const std::uint64_t u : taken) {
          bucket_of[u] = kNoBucket;
          settled.push_back(u);
          const double d = dist[u];
          const auto relax_light_edge = [&](std::uint64_t v, std::uint64_t rel, double w) {
            if (negative) return;
            if (w < 0.0) {
              negative = w;
              return;
            }
            if (v < n && w <= width && dist[v] > d + w) {
              light_requests.push_back({v, d + w, static_cast<std::uint32_t>(u), rel});
            }
          };
          for (std::uint64_t e = csr.offsets[u]; e < csr.offsets[u + 1] && !negative; ++e) {
            relax_light_edge(csr.neighbours[e], csr.relationship_ids[e], csr.weights[e]);
          }
          if (negative) throw negative_weight_error("Δ-stepping", *negative);
        }
        for (const LightRequest& r : light_requests) {
          if (!(r.distance < dist[r.node])) continue;
          dist[r.node] = r.distance;
          state.parent[r.node] = r.parent;
          state.parent_relationship[r.node] = r.relationship;
          place(r.node, r.distance);
        }
        light_requests.clear();
      }
      for (const std::uint64_t u : settled) {
        const double d = dist[u];
        const auto relax_heavy_edge = [&](std::uint64_t v, std::uint64_t rel, double w) {
          if (negative || w <= width || v >= n) return;
          const double candidate = d + w;
          if (!(dist[v] > candidate)) return;
          dist[v] = candidate;
          state.parent[v] = static_cast<std::uint32_t>(u);
          state.parent_relationship[v] = rel;
          place(v, candidate);
        };
        for (std::uint64_t e = csr.offsets[u]; e < csr.offsets[u + 1]; ++e) {
          relax_heavy_edge(csr.neighbours[e], csr.relationship_ids[e], csr.weights[e]);
        }
      }
      charge.sub(settled.size() * sizeof(std::uint64_t));
    }
    at = buckets.erase(at);
  }
  return bellman_ford::collect_paths(state, config.target_node_id);
}

RunnerSet runners(const AlgorithmEntry&) {
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::delta_stepping
