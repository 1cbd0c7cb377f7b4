// Side effects as the conformance scenarios count them, computed from two snapshots of a store
// taken before and after a query (never from the engine's statement counters): entities by id,
// labels as names in use, properties as (entity, key, value) triples.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/tck/gherkin.h"
#include "tests/tck/tck_values.h"

namespace lumivale::tck {

// What the runner needs to see of a store; an executor fills it from its own graph.
struct SnapshotNode {
  std::vector<std::string> labels;
  TckMap properties;
};
struct SnapshotRelationship {
  std::string type;
  TckMap properties;
};
struct StoreSnapshot {
  std::map<std::uint64_t, SnapshotNode> nodes;                  // by node id
  std::map<std::uint64_t, SnapshotRelationship> relationships;  // by relationship id
};

// The eight counts a scenario can name, keyed "+nodes", "-nodes", "+relationships",
// "-relationships", "+labels", "-labels", "+properties", "-properties"; absent keys are 0.
struct SideEffects {
  std::map<std::string, std::int64_t> counts;

  std::int64_t get(const std::string& key) const;
  bool operator==(const SideEffects&) const;
};

// The side effects that turn `before` into `after`. A property whose value changed counts as one
// removal and one addition; a label counts when it comes into or goes out of use on any node.
SideEffects diff_snapshots(const StoreSnapshot& before, const StoreSnapshot& after);

// Reads an "the side effects should be:" table (rows "| +nodes | 1 |"). Throws
// std::runtime_error naming the line for an unknown key, a repeated key or a bad count.
SideEffects parse_side_effects(const std::vector<TableRow>& table, const std::string& file);

// The first count that differs, as "+labels: expected 1, got 2", or nothing when equal.
std::optional<std::string> compare_side_effects(const SideEffects& expected,
                                                const SideEffects& actual);

}  // namespace lumivale::tck
