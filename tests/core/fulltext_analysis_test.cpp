// Analyzers, tokenizer, stop words, stemmer and query-term normalisation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/graph/fulltext/analyzer.h"
#include "core/graph/fulltext/porter_stemmer.h"

namespace lumivale::core {
namespace {

using Tokens = std::vector<AnalyzedToken>;

TEST(fulltext_analysis, AnalyzerNames) {
  struct Case {
    std::string name;
    std::optional<Analyzer> expected;
  };
  const std::vector<Case> cases = {
      {"English", Analyzer::English},
      {"ENGLISH", Analyzer::English},
      {"english", Analyzer::English},
      {"standard-no-stop-words", Analyzer::Standard},
      {"Standard", Analyzer::Standard},
      {"keyword", Analyzer::Keyword},
      {"WhiteSpace", Analyzer::Whitespace},
      {"simple", Analyzer::Simple},
      {"", std::nullopt},
      {" english", std::nullopt},
      {"english ", std::nullopt},
      {"porter", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_fulltext_analyzer(c.name), c.expected) << "'" << c.name << "'";
  }
  for (Analyzer a : {Analyzer::Standard, Analyzer::English, Analyzer::Keyword, Analyzer::Whitespace,
                     Analyzer::Simple}) {
    EXPECT_EQ(parse_fulltext_analyzer(analyzer_name(a)), a);
  }
}

TEST(fulltext_analysis, AnalyzerOutputs) {
  struct Case {
    Analyzer analyzer;
    std::string text;
    Tokens expected;
  };
  const std::string ideographs = "\u6F22\u5B57\u4EEE\u540D";
  const std::vector<Case> cases = {
      {Analyzer::Standard,
       "The Quick-Brown fox's 2nd",
       {{"the", 0}, {"quick", 1}, {"brown", 2}, {"fox", 3}, {"s", 4}, {"2nd", 5}}},
      {Analyzer::Simple, "The Quick", {{"the", 0}, {"quick", 1}}},
      {Analyzer::Standard, ideographs, {{ideographs, 0}}},
      {Analyzer::Standard, "\u6F22\u5B57 \u4EEE\u540D", {{"\u6F22\u5B57", 0}, {"\u4EEE\u540D", 1}}},
      {Analyzer::Standard, "--- !!!", {}},
      {Analyzer::Standard, "", {}},
      {Analyzer::Standard,
       "mp3 don't e-mail",
       {{"mp3", 0}, {"don", 1}, {"t", 2}, {"e", 3}, {"mail", 4}}},
      // Capital I with dot above maps to i + combining dot, inside the word.
      {Analyzer::Standard, "D\u0130Z", {{"di\u0307z", 0}}},
      // A final capital sigma is mapped on its own: σ, never the final form ς.
      {Analyzer::Standard, "\u039F\u0394\u039F\u03A3", {{"\u03BF\u03B4\u03BF\u03C3", 0}}},
      {Analyzer::Standard, "\u03A3", {{"\u03C3", 0}}},
      // Roman numeral (Nl) and superscript two (No) are word characters.
      {Analyzer::Standard, "x\u2167 \u00B2", {{"x\u2177", 0}, {"\u00B2", 1}}},
      {Analyzer::English, "The running dogs", {{"run", 1}, {"dog", 2}}},
      {Analyzer::English, "the cat", {{"cat", 1}}},
      {Analyzer::English, "we will be", {}},
      {Analyzer::English, "caf\u00E9s", {{"caf\u00E9s", 0}}},
      {Analyzer::English, "ox", {{"ox", 0}}},
      {Analyzer::Keyword, "  New York  ", {{"  New York  ", 0}}},
      {Analyzer::Keyword, "   ", {}},
      {Analyzer::Keyword, "\u3000\t", {}},
      {Analyzer::Keyword, "", {}},
      {Analyzer::Whitespace,
       " Hello,  World\u3000again ",
       {{"Hello,", 0}, {"World", 1}, {"again", 2}}},
      {Analyzer::Whitespace, "a\u00A0b\u2029c\u0085d", {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}},
      {Analyzer::Whitespace, "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analyze(c.analyzer, c.text), c.expected)
        << analyzer_name(c.analyzer) << " '" << c.text << "'";
  }
}

TEST(fulltext_analysis, StemmerGoldenList) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caresses", "caress"},
      {"ponies", "poni"},
      {"cats", "cat"},
      {"hopping", "hop"},
      {"filing", "file"},
      {"happy", "happi"},
      {"relational", "relat"},
      {"conditional", "condit"},
      {"generalization", "gener"},
      {"electrical", "electr"},
      {"adjustment", "adjust"},
      {"feed", "fe"},
      {"need", "ne"},
      {"agreed", "agre"},
      {"professional", "profess"},
      {"controll", "control"},
      {"roll", "roll"},
      {"running", "run"},
      {"dogs", "dog"},
      {"occasional", "occas"},
      {"ox", "ox"},
      {"caf\u00E9s", "caf\u00E9s"},
      {"caress", "caress"},
      {"sky", "sky"},
  };
  for (const auto& [word, stem] : cases) EXPECT_EQ(porter_stem(word), stem) << word;
}

TEST(fulltext_analysis, StemmerHelpers) {
  EXPECT_EQ(measure("tr"), 0u);
  EXPECT_EQ(measure("ee"), 0u);
  EXPECT_EQ(measure("tree"), 0u);
  EXPECT_EQ(measure("trouble"), 1u);
  EXPECT_EQ(measure("oats"), 1u);
  EXPECT_EQ(measure("troubles"), 2u);
  EXPECT_EQ(measure("private"), 2u);
  EXPECT_EQ(measure("syzygy"), 2u);
  EXPECT_TRUE(ends_double_consonant("hopp"));
  EXPECT_FALSE(ends_double_consonant("agree"));
  EXPECT_TRUE(ends_cvc("hop"));
  EXPECT_FALSE(ends_cvc("snow"));
  EXPECT_FALSE(ends_cvc("box"));
  EXPECT_FALSE(ends_cvc("op"));
}

TEST(fulltext_analysis, StopWords) {
  EXPECT_EQ(stop_words().size(), 62u);
  EXPECT_EQ(stop_words().front(), "a");
  EXPECT_EQ(stop_words().back(), "about");
  EXPECT_TRUE(is_stop_word("hers"));
  EXPECT_FALSE(is_stop_word("The"));
}

TEST(fulltext_analysis, NormalizeQueryTerm) {
  struct Case {
    Analyzer analyzer;
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {Analyzer::English, "Running", "running"}, {Analyzer::Standard, "foo-bar", "foo"},
      {Analyzer::Standard, "--", std::nullopt},  {Analyzer::Keyword, "Foo-Bar", "Foo-Bar"},
      {Analyzer::Keyword, "", std::nullopt},     {Analyzer::Whitespace, "A b", "A b"},
      {Analyzer::Simple, "DATA", "data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_query_term(c.analyzer, c.text), c.expected) << c.text;
  }
}

TEST(fulltext_analysis, MalformedUtf8NeverStopsTheTokenizer) {
  const std::string text = std::string("ab\xC3") + " c\xF0\x9F" + "d\xFF" + "e";
  auto words = tokenize_words(text);
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "c", "d", "e"}));
}

}  // namespace
}  // namespace lumivale::core
