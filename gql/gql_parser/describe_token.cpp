// The cursor of the GQL parser and the descriptions of tokens in syntax errors.
#include <charconv>
#include <cstdio>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

Parser::Parser(std::vector<Token> tokens, std::string source)
    : tokens_(std::move(tokens)), source_(std::move(source)) {
  if (tokens_.empty() || tokens_.back().kind != TokenKind::Eof) {
    Token eof;
    eof.start = eof.end = source_.size();
    tokens_.push_back(eof);
  }
}

bool Parser::is_keyword(const Token& token, std::string_view keyword) {
  return token.kind == TokenKind::Keyword && token.text() == keyword;
}

bool Parser::at_keyword(std::string_view keyword) const { return is_keyword(current(), keyword); }

void Parser::advance() {
  if (current_kind() != TokenKind::Eof) ++pos_;
}

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

}  // namespace

void Parser::expect_keyword(std::string_view keyword) {
  if (at_keyword(keyword)) {
    advance();
    return;
  }
  fail_found("expected keyword `" + upper(keyword) + "`");
}

void Parser::expect_token(TokenKind kind, std::string_view message) {
  if (at(kind)) {
    advance();
    return;
  }
  fail_here(std::string(message));
}

std::string Parser::expect_name() {
  const Token& t = current();
  switch (t.kind) {
    case TokenKind::Ident:
    case TokenKind::DelimitedIdent: {
      std::string name(t.text());
      advance();
      return name;
    }
    case TokenKind::Keyword: {
      std::string name = t.end <= source_.size() && t.start <= t.end
                             ? source_.substr(t.start, t.end - t.start)
                             : std::string(t.text());
      advance();
      return name;
    }
    default:
      fail_found("expected a name");
  }
}

std::uint64_t Parser::previous_end() const { return pos_ == 0 ? 0 : tokens_[pos_ - 1].end; }

void Parser::fail_at(std::uint64_t start, std::uint64_t end, std::string message,
                     GqlErrorKind kind) const {
  throw GqlFailure(GqlError{std::move(message), start, end, kind});
}

void Parser::fail_here(std::string message, GqlErrorKind kind) const {
  fail_at(current().start, current().end, std::move(message), kind);
}

void Parser::fail_found(std::string_view what) const {
  std::string message(what);
  message += ", found ";
  message += describe_token(current());
  fail_here(std::move(message));
}

void Parser::enter_level() {
  if (depth_ >= kMaxNestingDepth) fail_here(std::string(kNestingMessage));
  ++depth_;
}

namespace {

// Shortest digits that read back, in plain decimal notation.
std::string plain_float(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string shortest(buf, ec == std::errc() ? ptr : buf);
  std::size_t e = shortest.find('e');
  if (e == std::string::npos) return shortest;
  // Move the point by the exponent over the shortest digits.
  bool negative = shortest[0] == '-';
  std::string mantissa = shortest.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  int exponent = std::stoi(shortest.substr(e + 1));
  std::string digits;
  int point = 1;  // digits before the point in the mantissa
  for (char c : mantissa) {
    if (c == '.') continue;
    digits += c;
  }
  std::size_t dot = mantissa.find('.');
  point = dot == std::string::npos ? static_cast<int>(mantissa.size()) : static_cast<int>(dot);
  point += exponent;
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string quoted_string(std::string_view value) {
  std::string out = "\"";
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string_view symbol(TokenKind kind) {
  switch (kind) {
    case TokenKind::LParen: return "(";
    case TokenKind::RParen: return ")";
    case TokenKind::LBracket: return "[";
    case TokenKind::RBracket: return "]";
    case TokenKind::LBrace: return "{";
    case TokenKind::RBrace: return "}";
    case TokenKind::Dot: return ".";
    case TokenKind::DotDot: return "..";
    case TokenKind::Comma: return ",";
    case TokenKind::Colon: return ":";
    case TokenKind::DoubleColon: return "::";
    case TokenKind::Semicolon: return ";";
    case TokenKind::Pipe: return "|";
    case TokenKind::ConcatOp: return "||";
    case TokenKind::Amp: return "&";
    case TokenKind::Bang: return "!";
    case TokenKind::Plus: return "+";
    case TokenKind::PlusEq: return "+=";
    case TokenKind::Minus: return "-";
    case TokenKind::Star: return "*";
    case TokenKind::Slash: return "/";
    case TokenKind::Percent: return "%";
    case TokenKind::Caret: return "^";
    case TokenKind::Eq: return "=";
    case TokenKind::LtGt: return "<>";
    case TokenKind::NotEq: return "!=";
    case TokenKind::Lt: return "<";
    case TokenKind::Le: return "<=";
    case TokenKind::Gt: return ">";
    case TokenKind::Ge: return ">=";
    case TokenKind::Arrow: return "->";
    case TokenKind::LeftArrow: return "<-";
    case TokenKind::Tilde: return "~";
    case TokenKind::Question: return "?";
    default: return "";
  }
}

}  // namespace

std::string describe_token(const Token& t) {
  auto ticked = [](std::string_view word, std::string_view body) {
    std::string out(word);
    out += " `";
    out += body;
    out += '`';
    return out;
  };
  switch (t.kind) {
    case TokenKind::Integer: return ticked("integer", std::to_string(t.integer()));
    case TokenKind::OverflowInt: return ticked("integer literal", t.text());
    case TokenKind::Float: return ticked("float", plain_float(t.floating()));
    case TokenKind::String: return ticked("string", quoted_string(t.text()));
    case TokenKind::Ident: return ticked("identifier", t.text());
    case TokenKind::DelimitedIdent: return "identifier `` `" + std::string(t.text()) + "` ``";
    case TokenKind::Param: return ticked("parameter", "$" + std::string(t.text()));
    case TokenKind::DelimitedParam:
      return ticked("parameter", "$\"" + std::string(t.text()) + "\"");
    case TokenKind::Keyword: return ticked("keyword", upper(t.text()));
    case TokenKind::Eof: return "end of input";
    default: return "`" + std::string(symbol(t.kind)) + "`";
  }
}

std::string parse_path_segment_name(Parser& p) {
  if (p.at(TokenKind::Ident) || p.at(TokenKind::DelimitedIdent)) {
    std::string name(p.current().text());
    p.advance();
    return name;
  }
  p.fail_found("expected a path segment name");
}

}  // namespace lumivale::gql
