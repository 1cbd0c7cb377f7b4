// The WHERE of a single relationship step tested while expanding: the leading conjuncts that test
// the end node's labels or a relationship property against a few strings are answered from the
// candidate relationship (through relationship-index bitsets where the indexes cover every type)
// before a row is built; the rest is evaluated on the built row. Conjuncts are decided in their
// written order, so the rows and the errors are those of the plain Filter over the expansion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/graph/records.h"
#include "cypher/ast/expr.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// One bit per relationship id: the relationships of `types` whose property `key` holds one of
// `values`, from the relationship property indexes. Sized by the next relationship id (ids are
// never reused, so ids past a deletion stay inside). None when a type, the key or an index is
// missing; no words for an empty type or value list.
std::optional<std::vector<std::uint64_t>> build_relationship_bitset(
    const core::GraphAccess& graph, std::span<const std::string> types, std::string_view key,
    std::span<const std::string> values);

// The tests of one Filter over one expansion step.
class ExpandCandidateTests {
 public:
  // The predicate, the names and the types are borrowed and must outlive the tests.
  ExpandCandidateTests(const ast::Expr& predicate, std::string_view rel, std::string_view to,
                       std::span<const std::string> types);
  ~ExpandCandidateTests();
  ExpandCandidateTests(const ExpandCandidateTests&) = delete;
  ExpandCandidateTests& operator=(const ExpandCandidateTests&) = delete;

  // Before the row is built: false when a leading test is false (the candidate is dropped);
  // otherwise `unknown` tells whether one of them was null.
  bool admits(const core::GraphAccess& graph, const core::AdjacentEdge& candidate, bool& unknown);
  // On the built row: the remaining conjuncts; the candidate is kept only when they are true and
  // no leading test was null. Errors of the predicate are thrown.
  bool keeps(const frame::Row& row, const core::GraphAccess& graph,
             const frame::FrameLayout& layout, bool unknown);

 private:
  struct Test;
  void prepare(const core::GraphAccess& graph);

  std::span<const std::string> types_;
  std::string_view rel_, to_;
  std::vector<const ast::Expr*> conjuncts_;
  std::vector<Test> tests_;  // the leading conjuncts answered from the candidate
  std::vector<const ast::Expr*> rest_;
  bool prepared_ = false;
};

}  // namespace lumivale::cypher::operators
