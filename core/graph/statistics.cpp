// Computation of graph statistics.
#include "core/graph/statistics.h"

#include <algorithm>
#include <unordered_set>

#include "core/graph/graph_store.h"

namespace lumivale::core {

PropertyStats PropertyStats::compute(std::span<const PropertyValue> values) {
  PropertyStats stats;
  std::unordered_set<std::string> texts;
  texts.reserve(values.size());
  std::vector<IndexKey> keys;
  keys.reserve(values.size());
  for (const PropertyValue& v : values) {
    if (v.is_null()) continue;
    ++stats.non_null_count;
    texts.insert(property_value_text(v));
    if (auto key = IndexKey::from_property_value(v)) keys.push_back(std::move(*key));
  }
  stats.distinct_count = texts.size();
  if (keys.empty()) return stats;
  // The total key order keeps mixed kinds and NaN sortable.
  std::sort(keys.begin(), keys.end());
  stats.min = keys.front();
  stats.max = keys.back();
  const std::size_t n = keys.size();
  if (n >= 2) {
    Histogram h;
    const std::size_t buckets = std::min(n, kMaxHistogramBuckets);
    h.rows_per_bucket = static_cast<double>(n) / static_cast<double>(buckets);
    h.distinct_count = stats.distinct_count;
    h.bounds.reserve(buckets);
    for (std::size_t k = 1; k <= buckets; ++k) {
      auto p = static_cast<std::size_t>(static_cast<double>(k) * h.rows_per_bucket);
      p = std::clamp<std::size_t>(p, 1, n);
      h.bounds.push_back(keys[p - 1]);
    }
    stats.histogram = std::move(h);
  }
  return stats;
}

GraphStatistics GraphStatistics::compute(const GraphStore& store,
                                         const std::vector<std::string>& labels,
                                         const GraphStatistics* previous) {
  GraphStatistics out;
  if (previous != nullptr) {
    out.label_stats = previous->label_stats;
    out.type_stats = previous->type_stats;
    out.property_stats = previous->property_stats;
    out.generation = previous->generation + 1;
  } else {
    out.generation = 1;
  }
  out.node_count = store.node_count();
  out.edge_count = store.edge_count();

  const Interner& names = store.interner();
  std::vector<std::string> in_use = store.labels();
  std::vector<std::string> chosen;
  if (labels.empty()) {
    chosen = std::move(in_use);
  } else {
    std::unordered_set<std::string> used(in_use.begin(), in_use.end());
    for (const std::string& l : labels) {
      if (used.contains(l)) chosen.push_back(l);
    }
  }

  for (const std::string& label : chosen) {
    const IdList ids = store.nodes_with_label(label);
    double degree_sum = 0;
    // Values grouped by key id first; names resolve once per key.
    std::unordered_map<std::uint32_t, std::vector<PropertyValue>> by_key;
    std::vector<std::uint32_t> key_order;
    for (std::uint64_t id : ids) {
      const NodeRecord* node = store.find_node(id);
      if (node == nullptr) continue;
      degree_sum += static_cast<double>(store.outgoing().count(id) + store.incoming().count(id));
      CompactPropsIter it = node->properties.iter();
      while (auto entry = it.next()) {
        auto [slot, inserted] = by_key.try_emplace(entry->first);
        if (inserted) key_order.push_back(entry->first);
        slot->second.push_back(std::move(entry->second));
      }
    }
    LabelStats ls;
    ls.count = ids.size();
    ls.avg_degree = ids.empty() ? 0.0 : degree_sum / static_cast<double>(ids.size());
    out.label_stats[label] = ls;
    for (std::uint32_t key : key_order) {
      std::optional<std::string_view> key_name = names.try_name(key);
      if (!key_name) continue;
      out.property_stats[label + "." + std::string(*key_name)] =
          PropertyStats::compute(by_key[key]);
    }
  }

  if (labels.empty()) {
    out.type_stats.clear();
    for (const auto& [type_id, members] : store.type_edges()) {
      std::optional<std::string_view> type_name =
          names.try_name(static_cast<std::uint32_t>(type_id));
      if (!type_name) continue;
      TypeStats ts;
      ts.count = members.size();
      std::unordered_set<std::uint64_t> sources, targets;
      for (std::uint64_t id : members) {
        if (const EdgeRecord* e = store.find_full_edge(id)) {
          sources.insert(e->source);
          targets.insert(e->target);
        } else if (const std::optional<CompactEdgeRecord> c = store.find_compact_edge(id)) {
          sources.insert(c->source);
          targets.insert(c->target);
        }
      }
      ts.distinct_sources = sources.size();
      ts.distinct_targets = targets.size();
      out.type_stats[std::string(*type_name)] = ts;
    }
  }
  return out;
}

}  // namespace lumivale::core
