#include "cypher/optimizer/rewrite/expand_types.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;

bool is_type_call_of(const ast::Expr& e, std::string_view rel) {
  const auto* call = e.as<ast::FunctionCall>();
  if (call == nullptr || call->distinct || call->args.size() != 1) return false;
  const std::string_view name = call->name;
  if (name.size() != 4 ||
      !std::equal(name.begin(), name.end(), "type", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    return false;
  }
  const auto* v = call->args[0].as<ast::Variable>();
  return v != nullptr && v->name == rel;
}

const std::string* text_literal(const ast::Expr& e) {
  const auto* l = e.as<ast::Literal>();
  return l != nullptr ? std::get_if<std::string>(&l->value) : nullptr;
}

// The type name `e` compares type(rel) with, either way round, and whether by = (else <>).
const std::string* compared_type(const ast::Expr& e, std::string_view rel, bool& equal) {
  const auto* c = e.as<ast::Comparison>();
  if (c == nullptr) return nullptr;
  const auto* pair = single_pair(*c);
  if (pair == nullptr) return nullptr;
  if (pair->first != ast::ComparisonOperator::Eq && pair->first != ast::ComparisonOperator::Neq) {
    return nullptr;
  }
  equal = pair->first == ast::ComparisonOperator::Eq;
  if (is_type_call_of(*c->first, rel)) return text_literal(pair->second);
  if (is_type_call_of(pair->second, rel)) return text_literal(*c->first);
  return nullptr;
}

// Whether the expansion's types can stand for the test: they change to what the test keeps.
bool narrow(std::vector<std::string>& types, const std::string& name, bool equal) {
  const bool listed = std::find(types.begin(), types.end(), name) != types.end();
  if (equal) {
    // A list without the name matches nothing: the test stays and drops every row.
    if (!types.empty() && !listed) return false;
    types = {name};
    return true;
  }
  // Any type but one cannot be written as a list of types.
  if (types.empty()) return false;
  if (!listed) return true;
  if (types.size() == 1) return false;
  std::erase(types, name);
  return true;
}

}  // namespace

LogicalPlan type_filter_to_expand(LogicalPlan node) {
  auto* f = node.as<planner::Filter>();
  if (f == nullptr || !f->input) return node;
  planner::ExpandFields* e = expand_fields(*f->input);
  if (e == nullptr || e->range || e->rel.empty()) return node;
  std::vector<ast::Expr> parts;
  take_conjunctions(std::move(f->predicate), parts);
  std::vector<ast::Expr> kept;
  for (ast::Expr& part : parts) {
    bool equal = true;
    const std::string* name = compared_type(part, e->rel, equal);
    if (name != nullptr && narrow(e->types, *name, equal)) continue;
    kept.push_back(std::move(part));
  }
  if (kept.empty()) return std::move(*f->input);
  f->predicate = join_conjuncts(std::move(kept));
  return node;
}

}  // namespace lumivale::cypher::optimizer
