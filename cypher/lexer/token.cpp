#include "cypher/lexer/token.h"

#include <array>

#include "cypher/debug_text.h"

namespace lumivale::cypher {

namespace {

constexpr std::array<std::string_view, kTokenKindCount> kNames = {
    "Integer",    "OverflowInt", "Float",       "StringLit", "Ident",   "Parameter", "DollarLParen",
    "Match",      "Optional",    "Where",       "Return",    "With",    "Unwind",    "Foreach",
    "Union",      "All",         "Create",      "Delete",    "Detach",  "Set",       "Remove",
    "Merge",      "On",          "Order",       "By",        "Asc",     "Desc",      "Skip",
    "Limit",      "As",          "Distinct",    "Case",      "When",    "Then",      "Else",
    "End",        "And",         "Or",          "Xor",       "Not",     "In",        "Is",
    "Contains",   "StartsWith",  "EndsWith",    "Exists",    "Count",   "Null",      "True",
    "False",      "Ascending",   "Descending",  "Call",      "Yield",   "Index",     "Using",
    "Scan",       "Drop",        "For",         "Analyze",   "Graph",   "Explain",   "Profile",
    "Constraint", "Require",     "Unique",      "Show",      "Load",    "Csv",       "LParen",
    "RParen",     "LBracket",    "RBracket",    "LBrace",    "RBrace",  "Dot",       "DotDot",
    "Comma",      "Colon",       "DoubleColon", "Semicolon", "Pipe",    "ConcatOp",  "Amp",
    "Bang",       "Eq",          "Neq",         "Lt",        "Lte",     "Gt",        "Gte",
    "Plus",       "Minus",       "Star",        "Slash",     "Percent", "Caret",     "PlusEq",
    "RegexMatch", "Eof",
};
static_assert(kNames.back() == "Eof");

}  // namespace

std::string_view token_kind_name(TokenKind kind) { return kNames[static_cast<int>(kind)]; }

bool is_keyword(TokenKind kind) { return kind >= TokenKind::Match && kind <= TokenKind::Csv; }

bool is_name_keyword(TokenKind kind) {
  switch (kind) {
    case TokenKind::Optional:
    case TokenKind::All:
    case TokenKind::Detach:
    case TokenKind::On:
    case TokenKind::Order:
    case TokenKind::By:
    case TokenKind::Asc:
    case TokenKind::Desc:
    case TokenKind::Skip:
    case TokenKind::Limit:
    case TokenKind::Distinct:
    case TokenKind::Case:
    case TokenKind::When:
    case TokenKind::Then:
    case TokenKind::Else:
    case TokenKind::End:
    case TokenKind::And:
    case TokenKind::Or:
    case TokenKind::Xor:
    case TokenKind::Not:
    case TokenKind::In:
    case TokenKind::Is:
    case TokenKind::Contains:
    case TokenKind::StartsWith:
    case TokenKind::EndsWith:
    case TokenKind::Exists:
    case TokenKind::Count:
    case TokenKind::Null:
    case TokenKind::True:
    case TokenKind::False:
    case TokenKind::Ascending:
    case TokenKind::Descending:
    case TokenKind::Call:
    case TokenKind::Yield:
    case TokenKind::Index:
    case TokenKind::Drop:
    case TokenKind::For:
    case TokenKind::Analyze:
    case TokenKind::Graph:
    case TokenKind::Load:
    case TokenKind::Csv:
    case TokenKind::Unique:
      return true;
    default:
      return false;
  }
}

bool tokens_equal(const Token& a, const Token& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case TokenKind::Integer:
      return a.integer() == b.integer();
    case TokenKind::Float:
      return a.number() == b.number();
    case TokenKind::OverflowInt:
    case TokenKind::StringLit:
    case TokenKind::Ident:
    case TokenKind::Parameter:
      return a.text() == b.text();
    default:
      return true;
  }
}

std::string token_text(const Token& token) {
  std::string out(token_kind_name(token.kind()));
  switch (token.kind()) {
    case TokenKind::Integer:
      out += '(';
      out += std::to_string(token.integer());
      out += ')';
      break;
    case TokenKind::Float:
      out += '(';
      append_debug_float(out, token.number());
      out += ')';
      break;
    case TokenKind::OverflowInt:
    case TokenKind::StringLit:
    case TokenKind::Ident:
    case TokenKind::Parameter:
      out += '(';
      append_debug_string(out, token.text());
      out += ')';
      break;
    default:
      break;
  }
  return out;
}

}  // namespace lumivale::cypher
