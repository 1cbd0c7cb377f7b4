// Depth-first walk of an expansion chain under a LIMIT.
#include "cypher/operators/expand_chain_limit.h"

#include "cypher/eval/query_limits.h"
#include "cypher/operators/filter_operators.h"

namespace lumivale::cypher::operators {

ExpandChainLimit::ExpandChainLimit(OperatorPtr input, std::vector<ExpandStep> steps,
                                   const ast::Expr& count)
    : input_(std::move(input)), count_(&count) {
  levels_.reserve(steps.size());
  for (const ExpandStep& step : steps) levels_.push_back(Level{ExpandCandidates(step), {}});
}

std::optional<frame::Row> ExpandChainLimit::next(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  if (!limit_) {
    limit_ = static_cast<std::uint64_t>(evaluate_limit_count(*count_, graph, layout));
    inputs_ = drain_operator(*input_, graph, layout);
    input_.reset();
    for (Level& level : levels_) level.candidates.resolve(layout);
  }
  if (emitted_ >= *limit_) {
    // Nothing more is handed out: the rows still held go back to the pool now.
    inputs_.clear();
    for (Level& level : levels_) level.row.reset();
    return std::nullopt;
  }
  const std::size_t last = levels_.size() - 1;
  while (true) {
    if (depth_ == 0) {
      if (next_input_ == inputs_.size()) {
        inputs_.clear();
        return std::nullopt;
      }
      frame::Row row = std::move(inputs_[next_input_++]);
      if ((++loads_ & 4095) == 0) eval::check_deadline();
      if (!levels_[0].candidates.load(graph, row)) continue;
      levels_[0].row = std::move(row);
      depth_ = 1;
    }
    Level& level = levels_[depth_ - 1];
    const core::AdjacentEdge* candidate = level.candidates.next();
    if (candidate == nullptr) {
      level.row.reset();
      --depth_;
      continue;
    }
    // A level's last candidate takes its row instead of a copy.
    frame::Row row =
        level.candidates.done() ? std::move(*level.row) : frame::clone_row(level.row->slots());
    level.candidates.bind(row, *candidate);
    if (depth_ - 1 == last) {
      ++emitted_;
      return row;
    }
    Level& below = levels_[depth_];
    if ((++loads_ & 4095) == 0) eval::check_deadline();
    if (!below.candidates.load(graph, row)) continue;
    below.row = std::move(row);
    ++depth_;
  }
}

}  // namespace lumivale::cypher::operators
