// WHERE and LIMIT.
#include "cypher/operators/filter_operators.h"

#include <algorithm>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/filter_columns.h"

namespace lumivale::cypher::operators {

const bytecode::Program* Filter::program(const frame::FrameLayout& layout) {
  if (std::holds_alternative<Pending>(program_)) {
    if (auto compiled = bytecode::Program::compile(*predicate_, layout)) {
      program_ = std::move(*compiled);
    } else {
      program_ = Refused{};
    }
  }
  return std::get_if<bytecode::Program>(&program_);
}

std::optional<frame::Row> Filter::next(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  const bytecode::Program* program = this->program(layout);
  while (auto row = input_->next(graph, layout)) {
    bool keep;
    if (program != nullptr) {
      keep = program->eval(*row, graph);
    } else {
      keep =
          eval::condition_truth(eval::eval_expr(*predicate_, *row, graph, layout)).value_or(false);
    }
    if (keep) return row;
  }
  return std::nullopt;
}

namespace {

// The slot whose node the program reads a property of first, if it reads one.
std::optional<std::size_t> first_read_node_slot(const bytecode::Program& program) {
  const std::vector<bytecode::Instr>& code = program.instructions();
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    if (code[i].op() == bytecode::Opcode::LoadSlot &&
        code[i + 1].op() == bytecode::Opcode::GetProperty) {
      return code[i].a;
    }
  }
  return std::nullopt;
}

}  // namespace

std::size_t Filter::next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                               std::vector<frame::Row>& out, std::size_t max) {
  const bytecode::Program* program = this->program(layout);
  if (program == nullptr) return PhysicalOperator::next_block(graph, layout, out, max);
  std::size_t taken = 0;
  std::vector<frame::Row> block;
  std::vector<std::uint8_t> keep;
  const std::optional<std::size_t> node_slot = first_read_node_slot(*program);
  // No node has this id: a row whose slot holds no node finds no columns.
  constexpr std::uint64_t kNoNode = ~std::uint64_t{0};
  while (taken < max) {
    block.clear();
    const std::size_t wanted = max - taken;
    const std::size_t got = input_->next_block(graph, layout, block, wanted);
    keep.assign(got, 0);
    const auto test = [&](const core::GraphAccess& from, std::size_t begin, std::size_t end) {
      if (!node_slot) {
        for (std::size_t i = begin; i < end; ++i) keep[i] = program->eval(block[i], from) ? 1 : 0;
        return;
      }
      // The integer properties the program reads of that slot's nodes, read for many rows at once.
      std::vector<std::uint64_t> nodes(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        const frame::SlotValue& slot = block[i][*node_slot];
        nodes[i - begin] = slot.tag() == frame::SlotTag::NodeRef ? slot.node_id() : kNoNode;
      }
      FilterColumns columns;
      columns.start(*program, from);
      for (std::size_t i = begin; i < end; ++i) {
        keep[i] = program->eval(block[i], from, columns.at(nodes, i - begin, from)) ? 1 : 0;
      }
    };
    // A program reads only its row and the graph: the workers test ranges of the block at once,
    // the earliest range's error raised as the rows one after another would raise it.
    if (const core::GraphAccess* view = parallel_walk_view(graph, got)) {
      run_walk_chunks(
          view, got, walk_chunk_count(got),
          [&](std::size_t, std::size_t begin, std::size_t end) { test(*view, begin, end); });
    } else {
      test(graph, 0, got);
    }
    reserve_more(out, static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1)));
    for (std::size_t i = 0; i < got; ++i) {
      if (keep[i] == 0) continue;
      out.push_back(std::move(block[i]));
      ++taken;
    }
    if (got < wanted) break;
  }
  return taken;
}

std::int64_t evaluate_row_count(const ast::Expr& count, const core::GraphAccess& graph,
                                const frame::FrameLayout& layout, std::string_view clause) {
  const frame::Row no_row = frame::acquire_row(layout.size());
  const CypherValue value = eval::eval_expr(count, no_row, graph, layout);
  if (!value.is(ValueKind::Integer)) {
    throw CypherError::type("expected integer, got " + std::string(value.type_name()));
  }
  if (value.as_int() < 0) {
    throw CypherError::semantic(std::string(clause) + " must be a non-negative integer");
  }
  return value.as_int();
}

std::optional<frame::Row> StreamingLimit::next(const core::GraphAccess& graph,
                                               const frame::FrameLayout& layout) {
  if (!limit_) {
    limit_ = evaluate_limit_count(*count_, graph, layout);
    input_->set_limit_hint(static_cast<std::uint64_t>(*limit_));
  }
  if (returned_ >= *limit_) return std::nullopt;
  auto row = input_->next(graph, layout);
  if (row) ++returned_;
  return row;
}

std::optional<frame::Row> Skip::next(const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout) {
  if (!to_skip_) {
    to_skip_ = evaluate_row_count(*count_, graph, layout, "SKIP");
    if (limit_hint_) {
      const auto skip = static_cast<std::uint64_t>(*to_skip_);
      const std::uint64_t most = ~std::uint64_t{0};
      input_->set_limit_hint(*limit_hint_ > most - skip ? most : *limit_hint_ + skip);
    }
  }
  while (*to_skip_ > 0) {
    if (!input_->next(graph, layout)) return std::nullopt;  // the dropped row goes back to the pool
    --*to_skip_;
  }
  return input_->next(graph, layout);
}

std::vector<frame::Row> EagerLimit::compute_rows(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  const std::int64_t limit = evaluate_limit_count(*count_, graph, layout);
  std::vector<frame::Row> rows;
  {
    OperatorPtr input = build_input_();
    rows = drain_operator(*input, graph, layout);
  }
  if (rows.size() > static_cast<std::uint64_t>(limit)) rows.resize(static_cast<std::size_t>(limit));
  return rows;
}

}  // namespace lumivale::cypher::operators
