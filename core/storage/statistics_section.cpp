#include "core/storage/statistics_section.h"

#include <string_view>

#include "core/storage/archive_reader.h"
#include "core/storage/archive_writer.h"

namespace lumivale::core {
namespace {

constexpr std::size_t kRootSize = 64;
constexpr std::size_t kLabelEntrySize = 24;
constexpr std::size_t kEdgeTypeEntrySize = 32;
constexpr std::size_t kPropertyEntrySize = 120;
constexpr std::size_t kStatValueSize = 24;

// Offsets inside a properties entry (the value starts at +8).
constexpr std::size_t kHistogramTag = 8 + 16;
constexpr std::size_t kHistogramBoundaries = 8 + 24;
constexpr std::size_t kHistogramPerBucket = 8 + 32;
constexpr std::size_t kHistogramDistinct = 8 + 40;
constexpr std::size_t kMinTag = 8 + 48;
constexpr std::size_t kMinValue = 8 + 56;
constexpr std::size_t kMaxTag = 8 + 80;
constexpr std::size_t kMaxValue = 8 + 88;

StringRef add_value_text(ArchiveWriter& w, const StatValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return w.add_string(*s);
  return {};
}

void put_value(ArchiveWriter& w, std::size_t at, const StatValue& v, const StringRef& text) {
  w.put<std::uint8_t>(at, static_cast<std::uint8_t>(v.index()));
  switch (v.index()) {
    case 0:
      w.put<std::uint8_t>(at + 1, std::get<bool>(v) ? 1 : 0);
      break;
    case 1:
      w.put<std::int64_t>(at + 8, std::get<std::int64_t>(v));
      break;
    case 2:
      w.put<double>(at + 8, std::get<double>(v));
      break;
    default:
      w.put_string(at + 4, text);
      break;
  }
}

// Data a properties entry points to, emitted before the map's slots.
struct PropertyRefs {
  StringRef key;
  VectorRef boundaries;
  StringRef min;
  StringRef max;
};

PropertyRefs add_property_data(ArchiveWriter& w, const std::string& key,
                               const StoredPropertyStats& p) {
  PropertyRefs refs;
  refs.key = w.add_string(key);
  if (p.histogram) {
    const auto& b = p.histogram->boundaries;
    std::vector<StringRef> texts;
    texts.reserve(b.size());
    for (const StatValue& v : b) texts.push_back(add_value_text(w, v));
    refs.boundaries = w.reserve_elements(b.size(), kStatValueSize, 8);
    for (std::size_t i = 0; i < b.size(); ++i) {
      put_value(w, refs.boundaries.pos + i * kStatValueSize, b[i], texts[i]);
    }
  }
  if (p.min) refs.min = add_value_text(w, *p.min);
  if (p.max) refs.max = add_value_text(w, *p.max);
  return refs;
}

template <class V>
std::vector<std::string_view> keys_of(const std::vector<std::pair<std::string, V>>& entries) {
  std::vector<std::string_view> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(e.first);
  return keys;
}

StatValue read_value(const ArchiveReader& r, std::size_t at) {
  switch (r.read<std::uint8_t>(at)) {
    case 0:
      return r.read<std::uint8_t>(at + 1) != 0;
    case 1:
      return r.read<std::int64_t>(at + 8);
    case 2:
      return r.read<double>(at + 8);
    case 3:
      return std::string(r.read_string(at + 4));
    default:
      r.fail("unknown statistics value tag " + std::to_string(r.read<std::uint8_t>(at)));
  }
}

bool read_option_tag(const ArchiveReader& r, std::size_t at) {
  const std::uint8_t tag = r.read<std::uint8_t>(at);
  if (tag > 1) r.fail("option tag " + std::to_string(tag) + " at " + std::to_string(at));
  return tag == 1;
}

}  // namespace

std::vector<std::uint8_t> encode_statistics(const StatisticsSection& stats) {
  ArchiveWriter w;

  std::vector<StringRef> label_keys;
  for (const auto& [name, s] : stats.labels) label_keys.push_back(w.add_string(name));
  const auto label_names = keys_of(stats.labels);
  const HashMapRef labels =
      w.add_hash_map(label_names, kLabelEntrySize, 8, [&](std::size_t i, std::size_t at) {
        w.put_string(at, label_keys[i]);
        w.put<std::uint64_t>(at + 8, stats.labels[i].second.node_count);
        w.put<double>(at + 16, stats.labels[i].second.avg_degree);
      });

  std::vector<StringRef> type_keys;
  for (const auto& [name, s] : stats.edge_types) type_keys.push_back(w.add_string(name));
  const auto type_names = keys_of(stats.edge_types);
  const HashMapRef types =
      w.add_hash_map(type_names, kEdgeTypeEntrySize, 8, [&](std::size_t i, std::size_t at) {
        const StoredEdgeTypeStats& t = stats.edge_types[i].second;
        w.put_string(at, type_keys[i]);
        w.put<std::uint64_t>(at + 8, t.count);
        w.put<std::uint64_t>(at + 16, t.distinct_sources);
        w.put<std::uint64_t>(at + 24, t.distinct_targets);
      });

  std::vector<PropertyRefs> prop_refs;
  for (const auto& [name, p] : stats.properties) prop_refs.push_back(add_property_data(w, name, p));
  const auto prop_names = keys_of(stats.properties);
  const HashMapRef props =
      w.add_hash_map(prop_names, kPropertyEntrySize, 8, [&](std::size_t i, std::size_t at) {
        const StoredPropertyStats& p = stats.properties[i].second;
        const PropertyRefs& refs = prop_refs[i];
        w.put_string(at, refs.key);
        w.put<std::uint64_t>(at + 8, p.non_null_count);
        w.put<std::uint64_t>(at + 16, p.distinct_count);
        if (p.histogram) {
          w.put<std::uint8_t>(at + kHistogramTag, 1);
          w.put_vector(at + kHistogramBoundaries, refs.boundaries);
          w.put<double>(at + kHistogramPerBucket, p.histogram->values_per_bucket);
          w.put<std::uint64_t>(at + kHistogramDistinct, p.histogram->distinct_count);
        }
        if (p.min) {
          w.put<std::uint8_t>(at + kMinTag, 1);
          put_value(w, at + kMinValue, *p.min, refs.min);
        }
        if (p.max) {
          w.put<std::uint8_t>(at + kMaxTag, 1);
          put_value(w, at + kMaxValue, *p.max, refs.max);
        }
      });

  const std::size_t root = w.reserve(kRootSize, 8);
  w.put<std::uint64_t>(root, stats.node_count);
  w.put<std::uint64_t>(root + 8, stats.edge_count);
  w.put_hash_map(root + 16, labels);
  w.put_hash_map(root + 28, types);
  w.put_hash_map(root + 40, props);
  w.put<std::uint64_t>(root + 56, stats.generation);
  return w.finish();
}

StatisticsSection decode_statistics(std::span<const std::uint8_t> archive) {
  const ArchiveReader r(archive, "section 2");
  const std::size_t root = r.root(kRootSize);
  StatisticsSection s;
  s.node_count = r.read<std::uint64_t>(root);
  s.edge_count = r.read<std::uint64_t>(root + 8);
  s.generation = r.read<std::uint64_t>(root + 56);
  for (std::size_t at : r.read_hash_map(root + 16, kLabelEntrySize)) {
    s.labels.emplace_back(std::string(r.read_string(at)),
                          StoredLabelStats{r.read<std::uint64_t>(at + 8), r.read<double>(at + 16)});
  }
  for (std::size_t at : r.read_hash_map(root + 28, kEdgeTypeEntrySize)) {
    s.edge_types.emplace_back(
        std::string(r.read_string(at)),
        StoredEdgeTypeStats{r.read<std::uint64_t>(at + 8), r.read<std::uint64_t>(at + 16),
                            r.read<std::uint64_t>(at + 24)});
  }
  for (std::size_t at : r.read_hash_map(root + 40, kPropertyEntrySize)) {
    StoredPropertyStats p;
    p.non_null_count = r.read<std::uint64_t>(at + 8);
    p.distinct_count = r.read<std::uint64_t>(at + 16);
    if (read_option_tag(r, at + kHistogramTag)) {
      StoredHistogram h;
      const VectorView b = r.read_vector(at + kHistogramBoundaries, kStatValueSize);
      h.boundaries.reserve(b.count);
      for (std::uint32_t i = 0; i < b.count; ++i) {
        h.boundaries.push_back(read_value(r, b.pos + std::size_t{i} * kStatValueSize));
      }
      h.values_per_bucket = r.read<double>(at + kHistogramPerBucket);
      h.distinct_count = r.read<std::uint64_t>(at + kHistogramDistinct);
      p.histogram = std::move(h);
    }
    if (read_option_tag(r, at + kMinTag)) p.min = read_value(r, at + kMinValue);
    if (read_option_tag(r, at + kMaxTag)) p.max = read_value(r, at + kMaxValue);
    s.properties.emplace_back(std::string(r.read_string(at)), std::move(p));
  }
  return s;
}

}  // namespace lumivale::core
