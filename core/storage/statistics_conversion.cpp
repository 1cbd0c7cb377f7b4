#include "core/storage/statistics_conversion.h"

#include <algorithm>
#include <variant>

#include "core/graph/index_key.h"

namespace lumivale::core {
namespace {

StatValue stat_value(const IndexKey& key) {
  return std::visit([](const auto& v) { return StatValue(v); }, key.data());
}

IndexKey index_key(const StatValue& value) {
  return std::visit([](const auto& v) { return IndexKey(IndexKey::Data(v)); }, value);
}

}  // namespace

StatisticsSection statistics_section(const GraphStatistics& stats) {
  StatisticsSection out;
  out.node_count = stats.node_count;
  out.edge_count = stats.edge_count;
  out.generation = stats.generation;
  for (const auto& [label, l] : stats.label_stats) {
    out.labels.push_back({label, StoredLabelStats{l.count, l.avg_degree}});
  }
  for (const auto& [type, t] : stats.type_stats) {
    out.edge_types.push_back(
        {type, StoredEdgeTypeStats{t.count, t.distinct_sources, t.distinct_targets}});
  }
  for (const auto& [key, p] : stats.property_stats) {
    StoredPropertyStats stored;
    stored.non_null_count = p.non_null_count;
    stored.distinct_count = p.distinct_count;
    if (p.histogram) {
      StoredHistogram h;
      for (const IndexKey& bound : p.histogram->bounds) h.boundaries.push_back(stat_value(bound));
      h.values_per_bucket = p.histogram->rows_per_bucket;
      h.distinct_count = p.histogram->distinct_count;
      stored.histogram = std::move(h);
    }
    if (p.min) stored.min = stat_value(*p.min);
    if (p.max) stored.max = stat_value(*p.max);
    out.properties.push_back({key, std::move(stored)});
  }
  auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::sort(out.labels.begin(), out.labels.end(), by_name);
  std::sort(out.edge_types.begin(), out.edge_types.end(), by_name);
  std::sort(out.properties.begin(), out.properties.end(), by_name);
  return out;
}

std::shared_ptr<const GraphStatistics> graph_statistics(const StatisticsSection& s) {
  auto out = std::make_shared<GraphStatistics>();
  out->node_count = s.node_count;
  out->edge_count = s.edge_count;
  out->generation = s.generation;
  for (const auto& [label, l] : s.labels)
    out->label_stats[label] = LabelStats{l.node_count, l.avg_degree};
  for (const auto& [type, t] : s.edge_types) {
    out->type_stats[type] = TypeStats{t.count, t.distinct_sources, t.distinct_targets};
  }
  for (const auto& [key, p] : s.properties) {
    PropertyStats stats;
    stats.non_null_count = p.non_null_count;
    stats.distinct_count = p.distinct_count;
    if (p.histogram) {
      Histogram h;
      for (const StatValue& v : p.histogram->boundaries) h.bounds.push_back(index_key(v));
      h.rows_per_bucket = p.histogram->values_per_bucket;
      h.distinct_count = p.histogram->distinct_count;
      stats.histogram = std::move(h);
    }
    if (p.min) stats.min = index_key(*p.min);
    if (p.max) stats.max = index_key(*p.max);
    out->property_stats[key] = std::move(stats);
  }
  return out;
}

}  // namespace lumivale::core
