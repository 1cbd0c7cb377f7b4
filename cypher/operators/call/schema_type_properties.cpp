#include "cypher/operators/call/schema_type_properties.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/eval/query_context.h"
#include "platform/clock.h"

namespace lumivale::cypher::operators {
namespace {

struct PropertyTypeInfo {
  std::set<std::string_view> types;  // static names, byte order
  std::uint64_t carriers = 0;
};

struct EntityTypeInfo {
  std::uint64_t count = 0;
  std::map<std::string, PropertyTypeInfo, std::less<>> properties;
};

// Label names sorted, or the one type name; compared element by element, a prefix first.
using TypeKey = std::vector<std::string>;
using Sample = std::map<TypeKey, EntityTypeInfo>;

std::string_view list_type_name(const core::PropertyValue::List& list) {
  if (list.empty()) return "AnyArray";
  switch (list.front().kind()) {
    case core::PropertyKind::Bool:
      return "BooleanArray";
    case core::PropertyKind::Int:
      return "LongArray";
    case core::PropertyKind::Float:
      return "DoubleArray";
    case core::PropertyKind::String:
      return "StringArray";
    default:
      return "AnyArray";
  }
}

std::string_view stored_type_name(const core::PropertyValue& value) {
  switch (value.kind()) {
    case core::PropertyKind::Null:
      return "Null";
    case core::PropertyKind::Bool:
      return "Boolean";
    case core::PropertyKind::Int:
      return "Long";
    case core::PropertyKind::Float:
      return "Double";
    case core::PropertyKind::String:
      return "String";
    case core::PropertyKind::Bytes:
      return "ByteArray";
    case core::PropertyKind::List:
      return list_type_name(value.as_list());
    case core::PropertyKind::Map:
      return "Map";
    case core::PropertyKind::DateTime:
      return "DateTime";
    case core::PropertyKind::Duration:
      return "Duration";
    case core::PropertyKind::Point2D:
    case core::PropertyKind::Point3D:
      return "Point";
    case core::PropertyKind::Vector:
      return "FloatArray";
  }
  return "Null";
}

void file_properties(const core::CompactProps& properties, const core::Interner& interner,
                     EntityTypeInfo& info) {
  ++info.count;
  core::CompactPropsIter it = properties.iter();
  while (auto entry = it.next()) {  // ends at the first entry that does not decode
    const std::string_view name = interner.name(entry->first);
    auto found = info.properties.find(name);
    if (found == info.properties.end()) {
      found = info.properties.emplace(std::string(name), PropertyTypeInfo{}).first;
    }
    found->second.types.insert(stored_type_name(entry->second));
    ++found->second.carriers;
  }
}

void sample_relationships(const core::GraphAccess& graph, Sample& sample) {
  for (const std::string& type : graph.relationship_types()) {
    if (statement_deadline_passed()) return;
    const core::IdList ids = graph.edges_with_type(type);
    const std::size_t n = std::min(ids.size(), kTypePropertiesSampleLimit);
    for (std::size_t i = 0; i < n; ++i) {
      try {
        const core::EdgeRef edge = graph.get_edge(ids[i]);
        file_properties(edge->properties, graph.interner(), sample[TypeKey{type}]);
      } catch (const core::GraphError&) {
        // A relationship that cannot be read is passed over; its place stays used.
      }
    }
  }
}

void sample_nodes(const core::GraphAccess& graph, Sample& sample) {
  const core::Interner& interner = graph.interner();
  TypeKey labels;
  for (const std::string& label : graph.labels()) {
    if (statement_deadline_passed()) return;
    const core::IdList ids = graph.nodes_with_label(label);
    const std::size_t n = std::min(ids.size(), kTypePropertiesSampleLimit);
    for (std::size_t i = 0; i < n; ++i) {
      try {
        const core::NodeRef node = graph.get_node(ids[i]);
        labels.clear();
        for (std::uint32_t id : node->labels) labels.emplace_back(interner.name(id));
        std::sort(labels.begin(), labels.end());
        // Each node is filed once, under the sampling of its smallest label.
        if (labels.empty() || labels.front() != label) continue;
        file_properties(node->properties, interner, sample[labels]);
      } catch (const core::GraphError&) {
        // Passed over like a relationship that cannot be read.
      }
    }
  }
}

std::string type_text(const TypeKey& key) {
  std::string text;
  for (const std::string& name : key) {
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
  if (relationships) {
    sample_relationships(graph, sample);
  } else {
    sample_nodes(graph, sample);
  }
  std::vector<ProcedureRow> rows;
  for (const auto& [key, info] : sample) {
    if (info.properties.empty()) {
      ProcedureRow row = lead_cells(key, relationships);
      row.add("propertyName", CypherValue::null());
      row.add("propertyTypes", CypherValue::null());
      row.add("mandatory", CypherValue::boolean(false));
      rows.push_back(std::move(row));
      continue;
    }
    for (const auto& [name, property] : info.properties) {
      ProcedureRow row = lead_cells(key, relationships);
      row.add("propertyName", CypherValue::string(name));
      row.add("propertyTypes", string_list(property.types));
      row.add("mandatory", CypherValue::boolean(property.carriers == info.count));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
