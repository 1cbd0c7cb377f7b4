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
