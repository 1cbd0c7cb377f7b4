// The GQL lexer: one left-to-right pass that collects every lexical error in the order found and
// goes on after each at a fixed resume point, so one call reports all of them.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "gql/gql_lexer/char_class.h"
#include "gql/gql_lexer/token.h"

namespace lumivale::gql {

std::string_view token_kind_name(TokenKind kind) {
  static constexpr std::string_view kNames[kTokenKindCount] = {
      "Integer",   "OverflowInt", "Float",       "String",    "Ident",     "DelimitedIdent",
      "Param",     "DelimitedParam", "Keyword",  "LParen",    "RParen",    "LBracket",
      "RBracket",  "LBrace",      "RBrace",      "Dot",       "DotDot",    "Comma",
      "Colon",     "DoubleColon", "Semicolon",   "Pipe",      "ConcatOp",  "Amp",
      "Bang",      "Plus",        "PlusEq",      "Minus",     "Star",      "Slash",
      "Percent",   "Caret",       "Eq",          "LtGt",      "NotEq",     "Lt",
      "Le",        "Gt",          "Ge",          "Arrow",     "LeftArrow", "Tilde",
      "Question",  "Eof"};
  auto i = static_cast<std::size_t>(kind);
  return i < kTokenKindCount ? kNames[i] : std::string_view("?");
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {
    cur_.text = text;
    // Typical texts hold a token every five to ten bytes: one reservation saves most regrowths.
    // It is capped, so a text made mostly of one long string reserves little.
    tokens_.reserve(std::min<std::size_t>(text.size() / 6 + 1, std::size_t{1} << 16));
  }

  TokenizeResult run() {
    for (;;) {
      skip_trivia();
      if (cur_.at_end()) break;
      scan_one();
    }
    push(TokenKind::Eof, text_.size(), text_.size());
    TokenizeResult result;
    if (errors_.empty()) {
      result.tokens = std::move(tokens_);
    } else {
      result.errors = std::move(errors_);
    }
    return result;
  }

 private:
  char at(std::size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }
  bool has(std::size_t pos) const { return pos < text_.size(); }

  void error(std::string message, std::size_t start, std::size_t end) {
    errors_.push_back(GqlError{std::move(message), start, end, GqlErrorKind::Lexical});
  }

  Token& push(TokenKind kind, std::size_t start, std::size_t end) {
    Token& t = tokens_.emplace_back();
    t.kind = kind;
    t.start = start;
    t.end = end;
    return t;
  }

  void skip_line() {
    while (!cur_.at_end() && text_[cur_.pos] != '\n') ++cur_.pos;
    if (!cur_.at_end()) ++cur_.pos;
  }

  void skip_trivia() {
    for (;;) {
      if (cur_.at_end()) return;
      std::size_t p = cur_.pos;
      auto b = static_cast<unsigned char>(text_[p]);
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        ++cur_.pos;
        continue;
      }
      if (b >= 0x80) {
        DecodedChar c = decode_char(text_, p);
        if (c.valid && is_white_space(c.code)) {
          cur_.pos += c.length;
          continue;
        }
      }
      if (at(p) == '-' && at(p + 1) == '-') {
        if (has(p + 2) && (at(p + 2) == '>' || at(p + 2) == '-')) return;
        skip_line();
        continue;
      }
      if (at(p) == '/' && at(p + 1) == '/') {
        skip_line();
        continue;
      }
      if (at(p) == '/' && at(p + 1) == '*') {
        std::size_t close = text_.find("*/", p + 2);
        if (close == std::string_view::npos) {
          error("unterminated block comment", p, text_.size());
          cur_.pos = text_.size();
          return;
        }
        cur_.pos = close + 2;
        continue;
      }
      return;
    }
  }

  void scan_one() {
    std::size_t start = cur_.pos;
    char ch = text_[start];
    if (is_digit(ch)) return scan_number(start);
    if (ch == '.' && is_digit(at(start + 1))) return scan_number(start);
    DecodedChar c = static_cast<unsigned char>(ch) < 0x80
                        ? DecodedChar{static_cast<char32_t>(ch), 1, true}
                        : decode_char(text_, start);
    if (c.valid && is_ident_start(c.code)) {
      std::string_view word = scan_name_run(start);
      if (auto kw = find_keyword(word)) {
        push(TokenKind::Keyword, start, cur_.pos).payload = *kw;
      } else {
        push(TokenKind::Ident, start, cur_.pos).payload = std::string(word);
      }
      return;
    }
    switch (ch) {
      case '"':
        return scan_delimited(start, '"', "unterminated double-quoted identifier");
      case '`':
        return scan_delimited(start, '`', "unterminated backtick-delimited identifier");
      case '\'':
        return scan_string(start);
      case '$':
        return scan_parameter(start);
      default:
        break;
    }
    if (TokenKind kind; punctuation(start, kind)) return;
    error("unexpected character " + debug_quoted_char(c.code), start, start + c.length);
    cur_.pos = start + c.length;
  }

  // Moves over an identifier's characters from `start` (whose first character is a start).
  std::string_view scan_name_run(std::size_t start) {
    cur_.pos = start;
    bump_char(cur_);
    for (;;) {
      if (cur_.at_end()) break;
      auto b = static_cast<unsigned char>(text_[cur_.pos]);
      if (b < 0x80) {
        if (b == '_' || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
          ++cur_.pos;
          continue;
        }
        break;
      }
      DecodedChar c = decode_char(text_, cur_.pos);
      if (!c.valid || !is_ident_continue(c.code)) break;
      cur_.pos += c.length;
    }
    return text_.substr(start, cur_.pos - start);
  }

  bool punctuation(std::size_t start, TokenKind& kind) {
    char a = text_[start];
    char b = at(start + 1);
    std::size_t len = 1;
    switch (a) {
      case '(': kind = TokenKind::LParen; break;
      case ')': kind = TokenKind::RParen; break;
      case '[': kind = TokenKind::LBracket; break;
      case ']': kind = TokenKind::RBracket; break;
      case '{': kind = TokenKind::LBrace; break;
      case '}': kind = TokenKind::RBrace; break;
      case ',': kind = TokenKind::Comma; break;
      case ';': kind = TokenKind::Semicolon; break;
      case '&': kind = TokenKind::Amp; break;
      case '*': kind = TokenKind::Star; break;
      case '/': kind = TokenKind::Slash; break;
      case '%': kind = TokenKind::Percent; break;
      case '^': kind = TokenKind::Caret; break;
      case '=': kind = TokenKind::Eq; break;
      case '~': kind = TokenKind::Tilde; break;
      case '?': kind = TokenKind::Question; break;
      case '.':
        if (b == '.') kind = TokenKind::DotDot, len = 2;
        else kind = TokenKind::Dot;
        break;
      case '!':
        if (b == '=') kind = TokenKind::NotEq, len = 2;
        else kind = TokenKind::Bang;
        break;
      case '+':
        if (b == '=') kind = TokenKind::PlusEq, len = 2;
        else kind = TokenKind::Plus;
        break;
      case '-':
        if (b == '>') kind = TokenKind::Arrow, len = 2;
        else kind = TokenKind::Minus;
        break;
      case ':':
        if (b == ':') kind = TokenKind::DoubleColon, len = 2;
        else kind = TokenKind::Colon;
        break;
      case '|':
        if (b == '|') kind = TokenKind::ConcatOp, len = 2;
        else kind = TokenKind::Pipe;
        break;
      case '>':
        if (b == '=') kind = TokenKind::Ge, len = 2;
        else kind = TokenKind::Gt;
        break;
      case '<':
        if (b == '-') kind = TokenKind::LeftArrow, len = 2;
        else if (b == '=') kind = TokenKind::Le, len = 2;
        else if (b == '>') kind = TokenKind::LtGt, len = 2;
        else kind = TokenKind::Lt;
        break;
      default:
        return false;
    }
    push(kind, start, start + len);
    cur_.pos = start + len;
    return true;
  }

  // Copies one character of a quoted text; a byte that starts no valid character is reported
  // and skipped, so texts always hold well-formed UTF-8.
  void copy_char(std::string& out) {
    if (static_cast<unsigned char>(text_[cur_.pos]) < 0x80) {
      out += text_[cur_.pos++];
      return;
    }
    DecodedChar c = decode_char(text_, cur_.pos);
    if (!c.valid) {
      error("unexpected character " + debug_quoted_char(c.code), cur_.pos, cur_.pos + 1);
    } else {
      out.append(text_.substr(cur_.pos, c.length));
    }
    cur_.pos += c.length;
  }

  void scan_delimited(std::size_t start, char quote, const char* unterminated) {
    cur_.pos = start + 1;
    std::string name;
    while (!cur_.at_end()) {
      if (text_[cur_.pos] == quote) {
        if (at(cur_.pos + 1) == quote) {
          name += quote;
          cur_.pos += 2;
          continue;
        }
        ++cur_.pos;
        push(TokenKind::DelimitedIdent, start, cur_.pos).payload = std::move(name);
        return;
      }
      copy_char(name);
    }
    error(unterminated, start, text_.size());
  }

  void scan_parameter(std::size_t start) {
    std::size_t p = start + 1;
    if (at(p) == '"' && has(p)) {
      std::size_t close = text_.find('"', p + 1);
      if (close == std::string_view::npos) {
        error("unterminated delimited parameter name", start, text_.size());
        cur_.pos = text_.size();
        return;
      }
      cur_.pos = close + 1;
      push(TokenKind::DelimitedParam, start, cur_.pos).payload =
          std::string(text_.substr(p + 1, close - p - 1));
      return;
    }
    DecodedChar c = decode_char(text_, p);
    if (c.valid && is_ident_start(c.code)) {
      std::string_view name = scan_name_run(p);
      push(TokenKind::Param, start, cur_.pos).payload = std::string(name);
      return;
    }
    error("expected parameter name after `$`", start, start + 1);
    cur_.pos = start + 1;
  }

  void scan_string(std::size_t start) {
    cur_.pos = start + 1;
    std::string value;
    while (!cur_.at_end()) {
      char ch = text_[cur_.pos];
      if (ch == '\'') {
        if (at(cur_.pos + 1) == '\'') {
          value += '\'';
          cur_.pos += 2;
          continue;
        }
        ++cur_.pos;
        push(TokenKind::String, start, cur_.pos).payload = std::move(value);
        return;
      }
      if (ch == '\\') {
        if (!scan_escape(value)) return;  // abandoned: the main loop resumes at the cursor
        continue;
      }
      copy_char(value);
    }
    error("unterminated string literal", start, text_.size());
  }

  // Reads one escape at the backslash; on error records it, leaves the cursor at the resume
  // point and returns false.
  bool scan_escape(std::string& out) {
    std::size_t bs = cur_.pos;
    if (!has(bs + 1)) {
      error("unterminated escape sequence", bs, text_.size());
      cur_.pos = text_.size();
      return false;
    }
    char e = text_[bs + 1];
    switch (e) {
      case '"': case '\'': case '\\': out += e; cur_.pos = bs + 2; return true;
      case '0': out += '\0'; cur_.pos = bs + 2; return true;
      case 'b': out += '\b'; cur_.pos = bs + 2; return true;
      case 'f': out += '\f'; cur_.pos = bs + 2; return true;
      case 'n': out += '\n'; cur_.pos = bs + 2; return true;
      case 'r': out += '\r'; cur_.pos = bs + 2; return true;
      case 't': out += '\t'; cur_.pos = bs + 2; return true;
      case 'u': break;
      default: {
        DecodedChar c = decode_char(text_, bs + 1);
        std::size_t end = bs + 1 + c.length;
        std::string shown = c.valid ? std::string(text_.substr(bs + 1, c.length))
                                    : debug_quoted_char(c.code);
        error("unknown escape sequence `\\" + shown + "`", bs, end);
        cur_.pos = end;
        return false;
      }
    }
    std::size_t p = bs + 2;
    if (at(p) != '{' || !has(p)) {
      error("expected `{` after `\\u`", bs, p);
      cur_.pos = p;
      return false;
    }
    std::size_t digits = p + 1;
    std::size_t q = digits;
    while (has(q) && is_hex(text_[q])) ++q;
    std::size_t n = q - digits;
    if (n == 0 || n > 6) {
      error("unicode escape needs 1-6 hex digits", bs, q);
      cur_.pos = q;
      return false;
    }
    if (!has(q) || text_[q] != '}') {
      error("expected `}` to close unicode escape", bs, q);
      cur_.pos = q;
      return false;
    }
    std::uint32_t value = 0;
    std::from_chars(text_.data() + digits, text_.data() + q, value, 16);
    cur_.pos = q + 1;
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "invalid unicode codepoint U+%04X", value);
      error(buf, bs, cur_.pos);
      return false;
    }
    append_utf8(out, static_cast<char32_t>(value));
    return true;
  }

  void scan_number(std::size_t start) {
    char second = at(start + 1);
    if (text_[start] == '0' && has(start + 1)) {
      int radix = 0;
      const char* name = nullptr;
      if (second == 'x' || second == 'X') radix = 16, name = "hex";
      if (second == 'o' || second == 'O') radix = 8, name = "octal";
      if (second == 'b' || second == 'B') radix = 2, name = "binary";
      if (radix != 0) {
        cur_.pos = start;
        auto result = lex_radix_integer(cur_, start, radix, name);
        if (auto* t = std::get_if<Token>(&result)) {
          tokens_.push_back(std::move(*t));
        } else {
          errors_.push_back(std::move(std::get<GqlError>(result)));
        }
        return;
      }
    }
    std::size_t p = start;
    bool is_float = false;
    while (has(p) && is_digit(text_[p])) ++p;
    if (at(p) == '.' && has(p) && is_digit(at(p + 1))) {
      is_float = true;
      ++p;
      while (has(p) && is_digit(text_[p])) ++p;
    }
    if (has(p) && (text_[p] == 'e' || text_[p] == 'E')) {
      is_float = true;
      ++p;
      if (has(p) && (text_[p] == '+' || text_[p] == '-')) ++p;
      std::size_t exp_digits = p;
      while (has(p) && is_digit(text_[p])) ++p;
      if (p == exp_digits) {
        error("exponent has no digits", start, p);
        cur_.pos = p;
        return;
      }
    }
    cur_.pos = p;
    std::string_view literal = text_.substr(start, p - start);
    if (is_float) {
      finish_float(start, literal);
      return;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc() && ptr == literal.data() + literal.size()) {
      push(TokenKind::Integer, start, p).payload = value;
    } else {
      push(TokenKind::OverflowInt, start, p).payload = std::string(literal);
    }
  }

  // True when a literal that the conversion finds out of range lies above the largest float
  // (rather than below the smallest, which rounds to zero). The two bounds are more than 600
  // decimal orders apart, so the position of the first significant digit decides.
  static bool overflows(std::string_view literal) {
    std::int64_t magnitude = 0;  // decimal exponent of the first significant digit, plus one
    std::size_t i = 0;
    bool seen = false, in_fraction = false;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
      char c = literal[i];
      if (c == '.') {
        in_fraction = true;
        continue;
      }
      if (!seen && c == '0') {
        if (in_fraction) --magnitude;
        continue;
      }
      if (!seen) {
        seen = true;
        if (in_fraction) break;
      }
      if (!in_fraction) ++magnitude;
    }
    if (!seen) return false;
    while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') ++i;
    std::int64_t exponent = 0;
    if (i < literal.size()) {
      ++i;
      bool negative = false;
      if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
        negative = literal[i] == '-';
        ++i;
      }
      for (; i < literal.size(); ++i) {
        if (exponent < 100000) exponent = exponent * 10 + (literal[i] - '0');
      }
      if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }

  void finish_float(std::size_t start, std::string_view literal) {
    double value = 0;
    const char* end = literal.data() + literal.size();
    auto [ptr, ec] = std::from_chars(literal.data(), end, value);
    if (ec == std::errc::result_out_of_range) {
      if (overflows(literal)) {
        error("floating-point literal is not finite", start, cur_.pos);
        return;
      }
      value = 0.0;
    } else if (ec != std::errc() || ptr != end) {
      std::string reason = ec != std::errc() ? std::make_error_code(ec).message()
                                             : std::string("trailing characters");
      error("invalid float literal: " + reason, start, cur_.pos);
      return;
    }
    push(TokenKind::Float, start, cur_.pos).payload = value;
  }

  std::string_view text_;
  LexCursor cur_;
  std::vector<Token> tokens_;
  std::vector<GqlError> errors_;
};

}  // namespace

TokenizeResult tokenize_gql(std::string_view text) { return Lexer(text).run(); }

}  // namespace lumivale::gql
