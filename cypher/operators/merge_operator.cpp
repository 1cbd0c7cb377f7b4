#include "cypher/operators/merge_operator.h"

#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/values_equal.h"
#include "cypher/frame/value_map.h"
#include "cypher/operators/apply_set_item.h"
#include "cypher/operators/create_operators.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::cypher::operators {
namespace {

using eval::BindingMap;
using eval::QueryStatistics;

bool has_literal_null(const std::optional<ast::Expr>& properties) {
  if (!properties) return false;
  const auto* map = properties->as<ast::MapLiteral>();
  if (map == nullptr) return false;
  for (const auto& [key, value] : map->entries) {
    const auto* literal = value.as<ast::Literal>();
    if (literal != nullptr && literal->kind() == ast::Literal::Kind::Null) return true;
  }
  return false;
}

bool pattern_has_literal_null(const std::vector<ast::PatternPart>& parts) {
  for (const auto& part : parts) {
    if (has_literal_null(part.element.node.properties)) return true;
    for (const auto& step : part.element.chain) {
      if (has_literal_null(step.rel.properties) || has_literal_null(step.node.properties)) {
        return true;
      }
    }
  }
  return false;
}

std::optional<std::uint64_t> bound_node(const BindingMap& env,
                                        const std::optional<std::string>& variable) {
  if (!variable) return std::nullopt;
  auto it = env.find(*variable);
  if (it == env.end()) return std::nullopt;
  if (it->second.is(ValueKind::Node)) return it->second.as_node().id;
  if (it->second.is(ValueKind::NodeRef)) return it->second.as_node_ref().id;
  return std::nullopt;
}

// The (key, value) pairs a matching node must hold, evaluated once for the row; none when the
// pattern's properties fail to evaluate or are not a map, so that no candidate matches.
std::optional<std::vector<std::pair<std::string, CypherValue>>> wanted_properties(
    const ast::NodePattern& pattern, const BindingMap& env, const core::GraphAccess& graph) {
  std::vector<std::pair<std::string, CypherValue>> out;
  if (!pattern.properties) return out;
  try {
    if (const auto* map = pattern.properties->as<ast::MapLiteral>()) {
      for (const auto& [key, expr] : map->entries) {
        out.emplace_back(key, eval::eval_expr_in_env(expr, env, graph));
      }
      return out;
    }
    CypherValue value = eval::eval_expr_in_env(*pattern.properties, env, graph);
    if (!value.is(ValueKind::Map)) return std::nullopt;
    for (auto& [key, wanted] : value.as_map()) out.emplace_back(key, std::move(wanted));
    return out;
  } catch (const CypherError&) {
    return std::nullopt;
  }
}

std::uint64_t merge_create_node(const ast::NodePattern& pattern, const BindingMap& env,
                                core::GraphAccess& graph) {
  core::PropertyMap props = pattern_properties(pattern.properties, env, graph);
  const std::uint64_t property_count = props.size();
  const std::uint64_t id = graph.create_node(pattern.labels, std::move(props));
  count_change(&QueryStatistics::nodes_created);
  count_change(&QueryStatistics::labels_added, pattern.labels.size());
  count_change(&QueryStatistics::properties_set, property_count);
  check_node_constraints(graph, id);
  return id;
}

std::optional<std::uint64_t> merge_resolve_endpoint(const ast::NodePattern& pattern,
                                                    const BindingMap& env,
                                                    const core::GraphAccess& graph) {
  if (auto id = bound_node(env, pattern.variable)) return id;
  auto matches = find_matching_nodes(pattern, env, graph);
  if (matches.empty()) return std::nullopt;
  return matches.front();
}

// Whether every entry of the pattern's map is stored on the relationship with an equal value
// (stored equality: 1 and 1.0 differ).
bool edge_properties_match(const std::optional<ast::Expr>& properties, const core::EdgeRecord& edge,
                           const BindingMap& env, const core::GraphAccess& graph) {
  if (!properties) return true;
  core::PropertyMap wanted;
  try {
    wanted = pattern_properties(properties, env, graph);
  } catch (const CypherError&) {
    return false;
  }
  const core::Interner& names = graph.interner();
  for (const auto& [key, value] : wanted) {
    auto id = names.lookup(key);
    if (!id) return false;
    auto stored = edge.properties.get(*id);
    if (!stored || !core::property_value_eq(*stored, value)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint64_t> find_matching_nodes(const ast::NodePattern& pattern,
                                               const BindingMap& env,
                                               const core::GraphAccess& graph) {
  const auto wanted = wanted_properties(pattern, env, graph);
  if (!wanted) return {};
  const core::Interner& names = graph.interner();
  std::vector<std::uint32_t> label_ids;
  for (const std::string& label : pattern.labels) {
    auto id = names.lookup(label);
    if (!id) return {};
    label_ids.push_back(*id);
  }
  // Key ids of the wanted entries; a key the graph never saw reads as null on every node.
  std::vector<std::optional<std::uint32_t>> key_ids;
  for (const auto& [key, value] : *wanted) key_ids.push_back(names.lookup(key));
  const core::IdList candidates = pattern.labels.empty()
                                      ? graph.all_node_ids()
                                      : graph.nodes_with_label(pattern.labels.front());
  std::vector<std::uint64_t> out;
  for (std::uint64_t id : candidates) {
    std::optional<core::NodeRef> node;
    try {
      node.emplace(graph.get_node(id));
    } catch (const core::GraphError&) {
      continue;
    }
    const core::NodeRecord& record = **node;
    bool match = true;
    for (std::size_t i = 0; i < wanted->size() && match; ++i) {
      CypherValue stored;
      if (key_ids[i]) {
        if (auto v = record.properties.get(*key_ids[i])) stored = property_to_value(*v);
      }
      match = eval::values_equal(stored, (*wanted)[i].second);
    }
    for (std::size_t i = 0; i < label_ids.size() && match; ++i) {
      match = std::find(record.labels.begin(), record.labels.end(), label_ids[i]) !=
              record.labels.end();
    }
    if (match) out.push_back(id);
  }
  return out;
}

void MergeOperator::run_items(const std::optional<std::vector<ast::SetItem>>& items,
                              BindingMap& env, core::GraphAccess& graph) {
  if (!items) return;
  for (const auto& item : *items) operators::apply_set_item(item, env, graph);
}

void MergeOperator::merge_node(BindingMap env, core::GraphAccess& graph,
                               std::vector<BindingMap>& out) {
  const ast::NodePattern& pattern = plan_.parts.front().element.node;
  if (auto id = bound_node(env, pattern.variable)) {
    operators::bind_merge_node(pattern, *id, env, graph);
    run_items(plan_.on_match, env, graph);
    out.push_back(std::move(env));
    return;
  }
  const auto matches = find_matching_nodes(pattern, env, graph);
  if (matches.empty()) {
    const std::uint64_t id = merge_create_node(pattern, env, graph);
    operators::bind_merge_node(pattern, id, env, graph);
    run_items(plan_.on_create, env, graph);
    out.push_back(std::move(env));
    return;
  }
  for (std::uint64_t id : matches) {
    BindingMap copy = env;
    operators::bind_merge_node(pattern, id, copy, graph);
    run_items(plan_.on_match, copy, graph);
    out.push_back(std::move(copy));
  }
}

void MergeOperator::merge_relationship(BindingMap env, core::GraphAccess& graph,
                                       std::vector<BindingMap>& out) {
  const ast::PatternElement& element = plan_.parts.front().element;
  const ast::NodePattern& start_pattern = element.node;
  const ast::PatternChain& step = element.chain.front();
  const ast::NodePattern& end_pattern = step.node;
  const ast::RelPattern& rel = step.rel;
  const std::string type = rel.types.empty() ? std::string() : rel.types.front();

  std::optional<std::uint64_t> start = merge_resolve_endpoint(start_pattern, env, graph);
  std::optional<std::uint64_t> end = merge_resolve_endpoint(end_pattern, env, graph);

  auto bind_all = [&](BindingMap& target, std::uint64_t edge) {
    operators::bind_merge_node(start_pattern, *start, target, graph);
    operators::bind_merge_node(end_pattern, *end, target, graph);
    if (rel.variable) {
      target[*rel.variable] = eval::materialize_edge(*graph.get_edge(edge), graph);
    }
  };

  if (start && end) {
    const bool reverse = rel.direction == ast::PatternDirection::Incoming;
    const std::uint64_t from = reverse ? *end : *start;
    const std::uint64_t to = reverse ? *start : *end;
    const bool undirected = rel.direction == ast::PatternDirection::Both;
    core::IdList candidates;
    try {
      candidates = graph.incident_edge_ids(from, undirected ? core::kBoth : core::kOutgoing,
                                           std::string_view(type));
    } catch (const core::GraphError&) {
    }
    std::vector<std::uint64_t> matches;
    for (std::uint64_t id : candidates) {
      std::optional<core::EdgeRecord> edge;
      try {
        edge = graph.get_edge(id).to_owned();
      } catch (const core::GraphError&) {
        continue;
      }
      const bool ends_match = undirected ? ((edge->source == from && edge->target == to) ||
                                            (edge->source == to && edge->target == from))
                                         : edge->target == to;
      if (!ends_match || !edge_properties_match(rel.properties, *edge, env, graph)) continue;
      // A self-loop is listed from both of its ends.
      if (std::find(matches.begin(), matches.end(), id) == matches.end()) matches.push_back(id);
    }
    if (!matches.empty()) {
      for (std::uint64_t id : matches) {
        BindingMap copy = env;
        bind_all(copy, id);
        run_items(plan_.on_match, copy, graph);
        out.push_back(std::move(copy));
      }
      return;
    }
  } else {
    if (!start) start = merge_create_node(start_pattern, env, graph);
    if (!end) end = merge_create_node(end_pattern, env, graph);
  }
  core::PropertyMap props = pattern_properties(rel.properties, env, graph);
  const std::uint64_t property_count = props.size();
  const bool reverse = rel.direction == ast::PatternDirection::Incoming;
  const std::uint64_t id =
      graph.create_edge(reverse ? *end : *start, reverse ? *start : *end, type, std::move(props));
  check_relationship_constraints(graph, id);
  count_change(&QueryStatistics::relationships_created);
  count_change(&QueryStatistics::properties_set, property_count);
  bind_all(env, id);
  run_items(plan_.on_create, env, graph);
  out.push_back(std::move(env));
}

std::vector<frame::Row> MergeOperator::write_rows(std::vector<frame::Row> rows,
                                                  core::GraphAccess& graph,
                                                  const frame::FrameLayout& layout) {
  if (pattern_has_literal_null(plan_.parts)) {
    throw CypherError::semantic("MERGE does not support null property values");
  }
  std::vector<BindingMap> envs;
  if (!plan_.parts.empty()) {
    const bool relationship = !plan_.parts.front().element.chain.empty();
    for (frame::Row& row : rows) {
      BindingMap env = row_environment(row, layout);
      row.recycle();
      if (relationship) {
        merge_relationship(std::move(env), graph, envs);
      } else {
        merge_node(std::move(env), graph, envs);
      }
    }
  }
  std::vector<frame::Row> out;
  out.reserve(envs.size());
  for (BindingMap& env : envs) out.push_back(frame::row_from_value_map_draining(env, layout));
  return out;
}

}  // namespace lumivale::cypher::operators
