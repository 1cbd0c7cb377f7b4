#include "ml/graph_features/preparation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <string>

#include "ml/error.h"
#include "ml/tensor/matrix.h"

namespace lumivale::ml {

namespace {

std::string outside_message(std::uint32_t from, std::uint32_t to, std::uint64_t nodes) {
  return "relationship (" + std::to_string(from) + ", " + std::to_string(to) + ") outside " +
         std::to_string(nodes) + " nodes";
}

[[noreturn]] void too_many_entries() {
  throw MlError(ErrorKind::InvalidInput, "a training graph holds fewer than 2^32 stored entries");
}

}  // namespace

// Row lengths are counted and entries placed by all workers at once, so the order in which a
// row's entries land varies from run to run; each row is sorted afterwards, and entries with the
// same column cannot be told apart, so the result is the same for any number of workers. Each
// row's degree and values are computed by one worker in the row's stored order.
CsrAdjacency normalized_adjacency(std::uint64_t nodes,
                                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& relationships) {
  if (nodes >= std::uint64_t{0xFFFFFFFF})
    throw MlError(ErrorKind::InvalidInput, "a training graph holds fewer than 2^32 - 1 nodes");
  const std::size_t n = nodes;
  const std::size_t m = relationships.size();
  using Count = std::atomic_ref<std::uint32_t>;
  constexpr auto relaxed = std::memory_order_relaxed;

  // Entries per row (a self loop once), and which rows hold a self loop already. The first
  // relationship outside the graph, in list order, is the one reported.
  std::vector<std::uint32_t> fill(n, 0);
  std::vector<std::uint8_t> has_self(n, 0);
  alignas(std::atomic_ref<std::uint64_t>::required_alignment) std::uint64_t fault = UINT64_MAX;
  for_each_block(m, [&](std::size_t, std::size_t first, std::size_t end) {
    for (std::size_t k = first; k < end; ++k) {
      const auto [from, to] = relationships[k];
      if (from >= nodes || to >= nodes) {
        std::atomic_ref<std::uint64_t> lowest(fault);
        std::uint64_t seen = lowest.load(relaxed);
        while (k < seen && !lowest.compare_exchange_weak(seen, k, relaxed)) {
        }
        return;
      }
      Count(fill[from]).fetch_add(1, relaxed);
      if (from != to)
        Count(fill[to]).fetch_add(1, relaxed);
      else
        std::atomic_ref<std::uint8_t>(has_self[from]).store(1, relaxed);
    }
  });
  if (fault != UINT64_MAX)
    throw MlError(ErrorKind::InvalidInput,
                  outside_message(relationships[fault].first, relationships[fault].second, nodes));
  // Beyond this no row count can have wrapped: a row holds at most one entry per relationship.
  if (m > 0xFFFFFFFFULL) too_many_entries();

  // Row offsets: each block's entry total, the blocks' starts in order, then each block's rows.
  // `fill` becomes each row's next free slot.
  CsrAdjacency a;
  a.rows = nodes;
  a.row_offsets.assign(n + 1, 0);
  const auto row_length = [&](std::size_t i) -> std::uint64_t { return std::uint64_t{fill[i]} + (has_self[i] ? 0 : 1); };
  std::vector<std::uint64_t> block_start(block_count(n));
  for_each_block(n, [&](std::size_t b, std::size_t first, std::size_t end) {
    std::uint64_t sum = 0;
    for (std::size_t i = first; i < end; ++i) sum += row_length(i);
    block_start[b] = sum;
  });
  std::uint64_t total = 0;
  for (auto& start : block_start) total += std::exchange(start, total);
  if (total > 0xFFFFFFFFULL) too_many_entries();
  a.row_offsets[n] = static_cast<std::uint32_t>(total);
  for_each_block(n, [&](std::size_t b, std::size_t first, std::size_t end) {
    std::uint64_t at = block_start[b];
    for (std::size_t i = first; i < end; ++i) {
      const std::uint64_t length = row_length(i);
      a.row_offsets[i] = fill[i] = static_cast<std::uint32_t>(at);
      at += length;
    }
  });

  a.col_indices.resize(total);
  std::uint32_t* const cols = a.col_indices.data();
  for_each_block(m, [&](std::size_t, std::size_t first, std::size_t end) {
    for (std::size_t k = first; k < end; ++k) {
      const auto [from, to] = relationships[k];
      cols[Count(fill[from]).fetch_add(1, relaxed)] = to;
      if (from != to) cols[Count(fill[to]).fetch_add(1, relaxed)] = from;
    }
  });
  fill = {};

  // The missing self loop takes a row's last slot; then the sort, and the degree as the sum of
  // the row's 1.0 weights in float, added in stored order.
  std::vector<float> inv_sqrt(n);
  for_each_block(n, [&](std::size_t, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      const auto begin = a.row_offsets[i], stop = a.row_offsets[i + 1];
      if (!has_self[i]) cols[stop - 1] = static_cast<std::uint32_t>(i);
      std::sort(cols + begin, cols + stop);
      float d = 0.0f;
      for (auto k = begin; k < stop; ++k) d += 1.0f;
      inv_sqrt[i] = d > 0.0f ? 1.0f / std::sqrt(d) : 0.0f;
    }
  });

  a.values.resize(total);
  float* const values = a.values.data();
  for_each_block(n, [&](std::size_t, std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i)
      for (auto k = a.row_offsets[i]; k < a.row_offsets[i + 1]; ++k)
        values[k] = (inv_sqrt[i] * inv_sqrt[cols[k]]) * 1.0f;
  });
  return a;
}

CsrAdjacency row_normalize(CsrAdjacency a) {
  check_adjacency(a);
  for (std::uint64_t i = 0; i < a.rows; ++i) {
    const auto first = a.row_offsets[i], end = a.row_offsets[i + 1];
    float s = -0.0f;
    for (auto k = first; k < end; ++k) s += a.values[k];
    if (s == 0.0f) continue;  // NaN compares unequal: its row becomes NaN
    const float r = 1.0f / s;
    for (auto k = first; k < end; ++k) a.values[k] = r * a.values[k];
  }
  return a;
}

std::uint64_t schema_fingerprint(std::uint64_t node_count, std::uint64_t edge_entries,
                                 std::uint64_t feature_dim, std::uint64_t num_classes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint64_t v : {node_count, edge_entries, feature_dim, num_classes}) {
    for (int b = 0; b < 8; ++b) {
      h ^= (v >> (8 * b)) & 0xFF;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

bool fingerprint_matches(std::uint64_t expected, std::uint64_t node_count, std::uint64_t edge_entries,
                         std::uint64_t feature_dim, std::uint64_t num_classes) {
  return schema_fingerprint(node_count, edge_entries, feature_dim, num_classes) == expected;
}

std::optional<std::uint64_t> hidden_from_architecture(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (true) {
    const auto dash = rest.find('-');
    const std::string_view piece = rest.substr(0, dash);
    if (!piece.empty() && piece.front() == 'h') {
      std::string_view digits = piece.substr(1);
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (digits.empty()) return std::nullopt;
      std::uint64_t value = 0;
      for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(ch - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
      }
      return value;
    }
    if (dash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(dash + 1);
  }
}

SplitMasks stratified_split(const std::vector<std::int32_t>& labels) {
  const std::uint64_t n = labels.size();
  SplitMasks m;
  m.train.assign(n, 0);
  m.val.assign(n, 0);
  m.test.assign(n, 0);
  std::map<std::int32_t, std::vector<std::uint64_t>> classes;
  for (std::uint64_t i = 0; i < n; ++i)
    if (labels[i] >= 0) classes[labels[i]].push_back(i);
  std::uint64_t state = n ^ 0x9E3779B97F4A7C15ULL;
  for (auto& [label, members] : classes) {
    state ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(label)) * 0xBF58476D1CE4E5B9ULL;
    for (std::size_t i = members.size(); i >= 2; --i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::swap(members[i - 1], members[state % i]);
    }
    const std::size_t c = members.size();
    std::size_t train = 1, val = 0;
    if (c >= 3) {
      const auto cf = static_cast<float>(c);
      auto t = static_cast<std::int64_t>(std::round(cf * 0.7f));
      auto v = static_cast<std::int64_t>(std::round(cf * 0.15f));
      t = std::clamp<std::int64_t>(t, 1, static_cast<std::int64_t>(c) - 1);
      v = std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(c) - t - 1);
      train = static_cast<std::size_t>(t);
      val = static_cast<std::size_t>(v);
    }
    for (std::size_t k = 0; k < c; ++k) {
      auto& mask = k < train ? m.train : k < train + val ? m.val : m.test;
      mask[members[k]] = 1;
    }
  }
  return m;
}

TrainingGraph from_synthetic(const core::SyntheticClasses& data) {
  TrainingGraph g;
  g.adjacency = normalized_adjacency(data.nodes, data.relationships);
  g.features = data.features;
  g.feature_width = core::SyntheticClasses::kFeatureWidth;
  g.labels = data.labels;
  SplitMasks split = stratified_split(g.labels);
  g.train_mask = std::move(split.train);
  g.val_mask = std::move(split.val);
  g.test_mask = std::move(split.test);
  std::int32_t top = -1;
  for (auto label : g.labels) top = std::max(top, label);
  g.num_classes = top < 0 ? 2 : static_cast<std::uint32_t>(top) + 1;
  return g;
}

}  // namespace lumivale::ml
