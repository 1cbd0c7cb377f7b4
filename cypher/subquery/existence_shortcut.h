// Pattern predicates and EXISTS over one linear pattern whose first or last node the outer row
// binds, answered by a depth-first walk over adjacency that stops at the first complete match:
// nothing is planned and no row is built. Every other shape, and every row whose bindings the
// walk cannot take, goes to the planned body, which answers alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/adjacency.h"
#include "cypher/ast/query.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
class Interner;
}  // namespace lumivale::core

namespace lumivale::cypher::subquery {

class ExistenceShortcut {
 public:
  // The walk for `clause`, none when its shape needs the planned body: a WHERE, several parts, a
  // path variable or selector, a single node, variable length, properties, inline predicates,
  // dynamic labels or types, more than one type, a relationship name used twice.
  static std::optional<ExistenceShortcut> from_clause(const ast::MatchClause& clause);

  // The outer variables in scope (sorted): one of the pattern's names among them that holds null
  // makes the answer false, where a name out of scope stays free.
  void set_outer_scope(ast::OuterScope scope) { outer_scope_ = std::move(scope); }

  // Whether the pattern has a match that agrees with the row; none when the row needs the planned
  // body (neither end bound, a pattern name bound to something other than a node, a relationship
  // name bound). A label or type the graph has never seen gives false; so does a failed read.
  std::optional<bool> answer(const frame::Row& row, const frame::FrameLayout& layout,
                             const core::GraphAccess& graph) const;

  // The walk can answer relationship patterns this long at most (its depth is one frame a step).
  static constexpr std::size_t kMaxSteps = 64;

 private:
  struct Position {
    std::optional<std::size_t> name;  // index into node_names_
    std::vector<std::string> labels;
    // The first earlier position naming the same variable: the node must be the one found there.
    std::optional<std::size_t> same_as;
  };
  struct Step {
    core::Direction direction = core::kOutgoing;
    std::optional<std::string> type;
  };
  // One reading order of the pattern: as written, or reversed from its last node.
  struct Walk {
    std::vector<Position> positions;
    std::vector<Step> steps;  // steps[i] leads from position i to i + 1
    // Label and type ids once every name was found in `resolved_in` (ids never change there).
    const core::Interner* resolved_in = nullptr;
    std::vector<std::vector<std::uint32_t>> label_ids;
    std::vector<std::optional<std::uint32_t>> type_ids;
  };

  Walk oriented(const ast::PatternElement& element, bool reversed);
  // False when a label or type is unknown to the graph.
  static bool resolve(Walk& walk, const core::GraphAccess& graph);
  // `bound` holds one node id per position of the walk, all ones for a free position.
  static bool search(const Walk& walk, const std::uint64_t* bound, const core::GraphAccess& graph);

  // The slots of the pattern's names in the last layout asked about (node names, then
  // relationship names), kept only when the layout holds them all. A layout at the same address
  // is taken for the same one only when those slots still hold those names.
  struct SlotCache {
    const frame::FrameLayout* layout = nullptr;
    std::size_t layout_size = 0;
    std::vector<std::size_t> slots;
  };
  // The slots for `layout`, none when it lacks one of the names.
  const std::vector<std::size_t>* slots_in(const frame::FrameLayout& layout) const;

  mutable Walk forward_;
  mutable Walk backward_;
  mutable SlotCache slot_cache_;
  ast::OuterScope outer_scope_;
  std::vector<std::string> node_names_;  // distinct node variables
  std::vector<std::string> rel_names_;
};

// How often this thread answered a predicate by the walk (tests read it to see it taken).
std::size_t existence_shortcut_answers();

}  // namespace lumivale::cypher::subquery
