// Graph patterns of MATCH and INSERT: path patterns, node and edge patterns, quantifiers,
// inline property maps, path modes and selectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gql/tree/expr.h"
#include "gql/tree/label_expr.h"
#include "gql/tree/span.h"

namespace lumivale::gql {

enum class EdgeDirection : std::uint8_t { Outgoing, Incoming, Undirected };

enum class PathMode : std::uint8_t { Default, Walk, Trail, Acyclic };

struct PathSelector {
  enum class Kind : std::uint8_t {
    All,
    Any,
    AnyN,
    Shortest,
    AnyShortest,
    AllShortest,
    ShortestN,
    ShortestGroups,
  };
  Kind kind = Kind::All;
  std::uint32_t count = 0;  // AnyN, ShortestN and ShortestGroups only
};

struct PropertyMap {
  std::vector<std::pair<std::string, Expr>> entries;
  Span span;
};

// Bounds written inside an edge's brackets; a bare star leaves both absent.
struct EdgeQuantifier {
  std::optional<std::uint32_t> min;
  std::optional<std::uint32_t> max;
  Span span;
};

// Repetition of a quantified group; no upper bound when `max` is absent.
struct PathQuantifier {
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;
};

struct NodePattern {
  std::optional<std::string> variable;
  std::optional<LabelExpr> label_expr;
  std::optional<PropertyMap> properties;
  Span span;
};

struct EdgePattern {
  std::optional<std::string> variable;
  std::optional<LabelExpr> label_expr;
  EdgeDirection direction = EdgeDirection::Outgoing;
  std::optional<EdgeQuantifier> quantifier;
  std::optional<PropertyMap> properties;
  Span span;
};

struct PathPattern;

namespace path_element {
struct Step {
  EdgePattern edge;
  NodePattern node;
  Span span;
};
struct Group {
  Box<PathPattern> sub;
  PathQuantifier quantifier;
  Span span;
};
}  // namespace path_element

struct PathElement {
  std::variant<path_element::Step, path_element::Group> node;
};

struct PathPattern {
  std::optional<std::string> variable;
  NodePattern start;
  std::vector<PathElement> chain;
  std::optional<Expr> inner_where;
  Span span;
};

}  // namespace lumivale::gql

// The clause records hold patterns; see the end of expr.h.
#include "gql/tree/query.h"  // IWYU pragma: export
