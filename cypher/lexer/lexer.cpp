#include "cypher/lexer/lexer.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/debug_text.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

namespace {

static_assert(std::endian::native == std::endian::little, "keyword packing reads words as LE");

// The keyword's letters packed into an integer, first letter in the lowest byte; the bytes past
// the eighth letter of a longer keyword are compared separately.
constexpr std::uint64_t pack(std::string_view word) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < word.size() && i < 8; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[i])) << (8 * i);
  }
  return v;
}

struct Keyword {
  std::uint64_t packed;
  std::string_view word;
  TokenKind kind;
};

constexpr Keyword kw(std::string_view word, TokenKind kind) { return {pack(word), word, kind}; }

// Grouped by length so that a word is compared only with the keywords of its own length.
constexpr Keyword kKeywords2[] = {kw("ON", TokenKind::On), kw("BY", TokenKind::By),
                                  kw("AS", TokenKind::As), kw("OR", TokenKind::Or),
                                  kw("IN", TokenKind::In), kw("IS", TokenKind::Is)};
constexpr Keyword kKeywords3[] = {
    kw("ALL", TokenKind::All), kw("SET", TokenKind::Set), kw("ASC", TokenKind::Asc),
    kw("END", TokenKind::End), kw("AND", TokenKind::And), kw("XOR", TokenKind::Xor),
    kw("NOT", TokenKind::Not), kw("FOR", TokenKind::For), kw("CSV", TokenKind::Csv)};
constexpr Keyword kKeywords4[] = {
    kw("WITH", TokenKind::With), kw("DESC", TokenKind::Desc),     kw("SKIP", TokenKind::Skip),
    kw("CASE", TokenKind::Case), kw("WHEN", TokenKind::When),     kw("THEN", TokenKind::Then),
    kw("ELSE", TokenKind::Else), kw("ENDS", TokenKind::EndsWith), kw("NULL", TokenKind::Null),
    kw("TRUE", TokenKind::True), kw("CALL", TokenKind::Call),     kw("SCAN", TokenKind::Scan),
    kw("DROP", TokenKind::Drop), kw("SHOW", TokenKind::Show),     kw("LOAD", TokenKind::Load)};
constexpr Keyword kKeywords5[] = {
    kw("MATCH", TokenKind::Match), kw("WHERE", TokenKind::Where), kw("UNION", TokenKind::Union),
    kw("MERGE", TokenKind::Merge), kw("ORDER", TokenKind::Order), kw("LIMIT", TokenKind::Limit),
    kw("COUNT", TokenKind::Count), kw("FALSE", TokenKind::False), kw("YIELD", TokenKind::Yield),
    kw("INDEX", TokenKind::Index), kw("USING", TokenKind::Using), kw("GRAPH", TokenKind::Graph)};
constexpr Keyword kKeywords6[] = {
    kw("RETURN", TokenKind::Return),     kw("UNWIND", TokenKind::Unwind),
    kw("CREATE", TokenKind::Create),     kw("DELETE", TokenKind::Delete),
    kw("DETACH", TokenKind::Detach),     kw("REMOVE", TokenKind::Remove),
    kw("STARTS", TokenKind::StartsWith), kw("EXISTS", TokenKind::Exists),
    kw("UNIQUE", TokenKind::Unique)};
constexpr Keyword kKeywords7[] = {
    kw("FOREACH", TokenKind::Foreach), kw("ANALYZE", TokenKind::Analyze),
    kw("EXPLAIN", TokenKind::Explain), kw("PROFILE", TokenKind::Profile),
    kw("REQUIRE", TokenKind::Require)};
constexpr Keyword kKeywords8[] = {kw("OPTIONAL", TokenKind::Optional),
                                  kw("DISTINCT", TokenKind::Distinct),
                                  kw("CONTAINS", TokenKind::Contains)};
constexpr Keyword kKeywords9[] = {kw("ASCENDING", TokenKind::Ascending)};
constexpr Keyword kKeywords10[] = {kw("DESCENDING", TokenKind::Descending),
                                   kw("CONSTRAINT", TokenKind::Constraint)};

template <std::size_t N>
bool find_keyword(const Keyword (&table)[N], std::uint64_t packed, std::string_view word,
                  TokenKind& kind) {
  for (const Keyword& k : table) {
    if (k.packed != packed) continue;
    // Letters past the eighth (ASCENDING, DESCENDING, CONSTRAINT).
    bool same = true;
    for (std::size_t i = 8; i < word.size(); ++i) {
      if ((word[i] & ~0x20) != k.word[i]) same = false;
    }
    if (same) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

// `word` is a run of ASCII letters, digits and underscores. Clearing bit 5 upper-cases the
// letters; it maps digits below 'A' and leaves '_' alone, so no non-keyword can match.
bool keyword_kind(std::string_view word, TokenKind& kind) {
  const std::size_t n = word.size();
  if (n < 2 || n > 10) return false;
  std::uint64_t packed = 0;
  std::memcpy(&packed, word.data(), n < 8 ? n : 8);
  packed &= 0xDFDFDFDFDFDFDFDFull >> (n < 8 ? 8 * (8 - n) : 0);
  switch (n) {
    case 2:
      return find_keyword(kKeywords2, packed, word, kind);
    case 3:
      return find_keyword(kKeywords3, packed, word, kind);
    case 4:
      return find_keyword(kKeywords4, packed, word, kind);
    case 5:
      return find_keyword(kKeywords5, packed, word, kind);
    case 6:
      return find_keyword(kKeywords6, packed, word, kind);
    case 7:
      return find_keyword(kKeywords7, packed, word, kind);
    case 8:
      return find_keyword(kKeywords8, packed, word, kind);
    case 9:
      return find_keyword(kKeywords9, packed, word, kind);
    default:
      return find_keyword(kKeywords10, packed, word, kind);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads `digits` in `base`; false when the value exceeds the largest signed 64-bit integer.
bool read_int64(std::string_view digits, unsigned base, std::int64_t& value) {
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(hex_value(c));
    if (v > (kMax - d) / base) return false;
    v = v * base + d;
  }
  value = static_cast<std::int64_t>(v);
  return true;
}

// Source characters as error messages show them: as written, except that control characters
// become escapes (a raw NUL would cut the message short) and invalid UTF-8 becomes U+FFFD, so
// the message is always clean UTF-8 text.
void append_shown(std::string& out, std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Char ch = decode_utf8(bytes, pos);
    if (ch.code_point < 0x20 || ch.code_point == 0x7F) {
      std::string escaped;
      append_debug_char(escaped, ch.code_point);
      out.append(escaped, 1, escaped.size() - 2);
    } else {
      append_utf8(out, ch.code_point);
    }
    pos += ch.length;
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text), size_(text.size()) {}

  std::vector<SpannedToken> run() {
    // Typical query text has about one token per three bytes; reserving for that avoids most
    // re-allocation of a list that can be many megabytes long.
    tokens_.reserve(size_ / 3 + 16);
    while (true) {
      skip_blanks_and_comments();
      if (p_ >= size_) break;
      lex_token();
    }
    push(size_, size_).set_kind(TokenKind::Eof);
    return std::move(tokens_);
  }

 private:
  [[noreturn]] void fail(std::string message, std::size_t position) const {
    throw CypherError::syntax(std::move(message), position);
  }

  // A new entry at the end of the list, built in place.
  Token& push(std::size_t start, std::size_t end) {
    SpannedToken& entry = tokens_.emplace_back();
    entry.start = start;
    entry.end = end;
    return entry.token;
  }

  void push_text(TokenKind kind, std::string_view text, std::size_t start, std::size_t end) {
    push(start, end).set_kind(kind).assign(text.data(), text.size());
  }

  void simple(TokenKind kind, std::size_t length) {
    push(p_, p_ + length).set_kind(kind);
    p_ += length;
  }

  char at(std::size_t i) const { return i < size_ ? text_[i] : '\0'; }
  bool has(std::size_t i) const { return i < size_; }

  void skip_blanks_and_comments() {
    // A local cursor stays in a register while the loop runs.
    std::size_t p = p_;
    const char* s = text_.data();
    while (p < size_) {
      const auto c = static_cast<unsigned char>(s[p]);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        ++p;
        continue;
      }
      if (c != '/' || p + 1 >= size_) break;
      if (s[p + 1] == '/') {
        const std::size_t nl = text_.find('\n', p + 2);
        p = nl == std::string_view::npos ? size_ : nl;
      } else if (s[p + 1] == '*') {
        const std::size_t close = text_.find("*/", p + 2);
        if (close == std::string_view::npos) fail("unterminated block comment", p);
        p = close + 2;
      } else {
        break;
      }
    }
    p_ = p;
  }

  void lex_token() {
    const char c = text_[p_];
    const char next = at(p_ + 1);
    switch (c) {
      case '(':
        return simple(TokenKind::LParen, 1);
      case ')':
        return simple(TokenKind::RParen, 1);
      case '[':
        return simple(TokenKind::LBracket, 1);
      case ']':
        return simple(TokenKind::RBracket, 1);
      case '{':
        return simple(TokenKind::LBrace, 1);
      case '}':
        return simple(TokenKind::RBrace, 1);
      case '.':
        if (next == '.') return simple(TokenKind::DotDot, 2);
        if (is_digit(next)) return lex_number();
        return simple(TokenKind::Dot, 1);
      case ',':
        return simple(TokenKind::Comma, 1);
      case ':':
        if (next == ':') return simple(TokenKind::DoubleColon, 2);
        return simple(TokenKind::Colon, 1);
      case ';':
        return simple(TokenKind::Semicolon, 1);
      case '|':
        if (next == '|') return simple(TokenKind::ConcatOp, 2);
        return simple(TokenKind::Pipe, 1);
      case '&':
        return simple(TokenKind::Amp, 1);
      case '!':
        return simple(TokenKind::Bang, 1);
      case '=':
        if (next == '~') return simple(TokenKind::RegexMatch, 2);
        return simple(TokenKind::Eq, 1);
      case '<':
        if (next == '=') return simple(TokenKind::Lte, 2);
        if (next == '>') return simple(TokenKind::Neq, 2);
        return simple(TokenKind::Lt, 1);
      case '>':
        if (next == '=') return simple(TokenKind::Gte, 2);
        return simple(TokenKind::Gt, 1);
      case '+':
        if (next == '=') return simple(TokenKind::PlusEq, 2);
        return simple(TokenKind::Plus, 1);
      case '-':
        return simple(TokenKind::Minus, 1);
      case '*':
        return simple(TokenKind::Star, 1);
      case '/':
        return simple(TokenKind::Slash, 1);
      case '%':
        return simple(TokenKind::Percent, 1);
      case '^':
        return simple(TokenKind::Caret, 1);
      case '\'':
      case '"':
        return lex_string();
      case '`':
        return lex_quoted_identifier();
      case '$':
        return lex_parameter();
      default:
        break;
    }
    if (is_letter(c) || c == '_') return lex_word();
    if (is_digit(c)) return lex_number();
    unexpected_character();
  }

  [[noreturn]] void unexpected_character() const {
    std::string message = "unexpected character '";
    append_shown(message, text_.substr(p_, decode_utf8(text_, p_).length));
    message += '\'';
    fail(std::move(message), p_);
  }

  void lex_word() {
    const std::size_t start = p_;
    std::size_t end = p_ + 1;
    while (end < size_ && is_word_char(text_[end])) ++end;
    const std::string_view word = text_.substr(start, end - start);
    TokenKind kind;
    if (keyword_kind(word, kind)) {
      push(start, end).set_kind(kind);
    } else {
      push_text(TokenKind::Ident, word, start, end);
    }
    p_ = end;
  }

  // Two backticks in a row inside the quotes stand for one. A name that would begin with a
  // backtick is refused: that mark is kept for the names the engine generates.
  void lex_quoted_identifier() {
    const std::size_t start = p_;
    std::size_t close = text_.find('`', start + 1);
    if (close == std::string_view::npos) fail("unterminated backtick-quoted identifier", start);
    if (at(close + 1) != '`') {
      push_text(TokenKind::Ident, text_.substr(start + 1, close - start - 1), start, close + 1);
      p_ = close + 1;
      return;
    }
    if (close == start + 1) {
      fail("a backtick-quoted name cannot begin with a backtick", start);
    }
    std::string name;
    std::size_t from = start + 1;
    while (at(close + 1) == '`') {
      name.append(text_.substr(from, close + 1 - from));
      from = close + 2;
      close = text_.find('`', from);
      if (close == std::string_view::npos) fail("unterminated backtick-quoted identifier", start);
    }
    name.append(text_.substr(from, close - from));
    push_text(TokenKind::Ident, name, start, close + 1);
    p_ = close + 1;
  }

  void lex_parameter() {
    const std::size_t start = p_;
    if (at(start + 1) == '(') return simple(TokenKind::DollarLParen, 2);
    std::size_t end = start + 1;
    while (end < size_ && is_word_char(text_[end])) ++end;
    if (end == start + 1) fail("expected parameter name after '$'", start);
    push_text(TokenKind::Parameter, text_.substr(start + 1, end - start - 1), start, end);
    p_ = end;
  }

  void lex_string() {
    const std::size_t start = p_;
    const char quote = text_[start];
    // The value is built straight into the new entry; its end is known once the string closes.
    Token& token = push(start, start);
    std::string& value = token.set_kind(TokenKind::StringLit);
    std::size_t i = start + 1;
    while (true) {
      // Copy the plain run up to the next quote or backslash in one step.
      std::size_t stop = i;
      while (stop < size_ && text_[stop] != quote && text_[stop] != '\\') ++stop;
      value.append(text_.data() + i, stop - i);
      i = stop;
      if (i >= size_) fail("unterminated string literal", start);
      if (text_[i] == quote) {
        if (at(i + 1) == quote) {
          value += quote;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      i = lex_escape(i + 1, value);
    }
    tokens_.back().end = i;
    p_ = i;
  }

  // `i` is the byte after a backslash; appends the escaped character and returns the next byte.
  std::size_t lex_escape(std::size_t i, std::string& value) const {
    if (i >= size_) fail("unterminated string escape", size_);
    switch (text_[i]) {
      case '"':
        value += '"';
        return i + 1;
      case '\'':
        value += '\'';
        return i + 1;
      case '\\':
        value += '\\';
        return i + 1;
      case 'b':
        value += '\b';
        return i + 1;
      case 'f':
        value += '\f';
        return i + 1;
      case 'n':
        value += '\n';
        return i + 1;
      case 'r':
        value += '\r';
        return i + 1;
      case 't':
        value += '\t';
        return i + 1;
      case 'u':
        return lex_unicode_escape(i + 1, value);
      default: {
        std::string message = "invalid escape sequence: \\";
        append_shown(message, text_.substr(i, decode_utf8(text_, i).length));
        fail(std::move(message), i);
      }
    }
  }

  // `i` is the first byte after "\u".
  std::size_t lex_unicode_escape(std::size_t i, std::string& value) const {
    if (i + 4 > size_) fail("incomplete unicode escape", i);
    // The four bytes as written, extended to the end of a character they cut, so that the
    // message stays valid UTF-8.
    auto written = [&] {
      std::size_t end = i + 4;
      while (end < size_ && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
      std::string shown;
      append_shown(shown, text_.substr(i, end - i));
      return shown;
    };
    std::size_t d = i;
    if (text_[d] == '+') ++d;
    std::uint32_t cp = 0;
    for (; d < i + 4; ++d) {
      if (!is_hex_digit(text_[d])) fail("invalid unicode escape: \\u" + written(), i);
      cp = cp * 16 + static_cast<std::uint32_t>(hex_value(text_[d]));
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) fail("invalid unicode codepoint: \\u" + written(), i);
    append_utf8(value, cp);
    return i + 4;
  }

  void lex_number() {
    const std::size_t start = p_;
    if (text_[start] == '0' && has(start + 1)) {
      const char prefix = text_[start + 1];
      if (prefix == 'x' || prefix == 'X') return lex_based(start, 16);
      if (prefix == 'o' || prefix == 'O') return lex_based(start, 8);
    }
    std::size_t i = start;
    while (i < size_ && is_digit(text_[i])) ++i;
    const std::size_t int_end = i;
    bool is_float = false;
    if (i + 1 < size_ && text_[i] == '.' && is_digit(text_[i + 1])) {
      is_float = true;
      i += 1;
      while (i < size_ && is_digit(text_[i])) ++i;
    }
    const std::size_t mantissa_end = i;
    if (i < size_ && (text_[i] == 'e' || text_[i] == 'E')) {
      is_float = true;
      ++i;
      if (i < size_ && (text_[i] == '+' || text_[i] == '-')) ++i;
      const std::size_t exp_digits = i;
      while (i < size_ && is_digit(text_[i])) ++i;
      if (i == exp_digits) fail("expected exponent digits", start);
    }
    const std::string_view lexeme = text_.substr(start, i - start);
    if (is_float) {
      push(start, i).set_number(read_float(lexeme, start, int_end - start, mantissa_end - start));
    } else {
      std::int64_t value;
      if (read_int64(lexeme, 10, value)) {
        push(start, i).set_integer(value);
      } else {
        push_text(TokenKind::OverflowInt, lexeme, start, i);
      }
    }
    p_ = i;
  }

  void lex_based(std::size_t start, unsigned base) {
    std::size_t i = start + 2;
    while (i < size_ && (base == 16 ? is_hex_digit(text_[i]) : is_octal_digit(text_[i]))) ++i;
    if (i == start + 2) {
      fail(base == 16 ? "expected hex digits after 0x" : "expected octal digits after 0o", start);
    }
    const std::string_view digits = text_.substr(start + 2, i - start - 2);
    std::int64_t value;
    if (read_int64(digits, base, value)) {
      push(start, i).set_integer(value);
    } else {
      std::string& text = push(start, i).set_kind(TokenKind::OverflowInt);
      text = base == 16 ? "0x" : "0o";
      text += digits;
    }
    p_ = i;
  }

  // Converts a float lexeme; `int_digits` and `mantissa_length` locate the integer part and the
  // end of the fraction. An infinite result is an error, an underflow is zero.
  double read_float(std::string_view lexeme, std::size_t start, std::size_t int_digits,
                    std::size_t mantissa_length) const {
    double value = 0.0;
    const auto res = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    if (res.ec == std::errc() && value != std::numeric_limits<double>::infinity()) return value;
    if (res.ec == std::errc::result_out_of_range &&
        !too_large(lexeme, int_digits, mantissa_length)) {
      return 0.0;
    }
    fail("floating point number is too large", start);
  }

  // Whether an out-of-range float lexeme lies above 1 (overflow) rather than below (underflow):
  // the decimal exponent of its first significant digit decides.
  static bool too_large(std::string_view lexeme, std::size_t int_digits,
                        std::size_t mantissa_length) {
    std::int64_t lead = 0;  // decimal exponent of the first significant mantissa digit
    bool found = false;
    for (std::size_t k = 0; k < int_digits; ++k) {
      if (lexeme[k] != '0') {
        lead = static_cast<std::int64_t>(int_digits - k) - 1;
        found = true;
        break;
      }
    }
    if (!found) {
      for (std::size_t k = int_digits + 1; k < mantissa_length; ++k) {
        if (lexeme[k] != '0') {
          lead = -static_cast<std::int64_t>(k - int_digits);
          found = true;
          break;
        }
      }
    }
    if (!found) return false;  // all zeros: the value is zero
    std::int64_t exponent = 0;
    std::size_t k = mantissa_length + 1;  // after the 'e'
    bool negative = false;
    if (k < lexeme.size() && (lexeme[k] == '+' || lexeme[k] == '-')) {
      negative = lexeme[k] == '-';
      ++k;
    }
    for (; k < lexeme.size(); ++k) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (lexeme[k] - '0');
    }
    if (negative) exponent = -exponent;
    return lead + exponent >= 0;
  }

  std::string_view text_;
  std::size_t size_;
  std::size_t p_ = 0;
  std::vector<SpannedToken> tokens_;
};

}  // namespace

std::vector<SpannedToken> tokenize(std::string_view text) { return Lexer(text).run(); }

std::optional<std::int64_t> parse_i64_radix(std::string_view text, unsigned radix) {
  if (radix < 2 || radix > 36) return std::nullopt;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude of the most negative value is one more than the largest positive one.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    if (value > (limit - digit) / radix) return std::nullopt;
    value = value * radix + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  return value == limit ? std::numeric_limits<std::int64_t>::min()
                        : -static_cast<std::int64_t>(value);
}

}  // namespace lumivale::cypher
