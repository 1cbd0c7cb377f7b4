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
  FrameLayout() : identity_(next_identity()) {}
  // A copy is a layout of its own: the two may grow apart, so they never share an identity.
  FrameLayout(const FrameLayout& other)
      : names_(other.names_),
        kinds_(other.kinds_),
        index_(other.index_),
        identity_(next_identity()) {}
  FrameLayout& operator=(const FrameLayout& other) {
    if (this != &other) {
      names_ = other.names_;
      kinds_ = other.kinds_;
      index_ = other.index_;
      identity_ = next_identity();
    }
    return *this;
  }
  FrameLayout(FrameLayout&& other) noexcept
      : names_(std::move(other.names_)),
        kinds_(std::move(other.kinds_)),
        index_(std::move(other.index_)),
        identity_(other.identity_) {
    other.forget();
  }
  FrameLayout& operator=(FrameLayout&& other) noexcept {
    if (this != &other) {
      names_ = std::move(other.names_);
      kinds_ = std::move(other.kinds_);
      index_ = std::move(other.index_);
      identity_ = other.identity_;
      other.forget();
    }
    return *this;
  }
  ~FrameLayout() = default;

  // The slot of a variable, none when the layout does not hold it.
  std::optional<std::size_t> slot_of(std::string_view name) const {
    if (index_.empty()) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return i;
      }
      return std::nullopt;
    }
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // The same for a variable of an expression, through the slot remembered in the variable: once
  // found in this layout the variable's slot never changes (slots are never renumbered), so the
  // name is looked up once per layout, not once per row.
  std::optional<std::size_t> slot_of(const ast::Variable& variable) const {
    const std::uint64_t hint = variable.slot_hint.load();
    if ((hint >> kHintSlotBits) == identity_) return hint & kHintSlotMask;
    auto slot = slot_of(variable.name);
    if (slot && *slot < kHintSlotMask) variable.slot_hint.store(identity_ << kHintSlotBits | *slot);
    return slot;
  }

  // Unique among the layouts of the process (never 0): what a remembered slot is tagged with.
  std::uint64_t identity() const { return identity_; }

  // Adds `name` at the next slot with `kind`; a name already present keeps its slot and kind.
  // Returns the name's slot.
  std::size_t add_variable(std::string_view name, std::uint8_t kind);

  // Every name of the maps, in list order, each new one with the generic kind.
  static FrameLayout from_value_maps(const std::vector<NamedValueMap>& maps);

  std::size_t size() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::uint8_t>& kinds() const { return kinds_; }

 private:
  static constexpr unsigned kHintSlotBits = 16;
  static constexpr std::uint64_t kHintSlotMask = (std::uint64_t{1} << kHintSlotBits) - 1;
  static std::uint64_t next_identity() noexcept;
  // A moved-from layout is empty and, like a new one, unknown to every hint.
  void forget() noexcept {
    names_.clear();
    kinds_.clear();
    index_.clear();
    identity_ = next_identity();
  }

  // Up to this many names are found by a walk over names_ (most statements bind a few, and
  // opening one then builds no hash table); a larger layout indexes every name.
  static constexpr std::size_t kWalkedNames = 12;

  std::vector<std::string> names_;
  std::vector<std::uint8_t> kinds_;
  // Empty while the layout holds at most kWalkedNames names.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
  std::uint64_t identity_;
};

// Adds, with the generic kind, the names that comprehensions, quantifiers and reduce inside the
// expression introduce, in depth-first order. Plain variable references add nothing.
void collect_expr_variables(const ast::Expr& expr, FrameLayout& layout);

}  // namespace lumivale::cypher::frame
