#include "cypher/operators/call/schema_type_properties.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/eval/query_context.h"
#include "platform/clock.h"

namespace lumivale::cypher::operators {
namespace {

namespace cp = core::compact_props;

// The type names in byte order; a property's set of names is a bit mask over this table, so
// iterating its bits gives the names sorted.
constexpr std::string_view kTypeNames[] = {"AnyArray",   "Boolean", "BooleanArray", "ByteArray",
                                           "DateTime",   "Double",  "DoubleArray",  "Duration",
                                           "FloatArray", "Long",    "LongArray",    "Map",
                                           "Null",       "Point",   "String",       "StringArray"};
enum TypeBit : std::uint8_t {
  kAnyArray,
  kBoolean,
  kBooleanArray,
  kByteArray,
  kDateTime,
  kDouble,
  kDoubleArray,
  kDuration,
  kFloatArray,
  kLong,
  kLongArray,
  kMap,
  kNullType,
  kPoint,
  kString,
  kStringArray,
};

struct PropertyTypeInfo {
  std::uint16_t types = 0;  // bits of kTypeNames
  std::uint64_t carriers = 0;
};

// The properties of one key by key id. Entities of one key mostly store the same keys in the same
// order, so the i-th entry of an entity is looked for at position i first; many distinct keys
// get a hash index.
class PropertyTable {
 public:
  PropertyTypeInfo& at(std::uint32_t key, std::size_t position_hint) {
    if (position_hint < entries_.size() && entries_[position_hint].first == key) {
      return entries_[position_hint].second;
    }
    if (!index_.empty()) {
      auto [it, added] = index_.try_emplace(key, entries_.size());
      if (added) entries_.emplace_back(key, PropertyTypeInfo{});
      return entries_[it->second].second;
    }
    for (auto& [k, info] : entries_) {
      if (k == key) return info;
    }
    entries_.emplace_back(key, PropertyTypeInfo{});
    if (entries_.size() > kLinearLimit) {
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    return entries_.back().second;
  }
  bool empty() const { return entries_.empty(); }
  const std::vector<std::pair<std::uint32_t, PropertyTypeInfo>>& entries() const {
    return entries_;
  }

 private:
  static constexpr std::size_t kLinearLimit = 32;
  std::vector<std::pair<std::uint32_t, PropertyTypeInfo>> entries_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
};

struct EntityTypeInfo {
  std::uint64_t count = 0;
  PropertyTable properties;
};

// Label names sorted, or the one type name; compared element by element, a prefix first. The
// names are the interner's (or the type list's), which outlive the sampling.
using TypeKey = std::vector<std::string_view>;
using Sample = std::map<TypeKey, EntityTypeInfo>;

// A list is named by its first element alone.
TypeBit list_type(cp::Buffer buf, std::size_t cursor) {
  const std::optional<std::uint32_t> items = cp::read_u32(buf, cursor);
  if (!items || *items == 0 || cursor >= buf.size()) return kAnyArray;
  switch (cp::type_code(buf[cursor])) {
    case cp::kFalse:
    case cp::kTrue:
      return kBooleanArray;
    case cp::kInt:
      return kLongArray;
    case cp::kFloat:
      return kDoubleArray;
    case cp::kString:
      return kStringArray;
    default:
      return kAnyArray;
  }
}

TypeBit stored_type(cp::Buffer buf, std::size_t value_start, std::uint8_t tag) {
  switch (cp::type_code(tag)) {
    case cp::kFalse:
    case cp::kTrue:
      return kBoolean;
    case cp::kInt:
      return kLong;
    case cp::kFloat:
      return kDouble;
    case cp::kString:
      return kString;
    case cp::kBytes:
      return kByteArray;
    case cp::kList:
      return list_type(buf, value_start);
    case cp::kMap:
      return kMap;
    case cp::kDateTime:
      return kDateTime;
    case cp::kDuration:
      return kDuration;
    case cp::kPoint2D:
    case cp::kPoint3D:
      return kPoint;
    case cp::kVector:
      return kFloatArray;
    default:
      return kNullType;
  }
}

// Files one entity: reads each entry's key and type from the stored bytes without decoding the
// value; an entry that does not read back ends the walk.
void file_properties(const core::CompactProps& properties, EntityTypeInfo& info) {
  ++info.count;
  const cp::Buffer buf = properties.bytes();
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < properties.count() && cursor < buf.size(); ++i) {
    const std::uint8_t tag = buf[cursor++];
    const std::optional<std::uint32_t> key = cp::read_key_id(buf, cursor, cp::key_width_class(tag));
    if (!key) return;
    const TypeBit type = stored_type(buf, cursor, tag);
    if (!cp::skip_value(buf, cursor, tag)) return;
    PropertyTypeInfo& property = info.properties.at(*key, i);
    property.types = static_cast<std::uint16_t>(property.types | (1u << type));
    ++property.carriers;
  }
}

constexpr std::size_t kFetchBatch = 64;

// Visits the records of the first `n` ids in order. Records are fetched a batch ahead of their
// use and their property bytes prefetched, so the memory reads of one batch overlap instead of
// following one another. An id whose record cannot be read is passed over (its place stays used).
template <class Record, class Fetch, class Visit>
void for_each_record(const core::IdList& ids, std::size_t n, Fetch&& fetch, Visit&& visit) {
  std::vector<std::optional<core::RecordRef<Record>>> batch;
  batch.reserve(std::min(n, kFetchBatch));
  for (std::size_t start = 0; start < n; start += kFetchBatch) {
    batch.clear();
    for (std::size_t i = start; i < std::min(n, start + kFetchBatch); ++i) {
      try {
        batch.emplace_back(fetch(ids[i]));
        __builtin_prefetch(batch.back().value()->properties.bytes().data());
      } catch (const core::GraphError&) {
        batch.emplace_back();
      }
    }
    for (const auto& record : batch) {
      if (record) visit(**record);
    }
  }
}

void sample_relationships(const core::GraphAccess& graph, const std::vector<std::string>& types,
                          Sample& sample) {
  for (const std::string& type : types) {
    if (statement_deadline_passed()) return;
    const core::IdList ids = graph.edges_with_type(type);
    const std::size_t n = std::min(ids.size(), kTypePropertiesSampleLimit);
    EntityTypeInfo& info = sample[TypeKey{type}];
    for_each_record<core::EdgeRecord>(
        ids, n, [&](std::uint64_t id) { return graph.get_edge(id); },
        [&](const core::EdgeRecord& edge) { file_properties(edge.properties, info); });
    if (info.count == 0) sample.erase(TypeKey{type});
  }
}

void sample_nodes(const core::GraphAccess& graph, Sample& sample) {
  const core::Interner& interner = graph.interner();
  // Most nodes of a label share one label set: the last set seen and where it was filed.
  core::LabelIds last_ids;
  EntityTypeInfo* last_info = nullptr;  // none: the set is filed under another label
  bool have_last = false;
  TypeKey labels;
  for (const std::string& label : graph.labels()) {
    if (statement_deadline_passed()) return;
    have_last = false;
    const core::IdList ids = graph.nodes_with_label(label);
    const std::size_t n = std::min(ids.size(), kTypePropertiesSampleLimit);
    for_each_record<core::NodeRecord>(
        ids, n, [&](std::uint64_t id) { return graph.get_node(id); },
        [&](const core::NodeRecord& record) {
          if (!have_last || record.labels != last_ids) {
            labels.clear();
            for (std::uint32_t id : record.labels) labels.push_back(interner.name(id));
            std::sort(labels.begin(), labels.end());
            // Each node is filed once, under the sampling of its smallest label.
            last_info = !labels.empty() && labels.front() == label ? &sample[labels] : nullptr;
            last_ids = record.labels;
            have_last = true;
          }
          if (last_info != nullptr) file_properties(record.properties, *last_info);
        });
  }
}

std::string type_text(const TypeKey& key) {
  std::string text;
  for (std::string_view name : key) {
    text += ":`";
    text += name;
    text += '`';
  }
  return text;
}

CypherValue string_list(const auto& names) {
  CypherValue::List list;
  list.reserve(names.size());
  for (const auto& name : names) list.push_back(CypherValue::string(std::string(name)));
  return CypherValue::list(std::move(list));
}

ProcedureRow lead_cells(const TypeKey& key, bool relationships) {
  ProcedureRow row;
  if (relationships) {
    row.add("relType", CypherValue::string(type_text(key)));
  } else {
    row.add("nodeType", CypherValue::string(type_text(key)));
    row.add("nodeLabels", string_list(key));
  }
  return row;
}

}  // namespace

bool statement_deadline_passed() {
  const std::optional<std::int64_t> deadline = eval::query_deadline_ns();
  return deadline && platform::monotonic_ns() >= *deadline;
}

std::vector<ProcedureRow> schema_type_properties_rows(const core::GraphAccess& graph,
                                                      bool relationships) {
  Sample sample;
  std::vector<std::string> types;  // the names the relationship keys point into
  if (relationships) {
    types = graph.relationship_types();
    sample_relationships(graph, types, sample);
  } else {
    sample_nodes(graph, sample);
  }
  const core::Interner& interner = graph.interner();
  std::vector<ProcedureRow> rows;
  std::vector<std::pair<std::string_view, const PropertyTypeInfo*>> properties;
  for (const auto& [key, info] : sample) {
    if (info.properties.empty()) {
      ProcedureRow row = lead_cells(key, relationships);
      row.add("propertyName", CypherValue::null());
      row.add("propertyTypes", CypherValue::null());
      row.add("mandatory", CypherValue::boolean(false));
      rows.push_back(std::move(row));
      continue;
    }
    properties.clear();
    for (const auto& [key_id, property] : info.properties.entries()) {
      properties.emplace_back(interner.name(key_id), &property);
    }
    std::sort(properties.begin(), properties.end());
    for (const auto& [name, property] : properties) {
      ProcedureRow row = lead_cells(key, relationships);
      row.add("propertyName", CypherValue::string(std::string(name)));
      CypherValue::List type_names;
      for (std::size_t bit = 0; bit < std::size(kTypeNames); ++bit) {
        if (property->types & (1u << bit)) {
          type_names.push_back(CypherValue::string(std::string(kTypeNames[bit])));
        }
      }
      row.add("propertyTypes", CypherValue::list(std::move(type_names)));
      row.add("mandatory", CypherValue::boolean(property->carriers == info.count));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
