// Edit distances, similarity scores, fuzzy matching and the phonetic key. Every count is in
// characters (Unicode scalar values): each text is decoded once per call into scratch buffers of
// the calling thread, so a call allocates only when a text is longer than any before it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cypher/eval/expression_limits.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "apoc/scalar_functions/text_chars.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;
using cypher::unicode_lower;
using cypher::unicode_upper;
using cypher::ValueKind;

namespace {

struct Scratch {
  std::u32string a;
  std::u32string b;
  std::vector<std::uint64_t> ascii_masks;
  std::vector<char32_t> other_chars;
  std::vector<std::uint64_t> other_masks;
  std::vector<std::uint64_t> vp;
  std::vector<std::uint64_t> vn;
  std::vector<std::uint8_t> used;
  std::vector<std::size_t> matched;
};
thread_local Scratch scratch;

// The edit distance by the bit-parallel form of the row-by-row table (Myers, as extended to
// whole-text distance by Hyyrö): each row of the table is held as its vertical differences, one
// bit per character of b in 64-bit words, and one character of a updates a whole word of cells
// in a few operations. The result is the table's last cell, as the plain row computation gives.
std::size_t levenshtein_distance(const std::u32string& a, const std::u32string& b) {
  const std::size_t k = b.size();
  if (k == 0) return a.size();
  if (a.empty()) return k;
  const std::size_t words = (k + 63) / 64;
  // Where each character stands in b: a direct table for ASCII, a sorted list for the rest.
  auto& ascii = scratch.ascii_masks;
  ascii.assign(128 * words, 0);
  auto& others = scratch.other_chars;
  others.clear();
  for (std::size_t j = 0; j < k; ++j) {
    if (b[j] >= 128) others.push_back(b[j]);
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  auto& other_masks = scratch.other_masks;
  other_masks.assign(others.size() * words, 0);
  for (std::size_t j = 0; j < k; ++j) {
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    if (b[j] < 128) {
      ascii[b[j] * words + j / 64] |= bit;
    } else {
      const auto at = std::lower_bound(others.begin(), others.end(), b[j]) - others.begin();
      other_masks[static_cast<std::size_t>(at) * words + j / 64] |= bit;
    }
  }
  auto& vp = scratch.vp;
  auto& vn = scratch.vn;
  vp.assign(words, ~std::uint64_t{0});
  vn.assign(words, 0);
  std::size_t score = k;
  const std::uint64_t last_bit = std::uint64_t{1} << ((k - 1) % 64);
  for (const char32_t x : a) {
    const std::uint64_t* eq = nullptr;
    if (x < 128) {
      eq = &ascii[x * words];
    } else {
      const auto it = std::lower_bound(others.begin(), others.end(), x);
      if (it != others.end() && *it == x) {
        eq = &other_masks[static_cast<std::size_t>(it - others.begin()) * words];
      }
    }
    std::uint64_t hp_carry = 1;  // the first column grows by one per row
    std::uint64_t hn_carry = 0;
    std::uint64_t add_carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t e = eq != nullptr ? eq[w] : 0;
      const std::uint64_t p = vp[w];
      const std::uint64_t m = vn[w];
      const std::uint64_t xv = e | m;
      const std::uint64_t t = xv & p;
      const std::uint64_t s1 = t + add_carry;
      const std::uint64_t s2 = s1 + p;
      add_carry = (s1 < add_carry ? 1 : 0) | (s2 < p ? 1 : 0);
      const std::uint64_t d0 = (s2 ^ p) | xv;
      std::uint64_t hp = m | ~(d0 | p);
      std::uint64_t hn = p & d0;
      if (w + 1 == words) {
        if ((hp & last_bit) != 0) ++score;
        if ((hn & last_bit) != 0) --score;
      }
      const std::uint64_t hp_out = hp >> 63;
      const std::uint64_t hn_out = hn >> 63;
      hp = (hp << 1) | hp_carry;
      hn = (hn << 1) | hn_carry;
      hp_carry = hp_out;
      hn_carry = hn_out;
      vp[w] = hn | ~(d0 | hp);
      vn[w] = hp & d0;
    }
    cypher::eval::count_steps(words);
  }
  return score;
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
    marked.assign(k, 0);
    matched.clear();
    for (std::size_t i = 0; i < n; ++i) {
      cypher::eval::count_steps(window);
      const std::size_t from = i > window ? i - window : 0;
      const std::size_t to = std::min(i + window + 1, k);
      for (std::size_t j = from; j < to; ++j) {
        if (marked[j] == 0 && b[j] == a[i]) {
          marked[j] = 1;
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
        if (marked[j] == 0) continue;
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
  used.assign(y.size(), 0);
  std::size_t common = 0;
  for (const std::uint64_t pair : x) {
    cypher::eval::count_steps(y.size());
    for (std::size_t j = 0; j < y.size(); ++j) {
      if (used[j] == 0 && y[j] == pair) {
        used[j] = 1;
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
      return CypherValue::integer(static_cast<std::int64_t>(levenshtein_distance(x, y)));
    case TextSimilarityOp::LevenshteinSimilarity: {
      const std::size_t longest = std::max(x.size(), y.size());
      if (longest == 0) return CypherValue::floating(1.0);
      return CypherValue::floating(1.0 - static_cast<double>(levenshtein_distance(x, y)) /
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
      return CypherValue::boolean(levenshtein_distance(x, y) <= allowance);
    }
    case TextSimilarityOp::SorensenDice:
    case TextSimilarityOp::Phonetic:
      break;
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
