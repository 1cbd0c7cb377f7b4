#include "cypher/checks/variable_scope.h"

#include <utility>

namespace lumivale::cypher::checks {

std::string_view binding_kind_name(BindingKind kind) {
  switch (kind) {
    case BindingKind::Node:
      return "Node";
    case BindingKind::Relationship:
      return "Relationship";
    case BindingKind::Path:
      return "Path";
    case BindingKind::Scalar:
      return "Scalar";
    case BindingKind::LiteralScalar:
      return "LiteralScalar";
    case BindingKind::ListScalar:
      return "ListScalar";
    case BindingKind::MapScalar:
      return "MapScalar";
  }
  return "Scalar";
}

void VariableScope::bind(std::string name, BindingKind kind) {
  auto it = bindings.find(name);
  if (it != bindings.end()) {
    it->second = kind;
  } else {
    bindings.emplace(std::move(name), kind);
  }
}

bool string_key_map_contains(const VariableScope& scope, std::string_view name) {
  return scope.bindings.find(name) != scope.bindings.end();
}

std::optional<BindingKind> string_key_map_get(const VariableScope& scope, std::string_view name) {
  auto it = scope.bindings.find(name);
  if (it == scope.bindings.end()) return std::nullopt;
  return it->second;
}

VariableScope copy_variable_scope(const VariableScope& scope) { return scope; }

CypherError check_failure(std::string message) {
  return CypherError::syntax(std::move(message), 0);
}

namespace {

bool is_entity(BindingKind k) {
  return k == BindingKind::Node || k == BindingKind::Relationship || k == BindingKind::Path;
}

}  // namespace

void declare_variable(VariableScope& scope, std::string_view name, BindingKind requested) {
  auto it = scope.bindings.find(name);
  if (it == scope.bindings.end()) {
    scope.bindings.emplace(std::string(name), requested);
    return;
  }
  const BindingKind existing = it->second;
  if (existing == requested || !is_entity(requested) || existing == BindingKind::Scalar) return;
  if (existing == BindingKind::ListScalar) {
    if (requested != BindingKind::Node) return;
    throw check_failure("Variable `" + std::string(name) +
                        "` already declared as List, cannot use as Node");
  }
  throw check_failure("Variable `" + std::string(name) + "` already declared as " +
                      std::string(binding_kind_name(existing)) + ", cannot use as " +
                      std::string(binding_kind_name(requested)));
}

}  // namespace lumivale::cypher::checks
