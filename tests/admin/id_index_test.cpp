// The id map against std::unordered_map: short texts kept in the slot and long ones in the arena,
// replacement of a text's node, texts that differ only after eight bytes or in length, growth.
#include "admin/id_index.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumivale::admin
