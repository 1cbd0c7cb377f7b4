// Edit distances, similarity scores, fuzzy matching and the phonetic key. Every count is in
// characters (Unicode scalar values): each text is decoded once per call into scratch buffers of
// the calling thread, so a call allocates only when a text is longer than any before it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cypher/functions/apoc/arguments.h"
#include "cypher/functions/apoc/families.h"
#include "cypher/functions/apoc/text_chars.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions::apoc {
namespace {

struct Scratch {
  std::u32string a;
  std::u32string b;
  std::vector<std::uint32_t> row;
  std::vector<std::uint32_t> next;
  std::vector<bool> used;
  std::vector<std::size_t> matched;
};
thread_local Scratch scratch;

std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  const std::size_t k = b.size();
  auto& row = scratch.row;
  auto& next = scratch.next;
  row.resize(k + 1);
  next.resize(k + 1);
  for (std::size_t j = 0; j <= k; ++j) row[j] = static_cast<std::uint32_t>(j);
  for (const char32_t x : a) {
    next[0] = row[0] + 1;
    for (std::size_t j = 1; j <= k; ++j) {
      const std::uint32_t diagonal = row[j - 1] + (x != b[j - 1] ? 1 : 0);
      next[j] = std::min({next[j - 1] + 1, row[j] + 1, diagonal});
    }
    row.swap(next);
  }
  return row[k];
}

double jaro_winkler_distance(const std::u32string& a, const std::u32string& b) {
  const std::size_t n = a.size();
  const std::size_t k = b.size();
  double jaro = 0.0;
  if (n == 0) {
    jaro = k == 0 ? 1.0 : 0.0;
  } else if (k > 0) {
    const std::size_t half = std::max(n, k) / 2;
    const std::size_t window = half > 0 ? half - 1 : 0;
    auto& marked = scratch.used;
    auto& matched = scratch.matched;  // the positions of a that found a partner, ascending
    marked.assign(k, false);
    matched.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t from = i > window ? i - window : 0;
      const std::size_t to = std::min(i + window + 1, k);
      for (std::size_t j = from; j < to; ++j) {
        if (!marked[j] && b[j] == a[i]) {
          marked[j] = true;
          matched.push_back(i);
          break;
        }
      }
    }
    const std::size_t m = matched.size();
    if (m > 0) {
      std::size_t unequal = 0;
      std::size_t next = 0;
      for (std::size_t j = 0; j < k; ++j) {
        if (!marked[j]) continue;
        if (b[j] != a[matched[next++]]) ++unequal;
      }
      const double md = static_cast<double>(m);
      const double t = static_cast<double>(unequal) * 0.5;
      jaro = (md / static_cast<double>(k) + md / static_cast<double>(n) + (md - t) / md) / 3.0;
    }
  }
  std::size_t prefix = 0;
  const std::size_t limit = std::min({std::size_t{4}, n, k});
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  const double weight = static_cast<double>(prefix) * 0.1;
  return 1.0 - ((1.0 - jaro) * weight + jaro);
}

// The pairs of neighbouring characters of the lower-cased text, each as one 64-bit word.
void char_bigrams(std::string_view text, std::u32string& chars, std::vector<std::uint64_t>& out) {
  decode_chars(unicode_lower(text), chars);
  out.clear();
  for (std::size_t i = 1; i < chars.size(); ++i) {
    out.push_back(static_cast<std::uint64_t>(chars[i - 1]) << 32 | chars[i]);
  }
}

double sorensen_dice(std::string_view a, std::string_view b) {
  thread_local std::vector<std::uint64_t> x;
  thread_local std::vector<std::uint64_t> y;
  char_bigrams(a, scratch.a, x);
  char_bigrams(b, scratch.b, y);
  if (x.empty() && y.empty()) return 1.0;
  if (x.empty() || y.empty()) return 0.0;
  auto& used = scratch.used;
  used.assign(y.size(), false);
  std::size_t common = 0;
  for (const std::uint64_t pair : x) {
    for (std::size_t j = 0; j < y.size(); ++j) {
      if (!used[j] && y[j] == pair) {
        used[j] = true;
        ++common;
        break;
      }
    }
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(x.size() + y.size());
}

bool is_vowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }

}  // namespace

std::string phonetic_code(std::string_view text) {
  std::string w;
  for (const char c : unicode_upper(text)) {
    if (c >= 'A' && c <= 'Z') w += c;
  }
  const std::size_t n = w.size();
  std::string key;
  if (n == 0) return key;
  // Letters around position i; '\0' stands for a letter that is not there, and equals none.
  const auto at = [&](std::size_t i) { return i < n ? w[i] : '\0'; };
  std::size_t i = 0;
  if (n >= 2) {
    const char first = w[0];
    const char second = w[1];
    if ((first == 'A' && second == 'E') || (second == 'N' && (first == 'G' || first == 'K' ||
                                                               first == 'P')) ||
        (first == 'W' && second == 'R')) {
      i = 1;
    } else if (first == 'W' && second == 'H') {
      key = "W";
      i = 2;
    } else if (first == 'X') {
      key = "S";
      i = 1;
    }
  }
  for (; i < n; ++i) {
    if (key.size() >= 12) break;
    const char c = w[i];
    const char prev = i > 0 ? w[i - 1] : '\0';
    if (c != 'C' && c == prev) continue;
    const char next = at(i + 1);
    const char after = at(i + 2);
    const bool last = i + 1 == n;
    switch (c) {
      case 'A':
      case 'E':
      case 'I':
      case 'O':
      case 'U':
        if (i == 0) key += c;
        break;
      case 'B':
        if (!(last && prev == 'M')) key += 'B';
        break;
      case 'C':
        if (last) {
          key += 'K';
        } else if (next == 'H') {
          key += prev == 'S' ? 'K' : 'X';
          ++i;
        } else if (next == 'I' && after == 'A') {
          key += 'X';
        } else if (next == 'E' || next == 'I' || next == 'Y') {
          key += 'S';
        } else {
          key += 'K';
        }
        break;
      case 'D':
        if (next == 'G' && (after == 'E' || after == 'I' || after == 'Y')) {
          key += 'J';
          ++i;
        } else {
          key += 'T';
        }
        break;
      case 'G':
        if (last) {
          key += 'K';
        } else if (next == 'E' || next == 'I' || next == 'Y') {
          key += 'J';
        } else if (next == 'H') {
          if (!(after != '\0' && !is_vowel(after))) key += 'K';
          ++i;
        } else if (next != 'N') {
          key += 'K';
        }
        break;
      case 'H':
        if ((!is_vowel(prev) || is_vowel(next)) && prev != 'C' && prev != 'G' && prev != 'P' &&
            prev != 'S' && prev != 'T') {
          key += 'H';
        }
        break;
      case 'K':
        if (prev != 'C') key += 'K';
        break;
      case 'P':
        if (next == 'H') {
          key += 'F';
          ++i;
        } else {
          key += 'P';
        }
        break;
      case 'Q':
        key += 'K';
        break;
      case 'S':
        if (next == 'H') {
          key += 'X';
          ++i;
        } else if (next == 'I' && (after == 'O' || after == 'A')) {
          key += 'X';
        } else {
          key += 'S';
        }
        break;
      case 'T':
        if (next == 'H') {
          key += '0';
          ++i;
        } else if (next == 'I' && (after == 'O' || after == 'A')) {
          key += 'X';
        } else {
          key += 'T';
        }
        break;
      case 'V':
        key += 'F';
        break;
      case 'W':
      case 'Y':
        if (is_vowel(next)) key += c;
        break;
      case 'X':
        key += "KS";
        break;
      case 'Z':
        key += 'S';
        break;
      default:  // F, J, L, M, N, R
        key += c;
        break;
    }
  }
  if (key.size() > 12) key.resize(12);
  return key;
}

CypherValue text_similarity(TextSimilarityOp op, std::span<const CypherValue> args) {
  if (op == TextSimilarityOp::Phonetic) {
    const auto text = string_arg(args, 0);
    if (!text) return CypherValue::null();
    return CypherValue::string(phonetic_code(*text));
  }
  if (args.size() < 2 || !args[0].is(ValueKind::String) || !args[1].is(ValueKind::String)) {
    return CypherValue::null();
  }
  const std::string& a = args[0].as_string();
  const std::string& b = args[1].as_string();
  if (op == TextSimilarityOp::SorensenDice) return CypherValue::floating(sorensen_dice(a, b));
  decode_chars(a, scratch.a);
  decode_chars(b, scratch.b);
  const std::u32string& x = scratch.a;
  const std::u32string& y = scratch.b;
  switch (op) {
    case TextSimilarityOp::Levenshtein:
      return CypherValue::integer(static_cast<std::int64_t>(levenshtein(x, y)));
    case TextSimilarityOp::LevenshteinSimilarity: {
      const std::size_t longest = std::max(x.size(), y.size());
      if (longest == 0) return CypherValue::floating(1.0);
      return CypherValue::floating(1.0 - static_cast<double>(levenshtein(x, y)) /
                                             static_cast<double>(longest));
    }
    case TextSimilarityOp::Hamming: {
      const std::size_t common = std::min(x.size(), y.size());
      std::size_t differ = std::max(x.size(), y.size()) - common;
      for (std::size_t i = 0; i < common; ++i) differ += x[i] != y[i] ? 1 : 0;
      return CypherValue::integer(static_cast<std::int64_t>(differ));
    }
    case TextSimilarityOp::JaroWinkler:
      return CypherValue::floating(jaro_winkler_distance(x, y));
    case TextSimilarityOp::FuzzyMatch: {
      const std::size_t allowance = x.size() < 3 ? 0 : x.size() < 5 ? 1 : 2;
      return CypherValue::boolean(levenshtein(x, y) <= allowance);
    }
    case TextSimilarityOp::SorensenDice:
    case TextSimilarityOp::Phonetic:
      break;
  }
  return CypherValue::null();
}

}  // namespace lumivale::cypher::functions::apoc
