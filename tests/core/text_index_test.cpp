// Trigram text index: trigram extraction, postings upkeep and the four search modes.
#include "core/graph/text/text_index.h"

#include <gtest/gtest.h>

#include <set>

namespace lumivale::core {
namespace {

std::set<std::uint64_t> as_set(const std::vector<std::uint64_t>& v) { return {v.begin(), v.end()}; }

class text_index : public ::testing::Test {
 protected:
  void SetUp() override {
    index.insert(1, "abc");
    index.insert(2, "xabc-bcdy");
    index.insert(3, "abcd");
    index.insert(4, "");
    index.insert(5, "Abc");
    index.insert(6, "\u0430\u0431\u0432");
  }
  TextIndex index{"t", 1, 2};
};

TEST_F(text_index, SearchModes) {
  const std::set<std::uint64_t> all = {1, 2, 3, 4, 5, 6};
  struct Case {
    TextMatchMode mode;
    std::string query;
    std::set<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {TextMatchMode::Exact, "", {4}},
      {TextMatchMode::Exact, "abc", {1}},
      {TextMatchMode::Contains, "ab", all},
      {TextMatchMode::Contains, "a", all},
      {TextMatchMode::Contains, "", all},
      {TextMatchMode::Prefix, "", all},
      {TextMatchMode::Suffix, "c", all},
      {TextMatchMode::Suffix, "", all},
      {TextMatchMode::Prefix, "a", {1, 3}},
      {TextMatchMode::Prefix, "Abc", {5}},
      {TextMatchMode::Prefix, "abc", {1, 3}},
      {TextMatchMode::Suffix, "bc", {1, 5}},
      {TextMatchMode::Contains, "abcd", {2, 3}},  // 2 holds both trigrams, not the text
      {TextMatchMode::Contains, "zzz", {}},
      {TextMatchMode::Contains, "\u0430\u0431\u0432", {6}},
      {TextMatchMode::Exact, "\u0430\u0431", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_set(index.search(c.mode, c.query)), c.expected)
        << static_cast<int>(c.mode) << " '" << c.query << "'";
  }
}

TEST_F(text_index, TrigramsCountScalarValues) {
  EXPECT_EQ(text_trigrams(pad_for_trigrams("\u0430\u0431\u0432")).size(), 4u);
  EXPECT_EQ(text_trigrams(pad_for_trigrams("")), (std::vector<std::string>{"\x02\x02\x03"}));
  EXPECT_EQ(text_trigrams("ab"), (std::vector<std::string>{}));
  EXPECT_EQ(text_trigrams("aaaa"), (std::vector<std::string>{"aaa"}));
  EXPECT_EQ(text_trigrams("cab"), (std::vector<std::string>{"cab"}));
  EXPECT_EQ(text_trigrams("dcba"), (std::vector<std::string>{"cba", "dcb"}));
  EXPECT_EQ(index.postings_of("\x02\x02\u0430"), (std::vector<std::uint64_t>{6}));
}

TEST_F(text_index, PostingsUpkeep) {
  // Setting the same text twice posts the node once.
  index.insert(1, "abc");
  EXPECT_EQ(index.postings_of("abc"), (std::vector<std::uint64_t>{3, 2, 1}));
  // Removal moves the list's last entry into the freed place.
  index.remove(2);
  EXPECT_EQ(index.postings_of("abc"), (std::vector<std::uint64_t>{3, 1}));
  EXPECT_FALSE(index.contains(2));
  index.remove(2);  // unknown: nothing happens
  // The last node of a list leaves an empty list and its term behind.
  const auto terms = index.term_count();
  index.remove(6);
  EXPECT_TRUE(index.postings_of("\x02\x02\u0430").empty());
  EXPECT_EQ(index.term_count(), terms);
  EXPECT_TRUE(index.search(TextMatchMode::Contains, "\u0430\u0431\u0432").empty());
  // A new value replaces all of the old postings.
  index.insert(3, "zzz");
  EXPECT_EQ(as_set(index.search(TextMatchMode::Contains, "bcd")), (std::set<std::uint64_t>{}));
  EXPECT_EQ(as_set(index.search(TextMatchMode::Exact, "zzz")), (std::set<std::uint64_t>{3}));
}

}  // namespace
}  // namespace lumivale::core
