#include "algorithms/embeddings/graphsage.h"

#include <algorithm>
#include <cmath>

#include "core/graph/property_value.h"
#include "algorithms/embeddings/neighbour_visits.h"
#include "algorithms/embeddings/row_kernels.h"
#include "algorithms/framework/feature_properties.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/xorshift.h"

namespace lumivale::algorithms::embeddings::graphsage {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr float kSqrt3 = 1.7320508F;

std::vector<std::string> lenient_names(const ConfigMap& config, std::string_view key) {
  std::vector<std::string> names;
  const CypherValue* value = config_find(config, key);
  if (value == nullptr || !value->is(ValueKind::List)) return names;
  for (const CypherValue& element : value->as_list())
    if (element.is(ValueKind::String)) names.push_back(element.as_string());
  return names;
}

void fill_random_row(float* row, std::uint64_t seed, std::uint64_t node, std::uint64_t d) {
  XorShift64Star generator(seed + node);
  for (std::uint64_t i = 0; i < d; ++i) {
    const std::uint64_t r = generator.next() % 6;
    row[i] = r == 0 ? kSqrt3 : r == 1 ? -kSqrt3 : 0.0F;
  }
}

// Values were checked before: a node lacking the property reads as 0.
float feature_value(const std::optional<core::PropertyValue>& value) {
  if (!value) return 0.0F;
  switch (value->kind()) {
    case core::PropertyKind::Bool:
      return value->as_bool() ? 1.0F : 0.0F;
    case core::PropertyKind::Int:
      return static_cast<float>(value->as_int());
    case core::PropertyKind::Float:
      return static_cast<float>(value->as_float());
    default:
      return 0.0F;
  }
}

// A row whose sum of squares is 0 stays as it is.
void unit_length(float* row, std::uint64_t d) {
  const float ss = sum_of_squares(row, d);
  if (ss == 0.0F) return;
  scale_row(row, 1.0F / std::sqrt(ss), d);
}

}  // namespace

GraphSageConfig GraphSageConfig::parse(const ConfigMap& config) {
  GraphSageConfig out;
  const std::int64_t dimension = config_get_int(config, "embeddingDimension", 64);
  const std::int64_t layers = config_get_int(config, "numLayers", 2);
  out.concatenate_layers = config_get_bool(config, "concatenateLayers", false);
  out.random_seed = static_cast<std::uint64_t>(config_get_int(config, "randomSeed", 42));
  out.feature_properties = lenient_names(config, "featureProperties");
  if (dimension < 1) throw AlgorithmError::invalid_config("embeddingDimension must be >= 1");
  if (layers < 1) throw AlgorithmError::invalid_config("numLayers must be >= 1");
  out.embedding_dimension = static_cast<std::uint64_t>(dimension);
  out.num_layers = static_cast<std::uint64_t>(layers);
  return out;
}

std::vector<float> random_row(std::uint64_t seed, std::uint64_t node, std::uint64_t dimension) {
  std::vector<float> row(dimension, 0.0F);
  fill_random_row(row.data(), seed, node, dimension);
  return row;
}

EmbeddingResult compute(const ProjectedGraph& graph, const GraphSageConfig& config) {
  const std::uint64_t d = config.embedding_dimension;
  const std::uint64_t layers = config.num_layers;
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  EmbeddingResult result;
  result.dimension = d;
  if (nodes.empty()) return result;
  check_algorithm_limits();

  const std::vector<std::string>& features = config.feature_properties;
  // Every named property, also those past embeddingDimension: a misnamed one is a mistake there
  // too.
  check_feature_properties(graph, nodes, "featureProperties", features, FeatureValues::Numbers);
  const std::uint64_t bound = graph.node_id_bound();
  cypher::eval::MemoryCharge& charge = result.charge;
  std::vector<float> current = checked_matrix<float>(bound, d, charge);
  if (!features.empty()) {
    const std::uint64_t used = std::min<std::uint64_t>(d, features.size());
    for (const std::uint64_t n : nodes) {
      float* row = current.data() + n * d;
      for (std::uint64_t i = 0; i < used; ++i)
        row[i] = feature_value(graph.node_property(n, features[i]));
      unit_length(row, d);
    }
  } else {
    for_each_row_range(nodes.size(), 64, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i)
        fill_random_row(current.data() + nodes[i] * d, config.random_seed, nodes[i], d);
    });
  }
  std::vector<std::uint8_t> present = checked_buffer<std::uint8_t>(bound, 0, charge);
  for (const std::uint64_t n : nodes) present[n] = 1;

  std::vector<float> next = checked_matrix<float>(bound, d, charge);
  std::vector<std::vector<float>> saved;
  std::optional<NeighbourVisits> visits;
  for (std::uint64_t layer = 1; layer <= layers; ++layer) {
    check_algorithm_limits();
    if (!visits) visits.emplace(graph, false);
    for_each_row_range(bound, 256, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t p = begin; p < end; ++p) {
        float* row = next.data() + p * d;
        if (present[p] != 1) {
          std::fill(row, row + d, 0.0F);
          continue;
        }
        const float* own = current.data() + p * d;
        std::copy(own, own + d, row);
        std::uint64_t terms = 1;
        visits->for_each(
            p,
            [&](std::uint64_t u, double) {
              add_row(row, current.data() + u * d, d);
              ++terms;
            },
            [&](std::uint64_t u) { prefetch_row(current.data() + u * d, d * sizeof(float)); });
        const float scale = 1.0F / static_cast<float>(terms);
        scale_row(row, scale, d);
        unit_length(row, d);
      }
    });
    if (config.concatenate_layers && layer < layers) {
      std::vector<float> copy = checked_matrix<float>(bound, d, charge);
      std::copy(next.begin(), next.end(), copy.begin());
      saved.push_back(std::move(copy));
    }
    std::swap(current, next);
  }
  next = {};

  result.present = std::move(present);
  if (!config.concatenate_layers || layers == 1) {
    result.values = std::move(current);
    return result;
  }
  const std::uint64_t width = d * layers;
  result.dimension = width;
  result.values = checked_matrix<float>(bound, width, charge);
  for_each_row_range(bound, 256, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t p = begin; p < end; ++p) {
      if (result.present[p] != 1) continue;
      float* out = result.values.data() + p * width;
      for (const std::vector<float>& layer : saved) out = std::copy_n(layer.data() + p * d, d, out);
      std::copy_n(current.data() + p * d, d, out);
    }
  });
  return result;
}

namespace {

struct GraphSage {
  using Settings = GraphSageConfig;
  static Settings parse(const ConfigMap& config) { return GraphSageConfig::parse(config); }
  static EmbeddingResult compute(const ProjectedGraph& graph, const Settings& settings) {
    return graphsage::compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return embedding_runners<GraphSage>(); }

}  // namespace lumivale::algorithms::embeddings::graphsage
