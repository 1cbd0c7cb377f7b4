#include "cypher/parser/index_options.h"

#include <string_view>

#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

// `{ key: value, ... }` with an optional comma after each entry; `entry` reads the value of the
// key it is given. Stops at `}` or Eof, then requires the `}`.
template <typename Entry>
void parse_option_map(Parser& p, Entry entry) {
  p.expect(TokenKind::LBrace);
  while (!p.check(TokenKind::RBrace) && !p.check(TokenKind::Eof)) {
    const std::string key = parse_option_key(p);
    p.expect(TokenKind::Colon);
    entry(key);
    p.eat(TokenKind::Comma);
  }
  p.expect(TokenKind::RBrace);
}

// Reads the map after OPTIONS, handing the indexConfig value to `config` and dropping the rest.
template <typename Config>
void parse_options_with_config(Parser& p, Config config) {
  parse_option_map(p, [&](const std::string& key) {
    if (equals_ascii_ci(key, "indexConfig")) {
      config();
    } else {
      skip_option_value(p);
    }
  });
}

[[noreturn]] void fail_value(const Parser& p, std::string_view what) {
  std::string message(what);
  message += ", found ";
  message += token_text(p.current().token);
  p.fail_here(std::move(message));
}

void parse_vector_entry(Parser& p, const std::string& key, ast::CreateVectorIndex& index) {
  const std::string lower = ascii_lower(key);
  const Token& value = p.current().token;
  if (lower == "vector.dimensions") {
    if (!value.is(TokenKind::Integer) || value.integer() <= 0) {
      fail_value(p, "vector.dimensions must be a positive integer");
    }
    index.dimensions = value.integer();
  } else if (lower == "vector.similarity_function") {
    if (!value.is(TokenKind::StringLit))
      fail_value(p, "vector.similarity_function must be a string");
    index.similarity = value.text();
  } else if (lower == "vector.quantization.enabled") {
    if (value.is(TokenKind::True) || value.is(TokenKind::False)) {
      index.quantization = value.is(TokenKind::True);
    } else if (value.is(TokenKind::StringLit)) {
      index.quantization = equals_ascii_ci(value.text(), "true");
    } else {
      fail_value(p, "vector.quantization.enabled must be a boolean");
    }
  } else {
    skip_option_value(p);
    return;
  }
  p.advance();
}

}  // namespace

std::string parse_option_key(Parser& p) {
  const Token& t = p.current().token;
  if (t.is(TokenKind::StringLit)) {
    std::string key = t.text();
    p.advance();
    return key;
  }
  if (!t.is(TokenKind::Ident)) p.fail_here("expected option key, found " + token_text(t));
  std::string key = t.text();
  p.advance();
  while (p.eat(TokenKind::Dot)) {
    key += '.';
    key += p.expect_name();
  }
  return key;
}

void skip_option_value(Parser& p) {
  if (!p.check(TokenKind::LBrace)) {
    p.advance();
    return;
  }
  std::size_t open = 0;
  do {
    if (p.check(TokenKind::Eof)) return;
    if (p.check(TokenKind::LBrace)) ++open;
    if (p.check(TokenKind::RBrace)) --open;
    p.advance();
  } while (open > 0);
}

void parse_vector_options(Parser& p, ast::CreateVectorIndex& index) {
  parse_options_with_config(p, [&] {
    parse_option_map(p, [&](const std::string& key) { parse_vector_entry(p, key, index); });
  });
}

void parse_fulltext_options(Parser& p, ast::CreateFulltextIndex& index) {
  parse_options_with_config(p, [&] {
    parse_option_map(p, [&](const std::string& key) {
      if (equals_ascii_ci(key, "fulltext.analyzer") && p.check(TokenKind::StringLit)) {
        index.analyzer = p.current().token.text();
        p.advance();
      } else {
        skip_option_value(p);  // a non-string analyzer is dropped, not refused
      }
    });
  });
}

}  // namespace lumivale::cypher
