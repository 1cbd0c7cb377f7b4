#include "core/graph/fulltext/analyzer.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

#include "core/graph/fulltext/porter_stemmer.h"
#include "core/graph/utf8.h"

namespace lumivale::core {
namespace {

constexpr std::array<std::string_view, 62> kStopWords = {
    "a",   "an",    "and",  "are",   "as",    "at",   "be",    "but",   "by",  "for",  "if",
    "in",  "into",  "is",   "it",    "no",    "not",  "of",    "on",    "or",  "such", "that",
    "the", "their", "then", "there", "these", "they", "this",  "to",    "was", "will", "with",
    "we",  "you",   "your", "i",     "he",    "she",  "him",   "her",   "his", "hers", "our",
    "us",  "from",  "has",  "have",  "had",   "were", "been",  "being", "do",  "does", "did",
    "so",  "than",  "too",  "very",  "can",   "just", "about",
};

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Full lower-case mapping of one character on its own. Mapping a lone character keeps every
// context rule out: a final capital sigma still becomes σ, never ς.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(dest, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || len > 8) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 mapped;
    U16_NEXT_UNSAFE(dest, i, mapped);
    append_utf8(out, static_cast<char32_t>(mapped));
  }
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t c = next_scalar(text, pos);
    if (is_white_space(c)) {
      if (in_piece) pieces.emplace_back(text.substr(start, at - start));
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      start = at;
    }
  }
  if (in_piece) pieces.emplace_back(text.substr(start));
  return pieces;
}

bool only_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_white_space(next_scalar(text, pos))) return false;
  }
  return true;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::span<const std::string_view> stop_words() { return kStopWords; }

bool is_stop_word(std::string_view word) {
  // Every stop word is 1 to 5 lower-case ASCII letters; the few sharing a first letter are
  // compared one by one.
  if (word.empty() || word.size() > 5 || word[0] < 'a' || word[0] > 'z') return false;
  static const auto by_letter = [] {
    std::array<std::vector<std::string_view>, 26> table;
    for (std::string_view w : kStopWords) table[w[0] - 'a'].push_back(w);
    return table;
  }();
  for (std::string_view w : by_letter[word[0] - 'a']) {
    if (w == word) return true;
  }
  return false;
}

std::optional<Analyzer> parse_fulltext_analyzer(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (lowered == "standard" || lowered == "standard-no-stop-words") return Analyzer::Standard;
  if (lowered == "english") return Analyzer::English;
  if (lowered == "keyword") return Analyzer::Keyword;
  if (lowered == "whitespace") return Analyzer::Whitespace;
  if (lowered == "simple") return Analyzer::Simple;
  return std::nullopt;
}

std::string_view analyzer_name(Analyzer analyzer) {
  switch (analyzer) {
    case Analyzer::Standard:
      return "standard";
    case Analyzer::English:
      return "english";
    case Analyzer::Keyword:
      return "keyword";
    case Analyzer::Whitespace:
      return "whitespace";
    case Analyzer::Simple:
      return "simple";
  }
  return "standard";
}

std::vector<std::string> tokenize_words(std::string_view text) {
  std::vector<std::string> words;
  words.reserve(text.size() / 6 + 1);
  std::string word;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII letters and digits, the common case, are copied in one go.
    std::size_t run = pos;
    while (run < text.size()) {
      char c = text[run];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) break;
      ++run;
    }
    if (run > pos) {
      std::size_t at = word.size();
      word.append(text.data() + pos, run - pos);
      for (std::size_t i = at; i < word.size(); ++i) {
        if (word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] + 32);
      }
      in_word = true;
      pos = run;
      continue;
    }
    char32_t c = next_scalar(text, pos);
    if (is_word_char(c)) {
      append_lower(word, c);
      in_word = true;
    } else if (in_word) {
      words.push_back(std::move(word));
      word.clear();
      in_word = false;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::vector<AnalyzedToken> analyze(Analyzer analyzer, std::string_view text) {
  std::vector<AnalyzedToken> tokens;
  switch (analyzer) {
    case Analyzer::Standard:
    case Analyzer::Simple: {
      std::uint32_t position = 0;
      auto words = tokenize_words(text);
      tokens.reserve(words.size());
      for (auto& word : words) tokens.push_back({std::move(word), position++});
      break;
    }
    case Analyzer::English: {
      std::uint32_t position = 0;
      auto words = tokenize_words(text);
      tokens.reserve(words.size());
      for (auto& word : words) {
        // Stop words are matched before stemming, and leave their position unused.
        if (!is_stop_word(word)) tokens.push_back({porter_stem(word), position});
        ++position;
      }
      break;
    }
    case Analyzer::Keyword:
      if (!only_white_space(text)) tokens.push_back({std::string(text), 0});
      break;
    case Analyzer::Whitespace: {
      std::uint32_t position = 0;
      for (auto& piece : split_white_space(text)) tokens.push_back({std::move(piece), position++});
      break;
    }
  }
  return tokens;
}

std::optional<std::string> normalize_query_term(Analyzer analyzer, std::string_view text) {
  switch (analyzer) {
    case Analyzer::Keyword:
    case Analyzer::Whitespace:
      if (text.empty()) return std::nullopt;
      return std::string(text);
    default: {
      auto words = tokenize_words(text);
      if (words.empty()) return std::nullopt;
      return std::move(words.front());
    }
  }
}

}  // namespace lumivale::core
