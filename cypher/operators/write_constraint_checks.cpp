#include "cypher/operators/write_constraint_checks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/index_key.h"
#include "core/graph/property_type.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::operators {
namespace {

using core::Constraint;
using core::ConstraintKind;
using core::PropertyKind;
using core::PropertyType;
using core::PropertyValue;
using Tag = ConstraintKind::Tag;

[[noreturn]] void violation(std::string message) {
  throw CypherError(core::GraphError(core::GraphError::ConstraintViolation{std::move(message)}));
}

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

bool is_unique_kind(const Constraint& c) { return c.kind.tag == Tag::Unique || c.kind.tag == Tag::Key; }
bool is_exists_kind(const Constraint& c) { return c.kind.tag == Tag::Exists || c.kind.tag == Tag::Key; }

bool satisfies(const PropertyValue& v, PropertyType type) {
  return core::property_type_accepts(type, v);
}

bool present(const std::optional<PropertyValue>& v) { return v.has_value() && !v->is_null(); }

std::optional<core::IndexKey> comparable(const std::optional<PropertyValue>& v) {
  if (!v) return std::nullopt;
  return core::IndexKey::from_property_value(*v);
}

// The comparable values of every key, none when one is missing or does not compare.
std::optional<std::vector<core::IndexKey>> tuple_of(const core::CompactProps& props,
                                                    const std::vector<std::uint32_t>& keys) {
  std::vector<core::IndexKey> out;
  out.reserve(keys.size());
  for (std::uint32_t key : keys) {
    auto k = comparable(props.get(key));
    if (!k) return std::nullopt;
    out.push_back(std::move(*k));
  }
  return out;
}

std::string joined_key_names(const core::Interner& names, const std::vector<std::uint32_t>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += names.name(keys[i]);
  }
  return out;
}

// Reads one entity's record for either side; none when the candidate is unreadable.
struct NodeSide {
  static constexpr const char* kWord = "node(";
  static constexpr const char* kOwner = " with label ";
  static core::NodeRef read(const core::GraphAccess& g, std::uint64_t id) { return g.get_node(id); }
  static core::IdList candidates(const core::GraphAccess& g, std::string_view target) {
    return g.nodes_with_label(target);
  }
  // The members holding `key` under `property`, from the label's property index; none without
  // one. Writers change the store in place, so the index already holds their own changes.
  static std::optional<core::SeekIds> probe(const core::GraphAccess& g, std::string_view target,
                                            std::string_view property, const core::IndexKey& key) {
    return g.index_seek(target, property, key);
  }
};
struct EdgeSide {
  static constexpr const char* kWord = "relationship(";
  static constexpr const char* kOwner = " with type ";
  static core::EdgeRef read(const core::GraphAccess& g, std::uint64_t id) { return g.get_edge(id); }
  static core::IdList candidates(const core::GraphAccess& g, std::string_view target) {
    return g.edges_with_type(target);
  }
  static std::optional<core::SeekIds> probe(const core::GraphAccess& g, std::string_view target,
                                            std::string_view property, const core::IndexKey& key) {
    auto ids = g.edge_index_seek(target, property, key);
    if (!ids) return std::nullopt;
    return core::SeekIds(*ids);
  }
};

// The entities that may share `key` under property `key_id`: one index probe where an index
// covers the pair (ascending, as a label or type scan meets them), else every member.
template <class Side>
core::SeekIds sharing_candidates(const core::GraphAccess& graph, std::string_view target_name,
                                 std::uint32_t key_id, const core::IndexKey& key) {
  const std::string_view property = graph.interner().name(key_id);
  if (auto hits = Side::probe(graph, target_name, property, key)) {
    std::sort(hits->begin(), hits->end());
    return std::move(*hits);
  }
  return Side::candidates(graph, target_name);
}

template <class Side>
void check_unique_value(const core::GraphAccess& graph, std::uint64_t id, std::uint32_t target,
                        std::uint32_t key, const std::optional<PropertyValue>& value) {
  auto mine = comparable(value);
  if (!mine) return;
  const core::Interner& names = graph.interner();
  const std::string_view target_name = names.name(target);
  for (std::uint64_t other : sharing_candidates<Side>(graph, target_name, key, *mine)) {
    if (other == id) continue;
    std::optional<PropertyValue> theirs;
    try {
      theirs = Side::read(graph, other)->properties.get(key);
    } catch (const core::GraphError&) {
      continue;
    }
    auto k = comparable(theirs);
    if (k && *k == *mine) {
      violation(std::string(Side::kWord) + std::to_string(other) + ") already exists" +
                Side::kOwner + ticked(target_name) + " and property " + ticked(names.name(key)));
    }
  }
}

template <class Side>
void check_unique_tuple(const core::GraphAccess& graph, std::uint64_t id,
                        const core::CompactProps& props, const Constraint& c) {
  const std::vector<std::uint32_t> keys = c.keys();
  auto mine = tuple_of(props, keys);
  if (!mine) return;
  const core::Interner& names = graph.interner();
  const std::string_view target_name = names.name(c.label_or_type);
  for (std::uint64_t other : sharing_candidates<Side>(graph, target_name, keys.front(),
                                                      mine->front())) {
    if (other == id) continue;
    std::optional<std::vector<core::IndexKey>> theirs;
    try {
      theirs = tuple_of(Side::read(graph, other)->properties, keys);
    } catch (const core::GraphError&) {
      continue;
    }
    if (theirs && *theirs == *mine) {
      violation(std::string(Side::kWord) + std::to_string(other) + ") already exists" +
                Side::kOwner + ticked(target_name) + " and the same (" +
                joined_key_names(names, keys) + ") tuple");
    }
  }
}

[[noreturn]] void missing(bool node, const core::Interner& names, std::uint64_t id,
                          std::uint32_t target, std::string_view key) {
  violation(std::string(node ? "node(" : "relationship(") + std::to_string(id) + ")" +
            (node ? " with label " : " of type ") + ticked(names.name(target)) +
            " must have property " + ticked(key));
}

[[noreturn]] void wrong_type(bool node, const core::Interner& names, std::uint64_t id,
                             const Constraint& c) {
  violation(std::string(node ? "node(" : "relationship(") + std::to_string(id) + ") property " +
            ticked(std::string(names.name(c.label_or_type)) + "." +
                   std::string(names.name(c.key))) +
            " is not of type " + ticked(core::property_type_name(c.kind.type)));
}

// The three passes over the entries of one label or type.
template <class Side>
void check_entity(const core::GraphAccess& graph, std::uint64_t id, const core::CompactProps& props,
                  std::uint32_t target, const std::vector<Constraint>& registry) {
  constexpr bool kNode = std::is_same_v<Side, NodeSide>;
  const core::Interner& names = graph.interner();
  auto applies = [&](const Constraint& c) {
    return c.on_relationships != kNode && c.label_or_type == target;
  };
  for (const Constraint& c : registry) {
    if (!applies(c) || !is_unique_kind(c)) continue;
    if (c.composite()) {
      check_unique_tuple<Side>(graph, id, props, c);
    } else {
      check_unique_value<Side>(graph, id, target, c.key, props.get(c.key));
    }
  }
  for (const Constraint& c : registry) {
    if (!applies(c) || !is_exists_kind(c)) continue;
    for (std::uint32_t key : c.keys()) {
      if (!present(props.get(key))) missing(kNode, names, id, target, names.name(key));
    }
  }
  for (const Constraint& c : registry) {
    if (!applies(c) || c.kind.tag != Tag::Type) continue;
    auto v = props.get(c.key);
    if (v && !satisfies(*v, c.kind.type)) wrong_type(kNode, names, id, c);
  }
}

template <class F>
auto graph_read(F&& f) {
  try {
    return f();
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

}  // namespace

void check_node_constraints(const core::GraphAccess& graph, std::uint64_t node) {
  auto registry = graph.constraints();
  if (!registry || registry->empty()) return;
  // Borrowed: a check only reads, so the record stays where it is.
  const core::NodeRef record = graph_read([&] { return graph.get_node(node); });
  for (std::uint32_t label : record->labels) {
    check_entity<NodeSide>(graph, node, record->properties, label, registry->constraints());
  }
}

void check_relationship_constraints(const core::GraphAccess& graph, std::uint64_t edge) {
  auto registry = graph.constraints();
  if (!registry || registry->empty()) return;
  const core::EdgeRef record = graph_read([&] { return graph.get_edge(edge); });
  check_entity<EdgeSide>(graph, edge, record->properties, record->type_id, registry->constraints());
}

void check_node_property_constraints(const core::GraphAccess& graph, std::uint64_t node,
                                     std::string_view key_name) {
  auto registry = graph.constraints();
  if (!registry || registry->empty()) return;
  const core::NodeRecord record = graph_read([&] { return graph.get_node(node).to_owned(); });
  const core::Interner& names = graph.interner();
  const auto key = names.lookup(key_name);
  if (!key) return;
  const auto& entries = registry->constraints();
  const auto value = record.properties.get(*key);
  for (std::uint32_t label : record.labels) {
    auto on_label = [&](const Constraint& c) {
      return !c.on_relationships && c.label_or_type == label;
    };
    auto involves = [&](const Constraint& c) {
      for (std::uint32_t k : c.keys()) {
        if (k == *key) return true;
      }
      return false;
    };
    for (const Constraint& c : entries) {
      if (on_label(c) && is_unique_kind(c) && !c.composite() && c.key == *key) {
        check_unique_value<NodeSide>(graph, node, label, *key, value);
        break;
      }
    }
    for (const Constraint& c : entries) {
      if (on_label(c) && is_exists_kind(c) && c.key == *key) {
        if (!present(value)) missing(true, names, node, label, key_name);
        break;
      }
    }
    for (const Constraint& c : entries) {
      if (on_label(c) && is_unique_kind(c) && c.composite() && involves(c)) {
        check_unique_tuple<NodeSide>(graph, node, record.properties, c);
      }
    }
    for (const Constraint& c : entries) {
      if (on_label(c) && is_exists_kind(c) && c.composite() && involves(c) && !present(value)) {
        missing(true, names, node, label, key_name);
      }
    }
    for (const Constraint& c : entries) {
      if (on_label(c) && c.kind.tag == Tag::Type && c.key == *key && value &&
          !satisfies(*value, c.kind.type)) {
        wrong_type(true, names, node, c);
      }
    }
  }
}

}  // namespace lumivale::cypher::operators
