// The value helpers of the apoc.* procedure frame: virtual nodes and their ids, lenient property
// maps, node and relationship id lists, and the deadline a procedure sets for its nested work.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "apoc/chain/frame.h"
#include "cypher/eval/query_context.h"
#include "platform/clock.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::apoc;

namespace {

TEST(ApocFrame, VirtualNodesTakeConsecutiveIdsFromTheirOwnRange) {
  CypherValue::Map properties;
  properties.emplace("keep", CypherValue::integer(1));
  properties.emplace("ref", CypherValue::node_ref(3));
  properties.emplace("m", CypherValue::map({{"a", CypherValue::integer(2)}}));
  const CypherValue first =
      make_virtual_node(CypherValue::list({CypherValue::string("A"), CypherValue::integer(1)}),
                        CypherValue::map(std::move(properties)));
  const CypherValue second = make_virtual_node(CypherValue::string("B"), CypherValue::null());
  const CypherValue third = make_virtual_node(CypherValue::null(), CypherValue::integer(5));
  EXPECT_GE(first.as_node().id, std::uint64_t{1} << 62);
  EXPECT_EQ(second.as_node().id, first.as_node().id + 1);
  EXPECT_EQ(third.as_node().id, first.as_node().id + 2);
  EXPECT_EQ(first.as_node().labels, (std::vector<std::string>{"A", "1"}));
  EXPECT_EQ(second.as_node().labels, std::vector<std::string>{"B"});
  EXPECT_TRUE(third.as_node().labels.empty());
  // The graph value is left out; maps stay maps.
  const core::PropertyMap& stored = first.as_node().properties;
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored.contains("keep"));
  EXPECT_EQ(stored.at("m").kind(), core::PropertyKind::Map);
  EXPECT_TRUE(third.as_node().properties.empty());
}

TEST(ApocFrame, VirtualIdsStayDistinctAcrossThreads) {
  std::vector<std::vector<std::uint64_t>> ids(4);
  std::vector<std::thread> threads;
  for (auto& mine : ids) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < 1000; ++i) {
        mine.push_back(make_virtual_node(CypherValue::null(), CypherValue::null()).as_node().id);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::uint64_t> all;
  for (const auto& mine : ids) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(ApocFrame, IdListsAndLenientPropertyMaps) {
  const CypherValue::List values = {CypherValue::node_ref(1), CypherValue::edge_ref({7, 0, 1, 2}),
                                    CypherValue::integer(9), CypherValue::edge_ref({8, 0, 2, 1})};
  EXPECT_EQ(relationship_ids_from_values(values), (std::vector<std::uint64_t>{7, 8}));
  const std::uint64_t ids[] = {4, 2, 4};
  const CypherValue refs = node_refs_from_ids(ids);
  ASSERT_EQ(refs.as_list().size(), 3u);
  EXPECT_EQ(refs.as_list()[1].as_node_ref().id, 2u);
  EXPECT_TRUE(value_map_to_property_map(CypherValue::string("x")).empty());
}

TEST(ApocFrame, ADeadlineSetByAProcedureNeverExtendsTheStatements) {
  EXPECT_EQ(set_query_deadline(1, 0), std::nullopt);  // no statement, nothing to set
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  const std::int64_t before = platform::monotonic_ns();
  const std::int64_t set = *set_query_deadline(0, 1'500'000'000);
  EXPECT_GE(set, before + 1'500'000'000);
  EXPECT_LE(set, platform::monotonic_ns() + 1'500'000'000);
  EXPECT_EQ(context.deadline_ns, set);
  // A longer one keeps the earlier; a shorter one wins; a huge one saturates without wrapping.
  EXPECT_EQ(set_query_deadline(60, 0), set);
  EXPECT_LT(*set_query_deadline(0, 1'000), set);
  context.deadline_ns.reset();
  EXPECT_GT(*set_query_deadline(std::int64_t{1} << 62, 0), before);
}

}  // namespace
