#include "algorithms/similarity/knn_property.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "core/graph/parallel_jobs.h"
#include "algorithms/framework/feature_properties.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/xorshift.h"
#include "algorithms/similarity/pair_runner.h"

namespace lumivale::algorithms::similarity::knn_property {

using cypher::CypherValue;
using cypher::ValueKind;

KnnPropertyConfig KnnPropertyConfig::parse(const ConfigMap& config) {
  KnnPropertyConfig settings;
  const CypherValue* names = config_find(config, "nodeProperties");
  if (names == nullptr)
    throw AlgorithmError::invalid_config("nodeProperties is required (list of property names)");
  if (names->is(ValueKind::String)) {
    settings.node_properties.push_back(names->as_string());
  } else if (names->is(ValueKind::List)) {
    for (const CypherValue& name : names->as_list())
      if (name.is(ValueKind::String)) settings.node_properties.push_back(name.as_string());
    if (settings.node_properties.empty())
      throw AlgorithmError::invalid_config("nodeProperties must list at least one property");
  } else {
    throw ConfigError::wrong_type("nodeProperties", "string", names->type_name());
  }
  settings.top_k = config_get_int(config, "topK", settings.top_k);
  settings.max_iterations = config_get_int(config, "maxIterations", settings.max_iterations);
  settings.similarity_cutoff = config_get_float(config, "similarityCutoff", settings.similarity_cutoff);
  settings.random_seed = config_get_int(config, "randomSeed", settings.random_seed);
  return settings;
}

namespace {

constexpr std::uint32_t kNoNeighbour = std::numeric_limits<std::uint32_t>::max();

// 8 bytes, so the table is n * K * 8.
struct Slot {
  float score;
  std::uint32_t neighbour;
};
static_assert(sizeof(Slot) == 8);
constexpr Slot kEmptySlot{-1.0f, kNoNeighbour};

// Similarity evaluations (times the width) per block handed to one worker and per round between
// two limit checks.
constexpr double kBlockWork = 1 << 14;
constexpr double kRoundWork = 1 << 22;
// Nodes whose properties are read between two limit checks.
constexpr std::size_t kReadRound = 1 << 16;

// Values were checked before: only numbers and Booleans reach here.
float feature_value(const core::PropertyValue& value) {
  switch (value.kind()) {
    case core::PropertyKind::Bool: return value.as_bool() ? 1.0f : 0.0f;
    case core::PropertyKind::Int: return static_cast<float>(value.as_int());
    case core::PropertyKind::Float: return static_cast<float>(value.as_float());
    default: return 0.0f;
  }
}

template <class T>
std::vector<T> allocate(std::uint64_t count, const T& fill) {
  try {
    return std::vector<T>(static_cast<std::size_t>(count), fill);
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
}

std::optional<core::PropertyValue> read_property(const ProjectedGraph& graph, std::uint64_t node,
                                                 const std::string& name) {
  std::optional<core::PropertyValue> value = graph.node_property(node, name);
  if (value && value->is_null()) return std::nullopt;
  return value;
}

// Per property the width of the first node holding it: a list's length (1 when empty), else 1;
// 1 when nobody holds it.
std::vector<std::size_t> property_widths(const ProjectedGraph& graph,
                                         const std::vector<std::uint64_t>& nodes,
                                         const std::vector<std::string>& names) {
  std::vector<std::size_t> widths;
  for (const std::string& name : names) {
    std::size_t width = 1;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i % kReadRound == kReadRound - 1) check_algorithm_limits();
      const std::optional<core::PropertyValue> value = read_property(graph, nodes[i], name);
      if (!value) continue;
      if (value->kind() == core::PropertyKind::List) width = std::max<std::size_t>(1, value->as_list().size());
      break;
    }
    widths.push_back(width);
  }
  return widths;
}

class Features {
 public:
  Features(std::size_t rows, std::size_t width) : width_(width), values_(allocate<float>(rows * width, 0.0f)) {}
  std::size_t width() const { return width_; }
  float* row(std::size_t i) { return values_.data() + i * width_; }
  const float* row(std::size_t i) const { return values_.data() + i * width_; }

  // 1 / (1 + the Euclidean distance), every step in 32-bit floats and in coordinate order.
  float similarity(std::size_t a, std::size_t b) const {
    const float* x = row(a);
    const float* y = row(b);
    float sum = 0.0f;
    for (std::size_t k = 0; k < width_; ++k) {
      const float diff = x[k] - y[k];
      sum += diff * diff;
    }
    return 1.0f / (1.0f + std::sqrt(sum));
  }

 private:
  std::size_t width_;
  std::vector<float> values_;
};

void read_features(const ProjectedGraph& graph, const std::vector<std::uint64_t>& nodes,
                   const std::vector<std::string>& names, const std::vector<std::size_t>& widths,
                   Features& features) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i % kReadRound == kReadRound - 1) check_algorithm_limits();
    float* row = features.row(i);
    for (std::size_t p = 0; p < names.size(); row += widths[p], ++p) {
      const std::optional<core::PropertyValue> value = read_property(graph, nodes[i], names[p]);
      if (!value) continue;
      if (value->kind() == core::PropertyKind::List) {
        const auto& list = value->as_list();
        const std::size_t take = std::min(widths[p], list.size());
        for (std::size_t k = 0; k < take; ++k) row[k] = feature_value(list[k]);
      } else {
        row[0] = feature_value(*value);
      }
    }
  }
}

// One worker's marks over the positions: a position is in the current set when its mark equals
// the current stamp, so a new set costs one increment instead of a clear.
struct Scratch {
  explicit Scratch(std::size_t n) : mark(n, 0) {}
  std::uint32_t next_stamp() {
    if (++stamp == 0) {
      std::fill(mark.begin(), mark.end(), 0);
      stamp = 1;
    }
    return stamp;
  }
  std::vector<std::uint32_t> mark;
  std::uint32_t stamp = 0;
  std::vector<Slot> better;
};

// Runs body(position, scratch) for every position on the worker pool, in rounds of about
// kRoundWork / work_per_position positions with the limits checked before each.
template <class Body>
void in_rounds(std::size_t n, double work_per_position,
               tbb::enumerable_thread_specific<std::optional<Scratch>>& scratches, const Body& body) {
  const double work = std::max(1.0, work_per_position);
  // At least one position per worker, so heavy positions still spread over the pool.
  const auto workers = static_cast<double>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const auto round = static_cast<std::size_t>(
      std::clamp(kRoundWork / work, std::min(workers, static_cast<double>(n)), static_cast<double>(n)));
  const auto grain = static_cast<std::size_t>(std::clamp(kBlockWork / work, 1.0, static_cast<double>(n)));
  for (std::size_t first = 0; first < n; first += round) {
    check_algorithm_limits();
    const std::size_t last = std::min(n, first + round);
    core::parallel_loop(tbb::blocked_range<std::size_t>(first, last, grain), [&](const auto& r) {
      std::optional<Scratch>& scratch = scratches.local();
      if (!scratch) scratch.emplace(n);
      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i, *scratch);
    });
  }
}

// The expected draws to find k distinct positions among n - 1 (the coupon collector's count).
double expected_draws(std::size_t n, std::size_t k) {
  const double others = static_cast<double>(n - 1);
  if (k + 1 >= n) return others * (std::log(others) + 1.0);
  return others * std::log(others / (others - static_cast<double>(k))) + static_cast<double>(k);
}

}  // namespace

std::vector<ScoredPair> knn_property_compute(const ProjectedGraph& graph,
                                             const KnnPropertyConfig& config) {
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const std::size_t n = nodes.size();
  if (n == 0) return {};
  check_algorithm_limits();
  if (n >= kNoNeighbour)
    throw AlgorithmError::other("knnProperty takes fewer than 4294967295 nodes");
  check_feature_properties(graph, nodes, "nodeProperties", config.node_properties,
                           FeatureValues::NumbersOrLists);
  // 0 counts as 1; a negative topK, read unsigned, is above every n - 1.
  const std::uint64_t wanted = config.top_k == 0 ? 1 : static_cast<std::uint64_t>(config.top_k);
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, wanted));
  if (k == 0) return {};

  const std::vector<std::size_t> widths = property_widths(graph, nodes, config.node_properties);
  std::uint64_t width = 0;
  for (const std::size_t w : widths) width += w;
  cypher::eval::MemoryCharge charge;
  const auto workers = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  checked_buffer_size(static_cast<std::uint64_t>(n) * width, sizeof(float), charge);
  checked_buffer_size(static_cast<std::uint64_t>(n) * k, sizeof(Slot), charge);
  checked_buffer_size(static_cast<std::uint64_t>(n) * k, sizeof(Slot), charge);
  checked_buffer_size(static_cast<std::uint64_t>(n) * k + n, 2, charge);  // the fresh flags
  checked_buffer_size(static_cast<std::uint64_t>(n) * workers, sizeof(std::uint32_t), charge);

  Features features(n, static_cast<std::size_t>(width));
  read_features(graph, nodes, config.node_properties, widths, features);
  check_algorithm_limits();

  const float cutoff = static_cast<float>(config.similarity_cutoff);
  const std::uint64_t seed = config.random_seed == 0 ? 1 : static_cast<std::uint64_t>(config.random_seed);
  std::vector<Slot> table = allocate<Slot>(static_cast<std::uint64_t>(n) * k, kEmptySlot);
  tbb::enumerable_thread_specific<std::optional<Scratch>> scratches;
  const double d = static_cast<double>(std::max<std::uint64_t>(width, 1));

  // The first sample: k distinct others per node. A similarity the cutoff rejects, or a NaN one
  // (which could never be reported nor outranked), leaves its slot empty for a round to fill.
  in_rounds(n, expected_draws(n, k) * d, scratches, [&](std::size_t i, Scratch& scratch) {
    Slot* row = table.data() + i * k;
    const std::uint32_t seen = scratch.next_stamp();
    scratch.mark[i] = seen;
    XorShift64Star random(seed + i);
    for (std::size_t filled = 0; filled < k;) {
      const auto j = static_cast<std::size_t>(random.next() % n);
      if (scratch.mark[j] == seen) continue;
      scratch.mark[j] = seen;
      const float score = features.similarity(i, j);
      row[filled++] = cutoff > score || std::isnan(score) ? kEmptySlot
                                                           : Slot{score, static_cast<std::uint32_t>(j)};
    }
    std::stable_sort(row, row + k, [](const Slot& a, const Slot& b) { return a.score > b.score; });
  });
  check_algorithm_limits();

  std::vector<Slot> snapshot = allocate<Slot>(static_cast<std::uint64_t>(n) * k, kEmptySlot);
  // Which slots took their node in the last round (the whole sample at first), and which rows
  // hold such a slot. A path i -> t -> v along two old slots was weighed in an earlier round
  // already: the candidate then entered, was rejected or was a member, and since a row's last
  // score only rises and an evicted node ranks below it, it cannot enter now. So a round weighs
  // only the paths through a fresh slot, which leaves every row as weighing them all would.
  std::vector<std::uint8_t> fresh = allocate<std::uint8_t>(static_cast<std::uint64_t>(n) * k, 1);
  std::vector<std::uint8_t> fresh_before = allocate<std::uint8_t>(static_cast<std::uint64_t>(n) * k, 0);
  std::vector<std::uint8_t> row_fresh = allocate<std::uint8_t>(n, 1);
  std::vector<std::uint8_t> row_fresh_before = allocate<std::uint8_t>(n, 0);
  const double kd = static_cast<double>(k);
  for (std::int64_t round = 0; round < config.max_iterations; ++round) {
    check_algorithm_limits();
    std::copy(table.begin(), table.end(), snapshot.begin());
    fresh.swap(fresh_before);
    row_fresh.swap(row_fresh_before);
    std::fill(fresh.begin(), fresh.end(), 0);
    std::fill(row_fresh.begin(), row_fresh.end(), 0);
    std::atomic<bool> changed{false};
    in_rounds(n, kd * kd * d, scratches, [&](std::size_t i, Scratch& scratch) {
      const Slot* own = snapshot.data() + i * k;
      const std::uint8_t* own_fresh = fresh_before.data() + i * k;
      // A full row of n - 1 holds every other node already: no candidate can enter.
      if (k == n - 1 && own[k - 1].neighbour != kNoNeighbour) return;
      // The neighbours of i's neighbours, each once, leaving out i and who already holds a slot.
      const std::uint32_t seen = scratch.next_stamp();
      scratch.mark[i] = seen;
      for (std::size_t a = 0; a < k && own[a].neighbour != kNoNeighbour; ++a) scratch.mark[own[a].neighbour] = seen;
      // Visiting them in ascending position, each taking the last slot only for a strictly
      // greater score and moving up past lower ones, leaves the k best of the row and then the
      // candidates by (score descending, first come first), a row holding its places and the
      // candidates coming in ascending position: an evicted node never scores above the last
      // slot again. So only the candidates above the row's last score are sorted and merged in.
      const float floor = own[k - 1].score;
      std::vector<Slot>& better = scratch.better;
      better.clear();
      for (std::size_t a = 0; a < k && own[a].neighbour != kNoNeighbour; ++a) {
        const std::uint32_t t = own[a].neighbour;
        const bool t_fresh = own_fresh[a] != 0;
        if (!t_fresh && row_fresh_before[t] == 0) continue;
        const Slot* theirs = snapshot.data() + static_cast<std::size_t>(t) * k;
        const std::uint8_t* theirs_fresh = fresh_before.data() + static_cast<std::size_t>(t) * k;
        for (std::size_t b = 0; b < k && theirs[b].neighbour != kNoNeighbour; ++b) {
          if (!t_fresh && theirs_fresh[b] == 0) continue;
          const std::uint32_t v = theirs[b].neighbour;
          if (scratch.mark[v] == seen) continue;
          scratch.mark[v] = seen;
          const float score = features.similarity(i, v);
          if (cutoff > score || !(score > floor)) continue;
          better.push_back(Slot{score, v});
        }
      }
      if (better.empty()) return;
      std::sort(better.begin(), better.end(), [](const Slot& x, const Slot& y) {
        return x.score != y.score ? x.score > y.score : x.neighbour < y.neighbour;
      });
      Slot* row = table.data() + i * k;
      std::uint8_t* row_flags = fresh.data() + i * k;
      std::size_t from_row = 0;
      std::size_t from_better = 0;
      for (std::size_t a = 0; a < k; ++a) {
        if (from_better < better.size() && better[from_better].score > own[from_row].score) {
          row[a] = better[from_better++];
          row_flags[a] = 1;
        } else {
          row[a] = own[from_row++];
        }
      }
      row_fresh[i] = 1;
      changed.store(true, std::memory_order_relaxed);
    });
    if (!changed.load()) break;
  }
  snapshot = {};
  fresh = {};
  fresh_before = {};
  check_algorithm_limits();

  std::size_t kept = 0;
  for (const Slot& slot : table)
    if (slot.neighbour != kNoNeighbour && slot.score >= cutoff) ++kept;
  checked_buffer_size(kept, sizeof(ScoredPair), charge);
  std::vector<ScoredPair> pairs;
  pairs.reserve(kept);
  for (std::size_t i = 0; i < n; ++i) {
    const Slot* row = table.data() + i * k;
    for (std::size_t a = 0; a < k; ++a) {
      if (row[a].neighbour == kNoNeighbour || !(row[a].score >= cutoff)) continue;
      pairs.push_back({nodes[i], nodes[row[a].neighbour], static_cast<double>(row[a].score)});
    }
  }
  return pairs;
}

namespace {

struct KnnProperty {
  using Settings = KnnPropertyConfig;
  static Settings parse(const ConfigMap& config) { return KnnPropertyConfig::parse(config); }
  static std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
    return knn_property_compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return pair_runners<KnnProperty>(); }

}  // namespace lumivale::algorithms::similarity::knn_property
