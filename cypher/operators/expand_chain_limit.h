// A LIMIT over a chain of single relationship steps: the rows below the chain are drained once,
// then the chain is walked depth first, one candidate at a time, and the walk stops at the limit
// whatever level it is on. Paths come out in the order the stacked streaming expansions give
// them, and each step of each row expands into its end node when the row already binds it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {

class ExpandChainLimit final : public PhysicalOperator {
 public:
  // `steps` from the step nearest the input upwards (at least one); the count must outlive the
  // operator.
  ExpandChainLimit(OperatorPtr input, std::vector<ExpandStep> steps, const ast::Expr& count);
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  struct Level {
    ExpandCandidates candidates;
    std::optional<frame::Row> row;  // the row the level expands
  };

  OperatorPtr input_;
  const ast::Expr* count_;
  std::vector<Level> levels_;
  std::optional<std::uint64_t> limit_;
  std::vector<frame::Row> inputs_;
  std::size_t next_input_ = 0;
  std::size_t depth_ = 0;  // levels_[0, depth_) hold a row being expanded
  std::uint64_t emitted_ = 0;
  std::uint64_t loads_ = 0;
};

}  // namespace lumivale::cypher::operators
