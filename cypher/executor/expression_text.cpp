#include "cypher/executor/expression_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace lumivale::cypher::executor {
namespace {

std::string_view symbol(ast::BinaryOperator op) {
  static constexpr std::string_view kSymbols[] = {"+", "-",  "*",   "/",  "%",
                                                  "^", "||", "AND", "OR", "XOR"};
  return kSymbols[static_cast<int>(op)];
}

std::string_view symbol(ast::ComparisonOperator op) {
  static constexpr std::string_view kSymbols[] = {"=", "<>", "<", "<=", ">", ">="};
  return kSymbols[static_cast<int>(op)];
}

void append_text(const ast::Expr& e, std::string& out);

void append_literal(const ast::Literal& l, std::string& out) {
  switch (l.kind()) {
    case ast::Literal::Kind::Null:
      out += "null";
      return;
    case ast::Literal::Kind::Bool:
      out += std::get<bool>(l.value) ? "true" : "false";
      return;
    case ast::Literal::Kind::Integer:
      out += std::to_string(std::get<std::int64_t>(l.value));
      return;
    case ast::Literal::Kind::Float:
      out += float_to_string(std::get<double>(l.value));
      return;
    case ast::Literal::Kind::String:
      // Unescaped on purpose: this is a column name, not a parseable text.
      out += '"';
      out += std::get<std::string>(l.value);
      out += '"';
      return;
  }
}

void append_text(const ast::Expr& e, std::string& out) {
  using K = ast::Expr::Kind;
  switch (e.kind()) {
    case K::Literal:
      return append_literal(*e.as<ast::Literal>(), out);
    case K::Variable:
      out += e.as<ast::Variable>()->name;
      return;
    case K::Property: {
      const auto& p = *e.as<ast::Property>();
      append_text(*p.object, out);
      out += '.';
      out += p.key;
      return;
    }
    case K::BinaryOp: {
      const auto& b = *e.as<ast::BinaryOp>();
      append_text(*b.left, out);
      out += ' ';
      out += symbol(b.op);
      out += ' ';
      append_text(*b.right, out);
      return;
    }
    case K::UnaryOp: {
      const auto& u = *e.as<ast::UnaryOp>();
      out += u.op == ast::UnaryOperator::Not ? "NOT " : "- ";
      append_text(*u.operand, out);
      return;
    }
    case K::Comparison: {
      const auto& c = *e.as<ast::Comparison>();
      append_text(*c.first, out);
      for (const auto& [op, operand] : c.chain) {
        out += ' ';
        out += symbol(op);
        out += ' ';
        append_text(operand, out);
      }
      return;
    }
    case K::FunctionCall: {
      const auto& f = *e.as<ast::FunctionCall>();
      out += f.name;
      if (f.args.empty()) {
        out += f.distinct ? "(DISTINCT *)" : "(*)";
        return;
      }
      out += f.distinct ? "(DISTINCT " : "(";
      for (std::size_t i = 0; i < f.args.size(); ++i) {
        if (i > 0) out += ", ";
        append_text(f.args[i], out);
      }
      out += ')';
      return;
    }
    case K::IsNull:
      append_text(*e.as<ast::IsNull>()->operand, out);
      out += " IS NULL";
      return;
    case K::IsNotNull:
      append_text(*e.as<ast::IsNotNull>()->operand, out);
      out += " IS NOT NULL";
      return;
    default:
      out += "expr";
      return;
  }
}

}  // namespace

std::string expression_text(const ast::Expr& expr) {
  std::string out;
  append_text(expr, out);
  return out;
}

std::string float_to_string(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in fixed notation: at most 17 significant digits plus up to 308
  // zeros before or after them.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace lumivale::cypher::executor
