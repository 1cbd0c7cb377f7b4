// The literal rewrite over the lexer's tokens, and its two cache levels.
#include "cypher/session/parameterize_literals.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "cypher/lexer/lexer.h"

namespace lumivale::cypher::session {
namespace {

constexpr std::size_t kEscapeHatchMin = 14;
constexpr std::size_t kEscapeHatchLimit = 16384;
// A quantifier's braces hold at most two integers and a comma before the closing brace.
constexpr std::size_t kQuantifierLookahead = 4;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ident_is(const SpannedToken& t, std::string_view lower) {
  if (!t.token.is(TokenKind::Ident) || t.token.text().size() != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(t.token.text()[i]) != lower[i]) return false;
  }
  return true;
}

bool kind_at(const std::vector<SpannedToken>& tokens, std::size_t i, TokenKind kind) {
  return i < tokens.size() && tokens[i].token.is(kind);
}

// At an opening brace after ")", ">" or "-": marks the integers of a brace quantifier.
void protect_quantifier(const std::vector<SpannedToken>& tokens, std::size_t l,
                        std::vector<std::uint8_t>& keep) {
  const TokenKind prev = tokens[l - 1].token.kind();
  if (prev != TokenKind::RParen && prev != TokenKind::Gt && prev != TokenKind::Minus) return;
  std::size_t ints[kQuantifierLookahead];
  std::size_t count = 0;
  for (std::size_t k = l + 1; k <= l + kQuantifierLookahead && k < tokens.size(); ++k) {
    const TokenKind kind = tokens[k].token.kind();
    if (kind == TokenKind::Integer) {
      ints[count++] = k;
    } else if (kind == TokenKind::RBrace) {
      for (std::size_t i = 0; i < count; ++i) keep[ints[i]] = 1;
      break;
    } else if (kind != TokenKind::Comma) {
      break;
    }
  }
}

// At OPTIONS followed by "{": marks everything up to the matching brace, since index options are
// checked as literal values.
void protect_options(const std::vector<SpannedToken>& tokens, std::size_t i,
                     std::vector<std::uint8_t>& keep) {
  if (!kind_at(tokens, i + 1, TokenKind::LBrace) || !ident_is(tokens[i], "options")) return;
  std::size_t depth = 0;
  for (std::size_t k = i + 1; k < tokens.size(); ++k) {
    keep[k] = 1;
    if (tokens[k].token.is(TokenKind::LBrace)) ++depth;
    if (tokens[k].token.is(TokenKind::RBrace) && --depth == 0) break;
  }
}

bool replaceable(const std::vector<SpannedToken>& tokens, std::size_t i,
                 const std::vector<std::uint8_t>& keep) {
  if (keep[i]) return false;
  const Token& t = tokens[i].token;
  const SpannedToken* prev = i > 0 ? &tokens[i - 1] : nullptr;
  switch (t.kind()) {
    case TokenKind::StringLit:
      // LOAD CSV reads its field terminator as a literal string.
      return !(prev && ident_is(*prev, "fieldterminator"));
    case TokenKind::Float:
      return true;
    case TokenKind::Integer:
      if (kind_at(tokens, i + 1, TokenKind::DotDot)) return false;
      if (!prev) return true;
      if (prev->token.is(TokenKind::DotDot)) return false;
      if (ident_is(*prev, "any") || ident_is(*prev, "shortest")) return false;
      // A fixed length such as [*2] is part of the pattern.
      if (prev->token.is(TokenKind::Star) && kind_at(tokens, i + 1, TokenKind::RBracket)) {
        return false;
      }
      return true;
    default:
      return false;
  }
}

// Whether the minus at `m` negates the number right behind it: it touches the number, follows a
// token after which no value can end (so it is not a subtraction) and nothing behind the number
// binds tighter than a sign. `-1` then goes out as one literal: a seek on `{id: -1}` sees a
// plain value instead of the negation of a parameter.
bool negates_number(const std::vector<SpannedToken>& tokens, std::size_t m) {
  if (m == 0 || m + 1 >= tokens.size() || !tokens[m].token.is(TokenKind::Minus)) return false;
  const SpannedToken& number = tokens[m + 1];
  if (tokens[m].end != number.start) return false;
  if (!number.token.is(TokenKind::Integer) && !number.token.is(TokenKind::Float)) return false;
  if (kind_at(tokens, m + 2, TokenKind::Caret) || kind_at(tokens, m + 2, TokenKind::Dot) ||
      kind_at(tokens, m + 2, TokenKind::LBracket) || kind_at(tokens, m + 2, TokenKind::DotDot)) {
    return false;
  }
  switch (tokens[m - 1].token.kind()) {
    case TokenKind::LParen:
    case TokenKind::LBracket:
    case TokenKind::LBrace:
    case TokenKind::Comma:
    case TokenKind::Colon:
    case TokenKind::Eq:
    case TokenKind::Neq:
    case TokenKind::Lt:
    case TokenKind::Lte:
    case TokenKind::Gt:
    case TokenKind::Gte:
    case TokenKind::Plus:
    case TokenKind::Star:
    case TokenKind::Slash:
    case TokenKind::Percent:
      return true;
    default:
      return false;
  }
}

CypherValue literal_value(const Token& t) {
  switch (t.kind()) {
    case TokenKind::StringLit:
      return CypherValue::string(t.text());
    case TokenKind::Float:
      return CypherValue::floating(t.number());
    default:
      return CypherValue::integer(t.integer());
  }
}

// Keys are the exact texts; lookups take a view without copying it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using CacheMap = std::unordered_map<std::string, std::shared_ptr<const ParameterizedQuery>,
                                    TextHash, std::equal_to<>>;

CacheMap& thread_cache() {
  thread_local CacheMap cache;
  return cache;
}

struct SharedCache {
  std::shared_mutex lock;
  CacheMap map;
};

SharedCache& shared_cache() {
  static SharedCache cache;
  return cache;
}

void insert_bounded(CacheMap& map, std::string_view text,
                    std::shared_ptr<const ParameterizedQuery> entry) {
  if (map.size() >= kLiteralCacheCapacity) map.clear();
  map.insert_or_assign(std::string(text), std::move(entry));
}

bool contains_naive(std::string_view haystack, std::string_view needle) {
  for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower(haystack[start + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

bool contains_ignore_ascii_case(std::string_view haystack, std::string_view needle) {
  const std::size_t n = needle.size();
  if (n == 0 || n > haystack.size()) return false;
  if (n > 255) return contains_naive(haystack, needle);
  // Horspool: every statement is searched once, so most windows are skipped by the needle's
  // length instead of being compared.
  std::array<std::uint8_t, 256> shift;
  shift.fill(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i + 1 < n; ++i) {
    shift[static_cast<unsigned char>(needle[i])] = static_cast<std::uint8_t>(n - 1 - i);
  }
  for (std::size_t start = 0; start + n <= haystack.size();) {
    const char last = ascii_lower(haystack[start + n - 1]);
    if (last == needle[n - 1]) {
      std::size_t k = 0;
      while (k + 1 < n && ascii_lower(haystack[start + k]) == needle[k]) ++k;
      if (k + 1 == n) return true;
    }
    start += shift[static_cast<unsigned char>(last)];
  }
  return false;
}

ParameterizedQuery parameterize_literals(std::string_view text) {
  ParameterizedQuery out;
  if (text.size() >= kEscapeHatchMin && text.size() < kEscapeHatchLimit &&
      contains_ignore_ascii_case(text, "runfirstcolumn")) {
    out.text = text;
    return out;
  }
  const std::vector<SpannedToken> tokens = tokenize(text);
  std::size_t candidates = 0;
  for (const SpannedToken& t : tokens) {
    const TokenKind kind = t.token.kind();
    // The statement already names parameters like ours: any rewrite could collide with them.
    if (kind == TokenKind::Parameter && t.token.text().starts_with(kLiteralParamPrefix)) {
      out.text = text;
      return out;
    }
    candidates +=
        kind == TokenKind::StringLit || kind == TokenKind::Float || kind == TokenKind::Integer;
  }
  out.literals.reserve(candidates);
  out.literal_texts.reserve(candidates);
  out.literal_starts.reserve(candidates);
  out.text.reserve(text.size() + 8 * candidates);

  // Protection marks only ever reach forward, so one pass marks and rewrites.
  std::vector<std::uint8_t> keep(tokens.size(), 0);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenKind kind = tokens[i].token.kind();
    if (kind == TokenKind::LBrace && i > 0) protect_quantifier(tokens, i, keep);
    if (kind == TokenKind::Ident) protect_options(tokens, i, keep);
    if (!replaceable(tokens, i, keep)) continue;
    const SpannedToken& t = tokens[i];
    const bool negated = i > 0 && negates_number(tokens, i - 1);
    const std::size_t start = negated ? tokens[i - 1].start : t.start;
    out.text.append(text.substr(copied, start - copied));
    out.text += '$';
    out.text += kLiteralParamPrefix;
    out.text += std::to_string(out.literals.size());
    CypherValue value = literal_value(t.token);
    if (negated) {
      value = t.token.is(TokenKind::Float) ? CypherValue::floating(-t.token.number())
                                           : CypherValue::integer(-t.token.integer());
    }
    out.literals.push_back(std::move(value));
    out.literal_texts.emplace_back(text.substr(start, t.end - start));
    out.literal_starts.push_back(start);
    copied = t.end;
  }
  out.text.append(text.substr(copied));
  return out;
}

std::shared_ptr<const ParameterizedQuery> parameterize_literals_cached(std::string_view text) {
  CacheMap& local = thread_cache();
  if (auto it = local.find(text); it != local.end()) return it->second;
  SharedCache& shared = shared_cache();
  {
    std::shared_lock guard(shared.lock);
    if (auto it = shared.map.find(text); it != shared.map.end()) {
      auto entry = it->second;
      guard.unlock();
      insert_bounded(local, text, entry);
      return entry;
    }
  }
  auto entry = std::make_shared<const ParameterizedQuery>(parameterize_literals(text));
  {
    std::unique_lock guard(shared.lock);
    insert_bounded(shared.map, text, entry);
  }
  insert_bounded(local, text, entry);
  return entry;
}

std::string restore_literal_text(std::string_view name, const ParameterizedQuery& query) {
  if (query.literals.empty()) return std::string(name);
  std::string out;
  out.reserve(name.size());
  const std::string marker = "$" + std::string(kLiteralParamPrefix);
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t at = name.find(marker, pos);
    if (at == std::string_view::npos) break;
    std::size_t end = at + marker.size();
    std::size_t index = 0;
    bool digits = false;
    // Generated names are "$__sp" and the decimal index without leading zeros.
    while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - at < 24) {
      index = index * 10 + static_cast<std::size_t>(name[end] - '0');
      digits = true;
      ++end;
    }
    out.append(name.substr(pos, at - pos));
    if (digits && index < query.literal_texts.size()) {
      out += query.literal_texts[index];
    } else {
      out.append(name.substr(at, end - at));
    }
    pos = end;
  }
  out.append(name.substr(std::min(pos, name.size())));
  return out;
}

std::size_t original_position(std::size_t position, const ParameterizedQuery& query) {
  // Literal i moved by the lengths its earlier neighbours' names gained over their texts.
  std::ptrdiff_t shift = 0;
  for (std::size_t i = 0; i < query.literal_starts.size(); ++i) {
    const std::size_t start = query.literal_starts[i] + shift;
    if (position < start) break;
    const std::size_t name_length =
        1 + kLiteralParamPrefix.size() + std::to_string(i).size();
    if (position < start + name_length) return query.literal_starts[i];
    shift += static_cast<std::ptrdiff_t>(name_length) -
             static_cast<std::ptrdiff_t>(query.literal_texts[i].size());
  }
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(position) - shift);
}

namespace {

// The message with every generated name, as the parser prints its token or as a parameter
// written in the text, put back as the literal it stands for.
std::string restore_message(std::string_view message, const ParameterizedQuery& query) {
  std::string out;
  const std::string token_prefix = std::string(token_kind_name(TokenKind::Parameter)) + "(\"" +
                                   std::string(kLiteralParamPrefix);
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t at = message.find(token_prefix, pos);
    if (at == std::string_view::npos) break;
    std::size_t end = at + token_prefix.size();
    std::size_t index = 0;
    bool digits = false;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9' && end - at < 40) {
      index = index * 10 + static_cast<std::size_t>(message[end] - '0');
      digits = true;
      ++end;
    }
    out.append(message.substr(pos, at - pos));
    if (digits && message.substr(end, 2) == "\")" && index < query.literal_texts.size()) {
      const std::vector<SpannedToken> literal = tokenize(query.literal_texts[index]);
      // A negated number's text is the sign and the number, not one token.
      out += literal.empty() || literal.front().token.is(TokenKind::Minus)
                 ? query.literal_texts[index]
                 : token_text(literal.front().token);
      end += 2;
    } else {
      out.append(message.substr(at, end - at));
    }
    pos = end;
  }
  out.append(message.substr(std::min(pos, message.size())));
  return restore_literal_text(out, query);
}

}  // namespace

CypherError error_in_original_text(const CypherError& e, const ParameterizedQuery& query) {
  if (query.literals.empty() || e.kind() == CypherError::Kind::Graph) return e;
  std::string message = restore_message(e.message(), query);
  if (e.missing_capability()) {
    // Such errors carry no position to count again.
    return e.kind() == CypherError::Kind::Syntax ? e : CypherError::not_built(e.kind(), message);
  }
  switch (e.kind()) {
    case CypherError::Kind::Syntax:
      return CypherError::syntax(std::move(message), original_position(e.position(), query));
    case CypherError::Kind::Type:
      return CypherError::type(std::move(message));
    case CypherError::Kind::Semantic:
      return CypherError::semantic(std::move(message));
    default:
      return CypherError::runtime(std::move(message));
  }
}

std::size_t thread_literal_cache_size() { return thread_cache().size(); }

}  // namespace lumivale::cypher::session
