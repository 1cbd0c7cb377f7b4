// The training graph: one pass over the graph's nodes for properties, one over its relationships,
// then ML's adjacency and split routines.
#include "ml_procedures/training_graph.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "ml_procedures/ml_error.h"
#include "cypher/procedure/feature_values.h"
#include "ml/graph_features/preparation.h"

namespace lumivale::ml_procedures {

using cypher::ValueKind;

namespace {

// Nodes whose properties are fetched in one batch.
constexpr std::size_t kBatch = 1024;

// The pipeline setting the feature list is shown under.
constexpr std::string_view kFeatureSetting = "featureProperties";

// Values were checked as they were read: a node lacking the property reads as 0.
float feature_value(const std::optional<core::PropertyValue>& v) {
  if (!v) return 0.0f;
  switch (v->kind()) {
    case core::PropertyKind::Float:
      return static_cast<float>(v->as_float());
    case core::PropertyKind::Int:
      return static_cast<float>(static_cast<double>(v->as_int()));
    case core::PropertyKind::Bool:
      return v->as_bool() ? 1.0f : 0.0f;
    default:
      return 0.0f;
  }
}

std::optional<std::int32_t> label_value(const std::optional<core::PropertyValue>& v) {
  if (!v) return std::nullopt;
  if (v->kind() == core::PropertyKind::Int) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(v->as_int())));
  }
  if (v->kind() == core::PropertyKind::Bool) return v->as_bool() ? 1 : 0;
  return std::nullopt;
}

// Node id → dense index: a table over the id range when the ids are dense enough, else a map.
class NodeNumbering {
 public:
  explicit NodeNumbering(std::span<const std::uint64_t> ids) {
    std::uint64_t top = 0;
    for (std::uint64_t id : ids) top = std::max(top, id);
    if (!ids.empty() && top < 4 * static_cast<std::uint64_t>(ids.size()) + 4096) {
      table_.assign(top + 1, kNone);
      for (std::size_t i = 0; i < ids.size(); ++i) table_[ids[i]] = static_cast<std::uint32_t>(i);
      dense_ = true;
    } else {
      map_.reserve(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i)
        map_.emplace(ids[i], static_cast<std::uint32_t>(i));
    }
  }
  std::optional<std::uint32_t> find(std::uint64_t id) const {
    if (dense_) {
      if (id >= table_.size() || table_[id] == kNone) return std::nullopt;
      return table_[id];
    }
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  bool dense_ = false;
  std::vector<std::uint32_t> table_;
  std::unordered_map<std::uint64_t, std::uint32_t> map_;
};

}  // namespace

std::optional<double> split_test_fraction(const ConfigMap& split_config) {
  auto it = split_config.find("testFraction");
  if (it == split_config.end()) return std::nullopt;
  if (it->second.kind() == ValueKind::Float) return it->second.as_float();
  if (it->second.kind() == ValueKind::Integer) return static_cast<double>(it->second.as_int());
  return std::nullopt;
}

Pipeline pipeline_with_features(std::string name, std::vector<std::string> feature_properties) {
  Pipeline p;
  p.name = std::move(name);
  p.feature_properties = std::move(feature_properties);
  p.task_type = PipelineTaskType::NodeClassification;
  return p;
}

Pipeline pipeline_from_model_metadata(const std::unordered_map<std::string, std::string>& metadata,
                                      std::string name) {
  std::vector<std::string> features;
  if (auto it = metadata.find("featureProperties"); it != metadata.end()) {
    std::string_view rest = it->second;
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      const std::string_view ws = " \t\n\v\f\r";
      const std::size_t first = piece.find_first_not_of(ws);
      piece = first == std::string_view::npos ? std::string_view{} : piece.substr(first);
      piece = piece.substr(0, piece.find_last_not_of(ws) + 1);
      if (!piece.empty()) features.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return pipeline_with_features(std::move(name), std::move(features));
}

TrainingGraphSummary summarize(const TrainingGraph& g) {
  TrainingGraphSummary s;
  s.node_count = g.node_count();
  s.adjacency_entries = g.adjacency.entries();
  for (std::int32_t label : g.labels) s.labelled_nodes += label >= 0 ? 1 : 0;
  s.num_classes = g.num_classes;
  for (std::uint8_t b : g.train_mask) s.train_samples += b != 0 ? 1 : 0;
  for (std::uint8_t b : g.val_mask) s.val_samples += b != 0 ? 1 : 0;
  for (std::uint8_t b : g.test_mask) s.test_samples += b != 0 ? 1 : 0;
  return s;
}

WholeGraph::WholeGraph(const core::GraphAccess& graph)
    : graph_(graph), ids_(graph.all_node_ids()) {}

void WholeGraph::read_properties(std::span<const std::string> keys, std::size_t first,
                                 std::size_t count,
                                 std::span<std::optional<core::PropertyValue>> cells) const {
  // A name the graph never interned is held by no node: its cells stay empty.
  std::vector<std::uint32_t> key_ids;
  std::vector<std::size_t> columns;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (const std::optional<std::uint32_t> id = graph_.interner().lookup(keys[k])) {
      key_ids.push_back(*id);
      columns.push_back(k);
    }
  }
  if (key_ids.empty()) return;
  const std::span<const std::uint64_t> nodes(ids_.data() + first, count);
  if (key_ids.size() == keys.size()) {
    graph_.node_properties_batch(nodes, key_ids, cells.first(count * keys.size()));
    return;
  }
  std::vector<std::optional<core::PropertyValue>> known(count * key_ids.size());
  graph_.node_properties_batch(nodes, key_ids, known);
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t c = 0; c < key_ids.size(); ++c) {
      cells[r * keys.size() + columns[c]] = std::move(known[r * key_ids.size() + c]);
    }
  }
}

void WholeGraph::for_each_relationship(
    core::FunctionRef<void(std::uint32_t, std::uint32_t)> visit) const {
  // Every relationship once, from its start node's outgoing list.
  const NodeNumbering numbering(ids_);
  graph_.visit_adjacent(
      ids_, core::kOutgoing, [&](std::size_t position, core::AdjList out, core::AdjList) {
        const auto s = static_cast<std::uint32_t>(position);
        for (const core::AdjEntry& e : out) {
          if (const std::optional<std::uint32_t> t = numbering.find(e.neighbor_id)) {
            visit(s, *t);
          }
        }
      });
}

BuiltTrainingGraph build_training_graph(const core::GraphAccess& graph,
                                        const std::vector<std::string>& feature_properties,
                                        std::string_view target_property) {
  if (feature_properties.empty()) {
    throw MlError::wrong_type("featureProperties", "at least one (call selectFeatures)", "empty");
  }
  return build_training_graph(WholeGraph(graph), feature_properties, target_property);
}

BuiltTrainingGraph build_training_graph(const cypher::procedure::NamedGraph& graph,
                                        const std::vector<std::string>& feature_properties,
                                        std::string_view target_property) {
  if (feature_properties.empty()) {
    throw MlError::wrong_type("featureProperties", "at least one (call selectFeatures)", "empty");
  }
  const std::span<const std::uint64_t> ids = graph.node_ids();
  const std::size_t n = ids.size();
  const std::size_t width = feature_properties.size();

  // Each distinct name once.
  std::vector<std::string> keys;
  auto column_of = [&](std::string_view name) -> std::size_t {
    auto it = std::find(keys.begin(), keys.end(), name);
    if (it != keys.end()) return static_cast<std::size_t>(it - keys.begin());
    keys.emplace_back(name);
    return keys.size() - 1;
  };
  std::vector<std::size_t> feature_columns;
  feature_columns.reserve(width);
  for (const std::string& name : feature_properties) feature_columns.push_back(column_of(name));
  const bool read_labels = !target_property.empty();
  const std::optional<std::size_t> label_column =
      read_labels ? std::optional<std::size_t>(column_of(target_property)) : std::nullopt;

  TrainingGraph g;
  g.feature_width = width;
  g.features.assign(n * width, 0.0f);
  g.labels.assign(n, -1);
  std::int32_t top = -1;
  // Per feature: whether some node holds it, and the first node (in the graph's order) holding a
  // value that is no number, reported once every node was read so the first name wins.
  std::vector<std::uint8_t> held(width, 0);
  std::vector<std::optional<std::string>> refused(width);
  std::vector<std::optional<core::PropertyValue>> cells;
  for (std::size_t start = 0; start < n; start += kBatch) {
    const std::size_t count = std::min(kBatch, n - start);
    cells.assign(count * keys.size(), std::nullopt);
    graph.read_properties(keys, start, count, cells);
    for (std::size_t r = 0; r < count; ++r) {
      const std::optional<core::PropertyValue>* row = cells.data() + r * keys.size();
      float* out = g.features.data() + (start + r) * width;
      for (std::size_t j = 0; j < width; ++j) {
        const std::optional<core::PropertyValue>& cell = row[feature_columns[j]];
        if (!cell || cell->is_null()) continue;
        held[j] = 1;
        if (refused[j]) continue;
        if (std::optional<std::string> kind = cypher::procedure::refused_feature_kind(
                *cell, cypher::procedure::FeatureValues::Numbers)) {
          refused[j] = cypher::procedure::feature_refused_text(
              kFeatureSetting, feature_properties[j], *kind, ids[start + r],
              cypher::procedure::FeatureValues::Numbers);
          continue;
        }
        out[j] = feature_value(cell);
      }
      if (label_column) {
        if (const std::optional<std::int32_t> label = label_value(row[*label_column])) {
          g.labels[start + r] = *label;
          top = std::max(top, *label);
        }
      }
    }
  }
  for (std::size_t j = 0; j < width; ++j) {
    if (refused[j]) throw MlError::invalid_setting(*refused[j]);
    if (held[j] == 0 && n != 0) {
      throw MlError::invalid_setting(
          cypher::procedure::feature_not_held_text(kFeatureSetting, feature_properties[j]));
    }
  }
  g.num_classes = top >= 0 ? static_cast<std::uint32_t>(top) + 1 : 2;

  // The pair order does not matter because each row is sorted afterwards.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  graph.for_each_relationship([&](std::uint32_t s, std::uint32_t t) {
    if (s != t) pairs.emplace_back(std::min(s, t), std::max(s, t));
  });
  g.adjacency = ml::normalized_adjacency(n, pairs);
  pairs = {};

  ml::SplitMasks split = ml::stratified_split(g.labels);
  g.train_mask = std::move(split.train);
  g.val_mask = std::move(split.val);
  g.test_mask = std::move(split.test);

  BuiltTrainingGraph built{std::move(g), {}};
  built.summary = summarize(built.graph);
  return built;
}

}  // namespace lumivale::ml_procedures
