#include "cypher/ast/expr_to_text.h"

#include <string_view>
#include <utility>

#include "cypher/ast/expression_text.h"

namespace lumivale::cypher::ast {
namespace {

constexpr std::string_view kBinaryTexts[] = {"+", "-",  "*",   "/",  "%",
                                             "^", "||", "AND", "OR", "XOR"};
constexpr std::string_view kComparisonTexts[] = {"=", "<>", "<", "<=", ">", ">="};
constexpr std::string_view kStringOpTexts[] = {"STARTS WITH", "ENDS WITH", "CONTAINS", "=~"};

// Lower-case spellings (matched byte for byte) and the spelling users see.
constexpr std::pair<std::string_view, std::string_view> kCanonicalNames[] = {
    {"toint", "toInteger"},
    {"tointeger", "toInteger"},
    {"tofloat", "toFloat"},
    {"tostring", "toString"},
    {"toboolean", "toBoolean"},
    {"toupper", "toUpper"},
    {"touppercase", "toUpper"},
    {"tolower", "toLower"},
    {"tolowercase", "toLower"},
    {"startnode", "startNode"},
    {"endnode", "endNode"},
    {"valuetype", "valueType"},
    {"typename", "valueType"},
    {"localtime", "localTime"},
    {"localdatetime", "localDateTime"},
    {"stdev", "stDev"},
    {"stdevp", "stDevP"},
    {"percentilecont", "percentileCont"},
    {"percentiledisc", "percentileDisc"},
};

std::string_view canonical_name(std::string_view name) {
  for (const auto& [written, canonical] : kCanonicalNames) {
    if (name == written) return canonical;
  }
  return name;
}

// The two texts differ only in these points: the short column text knows fewer kinds, writes
// "- x" for a negation and keeps function names as written.
struct TextRules {
  bool column_form = true;
};

void append(const ast::Expr& e, std::string& out, TextRules rules);

void append_infix(const ast::Expr& left, std::string_view op, const ast::Expr& right,
                  std::string& out, TextRules rules) {
  append(left, out, rules);
  out += ' ';
  out += op;
  out += ' ';
  append(right, out, rules);
}

void append_joined(const std::vector<ast::Expr>& items, std::string& out, TextRules rules) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append(items[i], out, rules);
  }
}

void append(const ast::Expr& e, std::string& out, TextRules rules) {
  using K = ast::Expr::Kind;
  if (!rules.column_form) {
    switch (e.kind()) {
      case K::ListLiteral:
      case K::In:
      case K::StringOp:
      case K::ListIndex:
        out += "expr";
        return;
      default:
        break;
    }
  }
  switch (e.kind()) {
    case K::Literal:
      return append_literal_text(*e.as<ast::Literal>(), '"', out);
    case K::Variable:
      out += e.as<ast::Variable>()->name;
      return;
    case K::Property: {
      const auto& p = *e.as<ast::Property>();
      append(*p.object, out, rules);
      out += '.';
      out += p.key;
      return;
    }
    case K::BinaryOp: {
      const auto& b = *e.as<ast::BinaryOp>();
      return append_infix(*b.left, kBinaryTexts[static_cast<int>(b.op)], *b.right, out, rules);
    }
    case K::BinaryChain: {
      const auto& c = *e.as<ast::BinaryChain>();
      append(*c.first, out, rules);
      for (const auto& [op, operand] : c.rest) {
        out += ' ';
        out += kBinaryTexts[static_cast<int>(op)];
        out += ' ';
        append(operand, out, rules);
      }
      return;
    }
    case K::UnaryOp: {
      const auto& u = *e.as<ast::UnaryOp>();
      if (u.op == ast::UnaryOperator::Not) {
        out += "NOT ";
      } else {
        out += rules.column_form ? "-" : "- ";
      }
      append(*u.operand, out, rules);
      return;
    }
    case K::Comparison: {
      const auto& c = *e.as<ast::Comparison>();
      append(*c.first, out, rules);
      for (const auto& [op, operand] : c.chain) {
        out += ' ';
        out += kComparisonTexts[static_cast<int>(op)];
        out += ' ';
        append(operand, out, rules);
      }
      return;
    }
    case K::FunctionCall: {
      const auto& f = *e.as<ast::FunctionCall>();
      out += rules.column_form ? canonical_name(f.name) : std::string_view(f.name);
      if (f.args.empty()) {
        out += f.distinct ? "(DISTINCT *)" : "(*)";
        return;
      }
      out += f.distinct ? "(DISTINCT " : "(";
      append_joined(f.args, out, rules);
      out += ')';
      return;
    }
    case K::ListLiteral:
      out += '[';
      append_joined(e.as<ast::ListLiteral>()->elements, out, rules);
      out += ']';
      return;
    case K::In: {
      const auto& in = *e.as<ast::In>();
      return append_infix(*in.element, "IN", *in.list, out, rules);
    }
    case K::IsNull:
      append(*e.as<ast::IsNull>()->operand, out, rules);
      out += " IS NULL";
      return;
    case K::IsNotNull:
      append(*e.as<ast::IsNotNull>()->operand, out, rules);
      out += " IS NOT NULL";
      return;
    case K::StringOp: {
      const auto& s = *e.as<ast::StringOp>();
      return append_infix(*s.left, kStringOpTexts[static_cast<int>(s.op)], *s.right, out, rules);
    }
    case K::ListIndex: {
      const auto& li = *e.as<ast::ListIndex>();
      append(*li.subject, out, rules);
      out += '[';
      append(*li.index, out, rules);
      out += ']';
      return;
    }
    default:
      out += "expr";
      return;
  }
}

}  // namespace

void append_literal_text(const ast::Literal& l, char quote, std::string& out) {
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
      out += quote;
      out += std::get<std::string>(l.value);
      out += quote;
      return;
  }
}

std::string expr_to_text(const ast::Expr& expr) {
  std::string out;
  append(expr, out, TextRules{true});
  return out;
}

std::string expression_text(const ast::Expr& expr) {
  std::string out;
  append(expr, out, TextRules{false});
  return out;
}

}  // namespace lumivale::cypher::ast
