// Expression shapes and plan pieces shared by the rewrite rules.
#include "cypher/optimizer/rewrite/rule_support.h"

#include <algorithm>

#include "cypher/ast/binary_chain.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/regex_match.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::optimizer {

namespace {

// Compares digit runs by value and everything else by byte.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<std::string> ordered_names(const std::unordered_set<std::string>& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return natural_less(a, b) || (!natural_less(b, a) && a < b);
  });
  return out;
}

planner::ExpandFields* expand_fields(planner::LogicalPlan& plan) {
  if (auto* e = plan.as<planner::ExpandAll>()) return e;
  if (auto* e = plan.as<planner::ExpandInto>()) return e;
  if (auto* e = plan.as<planner::ExpandBoth>()) return e;
  return nullptr;
}

const planner::ExpandFields* expand_fields(const planner::LogicalPlan& plan) {
  return expand_fields(const_cast<planner::LogicalPlan&>(plan));
}

planner::LogicalPlan make_expand(planner::LogicalPlan::Kind kind, planner::ExpandFields fields) {
  switch (kind) {
    case planner::LogicalPlan::Kind::ExpandAll:
      return planner::ExpandAll{std::move(fields)};
    case planner::LogicalPlan::Kind::ExpandInto:
      return planner::ExpandInto{std::move(fields)};
    default:
      return planner::ExpandBoth{std::move(fields)};
  }
}

planner::LogicalPlan::Kind reversed_expand_kind(planner::LogicalPlan::Kind kind) {
  using K = planner::LogicalPlan::Kind;
  if (kind == K::ExpandAll) return K::ExpandInto;
  if (kind == K::ExpandInto) return K::ExpandAll;
  return kind;
}

const std::pair<ast::ComparisonOperator, ast::Expr>* single_pair(const ast::Comparison& c) {
  return c.chain.size() == 1 ? &c.chain.front() : nullptr;
}

std::optional<std::string_view> property_key_of(const ast::Expr& expr, std::string_view variable) {
  const auto* p = expr.as<ast::Property>();
  if (p == nullptr || !p->object) return std::nullopt;
  const auto* v = p->object->as<ast::Variable>();
  if (v == nullptr || v->name != variable) return std::nullopt;
  return std::string_view(p->key);
}

std::optional<std::pair<std::string, std::string>> label_test_parts(const ast::Expr& expr) {
  const auto* f = expr.as<ast::FunctionCall>();
  if (f == nullptr || f->name != ast::kHasLabelFunction || f->distinct || f->args.size() != 2) {
    return std::nullopt;
  }
  const auto* v = f->args[0].as<ast::Variable>();
  const auto* lit = f->args[1].as<ast::Literal>();
  const auto* s = lit != nullptr ? std::get_if<std::string>(&lit->value) : nullptr;
  if (v == nullptr || s == nullptr) return std::nullopt;
  return std::make_pair(v->name, *s);
}

bool is_bool_literal(const ast::Expr& expr, bool value) {
  const auto* lit = expr.as<ast::Literal>();
  if (lit == nullptr) return false;
  const bool* b = std::get_if<bool>(&lit->value);
  return b != nullptr && *b == value;
}

ast::Expr make_and(ast::Expr left, ast::Expr right) {
  return ast::BinaryOp{ast::box(std::move(left)), ast::BinaryOperator::And,
                       ast::box(std::move(right))};
}

void take_conjunctions(ast::Expr expr, std::vector<ast::Expr>& out) {
  // Right operands wait on a stack so deep left-nested chains never recurse.
  std::vector<ast::Expr> pending;
  pending.push_back(std::move(expr));
  while (!pending.empty()) {
    ast::Expr e = std::move(pending.back());
    pending.pop_back();
    auto* b = e.as<ast::BinaryOp>();
    if (b != nullptr && b->op == ast::BinaryOperator::And && b->left && b->right) {
      ast::Expr right = std::move(*b->right);
      ast::Expr left = std::move(*b->left);
      pending.push_back(std::move(right));
      pending.push_back(std::move(left));
    } else if (auto* chain = e.as<ast::BinaryChain>();
               chain != nullptr && chain->first && ast::is_and_chain(*chain)) {
      ast::BinaryChain links = std::move(*chain);
      for (auto it = links.rest.rbegin(); it != links.rest.rend(); ++it) {
        pending.push_back(std::move(it->second));
      }
      pending.push_back(std::move(*links.first));
    } else {
      out.push_back(std::move(e));
    }
  }
}

ast::Expr join_conjuncts(std::vector<ast::Expr> parts) {
  // A long run joins as the flat chain the parser makes of it, never as a deep tree.
  if (parts.size() > ast::kBinaryChainAfter + 1) {
    std::vector<std::pair<ast::BinaryOperator, ast::Expr>> rest;
    rest.reserve(parts.size() - 1);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      rest.emplace_back(ast::BinaryOperator::And, std::move(parts[i]));
    }
    return ast::join_binary_chain(std::move(parts.front()), std::move(rest));
  }
  ast::Expr acc = std::move(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i)
    acc = make_and(std::move(acc), std::move(parts[i]));
  return acc;
}

planner::LogicalPlan make_filter(ast::Expr predicate, planner::LogicalPlan input) {
  return planner::Filter{planner::box(std::move(input)), std::move(predicate)};
}

bool expr_within_plan(const ast::Expr& expr, const planner::LogicalPlan& plan) {
  ast::NameSet deps;
  ast::expr_dependencies(expr, deps);
  if (deps.empty()) return true;
  ast::NameSet bound;
  planner::bound_variables(plan, bound);
  return planner::all_names_in(deps, bound);
}

void computed_names(const planner::LogicalPlan& plan, ast::NameSet& out) {
  using K = planner::LogicalPlan::Kind;
  std::vector<const planner::LogicalPlan*> work{&plan};
  const auto columns = [&](const std::vector<ast::ProjectionItem>& items) {
    for (const ast::ProjectionItem& item : items) {
      if (!item.alias) continue;
      // `a AS a` hands the value on; any other column is a new value of unknown kind.
      const auto* v = item.expr.as<ast::Variable>();
      if (v == nullptr || v->name != *item.alias) out.insert(*item.alias);
    }
  };
  while (!work.empty()) {
    const planner::LogicalPlan* node = work.back();
    work.pop_back();
    bool walk = true;
    switch (node->kind()) {
      case K::AllNodesScan:
      case K::NodeIndexScan:
      case K::NodeIndexRangeScan:
      case K::NodeTextIndexScan:
      case K::NodePointIndexScan:
      case K::NodeByIdSeek:
      case K::NodeByIdRangeScan:
      case K::EdgeTypeScan:
      case K::ContextSeed:
      case K::EmptyRow:
        walk = false;
        break;
      case K::ScanFilterProject:
        columns(node->as<planner::ScanFilterProject>()->columns);
        walk = false;
        break;
      case K::ExpandAll:
      case K::ExpandInto:
      case K::ExpandBoth: {
        const planner::ExpandFields* e = expand_fields(*node);
        if (e->range && !e->rel.empty()) out.insert(e->rel);
        break;
      }
      case K::Projection:
        columns(node->as<planner::Projection>()->columns);
        break;
      case K::DistinctExpand:
      case K::NodeIndexLookupJoin:
      case K::Filter:
      case K::Sort:
      case K::Limit:
      case K::Skip:
      case K::CartesianProduct:
      case K::HashJoin:
      // Binds what its part binds, or null where the part matched nothing.
      case K::OptionalExpand:
        break;
      default:
        planner::bound_variables(*node, out);
        walk = false;
        break;
    }
    if (!walk) continue;
    const planner::PlanBox* slots[2];
    const int count = node->children(slots);
    for (int i = 0; i < count; ++i) {
      if (*slots[i]) work.push_back(slots[i]->get());
    }
  }
}

namespace {

struct RaiseCheck {
  const ast::NameSet& computed;

  bool entity(const ast::Expr& e) const {
    const auto* v = e.as<ast::Variable>();
    return v != nullptr && !computed.contains(v->name);
  }

  bool any(const std::vector<ast::Expr>& list) const {
    for (const ast::Expr& e : list) {
      if (raises(e)) return true;
    }
    return false;
  }

  bool box(const ast::ExprBox& e) const { return e && raises(*e); }

  bool valid_regex(const ast::Expr& pattern) const {
    const auto* lit = pattern.as<ast::Literal>();
    const auto* text = lit != nullptr ? std::get_if<std::string>(&lit->value) : nullptr;
    if (text == nullptr) return false;
    try {
      eval::regex_match(*text, "");
      return true;
    } catch (const CypherError&) {
      return false;
    }
  }

  bool function(const ast::FunctionCall& f) const {
    if (f.name == ast::kHasLabelFunction) {
      // A literal label tests any value, false for what is no node or relationship.
      const auto* label = f.args.size() == 2 ? f.args[1].as<ast::Literal>() : nullptr;
      return label == nullptr || label->kind() != ast::Literal::Kind::String || raises(f.args[0]);
    }
    if (f.name == ast::kRelsApartFunction || f.name == "coalesce") return any(f.args);
    if (f.name == "id" || f.name == "elementid") return f.args.size() != 1 || !entity(f.args[0]);
    return true;
  }

  bool raises(const ast::Expr& e) const {
    using K = ast::Expr::Kind;
    switch (e.kind()) {
      case K::Literal:
      case K::Parameter:
      case K::Variable:
        return false;
      case K::Property: {
        const auto* p = e.as<ast::Property>();
        return !p->object || !entity(*p->object);
      }
      case K::BinaryOp: {
        const auto* b = e.as<ast::BinaryOp>();
        switch (b->op) {
          case ast::BinaryOperator::And:
          case ast::BinaryOperator::Or:
          case ast::BinaryOperator::Xor:
            return box(b->left) || box(b->right);
          default:
            return true;
        }
      }
      case K::BinaryChain: {
        const auto* c = e.as<ast::BinaryChain>();
        if (box(c->first)) return true;
        for (const auto& [op, operand] : c->rest) {
          if (op != ast::BinaryOperator::And && op != ast::BinaryOperator::Or &&
              op != ast::BinaryOperator::Xor) {
            return true;
          }
          if (raises(operand)) return true;
        }
        return false;
      }
      case K::UnaryOp: {
        const auto* u = e.as<ast::UnaryOp>();
        return u->op != ast::UnaryOperator::Not || box(u->operand);
      }
      case K::Comparison: {
        const auto* c = e.as<ast::Comparison>();
        if (box(c->first)) return true;
        for (const auto& link : c->chain) {
          if (raises(link.second)) return true;
        }
        return false;
      }
      case K::FunctionCall:
        return function(*e.as<ast::FunctionCall>());
      case K::ListLiteral:
        return any(e.as<ast::ListLiteral>()->elements);
      case K::MapLiteral:
        for (const auto& entry : e.as<ast::MapLiteral>()->entries) {
          if (raises(entry.second)) return true;
        }
        return false;
      case K::Case: {
        const auto* c = e.as<ast::Case>();
        if (box(c->operand) || box(c->else_expr)) return true;
        for (const auto& [when, then] : c->whens) {
          if (raises(when) || raises(then)) return true;
        }
        return false;
      }
      case K::In: {
        // A parameter is one value for the whole statement: refused as a list, it fails alike
        // wherever the test stands.
        const auto* in = e.as<ast::In>();
        if (box(in->element) || !in->list) return true;
        if (in->list->as<ast::Parameter>() != nullptr) return false;
        return in->list->as<ast::ListLiteral>() == nullptr || raises(*in->list);
      }
      case K::IsNull:
        return box(e.as<ast::IsNull>()->operand);
      case K::IsNotNull:
        return box(e.as<ast::IsNotNull>()->operand);
      case K::IsTyped:
        return box(e.as<ast::IsTyped>()->expr);
      case K::StringOp: {
        const auto* s = e.as<ast::StringOp>();
        if (box(s->left) || box(s->right)) return true;
        return s->op == ast::StringOperator::Regex && !valid_regex(*s->right);
      }
      default:
        return true;
    }
  }
};

}  // namespace

bool may_raise(const ast::Expr& expr, const planner::LogicalPlan& input) {
  ast::NameSet computed;
  computed_names(input, computed);
  return RaiseCheck{computed}.raises(expr);
}

ast::Expr join_safe_first(std::vector<ast::Expr> parts, const planner::LogicalPlan& input) {
  std::vector<ast::Expr> safe;
  std::vector<ast::Expr> raising;
  for (ast::Expr& part : parts) (may_raise(part, input) ? raising : safe).push_back(std::move(part));
  for (ast::Expr& part : raising) safe.push_back(std::move(part));
  return join_conjuncts(std::move(safe));
}

}  // namespace lumivale::cypher::optimizer
