#include "cypher/operators/call/vector_procedures.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"
#include "cypher/cypher_error.h"
#include "cypher/debug_text.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/slot_value.h"
#include "cypher/operators/call/procedure_args.h"
#include "cypher/operators/vector_search.h"
#include "cypher/operators/write_constraint_checks.h"
#include "cypher/operators/write_frame.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::string_view kCreateNodeIndex = "db.index.vector.createNodeIndex";
constexpr std::string_view kSetNodeVector = "db.create.setNodeVectorProperty";
constexpr std::string_view kSetVector = "db.create.setVectorProperty";
constexpr std::string_view kSetRelationshipVector = "db.create.setRelationshipVectorProperty";

std::string type_error(std::string_view what, const CypherValue& value) {
  return std::string(what) + std::string(value.type_name());
}

std::string string_argument(const CypherValue& value, std::string_view argument) {
  if (!value.is(ValueKind::String)) {
    throw CypherError::type(type_error(std::string(argument) + " must be a STRING, got ", value));
  }
  return value.as_string();
}

// The arguments are evaluated against a row of nulls, so a query variable reads as null while
// parameters and literals keep their values; the index is made once however many rows arrive.
std::vector<frame::Row> create_node_index(const std::optional<std::vector<ast::Expr>>& arguments,
                                          std::span<const frame::Row> input,
                                          const core::GraphAccess& graph,
                                          const frame::FrameLayout& layout) {
  const frame::Row nulls = frame::acquire_row(layout.size());
  auto argument = [&](std::size_t index) {
    return eval::eval_expr(procedure_arg(arguments, kCreateNodeIndex, index), nulls, graph, layout);
  };
  const std::string index_name = string_argument(argument(0), "indexName");
  const std::string label = string_argument(argument(1), "label");
  const std::string property = string_argument(argument(2), "propertyKey");
  const CypherValue dimension = argument(3);
  if (!dimension.is(ValueKind::Integer) || dimension.as_int() < 1) {
    throw CypherError::type("vectorDimension must be a positive INTEGER, got " +
                            fmt_debug_cypher_value(dimension));
  }
  const CypherValue similarity_value = argument(4);
  std::string similarity_name = "cosine";
  if (!similarity_value.is_null()) {
    if (!similarity_value.is(ValueKind::String)) {
      throw CypherError::type(
          type_error("vectorSimilarityFunction must be a STRING, got ", similarity_value));
    }
    similarity_name = similarity_value.as_string();
  }
  const std::optional<core::VectorSimilarity> similarity =
      core::parse_vector_similarity(similarity_name);
  if (!similarity) {
    throw CypherError::semantic("unknown vector similarity function '" + similarity_name + "'");
  }
  // The settings CREATE VECTOR INDEX uses when it is given no options.
  const core::HnswConfig config;
  graph_call([&] {
    writable_view(graph).create_vector_index(index_name, label, property,
                                             static_cast<std::uint64_t>(dimension.as_int()),
                                             *similarity, config);
  });
  stats_add_index_added();
  return clone_rows(input);
}

// The stored form of a vector argument: none for null, else its elements each narrowed to a
// 32-bit float, stored as a list of 64-bit floats as an index would read it back.
std::optional<std::vector<float>> stored_vector(const CypherValue& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is(ValueKind::List)) {
    throw CypherError::type(type_error("vector must be a LIST<FLOAT>, got ", value));
  }
  return query_vector_from_value(value.as_list());
}

struct Entity {
  std::uint64_t id;
  bool node;
};

Entity entity_argument(const CypherValue& value, bool node) {
  if (node) {
    if (value.is(ValueKind::Node)) return {value.as_node().id, true};
    if (value.is(ValueKind::NodeRef)) return {value.as_node_ref().id, true};
    throw CypherError::type(type_error("node argument must be a NODE, got ", value));
  }
  if (value.is(ValueKind::Edge)) return {value.as_edge().id, false};
  if (value.is(ValueKind::EdgeRef)) return {value.as_edge_ref().id, false};
  throw CypherError::type(type_error("relationship argument must be a RELATIONSHIP, got ", value));
}

// The whole entry goes out of every index and comes back with the new value, so vector, full-text
// and property indexes all see it; the constraint checks run after the change like any SET.
void write_vector(core::GraphAccess& graph, const Entity& e, std::string_view key,
                  std::uint32_t key_id, const std::optional<std::vector<float>>& vector) {
  auto store = [&](core::CompactProps& props) {
    if (vector) {
      props.set_float_list(key_id, *vector);
    } else {
      props.set(key_id, core::PropertyValue());
    }
  };
  graph_call([&] {
    if (e.node) {
      graph.unindex_node(e.id);
      store(graph.node_mut(e.id).properties);
      graph.index_node(e.id);
      check_node_property_constraints(graph, e.id, key);
    } else {
      graph.unindex_edge(e.id);
      store(graph.edge_mut(e.id).properties);
      graph.index_edge(e.id);
      check_relationship_constraints(graph, e.id);
    }
  });
  count_change(&eval::QueryStatistics::properties_set);
}

// The slot db.create.setVectorProperty binds: that of the YIELD item of column "node", else of a
// variable named node; the layout's size when there is none.
std::size_t node_slot(const std::vector<std::pair<std::string, std::string>>& yields,
                      const frame::FrameLayout& layout) {
  auto item =
      std::find_if(yields.begin(), yields.end(), [](const auto& y) { return y.first == "node"; });
  return layout.slot_of(item != yields.end() ? std::string_view(item->second) : "node")
      .value_or(layout.size());
}

std::vector<frame::Row> set_vector_properties(
    std::string_view name, const std::optional<std::vector<ast::Expr>>& arguments,
    const std::vector<std::pair<std::string, std::string>>& yields,
    std::span<const frame::Row> input, const core::GraphAccess& graph,
    const frame::FrameLayout& layout) {
  const bool node = name != kSetRelationshipVector;
  const std::size_t bound_slot = name == kSetVector ? node_slot(yields, layout) : layout.size();
  core::GraphAccess& writable = writable_view(graph);
  std::vector<frame::Row> out;
  out.reserve(input.size());
  for (const frame::Row& row : input) {
    auto argument = [&](std::size_t index) {
      return eval::eval_expr(procedure_arg(arguments, name, index), row, graph, layout);
    };
    const CypherValue entity_value = argument(0);
    const std::string key = string_argument(argument(1), "key");
    const std::optional<std::vector<float>> vector = stored_vector(argument(2));
    const std::uint32_t key_id = graph_call([&] { return writable.intern_property_key(key); });
    const Entity entity = entity_argument(entity_value, node);
    write_vector(writable, entity, key, key_id, vector);
    frame::Row copy = frame::clone_row(row.slots());
    if (bound_slot < copy.size()) copy[bound_slot] = frame::SlotValue::node_ref(entity.id);
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

bool is_vector_procedure(std::string_view name) {
  return name == kSetVector || name == kCreateNodeIndex || name == kSetNodeVector ||
         name == kSetRelationshipVector;
}

std::vector<frame::Row> vector_procedures(
    std::string_view name, const std::optional<std::vector<ast::Expr>>& arguments,
    const std::vector<std::pair<std::string, std::string>>& yields,
    std::span<const frame::Row> input, const core::GraphAccess& graph,
    const frame::FrameLayout& layout) {
  if (name == kCreateNodeIndex) return create_node_index(arguments, input, graph, layout);
  return set_vector_properties(name, arguments, yields, input, graph, layout);
}

}  // namespace lumivale::cypher::operators
