// The store's constraint operations: validation of a new constraint against the existing data,
// registration, the index backing a node uniqueness constraint, and dropping. A creation that
// fails leaves neither constraint nor index behind (names interned before the failure stay).
#include <unordered_map>

#include "core/graph/composite_key.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/joined_names.h"
#include "core/graph/meta_budget.h"
#include "core/graph/statistics.h"

namespace lumivale::core {
namespace {

[[noreturn]] void constraint_error(std::string message) {
  throw GraphError(GraphError::ConstraintError{std::move(message)});
}

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

std::string backing_index_name(std::string_view constraint) {
  return "__constraint_" + std::string(constraint);
}

// Uniqueness is checked on every write by probing an index of the pair, so the kinds that
// compare values keep one.
bool needs_backing(const ConstraintKind& kind) {
  return kind.tag == ConstraintKind::Tag::Unique || kind.tag == ConstraintKind::Tag::Key;
}

void refuse_separator(std::string_view property) {
  // A joined name would come back from a stored definition as a different constraint.
  if (is_composite_name(property)) {
    constraint_error("property names may not contain the reserved separator");
  }
}

// A tuple of keys, equal when every element is of the same kind with the same payload.
struct TupleHash {
  std::size_t operator()(const std::vector<IndexKey>& t) const {
    std::size_t h = t.size();
    for (const IndexKey& k : t) h = h * 0x100000001B3ull ^ k.exact_hash();
    return h;
  }
};
struct TupleEq {
  bool operator()(const std::vector<IndexKey>& a, const std::vector<IndexKey>& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!a[i].same_exact(b[i])) return false;
    }
    return true;
  }
};

}  // namespace

void GraphStore::check_single_constraint(std::string_view target, std::string_view property,
                                         std::uint32_t target_id, std::uint32_t key_id,
                                         const ConstraintKind& kind, bool relationship) const {
  const IdSet* members = (relationship ? type_edges_ : label_nodes_).find(target_id);
  if (members == nullptr) return;
  const std::string entity = relationship ? "edge(" : "node(";
  const std::string with = relationship ? " with type " : " with label ";
  const std::string tail = with + ticked(target);
  std::unordered_map<IndexKey, std::uint64_t, IndexKeyExactHash, IndexKeyExactEq> seen;
  if (kind.tag == ConstraintKind::Tag::Unique || kind.tag == ConstraintKind::Tag::Key) {
    seen.reserve(members->size());
  }
  using Tag = ConstraintKind::Tag;
  for (std::uint64_t id : *members) {
    std::optional<PropertyValue> value;
    if (relationship) {
      // A relationship outside the full table was created without properties.
      if (const EdgeRecord* edge = edges_.find(id)) value = edge->properties.get(key_id);
    } else {
      const NodeRecord* node = nodes_.find(id);
      if (node == nullptr) throw GraphError(GraphError::NodeNotFound{id});
      value = node->properties.get(key_id);
    }
    const bool present = value && !value->is_null();
    const std::string me = entity + std::to_string(id) + ")";
    if (kind.tag == Tag::Exists && !present) {
      constraint_error("existing data violates existence constraint: " + me + tail +
                       " is missing property " + ticked(property));
    }
    if (kind.tag == Tag::Key && !present) {
      constraint_error(std::string("existing data violates ") +
                       (relationship ? "relationship KEY" : "NODE KEY") + " constraint: " + me +
                       tail + " is missing property " + ticked(property));
    }
    if (kind.tag == Tag::Type && present && !property_type_accepts(kind.type, *value)) {
      constraint_error("existing data violates type constraint: " + me + tail + " has property " +
                       ticked(property) + " of incompatible type (expected " +
                       std::string(property_type_name(kind.type)) + ")");
    }
    if ((kind.tag == Tag::Unique || kind.tag == Tag::Key) && present) {
      std::optional<IndexKey> key = IndexKey::from_property_value(*value);
      if (!key) continue;
      auto [slot, fresh] = seen.try_emplace(std::move(*key), id);
      if (fresh) continue;
      const std::string first = entity + std::to_string(slot->second) + ")";
      if (kind.tag == Tag::Unique) {
        constraint_error("existing data violates unique constraint: " + first + " and " + me +
                         (relationship ? " both have type " : " both have label ") +
                         ticked(target) + " with property " + ticked(property) + " = same value");
      }
      constraint_error(std::string("existing data violates ") +
                       (relationship ? "relationship KEY" : "NODE KEY") + " constraint: " + first +
                       " and " + me + (relationship ? " share type " : " share label ") +
                       ticked(target) + " with property " + ticked(property));
    }
  }
}

void GraphStore::check_composite_constraint(std::string_view target,
                                            std::span<const std::string> properties,
                                            std::uint32_t target_id,
                                            std::span<const std::uint32_t> key_ids,
                                            const ConstraintKind& kind, bool relationship) const {
  const IdSet* members = (relationship ? type_edges_ : label_nodes_).find(target_id);
  if (members == nullptr) return;
  const std::string entity = relationship ? "relationship(" : "node(";
  std::string names;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (i > 0) names += ", ";
    names += properties[i];
  }
  std::unordered_map<std::vector<IndexKey>, std::uint64_t, TupleHash, TupleEq> seen;
  seen.reserve(members->size());
  for (std::uint64_t id : *members) {
    const CompactProps* props = nullptr;
    if (relationship) {
      if (const EdgeRecord* edge = edges_.find(id)) props = &edge->properties;
    } else {
      const NodeRecord* node = nodes_.find(id);
      if (node == nullptr) continue;
      props = &node->properties;
    }
    std::vector<IndexKey> tuple;
    bool complete = props != nullptr;
    for (std::size_t i = 0; complete && i < key_ids.size(); ++i) {
      std::optional<PropertyValue> value = props->get(key_ids[i]);
      std::optional<IndexKey> key = value ? IndexKey::from_property_value(*value) : std::nullopt;
      if (key) {
        tuple.push_back(std::move(*key));
      } else {
        complete = false;
      }
    }
    const std::string me = entity + std::to_string(id) + ")";
    if (!complete) {
      if (kind.tag == ConstraintKind::Tag::Key) {
        constraint_error("existing data violates composite KEY constraint: " + me + " with " +
                         ticked(target) + " is missing one of the key properties (" + names + ")");
      }
      continue;
    }
    auto [slot, fresh] = seen.try_emplace(std::move(tuple), id);
    if (!fresh) {
      constraint_error("existing data violates composite constraint: " + entity +
                       std::to_string(slot->second) + ") and " + me + " share " + ticked(target) +
                       " with the same (" + names + ") tuple");
    }
  }
}

void GraphStore::create_node_constraint(std::string_view name, std::string_view label,
                                        std::string_view property, const ConstraintKind& kind) {
  refuse_separator(property);
  {
    MetaAddition extra{.names = {std::string(label), std::string(property)},
                       .constraints = {{std::string(name), std::string(label),
                                        std::string(property), constraint_kind_text(false, kind)}}};
    // A uniqueness or key constraint brings its backing index when none covers the pair yet.
    if (needs_backing(kind)) {
      extra.node_indexes.push_back(
          {backing_index_name(name), std::string(label), std::string(property)});
    }
    file_meta_budget().check_meta(*this, extra);
  }
  const std::uint32_t label_id = intern_name(label);
  const std::uint32_t key_id = intern_name(property);
  check_single_constraint(label, property, label_id, key_id, kind, false);
  const bool backing = needs_backing(kind) && schema_.node->find(label_id, key_id) == nullptr;
  // With a backing index to make, the constraint is added to a copy: a refused index must leave
  // the published registry untouched.
  auto next = backing ? std::make_shared<ConstraintRegistry>(*schema_.constraints)
                      : constraints_to_change();
  next->add(Constraint{std::string(name), {}, label_id, key_id, false, kind});
  if (backing) {
    // Registered only once the index exists: a refused index withdraws the whole creation.
    create_index(backing_index_name(name), label, property);
  }
  schema_.constraints = std::move(next);
  advance_schema_generation();
}

void GraphStore::create_edge_constraint(std::string_view name, std::string_view type,
                                        std::string_view property, const ConstraintKind& kind) {
  refuse_separator(property);
  {
    MetaAddition extra{.names = {std::string(type), std::string(property)},
                       .constraints = {{std::string(name), std::string(type),
                                        std::string(property), constraint_kind_text(true, kind)}}};
    if (needs_backing(kind)) {
      extra.edge_indexes.push_back(
          {backing_index_name(name), std::string(type), std::string(property)});
    }
    file_meta_budget().check_meta(*this, extra);
  }
  const std::uint32_t type_id = intern_name(type);
  const std::uint32_t key_id = intern_name(property);
  check_single_constraint(type, property, type_id, key_id, kind, true);
  const bool backing = needs_backing(kind) && schema_.edge->find(type_id, key_id) == nullptr;
  auto next = backing ? std::make_shared<ConstraintRegistry>(*schema_.constraints)
                      : constraints_to_change();
  next->add(Constraint{std::string(name), {}, type_id, key_id, true, kind});
  if (backing) create_edge_index(backing_index_name(name), type, property);
  schema_.constraints = std::move(next);
  advance_schema_generation();
}

void GraphStore::create_composite_constraint(std::string_view name, std::string_view label_or_type,
                                             std::span<const std::string> properties,
                                             const ConstraintKind& kind, bool relationship) {
  if (properties.size() < 2) constraint_error("composite constraints need at least two properties");
  if (kind.tag != ConstraintKind::Tag::Unique && kind.tag != ConstraintKind::Tag::Key) {
    constraint_error("composite constraints support only UNIQUE and KEY");
  }
  for (const std::string& p : properties) refuse_separator(p);
  {
    MetaAddition extra{.names = {properties.begin(), properties.end()}};
    extra.names.emplace_back(label_or_type);
    extra.constraints.push_back({std::string(name), std::string(label_or_type),
                                 join_names(properties), constraint_kind_text(relationship, kind)});
    file_meta_budget().check_meta(*this, extra);
  }
  const std::uint32_t target_id = intern_name(label_or_type);
  std::vector<std::uint32_t> key_ids;
  for (const std::string& p : properties) key_ids.push_back(intern_name(p));
  check_composite_constraint(label_or_type, properties, target_id, key_ids, kind, relationship);
  Constraint c{std::string(name), std::vector<std::uint32_t>(key_ids.begin() + 1, key_ids.end()),
               target_id,         key_ids.front(),
               relationship,      kind};
  auto next = constraints_to_change();
  next->add(std::move(c));
  schema_.constraints = std::move(next);
  advance_schema_generation();
}

void GraphStore::drop_constraint(std::string_view name) {
  auto next = std::make_shared<ConstraintRegistry>(*schema_.constraints);
  if (!next->remove(name)) constraint_error("constraint '" + std::string(name) + "' not found");
  schema_.constraints = std::move(next);
  advance_schema_generation();
  // Any index of the backing name goes too, whatever the constraint's kind.
  const std::string index = backing_index_name(name);
  if (schema_.node->find_name(index)) drop_index(index);
  if (schema_.edge->find_name(index)) drop_edge_index(index);
}

void create_constraint_from_definition(GraphAccess& graph, std::string_view name,
                                       std::string_view label_or_type,
                                       std::string_view property_text, std::string_view kind_text) {
  const StoredConstraintKind stored = parse_constraint_kind_text(kind_text);
  if (is_composite_name(property_text)) {
    const std::vector<std::string> names = split_joined_names(property_text);
    graph.create_composite_constraint(name, label_or_type, names, stored.kind,
                                      stored.on_relationships);
  } else if (stored.on_relationships) {
    graph.create_edge_constraint(name, label_or_type, property_text, stored.kind);
  } else {
    graph.create_node_constraint(name, label_or_type, property_text, stored.kind);
  }
}

void GraphStore::restore_constraint_position(std::string_view name, std::size_t position) {
  auto next = std::make_shared<ConstraintRegistry>(*schema_.constraints);
  if (!next->move_to(name, position)) return;
  schema_.constraints = std::move(next);
  schema_dirty_ = true;
}

void GraphStore::analyze_statistics(const std::vector<std::string>& labels) {
  // Trimmed now so that the planner uses what a save keeps and a later save cannot fail.
  set_statistics(file_meta_budget().fit_statistics(
      *this, GraphStatistics::compute(*this, labels, statistics_.get())));
  // Plans weigh index seeks by the statistics: those cached under the old ones are planned again.
  advance_schema_generation();
}

}  // namespace lumivale::core
