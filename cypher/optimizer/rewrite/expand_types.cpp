#include "cypher/optimizer/rewrite/expand_types.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/comparison.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;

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
    const std::string* name = ast::compared_type_name(part, e->rel, equal);
    if (name != nullptr && narrow(e->types, *name, equal)) continue;
    kept.push_back(std::move(part));
  }
  if (kept.empty()) return std::move(*f->input);
  f->predicate = join_conjuncts(std::move(kept));
  return node;
}

}  // namespace lumivale::cypher::optimizer
