// Walks of the schema summary.
#include "core/graph/schema_summary.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

constexpr std::array<std::string_view, 13> kKindNames = {
    "Null", "Boolean",  "Integer",  "Float",   "String",  "Bytes", "List",
    "Map",  "DateTime", "Duration", "Point2D", "Point3D", "Vector"};

// Key id to the kind name of the first value met.
using Seen = std::unordered_map<std::uint32_t, std::string_view>;

// Reads entries until the count, the bytes, or the first entry that does not decode ends.
void offer(const CompactProps& props, Seen& seen) {
  CompactPropsIter it = props.iter();
  while (auto entry = it.next())
    seen.try_emplace(entry->first, schema_kind_name(entry->second.kind()));
}

NamedKinds named(const Interner& names, const Seen& seen) {
  NamedKinds out;
  out.reserve(seen.size());
  for (const auto& [key, kind] : seen) {
    out.emplace_back(std::string(names.try_name(key).value_or("")), std::string(kind));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted_names(const Interner& names, const GraphStore::MemberSets& sets) {
  std::vector<std::string> out;
  out.reserve(sets.size());
  for (const auto& [id, members] : sets) {
    out.emplace_back(names.try_name(static_cast<std::uint32_t>(id)).value_or(""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string_view schema_kind_name(PropertyKind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

SchemaOverview schema_overview(const GraphStore& store) {
  const Interner& names = store.interner();
  SchemaOverview out;
  out.labels = sorted_names(names, store.label_nodes());
  out.relationship_types = sorted_names(names, store.type_edges());
  const std::size_t wanted = store.property_key_ids().size();
  Seen seen;
  for (const auto& [id, node] : store.nodes()) {
    offer(node.properties, seen);
    if (seen.size() >= wanted) break;
  }
  if (seen.size() < wanted) {
    for (const auto& [id, edge] : store.edges()) {
      offer(edge.properties, seen);
      if (seen.size() >= wanted) break;
    }
  }
  out.property_keys = named(names, seen);
  return out;
}

SchemaSamples schema_property_samples(const GraphStore& store) {
  const Interner& names = store.interner();
  SchemaSamples out;
  for (const auto& [label, members] : store.label_nodes()) {
    Seen seen;
    std::size_t visited = 0;
    for (std::uint64_t id : members) {
      if (visited++ == kSchemaSampleSize) break;
      if (const NodeRecord* node = store.find_node(id)) offer(node->properties, seen);
    }
    out.labels.emplace_back(names.try_name(static_cast<std::uint32_t>(label)).value_or(""),
                            named(names, seen));
  }
  for (const auto& [type, members] : store.type_edges()) {
    Seen seen;
    std::size_t read = 0;
    for (std::uint64_t id : members) {
      if (read == kSchemaSampleSize) break;
      // Relationships without properties do not count toward the sample.
      const EdgeRecord* edge = store.find_full_edge(id);
      if (edge == nullptr) continue;
      ++read;
      offer(edge->properties, seen);
    }
    out.relationship_types.emplace_back(
        names.try_name(static_cast<std::uint32_t>(type)).value_or(""), named(names, seen));
  }
  auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(out.labels.begin(), out.labels.end(), by_name);
  std::stable_sort(out.relationship_types.begin(), out.relationship_types.end(), by_name);
  return out;
}

}  // namespace lumivale::core
