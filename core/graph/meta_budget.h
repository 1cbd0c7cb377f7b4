// What a store may hold so that its database file can always be written: each node and
// relationship record fits one page, and the name table with every index and constraint
// definition fits the meta page together. The file layer knows the sizes and implements the
// budget; the store asks it before every change that could outgrow it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/secondary_indexes.h"
#include "core/graph/statistics.h"

namespace lumivale::core {

class GraphStore;

// A property, relationship, point or text index by its names. `property` joins composite names
// with U+001F; empty for a type-only relationship index.
struct IndexDef {
  std::string name;
  std::string label;
  std::string property;
  bool operator==(const IndexDef&) const = default;
};

// A constraint by its names. `kind` is the kind text ("unique", "rel_exists", "type:LOCAL
// DATETIME", ...).
struct ConstraintDef {
  std::string name;
  std::string label;
  std::string properties;
  std::string kind;
  bool operator==(const ConstraintDef&) const = default;
};

using PointIndexDef = IndexDef;

// What a schema change is about to add to the meta sections: names it will intern (interned ones
// are skipped) and its definitions.
struct MetaAddition {
  std::vector<std::string> names = {};
  std::vector<IndexDef> node_indexes = {};
  std::vector<IndexDef> edge_indexes = {};
  std::vector<ConstraintDef> constraints = {};
  std::vector<PointIndexDef> point_indexes = {};
  std::vector<PointIndexDef> text_indexes = {};
  std::vector<VectorIndexDefinition> vector_indexes = {};
  std::vector<FulltextIndexDefinition> fulltext_indexes = {};
};

class MetaBudget {
 public:
  virtual ~MetaBudget() = default;

  // Fail with RecordTooLarge when the record of the node or relationship would not fit a page.
  virtual void check_node_record(std::uint64_t id, std::span<const std::uint32_t> labels,
                                 std::span<const std::uint8_t> properties,
                                 std::uint16_t property_count) const = 0;
  virtual void check_edge_record(std::uint64_t id, std::uint32_t edge_type, std::uint64_t source,
                                 std::uint64_t target, std::span<const std::uint8_t> properties,
                                 std::uint16_t property_count) const = 0;

  // Bytes `name` adds to the stored name table; a store keeps their running total.
  virtual std::uint64_t name_bytes(std::string_view name) const = 0;
  // Whether a name table of `total_name_bytes` fits for certain, without encoding it.
  virtual bool names_surely_fit(std::uint64_t total_name_bytes) const = 0;
  // Fails with RecordTooLarge when `names` plus `new_name` would not fit.
  virtual void check_names(std::span<const std::string_view> names,
                           std::string_view new_name) const = 0;

  // Fails with RecordTooLarge when the names and definitions of `graph` plus `extra` would not
  // fit the meta page. Does nothing while the graph is loading definitions.
  virtual void check_meta(const GraphStore& graph, const MetaAddition& extra) const = 0;

  // `stats` trimmed (fewer details, then none) to the room the other meta sections of `graph`
  // leave; none when not even their totals fit.
  virtual std::shared_ptr<const GraphStatistics> fit_statistics(const GraphStore& graph,
                                                                GraphStatistics stats) const = 0;
};

// The budget of the database file, which every store checks against.
const MetaBudget& file_meta_budget();

}  // namespace lumivale::core
