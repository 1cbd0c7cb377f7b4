// Row filters: the WHERE filter (a compiled program when the predicate compiles, the tree walker
// otherwise) and the two LIMIT operators. The streaming LIMIT stops pulling once its count is
// reached; the eager one drains its input first so every write below it happens.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/bytecode/program.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {

class Filter final : public PhysicalOperator {
 public:
  // The predicate must outlive the operator.
  Filter(OperatorPtr input, const ast::Expr& predicate)
      : input_(std::move(input)), predicate_(&predicate) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  // A compiled predicate tests a large block of input rows on the pool, the rows kept in order.
  std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max) override;

 private:
  // The compiled predicate, none where it does not compile.
  const bytecode::Program* program(const frame::FrameLayout& layout);

  struct Pending {};
  struct Refused {};
  // Decided once, on the first pull.
  std::variant<Pending, Refused, bytecode::Program> program_;
  OperatorPtr input_;
  const ast::Expr* predicate_;
};

// A LIMIT or SKIP count: evaluated without a row; a non-integer is the Type error "expected
// integer, got <type>", a negative one the Semantic error "<clause> must be a non-negative
// integer" (clause "LIMIT" or "SKIP").
std::int64_t evaluate_row_count(const ast::Expr& count, const core::GraphAccess& graph,
                                const frame::FrameLayout& layout, std::string_view clause);
inline std::int64_t evaluate_limit_count(const ast::Expr& count, const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) {
  return evaluate_row_count(count, graph, layout, "LIMIT");
}

class StreamingLimit final : public PhysicalOperator {
 public:
  StreamingLimit(OperatorPtr input, const ast::Expr& count)
      : input_(std::move(input)), count_(&count) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  OperatorPtr input_;
  const ast::Expr* count_;
  std::optional<std::int64_t> limit_;
  std::int64_t returned_ = 0;
};

// SKIP: the count is evaluated on the first pull, which discards that many input rows; every
// later row passes through unchanged.
class Skip final : public PhysicalOperator {
 public:
  Skip(OperatorPtr input, const ast::Expr& count) : input_(std::move(input)), count_(&count) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  // Passed on, raised by the skipped rows, once the count is known (on the first pull).
  void set_limit_hint(std::uint64_t limit) override { limit_hint_ = limit; }

 private:
  OperatorPtr input_;
  const ast::Expr* count_;
  std::optional<std::int64_t> to_skip_;
  std::optional<std::uint64_t> limit_hint_;
};

class EagerLimit final : public BufferedOperator {
 public:
  // The input is built on the first pull, after the count was evaluated.
  EagerLimit(std::function<OperatorPtr()> build_input, const ast::Expr& count)
      : build_input_(std::move(build_input)), count_(&count) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  std::function<OperatorPtr()> build_input_;
  const ast::Expr* count_;
};

}  // namespace lumivale::cypher::operators
