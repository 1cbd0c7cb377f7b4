#include "core/graph/fulltext/porter_stemmer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

namespace lumivale::core {
namespace {

bool is_consonant(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
      return false;
    case 'y':
      // y after a consonant sounds as a vowel ("happy"); at the start or after a vowel it is not.
      return i == 0 || !is_consonant(s, i - 1);
    default:
      return true;
  }
}

bool has_vowel(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_consonant(s, i)) return true;
  }
  return false;
}

inline bool ends_with(std::string_view w, std::string_view suffix) {
  // Compared from the last letter, which rules out almost every suffix at once.
  if (w.size() < suffix.size()) return false;
  const char* end = w.data() + w.size();
  for (std::size_t i = 1; i <= suffix.size(); ++i) {
    if (end[-static_cast<std::ptrdiff_t>(i)] != suffix[suffix.size() - i]) return false;
  }
  return true;
}

std::string_view stem_of(std::string_view w, std::string_view suffix) {
  return w.substr(0, w.size() - suffix.size());
}

using Rule = std::pair<std::string_view, std::string_view>;

// Bit (c − 'a') is set when some suffix of the list ends in letter c: a word ending in any
// other letter skips the whole list.
template <typename List, typename Suffix>
constexpr std::uint32_t last_letters(const List& list, Suffix suffix_of) {
  std::uint32_t mask = 0;
  for (const auto& item : list) mask |= 1u << (suffix_of(item).back() - 'a');
  return mask;
}

bool may_end_with_any(std::string_view w, std::uint32_t mask) {
  if (w.empty() || w.back() < 'a' || w.back() > 'z') return false;
  return (mask >> (w.back() - 'a')) & 1u;
}

// Walks the rules in order and applies the first whose suffix matches with a stem of
// measure > 0; a matching suffix with a short stem does not end the walk.
void apply_first_rule(std::string& w, std::span<const Rule> rules, std::uint32_t mask) {
  if (!may_end_with_any(w, mask)) return;
  for (const auto& [suffix, replacement] : rules) {
    if (!ends_with(w, suffix)) continue;
    if (measure(stem_of(w, suffix)) == 0) continue;
    w.resize(w.size() - suffix.size());
    w += replacement;
    return;
  }
}

constexpr std::array<Rule, 21> kStep2 = {{
    {"ational", "ate"}, {"tional", "tion"}, {"enci", "ence"}, {"anci", "ance"}, {"izer", "ize"},
    {"bli", "ble"},     {"alli", "al"},     {"entli", "ent"}, {"eli", "e"},     {"ousli", "ous"},
    {"ization", "ize"}, {"ation", "ate"},   {"ator", "ate"},  {"alism", "al"},  {"iveness", "ive"},
    {"fulness", "ful"}, {"ousness", "ous"}, {"aliti", "al"},  {"iviti", "ive"}, {"biliti", "ble"},
    {"logi", "log"},
}};

constexpr std::array<Rule, 7> kStep3 = {{
    {"icate", "ic"},
    {"ative", ""},
    {"alize", "al"},
    {"iciti", "ic"},
    {"ical", "ic"},
    {"ful", ""},
    {"ness", ""},
}};

constexpr std::array<std::string_view, 18> kStep4 = {
    "al",   "ance", "ence", "er",  "ic",  "able", "ible", "ant", "ement",
    "ment", "ent",  "ou",   "ism", "ate", "iti",  "ous",  "ive", "ize",
};

constexpr auto rule_suffix = [](const Rule& r) { return r.first; };
constexpr auto plain_suffix = [](std::string_view s) { return s; };
constexpr std::uint32_t kStep2Letters = last_letters(kStep2, rule_suffix);
constexpr std::uint32_t kStep3Letters = last_letters(kStep3, rule_suffix);
constexpr std::uint32_t kStep4Letters = last_letters(kStep4, plain_suffix);

void step1a(std::string& w) {
  if (ends_with(w, "sses")) {
    w.resize(w.size() - 2);
  } else if (ends_with(w, "ies")) {
    w.resize(w.size() - 2);
  } else if (ends_with(w, "ss")) {
    // kept
  } else if (ends_with(w, "s")) {
    w.pop_back();
  }
}

void step1b(std::string& w) {
  if (w.size() >= 3 && ends_with(w, "eed") && measure(stem_of(w, "eed")) > 0) {
    w.pop_back();
    return;
  }
  bool removed = false;
  if (ends_with(w, "ed") && has_vowel(stem_of(w, "ed"))) {
    w.resize(w.size() - 2);
    removed = true;
  } else if (ends_with(w, "ing") && has_vowel(stem_of(w, "ing"))) {
    w.resize(w.size() - 3);
    removed = true;
  }
  if (!removed) return;
  if (w.size() >= 2 && (ends_with(w, "at") || ends_with(w, "bl") || ends_with(w, "iz"))) {
    w += 'e';
  } else if (ends_double_consonant(w) && w.back() != 'l' && w.back() != 's' && w.back() != 'z') {
    w.pop_back();
  } else if (measure(w) == 1 && ends_cvc(w)) {
    w += 'e';
  }
}

void step1c(std::string& w) {
  if (ends_with(w, "y") && has_vowel(stem_of(w, "y"))) w.back() = 'i';
}

void step4(std::string& w) {
  for (std::string_view suffix : kStep4) {
    if (!may_end_with_any(w, kStep4Letters)) break;
    if (!ends_with(w, suffix)) continue;
    if (measure(stem_of(w, suffix)) > 1) w.resize(w.size() - suffix.size());
    break;
  }
  // Runs whether or not a suffix went above, so "-ional" loses both parts.
  if (w.size() > 3 && ends_with(w, "ion")) {
    char before = w[w.size() - 4];
    if ((before == 's' || before == 't') && measure(stem_of(w, "ion")) > 1) w.resize(w.size() - 3);
  }
}

void step5(std::string& w) {
  if (ends_with(w, "e")) {
    std::string_view stem = stem_of(w, "e");
    std::size_t m = measure(stem);
    if (m > 1 || (m == 1 && !ends_cvc(stem))) w.pop_back();
  }
  if (measure(w) > 1 && ends_with(w, "ll")) w.pop_back();
}

}  // namespace

std::size_t measure(std::string_view s) {
  std::size_t m = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && is_consonant(s, i)) ++i;
  while (i < n) {
    while (i < n && !is_consonant(s, i)) ++i;
    if (i == n) break;
    while (i < n && is_consonant(s, i)) ++i;
    ++m;
  }
  return m;
}

bool ends_double_consonant(std::string_view s) {
  const std::size_t n = s.size();
  return n >= 2 && s[n - 1] == s[n - 2] && is_consonant(s, n - 1);
}

bool ends_cvc(std::string_view s) {
  const std::size_t n = s.size();
  if (n < 3) return false;
  if (!is_consonant(s, n - 3) || is_consonant(s, n - 2) || !is_consonant(s, n - 1)) return false;
  char last = s[n - 1];
  return last != 'w' && last != 'x' && last != 'y';
}

std::string porter_stem(std::string_view word) {
  std::string w(word);
  if (w.size() <= 2) return w;
  for (unsigned char c : w) {
    if (c >= 0x80) return w;
  }
  step1a(w);
  step1b(w);
  step1c(w);
  apply_first_rule(w, kStep2, kStep2Letters);
  apply_first_rule(w, kStep3, kStep3Letters);
  step4(w);
  step5(w);
  return w;
}

}  // namespace lumivale::core
