// The semantic checker's record of the variables bound at one point of a query and what each
// denotes, with the rule by which a clause may declare a name that is already bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"

namespace lumivale::cypher::checks {

// What a bound variable denotes; the names are shown in messages.
enum class BindingKind : std::uint8_t {
  Node,
  Relationship,
  Path,
  Scalar,
  LiteralScalar,
  ListScalar,
  MapScalar
};

// The kind's name as messages show it ("Node", "ListScalar", ...).
std::string_view binding_kind_name(BindingKind kind);

// Name to kind, one entry per name (names compare byte for byte), plus the strict flag.
// Scopes are small and copied at every WITH, so entries sit in one vector; a hash index is
// added only once a scope grows large.
class VariableScope {
 public:
  using Entry = std::pair<std::string, BindingKind>;

  // While false, reads of unbound names are not reported (the projections before a first
  // clause).
  bool strict = false;

  // Inserts the name or replaces its kind; never fails.
  void bind(std::string name, BindingKind kind);
  // The kind of `name`, or nothing when unbound.
  std::optional<BindingKind> find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  // Every binding, in the order names were first bound.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  static constexpr std::size_t kIndexFrom = 16;

  // The position of `name` in entries_, or entries_.size().
  std::size_t position(std::string_view name) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index_;
};

// Whether `name` is bound in the scope.
bool string_key_map_contains(const VariableScope& scope, std::string_view name);
// The kind of `name`, or nothing when unbound.
std::optional<BindingKind> string_key_map_get(const VariableScope& scope, std::string_view name);

// An independent copy of the scope's bindings and flag.
VariableScope copy_variable_scope(const VariableScope& scope);

// Binds an unbound name with `requested`; for a bound one applies the re-declaration rule and
// throws the conflict's CypherError. Accepting a re-declaration never changes the stored kind.
void declare_variable(VariableScope& scope, std::string_view name, BindingKind requested);

// Every failure of the checks: a syntax error at position 0.
CypherError check_failure(std::string message);

}  // namespace lumivale::cypher::checks
