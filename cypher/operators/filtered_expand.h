// The WHERE of a single relationship step tested while expanding. Some conjuncts are answered
// from the candidate relationship before a row is built: labels of the end node, a relationship
// property against a few strings (from relationship-index bitsets where the indexes cover every
// type), an end-node property unequal to a constant (from a node index, after a label), and with
// a large input a second negated string set (from relationship-index seeks). The rest is
// evaluated on the built row. Conjuncts keep their written order and the Filters they came from
// keep theirs, so the rows and the errors are those of the plain Filters over the expansion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/graph/records.h"
#include "cypher/ast/expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// One bit per relationship id: the relationships of `types` whose property `key` holds one of
// `values`, from the relationship property indexes. Sized by the next relationship id (ids are
// never reused, so ids past a deletion stay inside). None when a type, the key or an index is
// missing; no words for an empty type or value list. Nothing is cached: a bitset is built once
// per operator, and its cost is small next to the expansion it serves.
std::optional<std::vector<std::uint64_t>> build_relationship_bitset(
    const core::GraphAccess& graph, std::span<const std::string> types, std::string_view key,
    std::span<const std::string> values);

// Input rows an expansion must have before a second negated string set is answered from
// relationship-index seeks instead of the property.
inline constexpr std::size_t kLargeExpandInput = 50;

// The tests of the Filters over one expansion step.
class ExpandCandidateTests {
 public:
  // `predicates`: the Filters' predicates, the one nearest the expansion first. Everything is
  // borrowed and must outlive the tests. Without `use_indexes` every test reads the graph itself
  // (the input writes, so an index answered before a row may be stale for the next).
  ExpandCandidateTests(std::vector<const ast::Expr*> predicates, std::string_view rel,
                       std::string_view to, std::span<const std::string> types, bool use_indexes);
  ~ExpandCandidateTests();
  ExpandCandidateTests(const ExpandCandidateTests&) = delete;
  ExpandCandidateTests& operator=(const ExpandCandidateTests&) = delete;

  // Once, before the first candidate; `large_input` when the input holds at least
  // kLargeExpandInput rows.
  void prepare(const core::GraphAccess& graph, bool large_input);
  bool prepared() const { return prepared_; }
  // Before the row is built: false when the candidate is dropped whatever the rest gives.
  bool admits(const core::GraphAccess& graph, const core::AdjacentEdge& candidate);
  // On the built row: the conjuncts in order with the answers `admits` found; the candidate is
  // kept only when every Filter is true. Errors of the predicates are thrown.
  bool keeps(const frame::Row& row, const core::GraphAccess& graph,
             const frame::FrameLayout& layout);

 private:
  struct Test;
  struct Group;
  enum class Truth : std::uint8_t { False, True, Unknown, Evaluate };
  Truth answer(const core::GraphAccess& graph, Test& test, const core::AdjacentEdge& candidate);
  // The test's member bits: the run's, or built from the label listing once they are due.
  static void list_label_members(const core::GraphAccess& graph, Test& test);
  bool indexes_current() const;

  std::span<const std::string> types_;
  std::string_view rel_, to_;
  bool use_indexes_;
  std::vector<const ast::Expr*> conjuncts_;
  std::vector<std::size_t> group_of_;  // conjunct -> group
  std::vector<int> test_of_;           // conjunct -> test, -1 for one evaluated on the row
  std::vector<Group> groups_;
  std::vector<Test> tests_;          // in the order they run on a candidate
  std::vector<Truth> truth_;         // per conjunct, for the candidate at hand
  std::size_t first_evaluated_ = 0;  // the first conjunct evaluated on the row
  std::size_t first_false_ = 0;
  bool prepared_ = false;
  bool stale_ = false;
  std::optional<eval::QueryStatistics> statistics_;  // the statement's counts when prepared
};

}  // namespace lumivale::cypher::operators
