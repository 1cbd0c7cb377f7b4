// The cursor step and the reader of integer literals with a radix prefix (0x, 0o, 0b).
#include <charconv>

#include "gql/gql_lexer/char_class.h"
#include "gql/gql_lexer/token.h"

namespace lumivale::gql {

void bump_char(LexCursor& cursor) {
  DecodedChar c = decode_char(cursor.text, cursor.pos);
  cursor.pos += c.length;
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::variant<Token, GqlError> lex_radix_integer(LexCursor& cursor, std::size_t start, int radix,
                                                std::string_view radix_name) {
  bump_char(cursor);
  bump_char(cursor);
  std::size_t digits = cursor.pos;
  while (!cursor.at_end() && digit_value(cursor.text[cursor.pos]) < radix) ++cursor.pos;
  if (cursor.pos == digits) {
    return GqlError{"expected " + std::string(radix_name) + " digits", start, cursor.pos,
                    GqlErrorKind::Lexical};
  }
  std::int64_t value = 0;
  const char* first = cursor.text.data() + digits;
  const char* last = cursor.text.data() + cursor.pos;
  auto [ptr, ec] = std::from_chars(first, last, value, radix);
  Token token;
  token.start = start;
  token.end = cursor.pos;
  if (ec == std::errc() && ptr == last) {
    token.kind = TokenKind::Integer;
    token.payload = value;
  } else {
    token.kind = TokenKind::OverflowInt;
    token.payload = std::string(cursor.text.substr(start, cursor.pos - start));
  }
  return token;
}

}  // namespace lumivale::gql
