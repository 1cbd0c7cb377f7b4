#include "cypher/checks/aggregation.h"

#include <algorithm>
#include <string_view>

#include "cypher/ast/expr_to_text.h"
#include "cypher/ast/render.h"
#include "cypher/checks/aggregate_functions.h"

namespace lumivale::cypher::checks {

using ast::Expr;
using checks::is_aggregate_function;

bool expr_contains_aggregate(const Expr& expr) {
  switch (expr.kind()) {
    case Expr::Kind::Property:
      return expr_contains_aggregate(*expr.as<ast::Property>()->object);
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      return expr_contains_aggregate(*b.left) || expr_contains_aggregate(*b.right);
    }
    case Expr::Kind::BinaryChain: {
      const auto& c = *expr.as<ast::BinaryChain>();
      if (expr_contains_aggregate(*c.first)) return true;
      for (const auto& link : c.rest) {
        if (expr_contains_aggregate(link.second)) return true;
      }
      return false;
    }
    case Expr::Kind::UnaryOp:
      return expr_contains_aggregate(*expr.as<ast::UnaryOp>()->operand);
    case Expr::Kind::StringOp: {
      const auto& s = *expr.as<ast::StringOp>();
      return expr_contains_aggregate(*s.left) || expr_contains_aggregate(*s.right);
    }
    case Expr::Kind::IsNull:
      return expr_contains_aggregate(*expr.as<ast::IsNull>()->operand);
    case Expr::Kind::IsNotNull:
      return expr_contains_aggregate(*expr.as<ast::IsNotNull>()->operand);
    case Expr::Kind::IsTyped:
      return expr_contains_aggregate(*expr.as<ast::IsTyped>()->expr);
    case Expr::Kind::Comparison: {
      const auto& c = *expr.as<ast::Comparison>();
      if (expr_contains_aggregate(*c.first)) return true;
      for (const auto& link : c.chain) {
        if (expr_contains_aggregate(link.second)) return true;
      }
      return false;
    }
    case Expr::Kind::FunctionCall: {
      const auto& f = *expr.as<ast::FunctionCall>();
      if (is_aggregate_function(f.name)) return true;
      for (const auto& arg : f.args) {
        if (expr_contains_aggregate(arg)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

namespace {

// variable.key for a property read directly from a variable, else nothing.
const ast::Variable* direct_property_owner(const ast::Property& p) {
  return p.object->as<ast::Variable>();
}

}  // namespace

std::unordered_set<std::string> grouping_variables(const std::vector<ast::ProjectionItem>& items) {
  std::unordered_set<std::string> keys;
  for (const auto& item : items) {
    if (expr_contains_aggregate(item.expr)) continue;
    if (const auto* v = item.expr.as<ast::Variable>()) {
      keys.insert(v->name);
    } else if (const auto* p = item.expr.as<ast::Property>()) {
      if (const auto* owner = direct_property_owner(*p)) keys.insert(owner->name + "." + p->key);
    }
    if (item.alias) keys.insert(*item.alias);
  }
  return keys;
}

namespace {

// The operands that the two collecting walks enter, in walk order: property objects, both
// operands of operators and list indexing, the list and bounds of a slice, call arguments and,
// when asked, comparison chains.
template <typename Visit>
void for_each_operand(const Expr& expr, bool comparisons, Visit&& visit) {
  switch (expr.kind()) {
    case Expr::Kind::Property:
      visit(*expr.as<ast::Property>()->object);
      return;
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      visit(*b.left);
      visit(*b.right);
      return;
    }
    case Expr::Kind::BinaryChain: {
      const auto& c = *expr.as<ast::BinaryChain>();
      visit(*c.first);
      for (const auto& link : c.rest) visit(link.second);
      return;
    }
    case Expr::Kind::ListIndex: {
      const auto& i = *expr.as<ast::ListIndex>();
      visit(*i.subject);
      visit(*i.index);
      return;
    }
    case Expr::Kind::UnaryOp:
      visit(*expr.as<ast::UnaryOp>()->operand);
      return;
    case Expr::Kind::Comparison: {
      if (!comparisons) return;
      const auto& c = *expr.as<ast::Comparison>();
      visit(*c.first);
      for (const auto& link : c.chain) visit(link.second);
      return;
    }
    case Expr::Kind::FunctionCall:
      for (const auto& arg : expr.as<ast::FunctionCall>()->args) visit(arg);
      return;
    case Expr::Kind::ListSlice: {
      const auto& s = *expr.as<ast::ListSlice>();
      visit(*s.subject);
      if (s.from) visit(*s.from);
      if (s.to) visit(*s.to);
      return;
    }
    default:
      return;
  }
}

bool is_aggregate_call(const Expr& expr) {
  const auto* f = expr.as<ast::FunctionCall>();
  return f != nullptr && is_aggregate_function(f->name);
}

}  // namespace

void non_aggregated_variables(const Expr& expr, std::vector<std::string>& out) {
  if (const auto* v = expr.as<ast::Variable>()) {
    out.push_back(v->name);
    return;
  }
  if (const auto* p = expr.as<ast::Property>()) {
    if (const auto* owner = direct_property_owner(*p)) {
      out.push_back(owner->name + "." + p->key);
      return;
    }
  }
  if (is_aggregate_call(expr)) return;
  for_each_operand(expr, true, [&](const Expr& e) { non_aggregated_variables(e, out); });
}

namespace {

std::string chain_prefix_text(const ast::BinaryChain& chain, std::size_t links);

// The most leading links of `chain` whose part (the first operand and those links: a left
// operand of the BinaryOp tree the chain stands for) has a text in `covered`; 0 for none. A
// part's text opens with one parenthesis per link before the first operand's text, so each
// covered text names the one length it can match.
std::size_t covered_chain_prefix(const ast::BinaryChain& chain,
                                 const std::unordered_set<std::string>& covered) {
  const std::string first = checker_expr_text(*chain.first);
  const std::size_t first_parens = first.find_first_not_of('(');
  std::size_t best = 0;
  for (const std::string& text : covered) {
    const std::size_t parens = std::min(text.find_first_not_of('('), text.size());
    if (parens <= first_parens) continue;
    const std::size_t links = parens - first_parens;
    if (links <= best || links >= chain.rest.size()) continue;
    if (chain_prefix_text(chain, links) == text) best = links;
  }
  return best;
}

}  // namespace

void names_outside(const Expr& expr, const std::unordered_set<std::string>& covered,
                   std::vector<std::string>& out) {
  if (covered.count(checker_expr_text(expr)) != 0) return;
  if (const auto* v = expr.as<ast::Variable>()) {
    out.push_back(v->name);
    return;
  }
  if (is_aggregate_call(expr)) return;
  if (const auto* c = expr.as<ast::BinaryChain>()) {
    const std::size_t skipped = covered_chain_prefix(*c, covered);
    if (skipped == 0) names_outside(*c->first, covered, out);
    for (std::size_t i = skipped; i < c->rest.size(); ++i) {
      names_outside(c->rest[i].second, covered, out);
    }
    return;
  }
  for_each_operand(expr, true, [&](const Expr& e) { names_outside(e, covered, out); });
}

void collect_aggregate_texts(const Expr& expr, std::vector<std::string>& out) {
  if (is_aggregate_call(expr)) {
    out.push_back(checker_expr_text(expr));
    return;
  }
  for_each_operand(expr, false, [&](const Expr& e) { collect_aggregate_texts(e, out); });
}

namespace {

std::string_view binary_operator_name(ast::BinaryOperator op) {
  switch (op) {
    case ast::BinaryOperator::Add:
      return "Add";
    case ast::BinaryOperator::Sub:
      return "Sub";
    case ast::BinaryOperator::Mul:
      return "Mul";
    case ast::BinaryOperator::Div:
      return "Div";
    case ast::BinaryOperator::Mod:
      return "Mod";
    case ast::BinaryOperator::Pow:
      return "Pow";
    case ast::BinaryOperator::Concat:
      return "Concat";
    case ast::BinaryOperator::And:
      return "And";
    case ast::BinaryOperator::Or:
      return "Or";
    case ast::BinaryOperator::Xor:
      return "Xor";
  }
  return "";
}

void append_text(const Expr& expr, std::string& out) {
  switch (expr.kind()) {
    case Expr::Kind::Literal:
      return ast::append_literal_text(*expr.as<ast::Literal>(), '\'', out);
    case Expr::Kind::Variable:
      out += expr.as<ast::Variable>()->name;
      return;
    case Expr::Kind::Property: {
      const auto& p = *expr.as<ast::Property>();
      append_text(*p.object, out);
      out += '.';
      out += p.key;
      return;
    }
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      out += '(';
      append_text(*b.left, out);
      out += binary_operator_name(b.op);
      append_text(*b.right, out);
      out += ')';
      return;
    }
    case Expr::Kind::BinaryChain: {
      // As the BinaryOp tree it stands for.
      const auto& c = *expr.as<ast::BinaryChain>();
      out.append(c.rest.size(), '(');
      append_text(*c.first, out);
      for (const auto& [op, operand] : c.rest) {
        out += binary_operator_name(op);
        append_text(operand, out);
        out += ')';
      }
      return;
    }
    case Expr::Kind::UnaryOp: {
      const auto& u = *expr.as<ast::UnaryOp>();
      out += u.op == ast::UnaryOperator::Not ? "Not" : "Neg";
      append_text(*u.operand, out);
      return;
    }
    case Expr::Kind::FunctionCall: {
      const auto& f = *expr.as<ast::FunctionCall>();
      out += f.name;
      out += '(';
      for (std::size_t i = 0; i < f.args.size(); ++i) {
        if (i > 0) out += ',';
        append_text(f.args[i], out);
      }
      out += ')';
      return;
    }
    default:
      ast::render_debug(expr, out);
      return;
  }
}

// The text of the first operand and `links` links of `chain`, as the BinaryOp tree they stand
// for would have it.
std::string chain_prefix_text(const ast::BinaryChain& chain, std::size_t links) {
  std::string out(links, '(');
  append_text(*chain.first, out);
  for (std::size_t i = 0; i < links; ++i) {
    out += binary_operator_name(chain.rest[i].first);
    append_text(chain.rest[i].second, out);
    out += ')';
  }
  return out;
}

}  // namespace

std::string checker_expr_text(const Expr& expr) {
  std::string out;
  append_text(expr, out);
  return out;
}

bool calls_nondeterministic_function(const Expr& expr) {
  switch (expr.kind()) {
    case Expr::Kind::Property:
      return calls_nondeterministic_function(*expr.as<ast::Property>()->object);
    case Expr::Kind::BinaryOp: {
      const auto& b = *expr.as<ast::BinaryOp>();
      return calls_nondeterministic_function(*b.left) || calls_nondeterministic_function(*b.right);
    }
    case Expr::Kind::BinaryChain: {
      const auto& c = *expr.as<ast::BinaryChain>();
      if (calls_nondeterministic_function(*c.first)) return true;
      for (const auto& link : c.rest) {
        if (calls_nondeterministic_function(link.second)) return true;
      }
      return false;
    }
    case Expr::Kind::UnaryOp:
      return calls_nondeterministic_function(*expr.as<ast::UnaryOp>()->operand);
    case Expr::Kind::FunctionCall: {
      const auto& f = *expr.as<ast::FunctionCall>();
      if (f.name == "rand" || f.name == "timestamp") return true;
      for (const auto& arg : f.args) {
        if (calls_nondeterministic_function(arg)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace lumivale::cypher::checks
