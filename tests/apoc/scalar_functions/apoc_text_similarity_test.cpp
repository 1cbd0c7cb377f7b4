// Edit distances, similarity scores, fuzzy matching and phonetic keys, counted in characters.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "apoc/scalar_functions/call_function.h"
#include "apoc_text_cases.h"
#include "cypher/unicode_text.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

class ApocTextSimilarity : public cypher::testing::ApocTextTable {};

TEST_F(ApocTextSimilarity, DistancesCountCharacters) {
  check({
      {"apoc.text.levenshteindistance('kitten', 'sitting')", "3"},
      {"apoc.text.levenshteindistance('saturday', 'sunday')", "3"},
      {"apoc.text.distance('saturday', 'sunday')", "3"},
      {"apoc.text.levenshteindistance('', 'abc')", "3"},
      {"apoc.text.levenshteindistance('abc', '')", "3"},
      {"apoc.text.levenshteindistance('', '')", "0"},
      {"apoc.text.levenshteindistance('é', 'e')", "1"},
      {"apoc.text.levenshteindistance('日本語', '日本')", "1"},
      {"apoc.text.levenshteindistance('😀a', 'a😀')", "2"},
      {"apoc.text.levenshteinsimilarity('', '')", "1.0"},
      {"apoc.text.levenshteinsimilarity('saturday', 'sunday')", "0.625"},
      {"apoc.text.levenshteinsimilarity('', 'abc')", "0.0"},
      {"apoc.text.levenshteinsimilarity('ab', 'éb')", "0.5"},
      {"apoc.text.hammingdistance('abc', 'abcde')", "2"},
      {"apoc.text.hammingdistance('karolin', 'kathrin')", "3"},
      {"apoc.text.hammingdistance('', 'xy')", "2"},
      {"apoc.text.hammingdistance('ñb', 'nb')", "1"},
      {"apoc.text.sorensendicesimilarity('Night', 'NIGHT')", "1.0"},
      {"apoc.text.sorensendicesimilarity('night', 'nacht')", "0.25"},
      {"apoc.text.sorensendicesimilarity('aaaa', 'aaa')", "0.8"},
      {"apoc.text.sorensendicesimilarity('a', 'b')", "1.0"},
      {"apoc.text.sorensendicesimilarity('', 'x')", "1.0"},
      {"apoc.text.sorensendicesimilarity('ab', '')", "0.0"},
      {"apoc.text.sorensendicesimilarity('ÉCOLE', 'école')", "1.0"},
      {"apoc.text.fuzzymatch('ab', 'ac')", "false"},
      {"apoc.text.fuzzymatch('abc', 'abd')", "true"},
      {"apoc.text.fuzzymatch('abcd', 'abxy')", "false"},
      {"apoc.text.fuzzymatch('abcde', 'abxye')", "true"},
      {"apoc.text.fuzzymatch('abcde', 'axyze')", "false"},
      {"apoc.text.fuzzymatch('ab', 'abc')", "false"},
      {"apoc.text.fuzzymatch('abc', 'ab')", "true"},
      {"apoc.text.fuzzymatch('abé', 'abe')", "true"},
      {"apoc.text.fuzzymatch('Abc', 'abc')", "true"},
      {"apoc.text.fuzzymatch('AB', 'ab')", "false"},
  });
}

TEST_F(ApocTextSimilarity, ComparisonsOfOtherKindsAreNull) {
  for (const char* name :
       {"levenshteindistance", "distance", "levenshteinsimilarity", "hammingdistance",
        "jarowinklerdistance", "sorensendicesimilarity", "fuzzymatch"}) {
    const std::string f = std::string("apoc.text.") + name;
    for (const char* args :
         {"('a')", "()", "(null, 'a')", "('a', null)", "(1, 'a')", "('a', 1)", "(['a'], 'a')"}) {
      EXPECT_EQ(eval(f + args), "null") << f << args;
    }
    EXPECT_NE(eval(f + "('a', 'b', 'extra')"), "null") << f;
  }
}

// The plain table, row by row, over characters.
std::size_t table_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::vector<std::size_t> next(b.size() + 1);
    next[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      next[j] =
          std::min({next[j - 1] + 1, row[j] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    row = std::move(next);
  }
  return row[b.size()];
}

// Seeded random texts over a small alphabet with ASCII and multi-byte characters, of lengths
// around the 64-character words the distance is computed in.
TEST_F(ApocTextSimilarity, DistanceAgreesWithThePlainTable) {
  const std::u32string alphabet = U"abcé日😀";
  std::mt19937 random(20261219);
  const std::vector<std::size_t> lengths = {0, 1, 2, 63, 64, 65, 100, 127, 128, 129, 200};
  for (int round = 0; round < 300; ++round) {
    std::u32string a;
    std::u32string b;
    const std::size_t n = lengths[random() % lengths.size()];
    const std::size_t k = round < 100 ? lengths[random() % lengths.size()] : random() % 150;
    const std::size_t letters = 1 + random() % alphabet.size();
    for (std::size_t i = 0; i < n; ++i) a += alphabet[random() % letters];
    for (std::size_t i = 0; i < k; ++i) b += alphabet[random() % letters];
    std::string ta;
    std::string tb;
    for (const char32_t c : a) append_utf8(ta, c);
    for (const char32_t c : b) append_utf8(tb, c);
    const std::vector<CypherValue> args{CypherValue::string(ta), CypherValue::string(tb)};
    const auto got =
        lumivale::apoc::functions::call_function("apoc.text.levenshteindistance", args);
    ASSERT_TRUE(got && got->is(ValueKind::Integer));
    ASSERT_EQ(static_cast<std::size_t>(got->as_int()), table_distance(a, b)) << ta << " / " << tb;
  }
}

// The expected values are the formula worked by hand: J = (m/k + m/n + (m - t)/m) / 3 and the
// distance 1 - ((1 - J) * p + J) with p the product of the prefix length and 0.1.
TEST_F(ApocTextSimilarity, JaroWinklerMatchesHandComputedDoubles) {
  struct JaroCase {
    const char* expression;
    double expected;
  };
  const double martha = (6.0 / 6 + 6.0 / 6 + (6 - 1.0) / 6) / 3.0;      // m 6, one swap
  const double dixon = (4.0 / 8 + 4.0 / 5 + (4 - 0.0) / 4) / 3.0;       // X is out of the window
  const double jellyfish = (8.0 / 10 + 8.0 / 9 + (8 - 0.0) / 8) / 3.0;  // jellyfish, smellyfish
  const double crate = (3.0 / 5 + 3.0 / 5 + (3 - 0.0) / 3) / 3.0;       // crate, trace
  const double accented = (2.0 / 3 + 2.0 / 3 + 2.0 / 2) / 3.0;  // 'éab', 'eab' by characters
  for (const JaroCase& c : std::vector<JaroCase>{
           {"apoc.text.jarowinklerdistance('MARTHA', 'MARHTA')",
            1 - ((1 - martha) * (3 * 0.1) + martha)},
           {"apoc.text.jarowinklerdistance('DIXON', 'DICKSONX')",
            1 - ((1 - dixon) * (2 * 0.1) + dixon)},
           {"apoc.text.jarowinklerdistance('jellyfish', 'smellyfish')", 1 - jellyfish},
           {"apoc.text.jarowinklerdistance('crate', 'trace')", 1 - crate},
           {"apoc.text.jarowinklerdistance('éab', 'eab')", 1 - accented},
           {"apoc.text.jarowinklerdistance('abcdef', 'abcdxy')",
            1 - ((1 - (4.0 / 6 + 4.0 / 6 + 1.0) / 3.0) * 0.4 + (4.0 / 6 + 4.0 / 6 + 1.0) / 3.0)},
           {"apoc.text.jarowinklerdistance('', '')", 0.0},
           {"apoc.text.jarowinklerdistance('abc', '')", 1.0},
           {"apoc.text.jarowinklerdistance('', 'abc')", 1.0},
           {"apoc.text.jarowinklerdistance('a', 'a')", 0.0},
           {"apoc.text.jarowinklerdistance('abc', 'ABC')", 1.0},
       }) {
    const CypherValue v = value(c.expression);
    ASSERT_TRUE(v.is(ValueKind::Float)) << c.expression;
    EXPECT_DOUBLE_EQ(v.as_float(), c.expected) << c.expression;
  }
  // The three-letter prefix weighs the double product, not 0.3.
  EXPECT_EQ(value("apoc.text.jarowinklerdistance('MARTHA', 'MARHTA')").as_float(),
            1 - ((1 - martha) * 0.30000000000000004 + martha));
}

TEST_F(ApocTextSimilarity, PhoneticKeys) {
  const std::vector<cypher::testing::TextCase> keys = {
      {"Thumb", "'0M'"},
      {"Knight", "'NT'"},
      {"Laugh", "'LK'"},
      {"Xylophone", "'SLFN'"},
      {"Wright", "'RT'"},
      {"Whale", "'WL'"},
      {"School", "'SKL'"},
      {"Science", "'SSNS'"},
      {"Church", "'XRX'"},
      {"Nation", "'NXN'"},
      {"Accident", "'AKSTNT'"},
      {"Aeroplane", "'RPLN'"},
      {"Ahead", "'AHT'"},
      {"Hugh", "'HK'"},
      {"Mississippi", "'MSSP'"},
      {"hello world", "'HLWRLT'"},
      {"straße", "'STRS'"},
      {"X", "'KS'"},
      {"XA", "'S'"},
      {"", "''"},
      {"123", "''"},
      {"bdfjlmnrbdfx", "'BTFJLMNRBTFK'"},
      {"Gnome", "'NM'"},
      {"Pneumonia", "'NMN'"},
      {"Dodge", "'TJ'"},
      {"Judge", "'JJ'"},
      {"Cherry", "'XR'"},
      {"Ciao", "'X'"},
      {"Phone", "'FN'"},
      {"Sugar", "'SKR'"},
      {"Tiara", "'XR'"},
      {"Sion", "'XN'"},
      {"Queen", "'KN'"},
      {"Vivid", "'FFT'"},
      {"Zoo", "'S'"},
      {"Yes", "'YS'"},
      {"Dumb", "'TM'"},
      {"Ghost", "'KST'"},
      {"Sign", "'SN'"},
      {"Back", "'BK'"},
      {"Rich", "'RX'"},
      {"Éclair", "'KLR'"},
      {"W", "''"},
      {"A", "'A'"},
      {"Yo-Yo", "'YY'"},
      {"Dziedzic", "'TSTSK'"},
      {"abcdefghijklmnopqrstuvwxyz", "'ABKTFKJKLMNP'"},
  };
  for (const auto& c : keys) {
    EXPECT_EQ(eval(std::string("apoc.text.phonetic('") + c.expression + "')"), c.expected)
        << c.expression;
    EXPECT_EQ(eval(std::string("apoc.text.doublemetaphone('") + c.expression + "')"), c.expected)
        << c.expression;
  }
  check({
      {"apoc.text.phonetic(1)", "type error: expected a STRING argument, got INTEGER"},
      {"apoc.text.doublemetaphone(1)", "type error: expected a STRING argument, got INTEGER"},
      {"apoc.text.phonetic(['a'])", "type error: expected a STRING argument, got LIST"},
      {"apoc.text.phonetic(null)", "null"},
      {"apoc.text.phonetic()", "null"},
      {"apoc.text.phonetic('Thumb', 1)", "'0M'"},
  });
}

}  // namespace
