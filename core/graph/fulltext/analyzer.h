// Text analysis for full-text indexes: the five analyzers, the Unicode word tokenizer, the
// English stop words and the normalisation of prefix and fuzzy query terms. Everything here is
// a pure function of its inputs; the same analyzer runs on indexed texts and on queries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::core {

enum class Analyzer : std::uint8_t {
  Standard = 0,
  English = 1,
  Keyword = 2,
  Whitespace = 3,
  Simple = 4,
};

// One output element of an analyzer. `position` counts words before stop-word removal.
struct AnalyzedToken {
  std::string term;
  std::uint32_t position = 0;

  bool operator==(const AnalyzedToken&) const = default;
};

// Analyzer by name, ASCII case-insensitive, no trimming; none for an unknown name.
std::optional<Analyzer> parse_fulltext_analyzer(std::string_view name);

// Canonical name ("standard", "english", ...), as stored with index definitions.
std::string_view analyzer_name(Analyzer analyzer);

// Terms of `text` under `analyzer`, in text order.
std::vector<AnalyzedToken> analyze(Analyzer analyzer, std::string_view text);

// Maximal runs of Unicode alphanumerics, each character lower-cased on its own (full mapping).
std::vector<std::string> tokenize_words(std::string_view text);

// The single term a prefix or fuzzy query uses: lower-cased first word (word analyzers) or the
// text as it is (keyword, whitespace). Never stemmed; none when there is no term.
std::optional<std::string> normalize_query_term(Analyzer analyzer, std::string_view text);

// The 62 English stop words, in listing order.
std::span<const std::string_view> stop_words();
bool is_stop_word(std::string_view word);

// True for the 25 characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace lumivale::core
