// Display names of expressions.
#include "cypher/ast/expr_display_name.h"

#include <variant>

#include "cypher/ast/expression_text.h"
#include "cypher/ast/render.h"

namespace lumivale::cypher::ast {
namespace {

void append_operator(ast::BinaryOperator op, std::string& out) {
  static constexpr const char* kOps[] = {"+", "-", "*", "/", "%", "^", "||", "AND", "OR", "XOR"};
  out += ' ';
  out += kOps[static_cast<int>(op)];
  out += ' ';
}

void display(const ast::Expr& e, std::string& out) {
  if (const auto* l = e.as<ast::Literal>()) {
    switch (l->kind()) {
      case ast::Literal::Kind::Bool:
        out += std::get<bool>(l->value) ? "true" : "false";
        return;
      case ast::Literal::Kind::Integer:
        out += std::to_string(std::get<std::int64_t>(l->value));
        return;
      case ast::Literal::Kind::Float:
        out += ast::float_to_string(std::get<double>(l->value));
        return;
      case ast::Literal::Kind::String:
        out += '"';
        out += std::get<std::string>(l->value);
        out += '"';
        return;
      case ast::Literal::Kind::Null:
        out += "null";
        return;
    }
  }
  if (const auto* v = e.as<ast::Variable>()) {
    out += v->name;
  } else if (const auto* p = e.as<ast::Property>()) {
    display(*p->object, out);
    out += '.';
    out += p->key;
  } else if (const auto* b = e.as<ast::BinaryOp>()) {
    display(*b->left, out);
    append_operator(b->op, out);
    display(*b->right, out);
  } else if (const auto* c = e.as<ast::BinaryChain>()) {
    display(*c->first, out);
    for (const auto& [op, operand] : c->rest) {
      append_operator(op, out);
      display(operand, out);
    }
  } else if (const auto* f = e.as<ast::FunctionCall>()) {
    out += f->name;
    if (f->args.empty()) {
      out += f->distinct ? "(DISTINCT *)" : "(*)";
      return;
    }
    out += '(';
    if (f->distinct) out += "DISTINCT ";
    for (std::size_t i = 0; i < f->args.size(); ++i) {
      if (i > 0) out += ", ";
      display(f->args[i], out);
    }
    out += ')';
  } else {
    ast::render_debug(e, out);
  }
}

}  // namespace

std::string expr_display_name(const ast::Expr& expr) {
  std::string out;
  display(expr, out);
  return out;
}

}  // namespace lumivale::cypher::ast
