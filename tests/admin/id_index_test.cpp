// The id map against std::unordered_map: short texts kept in the slot and long ones in the arena,
// replacement of a text's node, texts that differ only after eight bytes or in length, growth.
#include "admin/id_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumivale::admin {
namespace {

TEST(IdIndex, AgreesWithAHashMap) {
  std::vector<std::string> texts = {"", "a", "A", "1", "01", "12345678", "123456789", "1234567",
                                    std::string("x\0y", 3), std::string(8, '\0'), "abcdefgh",
                                    "abcdefghi", "abcdefghj", std::string(300, 'z')};
  for (int i = 0; i < 20000; ++i) {
    texts.push_back(std::to_string(i));
    texts.push_back("user-with-a-long-name-" + std::to_string(i));
  }
  IdIndex index;
  std::unordered_map<std::string, std::uint32_t> oracle;
  std::uint32_t node = 0;
  // Every text twice, the later node winning, in an order that interleaves the kinds.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); i += (round == 0 ? 1 : 3)) {
      index.insert_or_assign(texts[i], node);
      oracle[texts[i]] = node++;
    }
  }
  EXPECT_EQ(index.size(), oracle.size());
  for (const auto& [text, id] : oracle) EXPECT_EQ(index.find(text), id) << text;
  for (const std::string& absent : std::vector<std::string>{"abcdefgi", "1234567890", "user-with-a-long-name-", "b",
                                   std::string(299, 'z'), std::string(7, '\0')}) {
    EXPECT_FALSE(index.find(absent)) << absent;
  }
  IdIndex reserved;
  reserved.reserve_more(100000);
  reserved.insert_or_assign("k", 4294967295u);
  EXPECT_EQ(reserved.find("k"), 4294967295u);
}

// The number array answers exactly what the tables answer: decimal texts without leading zeros
// (later nodes winning, values past the largest absent), every other text left to the tables;
// sparse values get no array, and an insert after it drops it.
TEST(IdIndex, NumberArrayAgreesWithTheTables) {
  IdIndex index;
  std::unordered_map<std::string, std::uint32_t> oracle;
  std::uint32_t node = 0;
  auto insert = [&](const std::string& text) {
    index.insert_or_assign(text, node);
    oracle[text] = node++;
  };
  for (int i = 0; i < 5000; i += (i % 7 == 3 ? 2 : 1)) insert(std::to_string(i));
  for (const std::string& text : {"007", "0", "+5", "-1", "5 ", "12a", "x", "", "1234567890"}) {
    insert(text);
  }
  insert("17");  // again: the later node wins
  IdIndex::NumberLookup before = index.find_number("17");
  EXPECT_FALSE(before.answered) << "no array before index_numbers";
  index.index_numbers();
  std::vector<std::string> probes = {"0",    "00",   "007",    "7",  "+5",         "-1",
                                     "5 ",   "12a",  "x",      "",   "123456789",  "17",
                                     "4999", "5000", "999999", "10", "1234567890", "4294967296"};
  for (int i = 0; i < 5100; ++i) probes.push_back(std::to_string(i));
  int answered = 0;
  for (const std::string& text : probes) {
    const auto it = oracle.find(text);
    const std::optional<std::uint32_t> want =
        it == oracle.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    EXPECT_EQ(index.find(text), want) << text;
    const IdIndex::NumberLookup n = index.find_number(text);
    if (n.answered) {
      ++answered;
      EXPECT_EQ(n.node, want) << text;
    }
  }
  EXPECT_GT(answered, 5000);
  EXPECT_FALSE(index.find_number("007").answered);
  EXPECT_FALSE(index.find_number("1234567890").answered);
  index.insert_or_assign("10", 77);
  EXPECT_FALSE(index.find_number("10").answered) << "dropped by the insert";
  EXPECT_EQ(index.find("10"), 77u);

  IdIndex sparse;
  sparse.insert_or_assign("1", 0);
  sparse.insert_or_assign("100000000", 1);
  sparse.index_numbers();
  EXPECT_FALSE(sparse.find_number("1").answered);
  EXPECT_EQ(sparse.find("100000000"), 1u);
}

}  // namespace
}  // namespace lumivale::admin
