#include "algorithms/embeddings/fastrp.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "algorithms/embeddings/neighbour_visits.h"
#include "algorithms/embeddings/row_kernels.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/xorshift.h"
#include "cypher/unicode_text.h"

namespace lumivale::algorithms::embeddings::fastrp {

using cypher::CypherValue;
using cypher::equals_ascii_ci;
using cypher::trim_white_space;
using cypher::ValueKind;

namespace {

constexpr std::uint64_t kBefore1970Seed = 0xDEADBEEFCAFEBABEULL;
// About one draw in three gives a non-zero entry, and then a second draw its sign.
constexpr std::uint64_t kNonZeroBelow = 0x5555555555555400ULL;
constexpr std::uint64_t kNegativeBelow = 0x7FFFFFFFFFFFFFFFULL;
constexpr float kSqrt3 = 1.7320508F;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: optional sign, digits with an optional fraction, an optional exponent; or
// inf, infinity, nan in any case.
std::optional<double> parse_decimal(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::string_view body = text.substr(at);
  if (equals_ascii_ci(body, "inf") || equals_ascii_ci(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (equals_ascii_ci(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = at;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars takes no '+', and reads an out-of-range magnitude as an error: infinity or zero,
  // as a decimal reader rounds them.
  const std::string_view digits_text = text.substr(at);
  double value = 0;
  const auto [end, error] =
      std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), value);
  if (error == std::errc::result_out_of_range) {
    const std::size_t mark = digits_text.find_first_of("eE");
    const bool tiny = mark != std::string_view::npos && digits_text.size() > mark + 1 &&
                      digits_text[mark + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || end != digits_text.data() + digits_text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::vector<double> read_weights(const ConfigMap& config) {
  const CypherValue* value = config_find(config, "iterationWeights");
  std::vector<double> weights;
  if (value == nullptr) return parse_weights_text("0,1,1");
  if (value->is(ValueKind::String)) return parse_weights_text(value->as_string());
  if (!value->is(ValueKind::List))
    throw AlgorithmError::invalid_config("iterationWeights must be a list or string, got " +
                                         std::string(value->type_name()));
  for (const CypherValue& element : value->as_list()) {
    if (element.is(ValueKind::Integer)) weights.push_back(static_cast<double>(element.as_int()));
    if (element.is(ValueKind::Float)) weights.push_back(element.as_float());
  }
  if (weights.empty())
    throw AlgorithmError::invalid_config("iterationWeights must contain at least one value");
  return weights;
}

// NaN counts as not zero.
bool nonzero(double v) { return !(v == 0.0); }
bool nonzero(float v) { return !(v == 0.0F); }

void normalise_row(float* row, std::uint64_t d) {
  const float ss = sum_of_squares(row, d);
  if (!(ss > 0.0F)) return;
  scale_row(row, 1.0F / std::sqrt(ss), d);
}

}  // namespace

std::vector<double> parse_weights_text(std::string_view text) {
  std::vector<double> weights;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = trim_white_space(text.substr(start, comma - start));
    if (!piece.empty()) {
      const std::optional<double> weight = parse_decimal(piece);
      if (!weight)
        throw AlgorithmError::invalid_config("iterationWeights parse: invalid float literal");
      weights.push_back(*weight);
    }
    start = comma + 1;
  }
  if (weights.empty())
    throw AlgorithmError::invalid_config("iterationWeights must contain at least one value");
  return weights;
}

FastRpConfig FastRpConfig::parse(const ConfigMap& config) {
  FastRpConfig out;
  const std::int64_t dimension = config_get_int(config, "embeddingDimension", 128);
  if (dimension < 1) throw AlgorithmError::invalid_config("embeddingDimension must be positive");
  out.embedding_dimension = static_cast<std::uint64_t>(dimension);
  out.iteration_weights = read_weights(config);
  out.normalization_strength = config_get_float(config, "normalizationStrength", 0.0);
  const std::int64_t seed = config_get_int(config, "randomSeed", 0);
  out.random_seed = seed != 0 ? static_cast<std::uint64_t>(seed) : wall_clock_seed_or(kBefore1970Seed);
  return out;
}

EmbeddingResult compute(const ProjectedGraph& graph, const FastRpConfig& config) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const std::uint64_t d = config.embedding_dimension;
  EmbeddingResult result;
  result.dimension = d;
  if (nodes.empty()) {
    result.present.assign(bound, 0);
    return result;
  }
  check_algorithm_limits();

  cypher::eval::MemoryCharge& charge = result.charge;
  std::vector<float> levels[2] = {checked_matrix<float>(bound, d, charge), {}};
  XorShift64Star generator(config.random_seed);
  for (const std::uint64_t v : nodes) {
    float* row = levels[0].data() + v * d;
    for (std::uint64_t i = 0; i < d; ++i) {
      if (generator.next() >= kNonZeroBelow) continue;
      row[i] = generator.next() < kNegativeBelow ? -kSqrt3 : kSqrt3;
    }
  }
  check_algorithm_limits();

  levels[1] = checked_matrix<float>(bound, d, charge);
  result.values = checked_matrix<float>(bound, d, charge);
  std::vector<double> degree = checked_buffer<double>(bound, 0.0, charge);
  std::vector<float> power = checked_buffer<float>(bound, 0.0F, charge);
  std::vector<float> power_less_one = checked_buffer<float>(bound, 0.0F, charge);
  result.present = checked_buffer<std::uint8_t>(bound, 0, charge);
  const bool weighted = !graph.is_unweighted();
  const NeighbourVisits visits(graph, weighted);
  for (const std::uint64_t v : nodes) {
    double sum = 0.0;
    visits.for_each(v, [&](std::uint64_t, double w) { sum += w; });
    degree[v] = sum;
  }

  const double w0 = config.iteration_weights.front();
  if (nonzero(w0)) {
    const float w = static_cast<float>(w0);
    for_each_row_range(bound, 1024, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin * d; i < end * d; ++i) result.values[i] = levels[0][i] * w;
    });
  }
  const double s = config.normalization_strength;
  for (const std::uint64_t v : nodes) {
    result.present[v] = 1;
    if (degree[v] > 0.0) {
      power[v] = static_cast<float>(std::pow(degree[v], s));
      power_less_one[v] = static_cast<float>(std::pow(degree[v], s - 1.0));
    }
  }

  for (std::size_t k = 1; k < config.iteration_weights.size(); ++k) {
    check_algorithm_limits();
    const float* previous = levels[(k - 1) % 2].data();
    float* current = levels[k % 2].data();
    for_each_row_range(bound, 256, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t v = begin; v < end; ++v) {
        float* row = current + v * d;
        std::fill(row, row + d, 0.0F);
        if (result.present[v] != 1 || !nonzero(power[v])) continue;
        const float pv = power[v];
        // The rows are gathered from all over the level: each is fetched a few visits early.
        visits.for_each(
            v,
            [&](std::uint64_t u, double w) {
              const float qu = power_less_one[u];
              if (!nonzero(qu)) return;
              const float factor = weighted ? qu * (static_cast<float>(w) * pv) : qu * pv;
              add_scaled(row, previous + u * d, factor, d);
            },
            [&](std::uint64_t u) { prefetch_row(previous + u * d, d * sizeof(float)); });
        normalise_row(row, d);
      }
    });
    const float wk = static_cast<float>(config.iteration_weights[k]);
    if (nonzero(wk)) {
      float* sum = result.values.data();
      for_each_row_range(bound, 256, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t v = begin; v < end; ++v) {
          if (result.present[v] != 1) continue;
          add_scaled(sum + v * d, current + v * d, wk, d);
        }
      });
    }
  }
  return result;
}

namespace {

struct FastRp {
  using Settings = FastRpConfig;
  static Settings parse(const ConfigMap& config) { return FastRpConfig::parse(config); }
  static EmbeddingResult compute(const ProjectedGraph& graph, const Settings& settings) {
    return fastrp::compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return embedding_runners<FastRp>(); }

}  // namespace lumivale::algorithms::embeddings::fastrp
