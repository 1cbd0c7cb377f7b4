// Vector SEARCH, one index search per input row.
#include "cypher/operators/vector_search.h"

#include <algorithm>
#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/debug_text.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {
namespace {

using Scored = std::vector<std::pair<std::uint64_t, double>>;

Scored search(const core::GraphAccess& graph, const std::string& index,
              const std::vector<float>& query, std::uint64_t count) {
  auto found = graph.vector_search(index, query, count, std::nullopt);
  return found ? std::move(*found) : Scored{};
}

// The filtered search: ever larger answers (4x per pass, from max(64, 4k) up to the larger of
// the node count and k) until k of them pass the predicate or the index has no more.
Scored filtered_search(const frame::Row& row, const planner::VectorSearch& plan,
                       const std::vector<float>& query, std::uint64_t k, std::size_t slot,
                       const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const std::uint64_t cap = std::max<std::uint64_t>(graph.node_count(), k);
  const auto times4 = [](std::uint64_t v) { return v > UINT64_MAX / 4 ? UINT64_MAX : v * 4; };
  std::uint64_t count = std::min(cap, std::max<std::uint64_t>(64, times4(k)));
  while (true) {
    const Scored answer = search(graph, plan.index, query, count);
    Scored kept;
    for (const auto& pair : answer) {
      frame::Row candidate = frame::clone_row(row.slots());
      candidate[slot] = frame::SlotValue::node_ref(pair.first);
      const CypherValue test = eval::eval_expr(*plan.filter, candidate, graph, layout);
      if (test.is(ValueKind::Bool) && test.as_bool()) kept.push_back(pair);
      if (kept.size() >= k) break;
    }
    if (count >= cap || kept.size() >= k || answer.size() < count) return kept;
    count = std::min(cap, times4(count));
    eval::check_query_limits();
  }
}

}  // namespace

std::vector<float> query_vector_from_value(const CypherValue::List& elements) {
  std::vector<float> out;
  out.reserve(elements.size());
  for (const CypherValue& e : elements) {
    if (e.is(ValueKind::Integer)) {
      out.push_back(static_cast<float>(e.as_int()));
    } else if (e.is(ValueKind::Float)) {
      out.push_back(static_cast<float>(e.as_float()));
    } else {
      throw CypherError::type("vector query element must be numeric, got " +
                              std::string(e.type_name()));
    }
  }
  return out;
}

void throw_vector_dimension_mismatch(std::string_view index, std::uint64_t dimension,
                                     std::size_t length) {
  throw CypherError::semantic("Vector index " + std::string(index) +
                              " has a configured dimensionality of " + std::to_string(dimension) +
                              ", but the provided vector has a dimension " +
                              std::to_string(length));
}

std::vector<frame::Row> vector_search_rows(const frame::Row& row, const planner::VectorSearch& plan,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  const CypherValue limit = eval::eval_expr(plan.limit, row, graph, layout);
  if (!limit.is(ValueKind::Integer) || limit.as_int() < 0) {
    throw CypherError::type("the LIMIT in a SEARCH clause must be a non-negative INTEGER, got " +
                            fmt_debug_cypher_value(limit));
  }
  const auto k = static_cast<std::uint64_t>(limit.as_int());
  if (k == 0) return {};
  const CypherValue value = eval::eval_expr(plan.query_vector, row, graph, layout);
  if (value.is_null()) return {};
  if (!value.is(ValueKind::List)) {
    throw CypherError::type(
        "the query vector in a SEARCH clause must be a LIST<FLOAT | INTEGER>, got " +
        std::string(value.type_name()));
  }
  const std::vector<float> query = query_vector_from_value(value.as_list());
  const std::vector<core::VectorIndexInfo> indexes = graph.vector_indexes();
  const auto index =
      std::find_if(indexes.begin(), indexes.end(),
                   [&](const core::VectorIndexInfo& i) { return i.name == plan.index; });
  if (index == indexes.end()) {
    throw CypherError::semantic("there is no such vector schema index: " + plan.index);
  }
  if (index->dimensions != 0 && index->dimensions != query.size()) {
    throw_vector_dimension_mismatch(plan.index, index->dimensions, query.size());
  }
  const std::size_t slot = required_slot(layout, plan.variable);
  const Scored candidates = plan.filter ? filtered_search(row, plan, query, k, slot, graph, layout)
                                        : search(graph, plan.index, query, k);
  const std::optional<std::size_t> score_slot =
      plan.score ? std::optional<std::size_t>(required_slot(layout, *plan.score)) : std::nullopt;
  std::vector<frame::Row> out;
  out.reserve(candidates.size());
  for (const auto& [id, score] : candidates) {
    try {
      (void)graph.get_node(id);
    } catch (const core::GraphError&) {
      continue;
    }
    frame::Row copy = frame::clone_row(row.slots());
    copy[slot] = frame::SlotValue::node_ref(id);
    if (score_slot) copy[*score_slot] = frame::SlotValue::floating(score);
    out.push_back(std::move(copy));
  }
  return out;
}

std::optional<frame::Row> VectorSearchOperator::next(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout) {
  while (true) {
    if (position_ < rows_.size()) return std::move(rows_[position_++]);
    if (done_) return std::nullopt;
    rows_.clear();
    position_ = 0;
    auto input = input_->next(graph, layout);
    if (!input) {
      done_ = true;
      return std::nullopt;
    }
    rows_ = vector_search_rows(*input, plan_, graph, layout);
  }
}

}  // namespace lumivale::cypher::operators
