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

std::size_t VariableScope::position(std::string_view name) const {
  if (!index_.empty()) {
    auto it = index_.find(name);
    return it == index_.end() ? entries_.size() : it->second;
  }
  // Most variable names are a byte or two: test the length and first byte before the bytes.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& candidate = entries_[i].first;
    if (candidate.size() == name.size() && (name.empty() || candidate[0] == name[0]) &&
        candidate == name) {
      return i;
    }
  }
  return entries_.size();
}

void VariableScope::bind(std::string name, BindingKind kind) {
  const std::size_t at = position(name);
  if (at < entries_.size()) {
    entries_[at].second = kind;
    return;
  }
  entries_.emplace_back(std::move(name), kind);
  if (!index_.empty()) {
    index_.emplace(entries_.back().first, at);
  } else if (entries_.size() > kIndexFrom) {
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }
}

std::optional<BindingKind> VariableScope::find(std::string_view name) const {
  const std::size_t at = position(name);
  if (at == entries_.size()) return std::nullopt;
  return entries_[at].second;
}

bool string_key_map_contains(const VariableScope& scope, std::string_view name) {
  return scope.find(name).has_value();
}

std::optional<BindingKind> string_key_map_get(const VariableScope& scope, std::string_view name) {
  return scope.find(name);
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
  const auto bound = scope.find(name);
  if (!bound) {
    scope.bind(std::string(name), requested);
    return;
  }
  const BindingKind existing = *bound;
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
