// SEARCH over a vector index: for every input row, the k nodes nearest to a query vector (those
// a predicate keeps, when the clause has one), each bound in a copy of the row with its score.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The elements of a list as a query vector of 32-bit floats; Type error "vector query element
// must be numeric, got T" for any element that is not an integer or a float.
std::vector<float> query_vector_from_value(const CypherValue::List& elements);

// The refusal of a query vector whose length is not the index's dimension (a Semantic error).
[[noreturn]] void throw_vector_dimension_mismatch(std::string_view index, std::uint64_t dimension,
                                                  std::size_t length);

// The output rows of one input row (the row is only read). Checks in order: the LIMIT (a
// non-negative integer; 0 gives no rows before anything else is looked at), the query vector
// (null gives no rows), the index name, the index's dimension.
std::vector<frame::Row> vector_search_rows(const frame::Row& row, const planner::VectorSearch& plan,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout);

class VectorSearchOperator final : public PhysicalOperator {
 public:
  // The plan node must outlive the operator.
  VectorSearchOperator(OperatorPtr input, const planner::VectorSearch& plan)
      : input_(std::move(input)), plan_(plan) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  OperatorPtr input_;
  const planner::VectorSearch& plan_;
  std::vector<frame::Row> rows_;  // of the current input row
  std::size_t position_ = 0;
  bool done_ = false;
};

}  // namespace lumivale::cypher::operators
