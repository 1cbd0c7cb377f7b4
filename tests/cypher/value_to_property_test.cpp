#include "cypher/eval/value_to_property.h"

#include <gtest/gtest.h>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_text.h"

namespace lumivale::cypher {
namespace {

using core::PropertyValue;
using eval::value_to_property;
using eval::value_to_property_map;

CypherValue map(std::initializer_list<std::pair<const std::string, CypherValue>> entries) {
  return CypherValue::map(CypherValue::Map(entries));
}
CypherValue f(double d) { return CypherValue::floating(d); }
CypherValue i(std::int64_t v) { return CypherValue::integer(v); }
CypherValue s(std::string v) { return CypherValue::string(std::move(v)); }

std::string stored_text(const CypherValue& v) {
  auto p = value_to_property(v);
  return p ? core::property_value_text(*p) : "none";
}

std::string map_outcome(const CypherValue& v) {
  try {
    std::string out;
    for (const auto& [k, p] : value_to_property_map(v))
      out += k + "=" + core::property_value_text(p) + ";";
    return out;
  } catch (const CypherError& e) {
    return e.what();
  }
}

TEST(ValueToProperty, Conversions) {
  const CypherValue node = CypherValue::node_ref(3);
  const std::pair<CypherValue, PropertyValue> points[] = {
      {map({{"x", f(1.5)}, {"y", f(2.5)}, {"srid", i(7203)}}), core::Point2D{1.5, 2.5, 7203}},
      {map({{"x", f(1.5)}, {"y", f(2.5)}, {"z", f(3.0)}, {"srid", i(7203)}}),
       core::Point3D{1.5, 2.5, 3.0, 7203}},
      {map({{"x", f(1.5)}, {"y", f(2.5)}, {"z", i(3)}, {"srid", i(7203)}}),
       core::Point2D{1.5, 2.5, 7203}},
      {map({{"x", f(1.0)},
            {"y", f(2.0)},
            {"srid", i(4326)},
            {"crs", s("wgs-84")},
            {"longitude", f(1.0)},
            {"latitude", f(2.0)}}),
       core::Point2D{1.0, 2.0, 4326}},
      {map({{"x", f(1.0)}, {"y", f(2.0)}, {"srid", i(-1)}}), core::Point2D{1.0, 2.0, 4294967295u}},
  };
  for (const auto& [value, expected] : points) {
    auto got = value_to_property(value);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(core::property_value_text(*got), core::property_value_text(expected));
  }
  // Integer coordinates, a float srid or a foreign key keep the map a map.
  EXPECT_EQ(value_to_property(map({{"x", i(1)}, {"y", i(2)}, {"srid", i(7203)}}))->kind(),
            core::PropertyKind::Map);
  EXPECT_EQ(value_to_property(map({{"x", f(1)}, {"y", f(2)}, {"srid", f(4326)}}))->kind(),
            core::PropertyKind::Map);
  EXPECT_EQ(
      value_to_property(map({{"x", f(1)}, {"y", f(2)}, {"srid", i(1)}, {"name", s("a")}}))->kind(),
      core::PropertyKind::Map);
  EXPECT_EQ(stored_text(
                CypherValue::list({i(1), s("a"), CypherValue::list({CypherValue::boolean(true)})})),
            core::property_value_text(PropertyValue(
                PropertyValue::List{1, "a", PropertyValue(PropertyValue::List{true})})));
  EXPECT_EQ(stored_text(CypherValue::list({i(1), node})), "none");
  EXPECT_EQ(stored_text(map({{"a", CypherValue::list({node})}})), "none");
  EXPECT_EQ(stored_text(CypherValue::null()), core::property_value_text(PropertyValue()));
}

TEST(ValueToProperty, TemporalValuesAsPrefixedText) {
  const auto date = temporal::date_from_true_year(2024, 3, 5);
  ASSERT_TRUE(date.has_value());
  const CypherValue d = CypherValue::date(*date);
  const auto stored = value_to_property(d);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->as_string(), "__cypher_date:2024-03-05");
  EXPECT_TRUE(eval::is_storable_property_value(CypherValue::list({d})));
}

TEST(ValueToProperty, StorableTestOfWriters) {
  using eval::is_storable_property_value;
  EXPECT_TRUE(is_storable_property_value(CypherValue::list({i(1), i(2)})));
  EXPECT_TRUE(is_storable_property_value(CypherValue::list({})));
  EXPECT_FALSE(is_storable_property_value(CypherValue::list({CypherValue::node_ref(1)})));
  EXPECT_TRUE(is_storable_property_value(
      map({{"x", f(1.0)}, {"y", f(2.0)}, {"srid", i(7203)}, {"crs", s("cartesian")}})));
  EXPECT_FALSE(is_storable_property_value(map({{"a", i(1)}})));
  EXPECT_FALSE(is_storable_property_value(CypherValue::list({map({{"a", i(1)}})})));
}

TEST(ValueToProperty, PropertyMaps) {
  NodeValue n;
  n.id = 4;
  n.properties.emplace("k", PropertyValue(7));
  const std::pair<CypherValue, std::string> cases[] = {
      {map({{"a", CypherValue::null()}, {"b", i(1)}}), "b=Int(1);"},
      {CypherValue::node(n), "k=Int(7);"},
      {map({{"a", CypherValue::node_ref(1)}}),
       "type error: graph types not supported as property values"},
      {map({{"a", CypherValue::list({i(1), CypherValue::edge_ref({})})}}),
       "type error: graph types not supported as property values"},
      {map({{"a", map({{"b", i(1)}})}}), "type error: InvalidPropertyType"},
      {CypherValue::null(), "type error: expected map for properties, got NULL"},
      {CypherValue::node_ref(1), "type error: expected map for properties, got NODE"},
      {CypherValue::edge_ref({}), "type error: expected map for properties, got RELATIONSHIP"},
      {CypherValue::list({}), "type error: expected map for properties, got LIST"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(map_outcome(value), expected) << debug_value_text(value);
  }
}

}  // namespace
}  // namespace lumivale::cypher
