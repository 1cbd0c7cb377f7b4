// Property statistics: counts, extremes and the equal-depth histogram's positions.
#include "core/graph/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumivale::core {
namespace {

IndexKey I(std::int64_t v) { return IndexKey(IndexKey::Data(v)); }

TEST(statistics, WorkedExampleValues) {
  std::vector<PropertyValue> values{PropertyValue(30), PropertyValue(40), PropertyValue(30)};
  const PropertyStats s = PropertyStats::compute(values);
  EXPECT_EQ(s.non_null_count, 3u);
  EXPECT_EQ(s.distinct_count, 2u);
  EXPECT_EQ(s.min, I(30));
  EXPECT_EQ(s.max, I(40));
  ASSERT_TRUE(s.histogram);
  EXPECT_EQ(s.histogram->bounds, (std::vector<IndexKey>{I(30), I(30), I(40)}));
  EXPECT_DOUBLE_EQ(s.histogram->rows_per_bucket, 1.0);
  EXPECT_EQ(s.histogram->distinct_count, 2u);
}

TEST(statistics, HundredValuesGiveSixtyFourBounds) {
  std::vector<PropertyValue> values;
  for (int i = 99; i >= 0; --i) values.emplace_back(i);
  const PropertyStats s = PropertyStats::compute(values);
  ASSERT_TRUE(s.histogram);
  ASSERT_EQ(s.histogram->bounds.size(), 64u);
  EXPECT_DOUBLE_EQ(s.histogram->rows_per_bucket, 1.5625);
  EXPECT_EQ(s.histogram->bounds[0], I(0));
  EXPECT_EQ(s.histogram->bounds[1], I(2));
  EXPECT_EQ(s.histogram->bounds[63], I(99));
  for (std::size_t k = 1; k <= 64; ++k) {
    const auto p = static_cast<std::int64_t>(std::floor(static_cast<double>(k) * 100 / 64));
    EXPECT_EQ(s.histogram->bounds[k - 1], I(p - 1)) << k;
  }
}

TEST(statistics, SmallAndUnorderableProperties) {
  PropertyStats one = PropertyStats::compute(std::vector<PropertyValue>{PropertyValue(7)});
  EXPECT_EQ(one.min, I(7));
  EXPECT_EQ(one.max, I(7));
  EXPECT_FALSE(one.histogram);

  std::vector<PropertyValue> lists{PropertyValue(PropertyValue::List{PropertyValue(1)}),
                                   PropertyValue(PropertyValue::List{PropertyValue(1)}),
                                   PropertyValue(Point2D{1, 2, 7203}), PropertyValue()};
  PropertyStats s = PropertyStats::compute(lists);
  EXPECT_EQ(s.non_null_count, 3u);
  EXPECT_EQ(s.distinct_count, 2u);
  EXPECT_FALSE(s.min);
  EXPECT_FALSE(s.max);
  EXPECT_FALSE(s.histogram);

  EXPECT_EQ(PropertyStats::compute({}), PropertyStats{});
}

TEST(statistics, MixedKindsAndNaNNeverFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<PropertyValue> values{PropertyValue(1),
                                    PropertyValue(1.0),
                                    PropertyValue("x"),
                                    PropertyValue(nan),
                                    PropertyValue(true),
                                    PropertyValue(-nan),
                                    PropertyValue(std::int64_t{-3})};
  const PropertyStats s = PropertyStats::compute(values);
  EXPECT_EQ(s.non_null_count, 7u);
  EXPECT_GE(s.distinct_count, 6u);  // Int 1 and Float 1.0 are two values
  EXPECT_EQ(s.min, IndexKey(IndexKey::Data(true)));
  EXPECT_EQ(s.max, IndexKey(IndexKey::Data(std::string("x"))));
  ASSERT_TRUE(s.histogram);
  EXPECT_EQ(s.histogram->bounds.size(), 7u);
  EXPECT_TRUE(std::is_sorted(s.histogram->bounds.begin(), s.histogram->bounds.end()));
}

}  // namespace
}  // namespace lumivale::core

// ---- Analysis of a store ------------------------------------------------------------------------
#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

TEST(statistics, WorkedExampleThroughTheStore) {
  GraphStore s;
  EXPECT_EQ(s.statistics(), nullptr);
  const auto a = s.create_node({"L"}, {{"age", PropertyValue(30)}});
  const auto b = s.create_node({"L"}, {{"age", PropertyValue(40)}});
  s.create_node({"L"}, {{"age", PropertyValue(30)}});
  s.create_node({"L"}, {});
  s.create_edge(a, a, "SELF", {});
  s.create_edge(a, b, "R", {{"w", PropertyValue(1)}});
  s.analyze_statistics({});
  auto stats = s.statistics();
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->generation, 1u);
  EXPECT_EQ(stats->node_count, 4u);
  EXPECT_EQ(stats->edge_count, 2u);
  const PropertyStats& age = stats->property_stats.at("L.age");
  EXPECT_EQ(age.non_null_count, 3u);
  EXPECT_EQ(age.distinct_count, 2u);
  EXPECT_EQ(age.min, I(30));
  EXPECT_EQ(age.max, I(40));
  EXPECT_EQ(age.histogram->bounds, (std::vector<IndexKey>{I(30), I(30), I(40)}));
  EXPECT_DOUBLE_EQ(age.histogram->rows_per_bucket, 1.0);
  EXPECT_EQ(stats->label_stats.at("L").count, 4u);
  // Self-loop counts twice: a has 2 (self) + 1 out; b has 1 in.
  EXPECT_DOUBLE_EQ(stats->label_stats.at("L").avg_degree, 4.0 / 4.0);
  EXPECT_EQ(stats->type_stats.at("R"), (TypeStats{1, 1, 1}));
  EXPECT_EQ(stats->type_stats.at("SELF"), (TypeStats{1, 1, 1}));
}

TEST(statistics, PartialAnalysisKeepsOtherEntries) {
  GraphStore s;
  const auto a = s.create_node({"A"}, {{"x", PropertyValue(1)}});
  const auto b = s.create_node({"B"}, {{"y", PropertyValue(2)}});
  s.create_edge(a, b, "R", {});
  s.analyze_statistics({});
  const auto first = s.statistics();
  s.create_node({"A"}, {{"x", PropertyValue(5)}});
  s.create_node({"B"}, {{"y", PropertyValue(9)}});
  s.create_edge(b, a, "Q", {});
  s.analyze_statistics({"A", "NotALabel"});
  const auto second = s.statistics();
  EXPECT_EQ(second->generation, 2u);
  EXPECT_EQ(second->label_stats.at("A").count, 2u);
  EXPECT_EQ(second->label_stats.at("B"), first->label_stats.at("B"));
  EXPECT_EQ(second->property_stats.at("B.y"), first->property_stats.at("B.y"));
  EXPECT_EQ(second->type_stats, first->type_stats);
  EXPECT_EQ(second->node_count, 4u);
  EXPECT_EQ(second->edge_count, 2u);
  EXPECT_FALSE(second->label_stats.contains("NotALabel"));
  // Deleted labels keep their entry.
  s.detach_delete_node(b);
  for (std::uint64_t id : s.nodes_with_label("B")) s.delete_node(id);
  s.analyze_statistics({});
  EXPECT_EQ(s.statistics()->label_stats.at("B"), first->label_stats.at("B"));
  EXPECT_EQ(s.statistics()->generation, 3u);
}

TEST(statistics, MixedPropertyThroughTheStore) {
  GraphStore s;
  s.create_node({"M"}, {{"v", PropertyValue(1)}});
  s.create_node({"M"}, {{"v", PropertyValue("text")}});
  s.create_node({"M"}, {{"v", PropertyValue(std::numeric_limits<double>::quiet_NaN())}});
  s.create_node({"M"}, {{"v", PropertyValue(PropertyValue::Map{{"k", PropertyValue(1)}})}});
  s.analyze_statistics({});
  const PropertyStats& v = s.statistics()->property_stats.at("M.v");
  EXPECT_EQ(v.non_null_count, 4u);
  EXPECT_EQ(v.distinct_count, 4u);
  EXPECT_EQ(v.max, IndexKey(IndexKey::Data(std::string("text"))));
  EXPECT_EQ(v.histogram->bounds.size(), 3u);
}

}  // namespace
}  // namespace lumivale::core
