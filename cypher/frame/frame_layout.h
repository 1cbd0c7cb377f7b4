// FrameLayout: which slot of a row each variable of a plan occupies, with the binding kind the
// variable binder chose for it. A layout only grows: slots are never removed or renumbered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"

namespace lumivale::cypher::frame {

// The kind given to names added by the layout's own operations (value maps, expressions).
inline constexpr std::uint8_t kGenericBindingKind = 8;

// Fixed-seed fast hash over names; lookups by string_view without building a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A map from variable name to value: the row form of subqueries, procedures and writes.
using NamedValueMap = std::unordered_map<std::string, CypherValue, NameHash, std::equal_to<>>;

class FrameLayout {
 public:
  // The slot of a variable, none when the layout does not hold it.
  std::optional<std::size_t> slot_of(std::string_view name) const {
    if (names_.empty()) return std::nullopt;
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // Adds `name` at the next slot with `kind`; a name already present keeps its slot and kind.
  // Returns the name's slot.
  std::size_t add_variable(std::string_view name, std::uint8_t kind);

  // Every name of the maps, in list order, each new one with the generic kind.
  static FrameLayout from_value_maps(const std::vector<NamedValueMap>& maps);

  std::size_t size() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::uint8_t>& kinds() const { return kinds_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::uint8_t> kinds_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

// Adds, with the generic kind, the names that comprehensions, quantifiers and reduce inside the
// expression introduce, in depth-first order. Plain variable references add nothing.
void collect_expr_variables(const ast::Expr& expr, FrameLayout& layout);

}  // namespace lumivale::cypher::frame
