// Graph pattern nodes of the query tree: pattern parts, node and relationship patterns, path
// selectors and quantified groups, as MATCH, CREATE, MERGE and the pattern expressions hold them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::ast {

// The pattern's own direction; the store's adjacency direction is a different type.
enum class PatternDirection : std::uint8_t { Outgoing, Incoming, Both };

// Which repetitions a matched path may contain; Trail unless the text names a mode.
enum class PathMode : std::uint8_t { Trail, Walk, Acyclic };

// The path selector or shortest-path wrapper of a pattern part. `count` is meaningful only for
// Counted (SHORTEST k) and CountedGroups (SHORTEST k GROUPS).
struct ShortestPathKind {
  enum class Kind : std::uint8_t { None, Single, All, WeightedSingle, Counted, CountedGroups };
  Kind kind = Kind::None;
  std::uint64_t count = 0;

  static ShortestPathKind none() { return {}; }
  static ShortestPathKind single() { return {Kind::Single, 0}; }
  static ShortestPathKind all() { return {Kind::All, 0}; }
  static ShortestPathKind weighted_single() { return {Kind::WeightedSingle, 0}; }
  static ShortestPathKind counted(std::uint64_t k) { return {Kind::Counted, k}; }
  static ShortestPathKind counted_groups(std::uint64_t k) { return {Kind::CountedGroups, k}; }
  friend bool operator==(const ShortestPathKind&, const ShortestPathKind&) = default;
};

// Hop bounds of a variable-length relationship or a quantified group; each bound absent when
// not written (the parser adds no default).
struct HopRange {
  std::optional<std::uint32_t> min;
  std::optional<std::uint32_t> max;
  // Set where the planner turned the pattern around to start from its bound end: the walk meets
  // the relationships last first, and the list it binds must still run in the written order.
  bool walked_backwards = false;
  // Set where nothing reads the relationship list (an aggregation over the rows reads only other
  // names): the walk binds no list, so a long path costs no copy of its relationships.
  bool list_unread = false;
  friend bool operator==(const HopRange&, const HopRange&) = default;
};

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  std::vector<Expr> dynamic_labels;
  std::optional<Expr> properties;  // a MapLiteral
  ExprBox where_pred;              // optional
};

struct QppGroupInner;

struct RelPattern {
  std::optional<std::string> variable;
  PatternDirection direction = PatternDirection::Outgoing;
  std::vector<std::string> types;
  std::vector<Expr> dynamic_types;
  std::optional<HopRange> range;  // absent: exactly one hop
  std::optional<Expr> properties;
  std::optional<std::string> wshortest_weight;
  std::optional<std::string> wshortest_cost_var;
  ExprBox where_pred;                        // optional
  std::unique_ptr<QppGroupInner> qpp_group;  // optional; implies `range`
};

// The inner start and end nodes of a quantified group whose inner nodes carry anything.
struct QppGroupInner {
  NodePattern start;
  NodePattern end;
};

// One step of a chain: a relationship and the node written after it.
struct PatternChain {
  RelPattern rel;
  NodePattern node;
};

struct PatternElement {
  NodePattern node;
  std::vector<PatternChain> chain;  // empty for a single node
};

struct PatternPart {
  std::optional<std::string> variable;  // p = ...
  PatternElement element;
  ShortestPathKind shortest_path;
  std::optional<std::string> weight_property;  // WeightedSingle only
  std::optional<std::string> total_cost_var;   // WeightedSingle only
  PathMode path_mode = PathMode::Trail;
  // Group-variable bookkeeping filled by the GQL lowering; the Cypher parser leaves it empty.
  std::vector<std::pair<std::string, std::vector<std::string>>> qpp_list_groups;
  std::optional<std::uint64_t> path_selector_limit;  // the k of ANY k
  // Set where the planner turned the part around to start from its bound last node: its path
  // still runs in the written order.
  bool walked_backwards = false;
};

struct Pattern {
  std::vector<PatternPart> parts;
};

}  // namespace lumivale::cypher::ast
