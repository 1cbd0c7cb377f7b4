#include "cypher/operators/call/index_query_procedures.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/debug_text.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/frame/slot_value.h"
#include "cypher/operators/call/procedure_args.h"
#include "cypher/operators/vector_search.h"

namespace lumivale::cypher::operators {
namespace {

// The slots the node and score columns go to, resolved once per call. Without YIELD pairs the
// columns bind the variables of their own names; with them, the last pair naming a column decides
// and a column no pair names is not bound at all.
struct HitSlots {
  std::optional<std::size_t> node;
  std::optional<std::size_t> score;
};

HitSlots hit_slots(const YieldPairs& yields, const frame::FrameLayout& layout) {
  if (yields.empty()) return {layout.slot_of("node"), layout.slot_of("score")};
  const std::string* node = nullptr;
  const std::string* score = nullptr;
  for (const auto& [column, variable] : yields) {
    if (column == "node") node = &variable;
    if (column == "score") score = &variable;
  }
  HitSlots slots;
  if (node) slots.node = layout.slot_of(*node);
  if (score) slots.score = layout.slot_of(*score);
  return slots;
}

void append_hits(const frame::Row& row, const core::ScoredIds& hits, const HitSlots& slots,
                 std::vector<frame::Row>& out) {
  for (const auto& [id, score] : hits) {
    frame::Row copy = frame::clone_row(row.slots());
    if (slots.node && *slots.node < copy.size()) copy[*slots.node] = frame::SlotValue::node_ref(id);
    if (slots.score && *slots.score < copy.size()) {
      copy[*slots.score] = frame::SlotValue::floating(score);
    }
    out.push_back(std::move(copy));
  }
}

std::string index_name_argument(const CypherValue& value) {
  if (!value.is(ValueKind::String)) {
    throw CypherError::type("indexName must be a string, got " + std::string(value.type_name()));
  }
  return value.as_string();
}

std::uint64_t positive_integer(const CypherValue& value, std::string_view argument) {
  if (!value.is(ValueKind::Integer) || value.as_int() < 1) {
    throw CypherError::type(std::string(argument) + " must be a positive integer, got " +
                            fmt_debug_cypher_value(value));
  }
  return static_cast<std::uint64_t>(value.as_int());
}

// An empty answer from a known index may be a query of the wrong length, which is refused rather
// than read as "nothing near".
void check_query_dimension(const core::GraphAccess& graph, const std::string& index,
                           std::size_t length) {
  const std::vector<core::VectorIndexInfo> indexes = graph.vector_indexes();
  const auto found = std::find_if(indexes.begin(), indexes.end(),
                                  [&](const core::VectorIndexInfo& i) { return i.name == index; });
  if (found != indexes.end() && found->dimensions != 0 && found->dimensions != length) {
    throw_vector_dimension_mismatch(index, found->dimensions, length);
  }
}

// The argument list; the Semantic errors of an absent one and of one with a count outside
// [least, most] are checked before any input row is looked at.
const std::vector<ast::Expr>& checked_arguments(
    const std::optional<std::vector<ast::Expr>>& arguments, std::string_view procedure,
    std::string_view required, std::string_view expected, std::size_t least, std::size_t most) {
  if (!arguments) {
    throw CypherError::semantic(std::string(procedure) + " requires (" + std::string(required) +
                                ") arguments");
  }
  if (arguments->size() < least || arguments->size() > most) {
    throw CypherError::semantic(std::string(procedure) + " expects " + std::string(expected) +
                                ", got " + std::to_string(arguments->size()));
  }
  return *arguments;
}

}  // namespace

std::vector<frame::Row> vector_query_nodes(const std::optional<std::vector<ast::Expr>>& arguments,
                                           const YieldPairs& yields,
                                           std::span<const frame::Row> input,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  const std::vector<ast::Expr>& args =
      checked_arguments(arguments, "db.index.vector.queryNodes", "indexName, k, query",
                        "3 arguments (indexName, numberOfNearestNeighbours, query)", 3, 3);
  const HitSlots slots = hit_slots(yields, layout);
  std::vector<frame::Row> out;
  for (const frame::Row& row : input) {
    const std::string index = index_name_argument(eval::eval_expr(args[0], row, graph, layout));
    const std::uint64_t k =
        positive_integer(eval::eval_expr(args[1], row, graph, layout), "numberOfNearestNeighbours");
    const CypherValue query = eval::eval_expr(args[2], row, graph, layout);
    if (!query.is(ValueKind::List)) {
      throw CypherError::type("query must be a LIST<FLOAT>, got " + std::string(query.type_name()));
    }
    std::optional<core::ScoredIds> hits;
    {
      const std::vector<float> vector = query_vector_from_value(query.as_list());
      hits = graph.vector_search(index, vector, k, std::nullopt);
      if (!hits) throw CypherError::semantic("there is no such vector schema index: " + index);
      if (hits->empty()) check_query_dimension(graph, index, vector.size());
    }
    append_hits(row, *hits, slots, out);
  }
  return out;
}

std::vector<frame::Row> fulltext_query_nodes(const std::optional<std::vector<ast::Expr>>& arguments,
                                             const YieldPairs& yields,
                                             std::span<const frame::Row> input,
                                             const core::GraphAccess& graph,
                                             const frame::FrameLayout& layout) {
  const std::vector<ast::Expr>& args =
      checked_arguments(arguments, "db.index.fulltext.queryNodes", "indexName, query",
                        "2 or 3 arguments (indexName, query [, limit])", 2, 3);
  constexpr std::uint64_t kDefaultLimit = 100;
  const HitSlots slots = hit_slots(yields, layout);
  std::vector<frame::Row> out;
  for (const frame::Row& row : input) {
    const std::string index = index_name_argument(eval::eval_expr(args[0], row, graph, layout));
    const CypherValue query = eval::eval_expr(args[1], row, graph, layout);
    if (!query.is(ValueKind::String)) {
      throw CypherError::type("query must be a string, got " + std::string(query.type_name()));
    }
    const std::uint64_t limit =
        args.size() == 3 ? positive_integer(eval::eval_expr(args[2], row, graph, layout), "limit")
                         : kDefaultLimit;
    const std::optional<core::ScoredIds> hits =
        graph.fulltext_search(index, query.as_string(), static_cast<std::size_t>(limit));
    if (!hits) throw CypherError::semantic("there is no such fulltext schema index: " + index);
    append_hits(row, *hits, slots, out);
  }
  return out;
}

}  // namespace lumivale::cypher::operators
