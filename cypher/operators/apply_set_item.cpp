#include "cypher/operators/apply_set_item.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::cypher::operators {
namespace {

struct Entity {
  bool node = true;
  std::uint64_t id = 0;
};

void count(std::uint64_t eval::QueryStatistics::*counter, std::uint64_t n = 1) {
  if (auto* stats = eval::query_statistics()) stats->*counter += n;
}

// The entity a variable is bound to; none when unbound or null. `node_only` refuses
// relationships (the label forms).
std::optional<Entity> bound_entity(const eval::BindingMap& env, const std::string& variable,
                                   std::string_view refusal) {
  auto it = env.find(variable);
  if (it == env.end()) return std::nullopt;
  const CypherValue& v = it->second;
  switch (v.kind()) {
    case ValueKind::Null:
      return std::nullopt;
    case ValueKind::Node:
      return Entity{true, v.as_node().id};
    case ValueKind::NodeRef:
      return Entity{true, v.as_node_ref().id};
    case ValueKind::Edge:
      return Entity{false, v.as_edge().id};
    case ValueKind::EdgeRef:
      return Entity{false, v.as_edge_ref().id};
    default:
      throw CypherError::type(std::string(refusal) + std::string(v.type_name()));
  }
}

// A node or relationship reference read in full, so its properties can be copied; any other value
// unchanged.
CypherValue materialized(CypherValue value, const core::GraphAccess& graph) {
  if (value.is(ValueKind::NodeRef))
    return eval::materialize_node(*graph.get_node(value.as_node_ref().id), graph);
  if (value.is(ValueKind::EdgeRef))
    return eval::materialize_edge(*graph.get_edge(value.as_edge_ref().id), graph);
  return value;
}

constexpr std::string_view kNotEntity = "SET expected a node or relationship, got ";

void rebind(const Entity& e, const std::string& variable, eval::BindingMap& env,
            const core::GraphAccess& graph) {
  env[variable] = e.node ? eval::materialize_node(*graph.get_node(e.id), graph)
                         : eval::materialize_edge(*graph.get_edge(e.id), graph);
}

void check_entity(const Entity& e, const core::GraphAccess& graph) {
  if (e.node) {
    operators::check_node_constraints(graph, e.id);
  } else {
    operators::check_relationship_constraints(graph, e.id);
  }
}

using PropertyChanges = std::vector<std::pair<std::string, std::optional<core::PropertyValue>>>;

// Every change as one in-place change of the entity between the whole-entity index hooks; a change
// without a value removes the key.
void write_properties(const Entity& e, const PropertyChanges& changes, core::GraphAccess& graph) {
  if (e.node) {
    graph.unindex_node(e.id);
  } else {
    graph.unindex_edge(e.id);
  }
  core::CompactProps& props =
      e.node ? graph.node_mut(e.id).properties : graph.edge_mut(e.id).properties;
  for (const auto& [key, change] : changes) {
    if (change) {
      props.set(graph.intern_property_key(key), *change);
    } else if (auto id = graph.interner().lookup(key)) {
      props.remove(*id);
    }
  }
  if (e.node) {
    graph.index_node(e.id);
  } else {
    graph.index_edge(e.id);
  }
}

// Writes or (for a stored null) removes one property, bracketed by the index hooks that also
// record the change for the redo log.
void write_property(const Entity& e, std::string_view key, const core::PropertyValue& value,
                    core::GraphAccess& graph) {
  if (e.node) {
    graph.unindex_node_property(e.id, key);
  } else {
    graph.unindex_edge_property(e.id, key);
  }
  auto props = [&]() -> core::CompactProps& {
    return e.node ? graph.node_mut(e.id).properties : graph.edge_mut(e.id).properties;
  };
  if (!value.is_null()) {
    const std::uint32_t id = graph.intern_property_key(key);
    props().set(id, value);
  } else if (auto id = graph.interner().lookup(key)) {
    props().remove(*id);
  }
  if (e.node) {
    graph.index_node_property(e.id, key);
  } else {
    graph.index_edge_property(e.id, key);
  }
}

void set_property(const std::string& variable, std::string_view key, const CypherValue& value,
                  eval::BindingMap& env, core::GraphAccess& graph) {
  if (!eval::is_storable_property_value(value)) throw CypherError::type("InvalidPropertyType");
  const core::PropertyValue stored = eval::checked_property_value(value);
  auto e = bound_entity(env, variable, kNotEntity);
  if (!e) return;
  write_property(*e, key, stored, graph);
  count(&eval::QueryStatistics::properties_set);
  rebind(*e, variable, env, graph);
  if (e->node) {
    operators::check_node_property_constraints(graph, e->id, key);
  } else {
    operators::check_relationship_constraints(graph, e->id);
  }
}

void set_all(const ast::SetAllProperties& item, eval::BindingMap& env, core::GraphAccess& graph) {
  core::PropertyMap props = eval::value_to_property_map(
      materialized(eval::eval_expr_in_env(item.map, env, graph), graph));
  auto e = bound_entity(env, item.variable, kNotEntity);
  if (!e) return;
  const std::uint64_t n = props.size();
  if (e->node) {
    graph.set_node_properties(e->id, std::move(props));
  } else {
    graph.set_edge_properties(e->id, std::move(props));
  }
  count(&eval::QueryStatistics::properties_set, n);
  rebind(*e, item.variable, env, graph);
  check_entity(*e, graph);
}

void merge_properties(const ast::SetMergeProperties& item, eval::BindingMap& env,
                      core::GraphAccess& graph) {
  const CypherValue value = materialized(eval::eval_expr_in_env(item.map, env, graph), graph);
  if (!env.contains(item.variable)) return;
  PropertyChanges changes;
  auto add = [&](const std::string& key, const CypherValue& v) {
    if (v.is_null()) {
      changes.emplace_back(key, std::nullopt);
    } else {
      changes.emplace_back(key, eval::checked_property_value(v));
    }
  };
  if (value.is(ValueKind::Map)) {
    for (const auto& [k, v] : value.as_map()) add(k, v);
  } else if (value.is(ValueKind::Node) || value.is(ValueKind::Edge)) {
    const auto& stored =
        value.is(ValueKind::Node) ? value.as_node().properties : value.as_edge().properties;
    for (const auto& [k, v] : stored) add(k, property_to_value(v));
  } else {
    // The same refusal as SET n = value.
    throw CypherError::type("expected map for properties, got " + std::string(value.type_name()));
  }
  auto e = bound_entity(env, item.variable, kNotEntity);
  if (!e) return;
  write_properties(*e, changes, graph);
  count(&eval::QueryStatistics::properties_set, changes.size());
  rebind(*e, item.variable, env, graph);
  check_entity(*e, graph);
}

void add_label(core::GraphAccess& graph, std::uint64_t node, std::string_view label) {
  try {
    graph.add_label(node, label);
  } catch (const core::GraphError& error) {
    // Holding the label already is no failure; anything else is.
    if (error.kind() != core::GraphErrorKind::DuplicateLabel) throw;
  }
  count(&eval::QueryStatistics::labels_added);
}

void set_labels(const ast::LabelUpdate& item, eval::BindingMap& env, core::GraphAccess& graph) {
  auto e = bound_entity(env, item.variable, "SET label expected a node, got ");
  if (!e) return;
  if (!e->node) throw CypherError::type("SET label expected a node, got RELATIONSHIP");
  for (const std::string& label : item.labels) add_label(graph, e->id, label);
  for (const ast::Expr& expr : item.dynamic_labels) {
    const CypherValue v = eval::eval_expr_in_env(expr, env, graph);
    if (v.is_null()) continue;
    if (!v.is(ValueKind::String)) {
      throw CypherError::type("SET dynamic label must evaluate to STRING, got " +
                              std::string(v.type_name()));
    }
    add_label(graph, e->id, v.as_string());
  }
  rebind(*e, item.variable, env, graph);
  operators::check_node_constraints(graph, e->id);
}

// Whether the value's expression reads nothing but literals and parameters, so evaluating it
// before or after earlier items of the clause gives the same answer.
bool self_contained(const ast::Expr& expr) {
  switch (expr.kind()) {
    case ast::Expr::Kind::Literal:
    case ast::Expr::Kind::Parameter:
      return true;
    case ast::Expr::Kind::UnaryOp:
      return self_contained(*expr.as<ast::UnaryOp>()->operand);
    case ast::Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      return self_contained(*b.left) && self_contained(*b.right);
    }
    case ast::Expr::Kind::BinaryChain: {
      const auto& c = *expr.as<ast::BinaryChain>();
      if (!self_contained(*c.first)) return false;
      for (const auto& link : c.rest) {
        if (!self_contained(link.second)) return false;
      }
      return true;
    }
    case ast::Expr::Kind::ListLiteral:
      for (const ast::Expr& e : expr.as<ast::ListLiteral>()->elements) {
        if (!self_contained(e)) return false;
      }
      return true;
    case ast::Expr::Kind::MapLiteral:
      for (const auto& [key, e] : expr.as<ast::MapLiteral>()->entries) {
        if (!self_contained(e)) return false;
      }
      return true;
    default:
      return false;
  }
}

const ast::SetProperty* batchable(const ast::SetItem& item) {
  const auto* set = std::get_if<ast::SetProperty>(&item.node);
  return set != nullptr && self_contained(set->value) ? set : nullptr;
}

// A run of `SET v.k = value` items on one variable whose values read nothing the run changes, as
// one change of the entity: each item alone would re-read, re-log and re-bind the whole entity,
// so a long run cost the square of its length. Values are evaluated and refused in item order.
void set_properties_of_one(std::span<const ast::SetItem> run, eval::BindingMap& env,
                           core::GraphAccess& graph) {
  const std::string& variable = std::get<ast::SetProperty>(run.front().node).target.expr_or_var;
  PropertyChanges values;
  values.reserve(run.size());
  std::optional<Entity> e;
  for (const ast::SetItem& item : run) {
    const auto& set = std::get<ast::SetProperty>(item.node);
    const CypherValue value = eval::eval_expr_in_env(set.value, env, graph);
    if (!eval::is_storable_property_value(value)) throw CypherError::type("InvalidPropertyType");
    core::PropertyValue stored = eval::checked_property_value(value);
    if (stored.is_null()) {
      values.emplace_back(set.target.key, std::nullopt);
    } else {
      values.emplace_back(set.target.key, std::move(stored));
    }
    if (values.size() == 1) e = bound_entity(env, variable, kNotEntity);
  }
  if (!e) return;
  write_properties(*e, values, graph);
  count(&eval::QueryStatistics::properties_set, values.size());
  rebind(*e, variable, env, graph);
  check_entity(*e, graph);
}

template <class F>
void with_graph_errors(F&& f) {
  try {
    f();
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

}  // namespace

void apply_set_item(const ast::SetItem& item, eval::BindingMap& env, core::GraphAccess& graph) {
  with_graph_errors([&] {
    std::visit(
        [&](const auto& form) {
          using T = std::decay_t<decltype(form)>;
          if constexpr (std::is_same_v<T, ast::SetProperty>) {
            const CypherValue value = eval::eval_expr_in_env(form.value, env, graph);
            set_property(form.target.expr_or_var, form.target.key, value, env, graph);
          } else if constexpr (std::is_same_v<T, ast::SetAllProperties>) {
            set_all(form, env, graph);
          } else if constexpr (std::is_same_v<T, ast::SetMergeProperties>) {
            merge_properties(form, env, graph);
          } else if constexpr (std::is_same_v<T, ast::LabelUpdate>) {
            set_labels(form, env, graph);
          } else {
            const CypherValue key = eval::eval_expr_in_env(form.key, env, graph);
            if (key.is_null()) return;
            if (!key.is(ValueKind::String)) {
              throw CypherError::type("SET n[key] = \u2026: key must evaluate to STRING, got " +
                                      std::string(key.type_name()));
            }
            const CypherValue value = eval::eval_expr_in_env(form.value, env, graph);
            set_property(form.variable, key.as_string(), value, env, graph);
          }
        },
        item.node);
  });
}

void apply_set_items(std::span<const ast::SetItem> items, eval::BindingMap& env,
                     core::GraphAccess& graph) {
  std::size_t at = 0;
  while (at < items.size()) {
    std::size_t end = at + 1;
    if (const ast::SetProperty* first = batchable(items[at])) {
      while (end < items.size()) {
        const ast::SetProperty* next = batchable(items[end]);
        if (next == nullptr || next->target.expr_or_var != first->target.expr_or_var) break;
        ++end;
      }
    }
    if (end - at == 1) {
      apply_set_item(items[at], env, graph);
    } else {
      with_graph_errors([&] { set_properties_of_one(items.subspan(at, end - at), env, graph); });
    }
    at = end;
  }
}

void apply_remove_item(const ast::RemoveItem& item, eval::BindingMap& env,
                       core::GraphAccess& graph) {
  with_graph_errors([&] {
    if (const auto* labels = std::get_if<ast::LabelUpdate>(&item.node)) {
      auto it = env.find(labels->variable);
      if (it == env.end()) return;
      std::uint64_t node = 0;
      if (it->second.is(ValueKind::Node)) {
        node = it->second.as_node().id;
      } else if (it->second.is(ValueKind::NodeRef)) {
        node = it->second.as_node_ref().id;
      } else {
        return;
      }
      auto remove = [&](std::string_view label) {
        try {
          graph.remove_label(node, label);
        } catch (const core::GraphError&) {
          // Removing a label the node lacks is no failure; a gone node fails on the read-back.
        }
        count(&eval::QueryStatistics::labels_removed);
      };
      for (const std::string& label : labels->labels) remove(label);
      for (const ast::Expr& expr : labels->dynamic_labels) {
        const CypherValue v = eval::eval_expr_in_env(expr, env, graph);
        if (v.is_null()) continue;
        if (!v.is(ValueKind::String)) {
          throw CypherError::type("REMOVE dynamic label must evaluate to STRING, got " +
                                  std::string(v.type_name()));
        }
        remove(v.as_string());
      }
      rebind(Entity{true, node}, labels->variable, env, graph);
      return;
    }
    const auto& property = std::get<ast::PropertyAccess>(item.node);
    auto it = env.find(property.expr_or_var);
    if (it == env.end()) return;
    const CypherValue& v = it->second;
    if (!v.is(ValueKind::Node) && !v.is(ValueKind::NodeRef) && !v.is(ValueKind::Edge) &&
        !v.is(ValueKind::EdgeRef)) {
      return;
    }
    const Entity e = *bound_entity(env, property.expr_or_var, kNotEntity);
    write_property(e, property.key, core::PropertyValue(), graph);
    count(&eval::QueryStatistics::properties_set);
    rebind(e, property.expr_or_var, env, graph);
    if (e.node) {
      operators::check_node_property_constraints(graph, e.id, property.key);
    } else {
      operators::check_relationship_constraints(graph, e.id);
    }
  });
}

}  // namespace lumivale::cypher::operators
