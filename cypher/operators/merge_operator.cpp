#include "cypher/operators/merge_operator.h"

#include <algorithm>
#include <string>

#include "core/graph/graph_access.h"
#include "cypher/eval/materialize.h"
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

}  // namespace

MergeOperator::MergeOperator(const planner::Merge& plan, OperatorPtr input)
    : WriteOperator(std::move(input)),
      plan_(plan),
      shape_(merge_shape(plan.parts, plan.bound_nodes)) {}

std::vector<std::optional<std::uint64_t>> MergeOperator::fixed_nodes(const BindingMap& env) const {
  std::vector<std::optional<std::uint64_t>> fixed(shape_.nodes.size());
  for (std::size_t n = 0; n < shape_.nodes.size(); ++n) {
    const MergeShape::Node& node = shape_.nodes[n];
    if (!node.bound) continue;
    const std::string& name = *node.variable;
    auto it = env.find(name);
    if (it == env.end() || it->second.is_null()) {
      throw CypherError::runtime("MERGE cannot use variable '" + name + "': it is null");
    }
    fixed[n] = frame::lookup_node_variable(env, name);
  }
  return fixed;
}

void MergeOperator::run_items(const std::optional<std::vector<ast::SetItem>>& items,
                              BindingMap& env, core::GraphAccess& graph) const {
  if (!items) return;
  operators::apply_set_items(*items, env, graph);
}

void MergeOperator::bind_match(const MergeMatch& match, BindingMap& env,
                               const core::GraphAccess& graph) const {
  for (std::size_t n = 0; n < shape_.nodes.size(); ++n) {
    if (shape_.nodes[n].variable) {
      env[*shape_.nodes[n].variable] =
          eval::materialize_node(*graph.get_node(match.nodes[n]), graph);
    }
  }
  for (std::size_t r = 0; r < shape_.rels.size(); ++r) {
    if (shape_.rels[r].pattern->variable) {
      env[*shape_.rels[r].pattern->variable] =
          eval::materialize_edge(*graph.get_edge(match.rels[r]), graph);
    }
  }
}

void MergeOperator::merge_row(BindingMap env, core::GraphAccess& graph,
                              std::vector<BindingMap>& out) const {
  const auto fixed = fixed_nodes(env);
  const std::vector<MergeMatch> matches = find_merge_matches(shape_, fixed, env, graph);
  if (matches.empty()) {
    create_pattern(std::move(env), graph, out);
    return;
  }
  for (const MergeMatch& match : matches) {
    BindingMap copy = env;
    bind_match(match, copy, graph);
    run_items(plan_.on_match, copy, graph);
    out.push_back(std::move(copy));
  }
}

void MergeOperator::create_pattern(BindingMap env, core::GraphAccess& graph,
                                   std::vector<BindingMap>& out) const {
  // Every property map is evaluated before the first write, so a failing one writes nothing.
  struct NewNode {
    std::vector<std::string> labels;
    core::PropertyMap properties;
  };
  std::vector<std::optional<NewNode>> new_nodes(shape_.nodes.size());
  for (std::size_t n = 0; n < shape_.nodes.size(); ++n) {
    if (shape_.nodes[n].bound) continue;
    NewNode node;
    for (const ast::NodePattern* pattern : shape_.nodes[n].patterns) {
      for (const std::string& label : pattern->labels) {
        if (std::find(node.labels.begin(), node.labels.end(), label) == node.labels.end()) {
          node.labels.push_back(label);
        }
      }
      for (auto& [key, value] : pattern_properties(pattern->properties, env, graph)) {
        node.properties.insert_or_assign(key, std::move(value));
      }
    }
    new_nodes[n] = std::move(node);
  }
  std::vector<core::PropertyMap> rel_properties;
  rel_properties.reserve(shape_.rels.size());
  for (const MergeShape::Rel& rel : shape_.rels) {
    rel_properties.push_back(pattern_properties(rel.pattern->properties, env, graph));
  }

  MergeMatch created;
  created.nodes = std::vector<std::uint64_t>(shape_.nodes.size());
  const auto fixed = fixed_nodes(env);
  for (std::size_t n = 0; n < shape_.nodes.size(); ++n) {
    if (!new_nodes[n]) {
      created.nodes[n] = *fixed[n];
      continue;
    }
    NewNode& node = *new_nodes[n];
    const std::uint64_t property_count = node.properties.size();
    const std::uint64_t label_count = node.labels.size();
    const std::uint64_t id = graph.create_node(node.labels, std::move(node.properties));
    count_change(&QueryStatistics::nodes_created);
    count_change(&QueryStatistics::labels_added, label_count);
    count_change(&QueryStatistics::properties_set, property_count);
    check_node_constraints(graph, id);
    created.nodes[n] = id;
  }
  for (std::size_t r = 0; r < shape_.rels.size(); ++r) {
    const MergeShape::Rel& rel = shape_.rels[r];
    const std::string type =
        rel.pattern->types.empty() ? std::string() : rel.pattern->types.front();
    const std::uint64_t property_count = rel_properties[r].size();
    const std::uint64_t id = graph.create_edge(created.nodes[rel.from], created.nodes[rel.to], type,
                                               std::move(rel_properties[r]));
    check_relationship_constraints(graph, id);
    count_change(&QueryStatistics::relationships_created);
    count_change(&QueryStatistics::properties_set, property_count);
    created.rels.push_back(id);
  }
  bind_match(created, env, graph);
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
  envs.reserve(rows.size());
  for (frame::Row& row : rows) {
    envs.push_back(row_environment(row, layout));
    row.recycle();
  }
  // A null bound variable fails the statement before any row writes.
  for (const BindingMap& env : envs) fixed_nodes(env);
  std::vector<BindingMap> merged;
  if (!shape_.nodes.empty()) {
    for (BindingMap& env : envs) merge_row(std::move(env), graph, merged);
  }
  std::vector<frame::Row> out;
  out.reserve(merged.size());
  for (BindingMap& env : merged) out.push_back(frame::row_from_value_map_draining(env, layout));
  return out;
}

}  // namespace lumivale::cypher::operators
