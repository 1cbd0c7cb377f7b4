// Constraint kinds, their stored text and the registry.
#include "core/graph/constraints.h"

#include <algorithm>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

[[noreturn]] void constraint_error(std::string message) {
  throw GraphError(GraphError::ConstraintError{std::move(message)});
}

}  // namespace

std::string ConstraintKind::word() const {
  switch (tag) {
    case Tag::Unique:
      return "unique";
    case Tag::Exists:
      return "exists";
    case Tag::Type:
      return "type (" + std::string(property_type_name(type)) + ")";
    case Tag::Key:
      return "NODE KEY";
  }
  return "exists";
}

std::string constraint_kind_text(bool on_relationships, const ConstraintKind& kind) {
  std::string text = on_relationships ? "rel_" : "";
  switch (kind.tag) {
    case ConstraintKind::Tag::Unique:
      return text + "unique";
    case ConstraintKind::Tag::Exists:
      return text + "exists";
    case ConstraintKind::Tag::Type:
      return text + "type:" + std::string(property_type_name(kind.type));
    case ConstraintKind::Tag::Key:
      return text + "node_key";
  }
  return text + "exists";
}

StoredConstraintKind parse_constraint_kind_text(std::string_view text) {
  StoredConstraintKind out;
  if (text.starts_with("rel_")) {
    out.on_relationships = true;
    text.remove_prefix(4);
  }
  if (text.starts_with("type:")) {
    if (auto type = parse_property_type(text.substr(5))) {
      out.kind = ConstraintKind::of_type(*type);
      return out;
    }
  }
  if (text == "node_key") {
    out.kind = ConstraintKind::key();
  } else if (text == "unique") {
    out.kind = ConstraintKind::unique();
  } else {
    out.kind = ConstraintKind::exists();
  }
  return out;
}

std::vector<std::uint32_t> Constraint::keys() const {
  std::vector<std::uint32_t> all{key};
  all.insert(all.end(), extra_keys.begin(), extra_keys.end());
  return all;
}

void ConstraintRegistry::add(Constraint c) {
  if (names_.contains(c.name)) constraint_error("constraint '" + c.name + "' already exists");
  for (const Constraint& r : constraints_) {
    if (r.on_relationships == c.on_relationships && r.label_or_type == c.label_or_type &&
        r.key == c.key && r.extra_keys == c.extra_keys && r.kind == c.kind) {
      constraint_error("a " + c.kind.word() +
                       " constraint already exists for that label/property combination");
    }
  }
  names_.insert(c.name);
  constraints_.push_back(std::move(c));
}

bool ConstraintRegistry::remove(std::string_view name) {
  auto it = std::find_if(constraints_.begin(), constraints_.end(),
                         [&](const Constraint& c) { return c.name == name; });
  if (it == constraints_.end()) return false;
  names_.erase(it->name);
  constraints_.erase(it);
  return true;
}

bool ConstraintRegistry::move_to(std::string_view name, std::size_t position) {
  auto it = std::find_if(constraints_.begin(), constraints_.end(),
                         [&](const Constraint& c) { return c.name == name; });
  if (it == constraints_.end()) return false;
  Constraint moved = std::move(*it);
  constraints_.erase(it);
  position = std::min(position, constraints_.size());
  constraints_.insert(constraints_.begin() + static_cast<std::ptrdiff_t>(position),
                      std::move(moved));
  return true;
}

}  // namespace lumivale::core
