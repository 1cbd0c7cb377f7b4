#include "cypher/operators/schema/schema_command.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/property_type.h"
#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/write_frame.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::operators::schema {
namespace {

using Counter = std::uint64_t eval::QueryStatistics::*;
constexpr Counter kNoCounter = nullptr;
constexpr Counter kIndexesAdded = &eval::QueryStatistics::indexes_added;
constexpr Counter kIndexesRemoved = &eval::QueryStatistics::indexes_removed;
constexpr Counter kConstraintsAdded = &eval::QueryStatistics::constraints_added;
constexpr Counter kConstraintsRemoved = &eval::QueryStatistics::constraints_removed;

constexpr std::string_view kParamMarker = "\x01param\x01";

// Whether an index of any kind (node, relationship, vector, full-text, point, text) has the name.
bool index_name_taken(const core::GraphAccess& g, std::string_view name) {
  return g.indexes()->find_name(name).has_value() ||
         g.edge_indexes()->find_name(name).has_value() || g.has_vector_index(name) ||
         g.has_fulltext_index(name) || g.has_point_index(name) || g.has_text_index(name);
}

std::vector<std::string> with_extras(const std::string& first,
                                     const std::vector<std::string>& rest) {
  std::vector<std::string> all;
  all.reserve(rest.size() + 1);
  all.push_back(first);
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

Counter run(const planner::CreateIndex& p, core::GraphAccess& g) {
  const std::string name = resolve_ddl_name(p.name);
  if (p.if_not_exists && index_name_taken(g, name)) return kNoCounter;
  if (p.extra_properties.empty()) {
    g.create_index(name, p.label, p.property);
  } else {
    g.create_composite_index(name, p.label, with_extras(p.property, p.extra_properties), false);
  }
  return kIndexesAdded;
}

Counter run(const planner::CreatePointIndex& p, core::GraphAccess& g) {
  const std::string name = resolve_ddl_name(p.name);
  if (p.if_not_exists && index_name_taken(g, name)) return kNoCounter;
  g.create_point_index(name, p.label, p.property);
  return kIndexesAdded;
}

Counter run(const planner::CreateTextIndex& p, core::GraphAccess& g) {
  const std::string name = resolve_ddl_name(p.name);
  if (p.if_not_exists && index_name_taken(g, name)) return kNoCounter;
  g.create_text_index(name, p.label, p.property);
  return kIndexesAdded;
}

Counter run(const planner::CreateEdgeIndex& p, core::GraphAccess& g) {
  const std::string name = resolve_ddl_name(p.name);
  if (p.if_not_exists && index_name_taken(g, name)) return kNoCounter;
  if (p.extra_properties.empty()) {
    g.create_edge_index(name, p.edge_type,
                        p.property ? std::optional<std::string_view>(*p.property) : std::nullopt);
  } else {
    g.create_composite_index(name, p.edge_type,
                             with_extras(p.property.value_or(""), p.extra_properties), true);
  }
  return kIndexesAdded;
}

Counter run(const planner::CreateVectorIndex& p, core::GraphAccess& g) {
  const auto similarity = core::parse_vector_similarity(p.similarity);
  if (!similarity) {
    throw CypherError::semantic("unknown vector.similarity_function '" + p.similarity +
                                "' \u2014 expected 'cosine' or 'euclidean'");
  }
  std::optional<std::uint64_t> dimension = p.dimensions;
  if (!dimension) dimension = infer_vector_dimension(g, p.label, p.property);
  if (!dimension) {
    throw CypherError::semantic(
        "vector.dimensions not given and no existing vector to infer it from \u2014 specify "
        "OPTIONS { indexConfig: { 'vector.dimensions': N } }");
  }
  core::HnswConfig config;
  config.m = 16;
  config.ef_construction = 100;
  config.ef_search = 100;
  config.seed = 0x9E3779B97F4A7C15ull;
  config.quantization = p.quantization.value_or(true);
  const std::string name = resolve_ddl_name(p.name);
  if (p.if_not_exists && index_name_taken(g, name)) return kNoCounter;
  g.create_vector_index(name, p.label, p.property, *dimension, *similarity, config);
  return kIndexesAdded;
}

std::optional<core::Analyzer> parse_analyzer(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "standard" || lower == "standard-no-stop-words") return core::Analyzer::Standard;
  if (lower == "english") return core::Analyzer::English;
  if (lower == "keyword") return core::Analyzer::Keyword;
  if (lower == "whitespace") return core::Analyzer::Whitespace;
  if (lower == "simple") return core::Analyzer::Simple;
  return std::nullopt;
}

Counter run(const planner::CreateFulltextIndex& p, core::GraphAccess& g) {
  core::Analyzer analyzer = core::Analyzer::Standard;
  if (p.analyzer) {
    const auto parsed = parse_analyzer(*p.analyzer);
    if (!parsed) {
      throw CypherError::semantic("unknown fulltext analyzer '" + *p.analyzer +
                                  "' \u2014 expected standard, english, keyword, whitespace, or "
                                  "simple");
    }
    analyzer = *parsed;
  }
  const std::string name = resolve_ddl_name(p.name);
  if (p.if_not_exists && index_name_taken(g, name)) return kNoCounter;
  g.create_fulltext_index(name, p.labels, p.properties, analyzer);
  return kIndexesAdded;
}

Counter run(const planner::DropIndex& p, core::GraphAccess& g) {
  const std::string name = resolve_ddl_name(p.name);
  if (g.has_vector_index(name)) {
    g.drop_vector_index(name);
  } else if (g.has_fulltext_index(name)) {
    g.drop_fulltext_index(name);
  } else if (g.has_point_index(name)) {
    g.drop_point_index(name);
  } else if (g.has_text_index(name)) {
    g.drop_text_index(name);
  } else if (g.edge_indexes()->find_name(name)) {
    // SHOW INDEXES lists relationship indexes beside the others; DROP INDEX drops them too.
    g.drop_edge_index(name);
  } else {
    if (p.if_exists && !g.indexes()->find_name(name)) return kNoCounter;
    g.drop_index(name);
  }
  return kIndexesRemoved;
}

Counter run(const planner::DropEdgeIndex& p, core::GraphAccess& g) {
  g.drop_edge_index(resolve_ddl_name(p.name));
  return kIndexesRemoved;
}

Counter run(const planner::AnalyzeGraph& p, core::GraphAccess& g) {
  g.analyze_statistics(p.labels);
  return kNoCounter;
}

// The text after "TYPE " with every run of white space one blank and none at either end.
std::string fold_white_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid && is_white_space(c.code_point)) {
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

std::optional<core::PropertyType> declared_property_type(std::string_view text) {
  using T = core::PropertyType;
  struct Name {
    std::string_view text;
    T type;
  };
  static constexpr std::array<Name, 15> kNames = {{{"STRING", T::String},
                                                   {"INT", T::Integer},
                                                   {"INTEGER", T::Integer},
                                                   {"FLOAT", T::Float},
                                                   {"BOOL", T::Boolean},
                                                   {"BOOLEAN", T::Boolean},
                                                   {"POINT", T::Point},
                                                   {"DATE", T::Date},
                                                   {"LOCAL TIME", T::LocalTime},
                                                   {"ZONED TIME", T::ZonedTime},
                                                   {"LOCAL DATETIME", T::LocalDateTime},
                                                   {"ZONED DATETIME", T::ZonedDateTime},
                                                   {"DURATION", T::Duration},
                                                   {"LIST", T::List},
                                                   {"VECTOR", T::List}}};
  const std::string folded = fold_white_space(text);
  for (const Name& n : kNames) {
    if (folded == n.text) return n.type;
  }
  return std::nullopt;
}

core::ConstraintKind constraint_kind(std::string_view text) {
  constexpr std::string_view kTypePrefix = "TYPE ";
  if (text.starts_with(kTypePrefix)) {
    const std::string_view rest = text.substr(kTypePrefix.size());
    const auto type = declared_property_type(rest);
    if (!type) {
      throw CypherError::syntax(
          "unknown property type `" + std::string(rest) + "` in IS :: constraint", 0);
    }
    return core::ConstraintKind::of_type(*type);
  }
  if (text == "UNIQUE") return core::ConstraintKind::unique();
  if (text == "NODE KEY") return core::ConstraintKind::key();
  return core::ConstraintKind::exists();
}

Counter run(const planner::CreateConstraint& p, core::GraphAccess& g) {
  if (p.if_not_exists) {
    std::optional<std::string> name;
    try {
      name = resolve_ddl_name(p.name);
    } catch (const CypherError&) {
      // Matches nothing; the failure is reported when the name is resolved below.
    }
    if (name && g.constraints()->contains(*name)) return kNoCounter;
  }
  const core::ConstraintKind kind = constraint_kind(p.kind);
  const std::string name = resolve_ddl_name(p.name);
  if (!p.extra_properties.empty()) {
    g.create_composite_constraint(name, p.label, with_extras(p.property, p.extra_properties), kind,
                                  p.on_relationship);
  } else if (p.on_relationship) {
    g.create_edge_constraint(name, p.label, p.property, kind);
  } else {
    g.create_node_constraint(name, p.label, p.property, kind);
  }
  return kConstraintsAdded;
}

Counter run(const planner::DropConstraint& p, core::GraphAccess& g) {
  const std::string name = resolve_ddl_name(p.name);
  if (p.if_exists && !g.constraints()->contains(name)) return kNoCounter;
  g.drop_constraint(name);
  return kConstraintsRemoved;
}

template <class Node>
class SchemaCommand final : public PhysicalOperator {
 public:
  explicit SchemaCommand(const Node& node) : node_(node) {}

  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout&) override {
    if (done_) return std::nullopt;
    // Set before the work: a failed command is not tried again by a later pull.
    done_ = true;
    const Counter counter = graph_call([&] { return run(node_, writable_view(graph)); });
    if (counter != kNoCounter) count_change(counter);
    return std::nullopt;
  }

 private:
  const Node& node_;
  bool done_ = false;
};

template <class Node>
OperatorPtr make_if(const planner::LogicalPlan& plan) {
  if (const auto* p = plan.as<Node>()) return std::make_unique<SchemaCommand<Node>>(*p);
  return nullptr;
}

}  // namespace

// Stored vectors, empty lists, lists holding anything else, other kinds and failed reads are
// passed over.
std::optional<std::uint64_t> infer_vector_dimension(const core::GraphAccess& g,
                                                    std::string_view label,
                                                    std::string_view property) {
  std::uint64_t dimension = 0;
  const auto holds_vector = [&](std::uint64_t node) {
    std::optional<core::PropertyValue> value;
    try {
      value = g.node_property(node, property);
    } catch (const core::GraphError&) {
      return false;
    }
    if (!value || value->kind() != core::PropertyKind::List) return false;
    const auto& list = value->as_list();
    if (list.empty()) return false;
    for (const core::PropertyValue& item : list) {
      if (item.kind() != core::PropertyKind::Int && item.kind() != core::PropertyKind::Float) {
        return false;
      }
    }
    dimension = list.size();
    return true;
  };
  if (!g.find_node_with_label(label, holds_vector)) return std::nullopt;
  return dimension;
}

std::string resolve_ddl_name(std::string_view name) {
  if (!name.starts_with(kParamMarker)) return std::string(name);
  const std::string_view param = name.substr(kParamMarker.size());
  const std::optional<CypherValue> value = eval::lookup_query_parameter(param);
  if (!value) {
    throw CypherError::semantic("expected parameter $" + std::string(param) +
                                " for the dynamic DDL name");
  }
  if (!value->is(ValueKind::String) || value->as_string().empty()) {
    throw CypherError::type("dynamic DDL name parameter $" + std::string(param) +
                            " must be a non-empty STRING, got " + std::string(value->type_name()));
  }
  return value->as_string();
}

OperatorPtr make_schema_command(const planner::LogicalPlan& plan) {
  using namespace planner;
  for (auto make : {make_if<CreateIndex>, make_if<CreateVectorIndex>, make_if<CreateFulltextIndex>,
                    make_if<CreatePointIndex>, make_if<CreateTextIndex>, make_if<DropIndex>,
                    make_if<AnalyzeGraph>, make_if<CreateConstraint>, make_if<DropConstraint>,
                    make_if<CreateEdgeIndex>, make_if<DropEdgeIndex>}) {
    if (OperatorPtr op = make(plan)) return op;
  }
  return nullptr;
}

}  // namespace lumivale::cypher::operators::schema
