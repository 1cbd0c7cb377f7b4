// SET and REMOVE items: only the plain forms over a bare variable are translated; the target's
// shape is read before any value is lowered.
#include "gql/lower/lower.h"

namespace lumivale::gql::lower {
namespace {

constexpr const char* kComplexTarget =
    "complex SET targets are not yet lowered (only `n.prop = …` and `n = …`)";
constexpr const char* kBareVariable = "expected a bare variable name in this position";
constexpr const char* kRemoveForms = "REMOVE only supports `n.prop` and `n:Label` forms";

const std::string* bare_variable(const Expr& e) {
  const auto* v = e.as<expr::Variable>();
  return v != nullptr ? &v->name : nullptr;
}

}  // namespace

ast::SetItem lower_set_item(const SetItem& item) {
  if (const auto* p = std::get_if<set_item::Property>(&item.node)) {
    if (const std::string* v = bare_variable(p->target)) {
      return ast::SetItem{ast::SetAllProperties{*v, lower_expr(p->value)}};
    }
    if (const auto* prop = p->target.as<expr::Property>()) {
      const std::string* base = bare_variable(*prop->base);
      if (base == nullptr) refuse(p->span, kBareVariable);
      return ast::SetItem{
          ast::SetProperty{ast::PropertyAccess{*base, prop->name}, lower_expr(p->value)}};
    }
    refuse(p->span, kComplexTarget);
  }
  if (const auto* m = std::get_if<set_item::Merge>(&item.node)) {
    const std::string* v = bare_variable(m->target);
    if (v == nullptr) refuse(m->span, kBareVariable);
    return ast::SetItem{ast::SetMergeProperties{*v, lower_expr(m->value)}};
  }
  const auto& l = std::get<set_item::Labels>(item.node);
  const std::string* v = bare_variable(l.target);
  if (v == nullptr) refuse(l.span, kBareVariable);
  return ast::SetItem{ast::LabelUpdate{*v, l.labels, {}}};
}

std::vector<ast::RemoveItem> lower_remove_items(const std::vector<RemoveItem>& items) {
  std::vector<ast::RemoveItem> out;
  for (const RemoveItem& item : items) {
    if (const auto* p = std::get_if<remove_item::Property>(&item.node)) {
      const auto* prop = p->target.as<expr::Property>();
      if (prop == nullptr) refuse(p->span, kRemoveForms);
      const std::string* base = bare_variable(*prop->base);
      if (base == nullptr) refuse(p->span, kBareVariable);
      out.push_back(ast::RemoveItem{ast::PropertyAccess{*base, prop->name}});
      continue;
    }
    const auto& l = std::get<remove_item::Labels>(item.node);
    const std::string* v = bare_variable(l.target);
    if (v == nullptr) refuse(l.span, kBareVariable);
    out.push_back(ast::RemoveItem{ast::LabelUpdate{*v, l.labels, {}}});
  }
  return out;
}

}  // namespace lumivale::gql::lower
