// The WHERE of an aggregated relationship step taken apart: its leading conjuncts that test the
// end node's labels, an end-node property against a constant, or a relationship property against
// a few strings are answered from the candidate relationship before anything is bound; the rest
// is evaluated on the bound row. Only conjuncts that the rows meet first are taken, so the
// candidates kept and the errors raised are those of the plain Filter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/records.h"
#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

class ExpandPushdown {
 public:
  struct Take;
  // `predicates` in the order rows meet them (the lowest Filter first); all borrowed. Index and
  // bitset answers are read once here, so they are used only when nothing below the step writes
  // (`snapshot`); otherwise each candidate's value is read.
  ExpandPushdown(const std::vector<const ast::Expr*>& predicates, const planner::ExpandFields& e,
                 const core::GraphAccess& graph, bool snapshot);
  ~ExpandPushdown();
  ExpandPushdown(const ExpandPushdown&) = delete;
  ExpandPushdown& operator=(const ExpandPushdown&) = delete;

  // What is left to evaluate on the bound row, in order.
  const std::vector<const ast::Expr*>& residual() const { return residual_; }
  // How many of the residual predicates still run after a taken test answered null: the rest of
  // that Filter's own predicate, never a later Filter's.
  std::size_t after_unknown() const { return after_unknown_; }

  // False when a taken test rejects the candidate; `unknown` is set when one answered null (the
  // candidate is then rejected after the rest of its Filter has run). Throws read errors.
  bool admits(const core::GraphAccess& graph, const core::AdjacentEdge& candidate, bool& unknown);
  // The value of relationship property `key` that the last `admits` read for its candidate, so an
  // aggregate over the same property reads it once; nullptr when it read none. Null: absent.
  const CypherValue* relationship_value(std::string_view key) const;
  // Asks the memory for what `admits` will read about the end node, ahead of time.
  void prefetch(std::uint64_t end) const;

 private:
  const CypherValue& read_relationship(const core::GraphAccess& graph,
                                       const core::AdjacentEdge& candidate, const Take& take);

  std::vector<Take> takes_;
  std::vector<const ast::Expr*> residual_;
  std::optional<ast::Expr> remainder_;  // the lowest predicate without its taken conjuncts
  std::size_t after_unknown_ = 0;
  const std::string* read_key_ = nullptr;  // the property `read_value_` holds, while valid
  CypherValue read_value_;
};

}  // namespace lumivale::cypher::operators
