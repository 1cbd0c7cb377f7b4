// Constraints: named rules on the nodes of a label or the relationships of a type (uniqueness,
// existence, property type, key), their registry, and the kind text under which definitions are
// stored. The store checks the existing data only when a constraint is created; later writes are
// checked by the query engine's write operators, which walk the registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/graph/property_type.h"

namespace lumivale::core {

struct ConstraintKind {
  // Positions are stored: never reorder.
  enum class Tag : std::uint8_t { Unique, Exists, Type, Key };

  Tag tag = Tag::Exists;
  PropertyType type = PropertyType::String;  // meaningful for Type only

  static ConstraintKind unique() { return {Tag::Unique}; }
  static ConstraintKind exists() { return {Tag::Exists}; }
  static ConstraintKind of_type(PropertyType t) { return {Tag::Type, t}; }
  static ConstraintKind key() { return {Tag::Key}; }

  // The word of "a <word> constraint already exists …": "unique", "exists", "type (INTEGER)",
  // "NODE KEY" (relationships too).
  std::string word() const;

  // Same variant and, for Type, the same declared type.
  friend bool operator==(const ConstraintKind& a, const ConstraintKind& b) {
    return a.tag == b.tag && (a.tag != Tag::Type || a.type == b.type);
  }
};

// "unique", "exists", "type:<NAME>", "node_key", with "rel_" in front on relationships.
std::string constraint_kind_text(bool on_relationships, const ConstraintKind& kind);

struct StoredConstraintKind {
  bool on_relationships = false;
  ConstraintKind kind;
};
// Reads a kind text back: an optional "rel_" prefix, then "type:" + an accepted type name gives
// Type, "node_key" Key, "unique" Unique, and every other text (the empty one too) Exists.
StoredConstraintKind parse_constraint_kind_text(std::string_view text);

class GraphAccess;

// Re-creates a stored definition through `graph`'s creation operations (loading, replay): a
// property text holding the 0x1F separator makes a composite constraint of the split names, a
// kind text beginning "rel_" a relationship constraint, anything else a node constraint. Throws
// what the creation throws.
void create_constraint_from_definition(GraphAccess& graph, std::string_view name,
                                       std::string_view label_or_type,
                                       std::string_view property_text, std::string_view kind_text);

struct Constraint {
  std::string name;
  std::vector<std::uint32_t> extra_keys;  // second and later properties of a composite
  std::uint32_t label_or_type = 0;
  std::uint32_t key = 0;  // the property, or the first of a composite
  bool on_relationships = false;
  ConstraintKind kind;

  bool composite() const { return !extra_keys.empty(); }
  // Every property-key id in order.
  std::vector<std::uint32_t> keys() const;
  friend bool operator==(const Constraint&, const Constraint&) = default;
};

class ConstraintRegistry {
 public:
  // Registers c. ConstraintError "constraint '<name>' already exists", or "a <word> constraint
  // already exists for that label/property combination" when the same rule (entity side, label
  // or type, keys, kind) is registered; nothing changes on failure.
  void add(Constraint c);
  // Removes the named constraint keeping the others' order; false when absent.
  bool remove(std::string_view name);
  // Moves the named constraint to `position` of the order (the end when past it); false when
  // absent. Rollback uses it to put a dropped constraint back where it was.
  bool move_to(std::string_view name, std::size_t position);

  const std::vector<Constraint>& constraints() const { return constraints_; }
  bool contains(std::string_view name) const { return names_.contains(std::string(name)); }
  bool empty() const { return constraints_.empty(); }

 private:
  std::vector<Constraint> constraints_;  // creation order
  std::unordered_set<std::string> names_;
};

}  // namespace lumivale::core
