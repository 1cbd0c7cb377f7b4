#include "cypher/lexer/secret_mask.h"

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/lexer/lexer.h"
#include "cypher/url_secrets.h"

namespace lumivale::cypher {
namespace {

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool is_word(const SpannedToken& t, std::string_view word) {
  return t.token.is(TokenKind::Ident) && same_word(t.token.text(), word);
}

// The span of the token in the text; keywords have no text of their own in the token.
std::string_view raw(std::string_view text, const SpannedToken& t) {
  return text.substr(t.start, t.end - t.start);
}

// Marks the string literals that follow a PASSWORD word: the new password, and the old and new
// of FROM … TO ….
void mark_after_password(const std::vector<SpannedToken>& tokens, std::size_t i,
                         std::vector<bool>& masked) {
  for (std::size_t j = i + 1; j < tokens.size(); ++j) {
    const SpannedToken& t = tokens[j];
    if (t.token.is(TokenKind::StringLit)) {
      masked[j] = true;
    } else if (!is_word(t, "FROM") && !is_word(t, "TO")) {
      return;
    }
  }
}

// CALL dbms.security.<name>(…): the string arguments of the procedures that take a password.
void mark_security_call(std::string_view text, const std::vector<SpannedToken>& tokens,
                        std::size_t i, std::vector<bool>& masked) {
  // dbms . security . name (
  if (i + 6 >= tokens.size()) return;
  if (!is_word(tokens[i + 1], "dbms") || !tokens[i + 2].token.is(TokenKind::Dot) ||
      !is_word(tokens[i + 3], "security") || !tokens[i + 4].token.is(TokenKind::Dot) ||
      !tokens[i + 5].token.is(TokenKind::Ident) || !tokens[i + 6].token.is(TokenKind::LParen)) {
    return;
  }
  const std::string_view name = raw(text, tokens[i + 5]);
  const bool first_is_user = same_word(name, "createUser") || same_word(name, "changeUserPassword");
  if (!first_is_user && !same_word(name, "changePassword")) return;
  int depth = 0;
  int argument = 0;
  for (std::size_t j = i + 6; j < tokens.size(); ++j) {
    const Token& t = tokens[j].token;
    if (t.is(TokenKind::LParen) || t.is(TokenKind::LBracket) || t.is(TokenKind::LBrace)) {
      ++depth;
    } else if (t.is(TokenKind::RParen) || t.is(TokenKind::RBracket) || t.is(TokenKind::RBrace)) {
      if (--depth == 0) return;
    } else if (t.is(TokenKind::Comma) && depth == 1) {
      ++argument;
    } else if (t.is(TokenKind::StringLit) && !(first_is_user && argument == 0)) {
      masked[j] = true;
    }
  }
}

// CALL apoc.load.jdbc(…): the string literals of its first argument, the URL, which may carry a
// database password and is never shown.
void mark_sql_load_call(std::string_view text, const std::vector<SpannedToken>& tokens,
                        std::size_t i, std::vector<bool>& masked) {
  // apoc . load . jdbc (   ("load" may come as a keyword, so the words are read from the text)
  if (i + 6 >= tokens.size()) return;
  if (!same_word(raw(text, tokens[i + 1]), "apoc") || !tokens[i + 2].token.is(TokenKind::Dot) ||
      !same_word(raw(text, tokens[i + 3]), "load") || !tokens[i + 4].token.is(TokenKind::Dot) ||
      !same_word(raw(text, tokens[i + 5]), "jdbc") || !tokens[i + 6].token.is(TokenKind::LParen)) {
    return;
  }
  int depth = 0;
  for (std::size_t j = i + 6; j < tokens.size(); ++j) {
    const Token& t = tokens[j].token;
    if (t.is(TokenKind::LParen) || t.is(TokenKind::LBracket) || t.is(TokenKind::LBrace)) {
      ++depth;
    } else if (t.is(TokenKind::RParen) || t.is(TokenKind::RBracket) || t.is(TokenKind::RBrace)) {
      if (--depth == 0) return;
    } else if (t.is(TokenKind::Comma) && depth == 1) {
      return;
    } else if (t.is(TokenKind::StringLit)) {
      masked[j] = true;
    }
  }
}

// A string literal that is the value of a map entry named like a credential header: the header
// maps of the loading procedures ({Authorization: 'Bearer …'}, {`X-Auth-Token`: '…'}).
bool is_secret_map_value(const std::vector<SpannedToken>& tokens, std::size_t i) {
  if (i < 2 || !tokens[i - 1].token.is(TokenKind::Colon)) return false;
  const Token& key = tokens[i - 2].token;
  return key.is(TokenKind::Ident) && is_secret_header_name(key.text());
}

// The text up to the first spot where a secret might begin: the statement did not lex, so its
// literals cannot be told apart.
std::string cut_unreadable(std::string_view text) {
  const std::string_view words[] = {"password", "security", "'", "\""};
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (std::string_view w : words) {
      if (i + w.size() <= text.size() && same_word(text.substr(i, w.size()), w)) {
        cut = std::min(cut, i);
      }
    }
  }
  std::string out(text.substr(0, cut));
  if (cut < text.size()) out += "******";
  return out;
}

// A string literal as shown: its URL passwords masked where they stand, or, when escapes or
// quotes inside it keep the written text from reading as the URL it holds, the whole literal.
void append_literal(std::string& out, std::string_view raw, const Token& token) {
  const std::string_view inner =
      raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view();
  if (raw.size() >= 2 && inner.find_first_of("\\'\"`") == std::string_view::npos) {
    out.push_back(raw.front());
    out.append(mask_url_passwords(inner));
    out.push_back(raw.back());
  } else if (token.text().find("://") == std::string::npos &&
             mask_url_passwords(token.text()) == token.text()) {
    out.append(raw);
  } else {
    out.append(kSecretMask);
  }
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  std::vector<SpannedToken> tokens;
  try {
    tokens = tokenize(text);
  } catch (const CypherError&) {
    return cut_unreadable(text);
  }
  std::vector<bool> masked(tokens.size(), false);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_word(tokens[i], "PASSWORD")) mark_after_password(tokens, i, masked);
    if (tokens[i].token.is(TokenKind::StringLit) && is_secret_map_value(tokens, i)) {
      masked[i] = true;
    }
    if (tokens[i].token.is(TokenKind::Call)) {
      mark_security_call(text, tokens, i, masked);
      mark_sql_load_call(text, tokens, i, masked);
    }
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!masked[i] && !tokens[i].token.is(TokenKind::StringLit)) continue;
    out.append(text.substr(from, tokens[i].start - from));
    if (masked[i]) {
      out += kSecretMask;
    } else {
      append_literal(out, raw(text, tokens[i]), tokens[i].token);
    }
    from = tokens[i].end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace lumivale::cypher
