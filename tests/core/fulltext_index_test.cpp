// Full-text index: postings upkeep, BM25 scores, the query language and ranking.
#include "core/graph/fulltext/fulltext_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/graph/property_value.h"

namespace lumivale::core {
namespace {

using Texts = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

Ids ids_of(const std::vector<std::pair<std::uint64_t, double>>& hits) {
  Ids out;
  for (const auto& [node, score] : hits) out.push_back(node);
  return out;
}

std::set<std::uint64_t> set_of(const std::vector<std::pair<std::uint64_t, double>>& hits) {
  auto ids = ids_of(hits);
  return {ids.begin(), ids.end()};
}

TEST(fulltext_index, Bm25Scores) {
  FullTextIndex two("f", {1}, {2}, Analyzer::Standard);
  two.add_node(1, {"apple"});
  two.add_node(2, {"pear"});
  auto hits = two.search("apple", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].second, 0.693147, 1e-6);

  FullTextIndex one("f", {1}, {2}, Analyzer::Standard);
  one.add_node(7, {"apple apple"});
  hits = one.search("apple", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].second, 0.395563, 1e-6);
}

TEST(fulltext_index, TextsFromValues) {
  using L = PropertyValue::List;
  std::vector<std::string> texts;
  append_value_texts(PropertyValue("one"), texts);
  append_value_texts(L{"two", 3, "four", L{"nested"}}, texts);
  append_value_texts(PropertyValue(5), texts);
  append_value_texts(PropertyValue(), texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "four"}));
}

class fulltext_index_queries : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::pair<std::uint64_t, Texts>> nodes = {
        {1, {"apple pie"}},
        {2, {"apple tart"}},
        {3, {"banana pie"}},
        {4, {"the quick brown fox"}},
        {5, {"the brown quick fox"}},
        {6, {"brown", "fox"}},
        {7, {"color"}},
        {8, {"colour"}},
        {9, {"data"}},
        {10, {"database"}},
        {11, {"dataset"}},
        {12, {"x marks"}},
        {13, {}},
        {14, {"--- !!!"}},
    };
    for (const auto& [node, texts] : nodes) index.add_node(node, texts);
  }
  FullTextIndex index{"f", {1}, {2}, Analyzer::Standard};
};

TEST_F(fulltext_index_queries, QueryTable) {
  struct Case {
    std::string query;
    std::set<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"apple", {1, 2}},
      {"apple -pie", {2}},
      {"-pie", {}},
      {"-pie -apple", {}},
      {"+apple pie", {1, 2}},
      {"+apple +pie", {1}},
      {"+apple +nothing", {}},
      {"\"brown fox\"", {4}},  // not 5 (order) nor 6 (two texts)
      {"\"brown fox", {4}},    // the phrase runs to the end
      {"\"fox\"", {4, 5, 6}},
      {"\"!!!\"", {}},
      {"colr~", {7, 8}},
      {"colr~1", {7}},
      {"colr~+1", {7}},
      {"colr~0", {}},
      {"color~0", {7}},
      {"colr~9", {7, 8}},
      {"colr~99999999999", {}},  // overflow: the plain words colr and 99999999999
      {"colr~x", {12}},          // the plain words colr and x
      {"colr~-1", {}},
      {"Data*", {9, 10, 11}},
      {"*", {}},
      {"", {}},
      {"   ", {}},
      {"+", {}},
      {"-", {}},
      {"\"", {}},
      {"~", {}},
      {"-\"apple pie\" apple", {2}},
      {"+\"apple tart\" pie", {2}},
  };
  for (const auto& c : cases) EXPECT_EQ(set_of(index.search(c.query, 100)), c.expected) << c.query;
}

TEST_F(fulltext_index_queries, RankingRules) {
  auto single = index.search("apple", 10);
  auto doubled = index.search("apple apple", 10);
  ASSERT_EQ(single.size(), 2u);
  ASSERT_EQ(doubled.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(doubled[i].first, single[i].first);
    EXPECT_DOUBLE_EQ(doubled[i].second, 2 * single[i].second);
  }
  // Equal scores come out by ascending node id; the limit cuts after sorting.
  EXPECT_EQ(ids_of(single), (Ids{1, 2}));
  EXPECT_EQ(ids_of(index.search("apple", 1)), (Ids{1}));
  EXPECT_TRUE(index.search("apple", 0).empty());
  // Should clauses add to the must matches: 1 holds pie as well.
  EXPECT_EQ(ids_of(index.search("+apple pie", 10)), (Ids{1, 2}));
  EXPECT_GT(index.search("+apple pie", 10)[0].second, index.search("+apple pie", 10)[1].second);
  // Prefixes take the best matching term per node, fuzzy terms too.
  auto prefix = index.search("dat*", 10);
  EXPECT_EQ(ids_of(prefix), (Ids{9, 10, 11}));
}

TEST_F(fulltext_index_queries, KeywordAndEnglishAnalyzers) {
  FullTextIndex keyword("k", {1}, {2}, Analyzer::Keyword);
  keyword.add_node(1, {"Data"});
  keyword.add_node(2, {"database"});
  keyword.add_node(3, {"Dataset"});
  EXPECT_EQ(set_of(keyword.search("Data*", 10)), (std::set<std::uint64_t>{1, 3}));

  FullTextIndex english("e", {1}, {2}, Analyzer::English);
  english.add_node(1, {"quick a fox"});
  english.add_node(2, {"quick fox"});
  english.add_node(3, {"the and of"});  // stop words only: not indexed
  EXPECT_EQ(english.size(), 2u);
  EXPECT_FALSE(english.contains(3));
  EXPECT_EQ(ids_of(english.search("\"quick the fox\"", 10)), (Ids{1}));
  EXPECT_EQ(ids_of(english.search("\"quick fox\"", 10)), (Ids{2}));
  // Prefix terms are not stemmed: "running" is stored as "run".
  english.add_node(4, {"running"});
  EXPECT_TRUE(english.search("running*", 10).empty());
  EXPECT_EQ(ids_of(english.search("runs", 10)), (Ids{4}));
}

TEST_F(fulltext_index_queries, ParsedClauses) {
  auto q = parse_fulltext_query("+foo-bar -\"a b\" baz* qu~1 \"solo\" -", Analyzer::Standard);
  EXPECT_EQ(q.must, (std::vector<QueryClause>{QueryClause::term("foo"), QueryClause::term("bar")}));
  EXPECT_EQ(q.must_not, (std::vector<QueryClause>{QueryClause::phrase({{"a", 0}, {"b", 1}})}));
  EXPECT_EQ(q.should,
            (std::vector<QueryClause>{QueryClause::prefix("baz"), QueryClause::fuzzy("qu", 1),
                                      QueryClause::term("solo")}));
  // The last "~" decides.
  auto tilde = parse_fulltext_query("a~b~2", Analyzer::Keyword);
  EXPECT_EQ(tilde.should, (std::vector<QueryClause>{QueryClause::fuzzy("a~b", 2)}));
}

TEST_F(fulltext_index_queries, ReenteringReplacesPostings) {
  const auto tokens = index.total_tokens();
  const auto n = index.size();
  for (int i = 0; i < 5; ++i) index.add_node(1, {"apple apple pie"});
  ASSERT_NE(index.posting("apple", 1), nullptr);
  EXPECT_EQ(index.posting("apple", 1)->frequency, 2u);
  EXPECT_EQ(index.positions("apple", 1), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(index.total_tokens(), tokens + 1);
  EXPECT_EQ(index.size(), n);
  // A node whose texts give no token leaves the index.
  index.add_node(1, {"!!!"});
  EXPECT_FALSE(index.contains(1));
  EXPECT_EQ(index.posting("apple", 1), nullptr);
  EXPECT_EQ(index.total_tokens(), tokens - 2);
  index.remove_node(1);  // not indexed: nothing happens
  index.remove_node(999);
  EXPECT_EQ(index.size(), n - 1);
  // Positions of later texts start 101 after the highest position of the text before.
  index.add_node(20, {"a b c", "", "d"});
  EXPECT_EQ(index.positions("d", 20), (std::vector<std::uint32_t>{103}));
  EXPECT_EQ(index.positions("b", 20), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(index.positions("zzz", 20).empty());
}

}  // namespace
}  // namespace lumivale::core
