// The schema summary: which labels, relationship types and property keys a store holds and, per
// label and type, which keys a sample of its members carries, each with the kind of the first
// value met. Read in place under the caller's reader access; the results share nothing with the
// store.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/property_value.h"

namespace lumivale::core {

class GraphStore;

using NamedKinds = std::vector<std::pair<std::string, std::string>>;  // (name, kind name)

struct SchemaOverview {
  std::vector<std::string> labels;              // sorted by bytes
  std::vector<std::string> relationship_types;  // sorted by bytes
  NamedKinds property_keys;                     // sorted by key name
  friend bool operator==(const SchemaOverview&, const SchemaOverview&) = default;
};

struct SchemaSamples {
  std::vector<std::pair<std::string, NamedKinds>> labels;              // sorted by label
  std::vector<std::pair<std::string, NamedKinds>> relationship_types;  // sorted by type
  friend bool operator==(const SchemaSamples&, const SchemaSamples&) = default;
};

// Members sampled per label or type.
inline constexpr std::size_t kSchemaSampleSize = 200;

// "Null", "Boolean", "Integer", "Float", "String", "Bytes", "List", "Map", "DateTime",
// "Duration", "Point2D", "Point3D", "Vector".
std::string_view schema_kind_name(PropertyKind kind);

// Walks nodes, then relationships with properties (never compact ones), and stops as soon as
// every id of the store's property-key set has been seen. Never fails.
SchemaOverview schema_overview(const GraphStore& store);
// Up to 200 members per label (counted whether or not a record exists) and up to 200
// relationships with properties per type. Never fails.
SchemaSamples schema_property_samples(const GraphStore& store);

}  // namespace lumivale::core
