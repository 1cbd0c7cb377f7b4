#include "core/tx/log_op.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/graph/joined_names.h"

namespace lumivale::core {
namespace {

// Tags are the redo log's on-disk variant numbers: each variant keeps its number.
TEST(log_op, TagsAndNamesFollowTheFixedOrder) {
  const std::vector<std::pair<LogOp, std::string>> cases = {
      {LogOp::CreateNode{}, "CreateNode"},
      {LogOp::DeleteNode{}, "DeleteNode"},
      {LogOp::AddLabel{}, "AddLabel"},
      {LogOp::RemoveLabel{}, "RemoveLabel"},
      {LogOp::SetNodeProperties{}, "SetNodeProperties"},
      {LogOp::CreateEdge{}, "CreateEdge"},
      {LogOp::DeleteEdge{}, "DeleteEdge"},
      {LogOp::SetEdgeProperties{}, "SetEdgeProperties"},
      {LogOp::CreateIndex{}, "CreateIndex"},
      {LogOp::DropIndex{}, "DropIndex"},
      {LogOp::CreateConstraint{}, "CreateConstraint"},
      {LogOp::DropConstraint{}, "DropConstraint"},
      {LogOp::CreateEdgeIndex{}, "CreateEdgeIndex"},
      {LogOp::DropEdgeIndex{}, "DropEdgeIndex"},
      {LogOp::CreateVectorIndex{}, "CreateVectorIndex"},
      {LogOp::DropVectorIndex{}, "DropVectorIndex"},
      {LogOp::CreateFulltextIndex{}, "CreateFulltextIndex"},
      {LogOp::DropFulltextIndex{}, "DropFulltextIndex"},
      {LogOp::CreatePointIndex{}, "CreatePointIndex"},
      {LogOp::DropPointIndex{}, "DropPointIndex"},
      {LogOp::CreateTextIndex{}, "CreateTextIndex"},
      {LogOp::DropTextIndex{}, "DropTextIndex"},
      {LogOp::CreateEdges{}, "CreateEdges"},
      {LogOp::CreateNodes{}, "CreateNodes"},
  };
  ASSERT_EQ(cases.size(), 24u);
  ASSERT_EQ(LogOp::kVariantCount, 24);
  for (std::size_t tag = 0; tag < cases.size(); ++tag) {
    EXPECT_EQ(cases[tag].first.tag(), tag) << cases[tag].second;
    EXPECT_EQ(log_op_name(static_cast<std::uint8_t>(tag)), cases[tag].second);
  }
  EXPECT_EQ(log_op_name(24), "unknown");
}

TEST(log_op, PropertyListIsInKeyOrderAndRoundTrips) {
  const PropertyMap map = {{"zeta", PropertyValue(1)},
                           {"alpha", PropertyValue("a")},
                           {"Beta", PropertyValue(PropertyValue::List{PropertyValue(2.5)})}};
  const LogPropertyList list = log_property_list(map);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, "Beta");  // byte order: upper case first
  EXPECT_EQ(list[1].first, "alpha");
  EXPECT_EQ(list[2].first, "zeta");
  EXPECT_EQ(log_property_map(list), map);

  // A list read back from disk may repeat a key; the later pair wins.
  const LogPropertyList repeated = {{"k", PropertyValue(1)}, {"k", PropertyValue(2)}};
  EXPECT_EQ(log_property_map(repeated), (PropertyMap{{"k", PropertyValue(2)}}));
}

TEST(log_op, EqualityComparesEveryField) {
  const LogOp a = LogOp::CreateEdge{5, 1, 2, "KNOWS", {{"since", PropertyValue(2020)}}};
  LogOp b = a;
  EXPECT_EQ(a, b);
  std::get<LogOp::CreateEdge>(b.op()).properties[0].second = PropertyValue(2021);
  EXPECT_NE(a, b);
  EXPECT_NE(LogOp(LogOp::DeleteNode{5}), LogOp(LogOp::DeleteEdge{5}));
  EXPECT_NE(LogOp(LogOp::CreateEdgeIndex{"i", "T", std::nullopt}),
            LogOp(LogOp::CreateEdgeIndex{"i", "T", std::string()}));
  ASSERT_NE(a.get_if<LogOp::CreateEdge>(), nullptr);
  EXPECT_EQ(a.get_if<LogOp::CreateNode>(), nullptr);
}

TEST(log_op, TextShowsVariantAndFields) {
  const std::vector<std::pair<LogOp, std::string>> cases = {
      {LogOp::DeleteNode{7}, "DeleteNode { id: 7 }"},
      {LogOp::CreateNode{3, {"Person"}, {{"age", PropertyValue(41)}}},
       "CreateNode { id: 3, labels: [\"Person\"], properties: {\"age\": Int(41)} }"},
      {LogOp::CreateConstraint{"c", "Person", join_names(std::vector<std::string>{"a", "b"}), 101},
       "CreateConstraint { name: \"c\", label: \"Person\", properties: \"a\\x1fb\", kind: 101 }"},
      {LogOp::CreateEdgeIndex{"e", "KNOWS", std::nullopt},
       "CreateEdgeIndex { name: \"e\", edge_type: \"KNOWS\", property: none }"},
      {LogOp::DropTextIndex{"t"}, "DropTextIndex { name: \"t\" }"},
      {LogOp::CreateVectorIndex{"v", "Doc", "emb", 3, "cosine", HnswConfig{8, 50, 40, 7, false}},
       "CreateVectorIndex { name: \"v\", label: \"Doc\", property: \"emb\", dimension: 3, "
       "similarity: \"cosine\", m: 8, ef_construction: 50, ef_search: 40, seed: 7, "
       "quantization: 0 }"},
  };
  for (const auto& [op, text] : cases) EXPECT_EQ(log_op_text(op), text);
}

TEST(log_op, ConstraintKindCodesRoundTripAndRejectTheRest) {
  const std::vector<std::tuple<ConstraintKind, bool, int>> cases = {
      {ConstraintKind::unique(), false, 1},
      {ConstraintKind::exists(), false, 2},
      {ConstraintKind::key(), false, 3},
      {ConstraintKind::of_type(PropertyType::String), false, 10},
      {ConstraintKind::of_type(PropertyType::Boolean), false, 13},
      {ConstraintKind::of_type(PropertyType::List), false, 21},
      {ConstraintKind::unique(), true, 101},
      {ConstraintKind::key(), true, 103},
      {ConstraintKind::of_type(PropertyType::Boolean), true, 113},
      {ConstraintKind::of_type(PropertyType::List), true, 121},
  };
  for (const auto& [kind, on_relationships, code] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(constraint_kind_code(kind, on_relationships), code);
    const auto decoded = decode_constraint_kind_code(static_cast<std::uint8_t>(code));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->kind, kind);
    EXPECT_EQ(decoded->on_relationships, on_relationships);
  }
  int valid = 0;
  for (int code = 0; code < 256; ++code) {
    if (decode_constraint_kind_code(static_cast<std::uint8_t>(code))) ++valid;
  }
  EXPECT_EQ(valid, 30);  // 1-3, 10-21, 101-103, 110-121
  for (int code : {0, 4, 9, 22, 50, 100, 104, 109, 122, 255}) {
    EXPECT_FALSE(decode_constraint_kind_code(static_cast<std::uint8_t>(code))) << code;
  }
}

}  // namespace
}  // namespace lumivale::core
