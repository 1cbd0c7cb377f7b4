#include "ml/graph/preparation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>

#include "ml/error.h"

namespace lumivale::ml {

CsrAdjacency normalized_adjacency(std::uint64_t nodes,
                                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& relationships) {
  if (nodes >= std::uint64_t{0xFFFFFFFF})
    throw MlError(ErrorKind::InvalidInput, "a training graph holds fewer than 2^32 - 1 nodes");
  std::vector<std::vector<std::uint32_t>> rows(nodes);
  for (const auto& [from, to] : relationships) {
    if (from >= nodes || to >= nodes)
      throw MlError(ErrorKind::InvalidInput, "relationship (" + std::to_string(from) + ", " +
                                                 std::to_string(to) + ") outside " +
                                                 std::to_string(nodes) + " nodes");
    rows[from].push_back(to);
    if (from != to) rows[to].push_back(from);
  }
  CsrAdjacency a;
  a.rows = nodes;
  a.row_offsets.reserve(nodes + 1);
  a.row_offsets.push_back(0);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    auto& row = rows[i];
    if (std::find(row.begin(), row.end(), static_cast<std::uint32_t>(i)) == row.end())
      row.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(row.begin(), row.end());
    a.col_indices.insert(a.col_indices.end(), row.begin(), row.end());
    if (a.col_indices.size() > 0xFFFFFFFFULL)
      throw MlError(ErrorKind::InvalidInput, "a training graph holds fewer than 2^32 stored entries");
    a.row_offsets.push_back(static_cast<std::uint32_t>(a.col_indices.size()));
    std::vector<std::uint32_t>().swap(row);
  }
  a.values.assign(a.col_indices.size(), 1.0f);
  std::vector<float> inv_sqrt(nodes);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    float d = 0.0f;
    for (auto k = a.row_offsets[i]; k < a.row_offsets[i + 1]; ++k) d += a.values[k];
    inv_sqrt[i] = d > 0.0f ? 1.0f / std::sqrt(d) : 0.0f;
  }
  for (std::uint64_t i = 0; i < nodes; ++i)
    for (auto k = a.row_offsets[i]; k < a.row_offsets[i + 1]; ++k)
      a.values[k] = (inv_sqrt[i] * inv_sqrt[a.col_indices[k]]) * a.values[k];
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
