// Runtime values: type names, deep copies, the conversion of stored property values and the
// materialisation of stored property bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/interner.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/materialize.h"

using namespace lumivale;
using namespace lumivale::cypher;
using core::PropertyValue;

namespace {

TEST(RuntimeValues, TypeNamesByKind) {
  struct Case {
    CypherValue value;
    std::string_view name;
  };
  temporal::CypherDateTime dt;
  const std::vector<Case> cases = {
      {CypherValue::null(), "NULL"},
      {CypherValue::boolean(true), "BOOLEAN"},
      {CypherValue::integer(1), "INTEGER"},
      {CypherValue::floating(1.5), "FLOAT"},
      {CypherValue::string("a"), "STRING"},
      {CypherValue::list({}), "LIST"},
      {CypherValue::map({}), "MAP"},
      {CypherValue::node({}), "NODE"},
      {CypherValue::edge({}), "RELATIONSHIP"},
      {CypherValue::node_ref(3), "NODE"},
      {CypherValue::edge_ref({}), "RELATIONSHIP"},
      {CypherValue::path({}), "PATH"},
      {CypherValue::bytes({1}), "BYTEARRAY"},
      {CypherValue::date({}), "DATE"},
      {CypherValue::local_time({}), "LOCAL_TIME"},
      {CypherValue::time({}), "TIME"},
      {CypherValue::local_date_time({}), "LOCAL_DATE_TIME"},
      {CypherValue::date_time(dt), "DATE_TIME"},
      {CypherValue::duration({}), "DURATION"},
  };
  ASSERT_EQ(cases.size(), kValueKindCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(cases[i].value.kind()), i);
    EXPECT_EQ(cases[i].value.type_name(), cases[i].name) << i;
  }
}

TEST(RuntimeValues, CloneIsDeep) {
  CypherValue::Map inner;
  inner.emplace("k", CypherValue::list({CypherValue::string("x")}));
  NodeValue node{7, {"Person"}, {{"name", PropertyValue("Ann")}}};
  CypherValue original =
      CypherValue::list({CypherValue::map(std::move(inner)), CypherValue::node(std::move(node))});
  CypherValue copy = original.clone();
  copy.as_list()[0].as_map().at("k").as_list()[0].as_string() = "changed";
  EXPECT_EQ(original.as_list()[0].as_map().at("k").as_list()[0].as_string(), "x");
  EXPECT_EQ(copy.as_list()[1].as_node().labels, std::vector<std::string>{"Person"});

  temporal::CypherDateTime no_zone;
  no_zone.offset_secs = 3600;
  CypherValue dt = CypherValue::date_time(no_zone);
  EXPECT_FALSE(dt.clone().as_date_time().tz_name.has_value());
  no_zone.tz_name = "Europe/Paris";
  EXPECT_EQ(CypherValue::date_time(no_zone).clone().as_date_time().tz_name, "Europe/Paris");
}

TEST(RuntimeValues, StoredScalarsAndContainers) {
  EXPECT_TRUE(property_to_value(PropertyValue()).is_null());
  EXPECT_EQ(property_to_value(PropertyValue(true)).as_bool(), true);
  EXPECT_EQ(property_to_value(PropertyValue(42)).as_int(), 42);
  EXPECT_EQ(property_to_value(PropertyValue(2.5)).as_float(), 2.5);
  EXPECT_EQ(property_to_value(PropertyValue(PropertyValue::Bytes{1, 2})).as_bytes().size(), 2u);

  // Stored date-times and durations are bare integers.
  auto dt = property_to_value(PropertyValue(core::DateTimeValue{-5}));
  ASSERT_TRUE(dt.is(ValueKind::Integer));
  EXPECT_EQ(dt.as_int(), -5);
  EXPECT_EQ(property_to_value(PropertyValue(core::DurationValue{9})).as_int(), 9);

  auto vec = property_to_value(PropertyValue(PropertyValue::Vector{1.5f, -2.0f, 0.25f}));
  ASSERT_TRUE(vec.is(ValueKind::List));
  ASSERT_EQ(vec.as_list().size(), 3u);
  for (const auto& item : vec.as_list()) EXPECT_TRUE(item.is(ValueKind::Float));
  EXPECT_EQ(vec.as_list()[1].as_float(), -2.0);

  PropertyValue::Map m{{"b", PropertyValue(PropertyValue::List{1, "x"})}, {"a", PropertyValue()}};
  auto map = property_into_value(PropertyValue(std::move(m)));
  ASSERT_TRUE(map.is(ValueKind::Map));
  EXPECT_TRUE(map.as_map().at("a").is_null());
  EXPECT_EQ(map.as_map().at("b").as_list()[1].as_string(), "x");
}

TEST(RuntimeValues, PointsBecomeMapsWithCrsBySrid) {
  auto p3 = property_to_value(PropertyValue(core::Point3D{1, 2, 3, 9157}));
  ASSERT_TRUE(p3.is(ValueKind::Map));
  std::vector<std::string> keys;
  for (const auto& [k, v] : p3.as_map()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"crs", "srid", "x", "y", "z"}));
  EXPECT_EQ(p3.as_map().at("crs").as_string(), "cartesian-3d");
  EXPECT_EQ(p3.as_map().at("srid").as_int(), 9157);
  EXPECT_EQ(p3.as_map().at("z").as_float(), 3.0);

  struct Case {
    std::uint32_t srid;
    std::string_view crs;
  };
  for (const auto& c : {Case{4326, "wgs-84"}, Case{4979, "wgs-84-3d"}, Case{9157, "cartesian-3d"},
                        Case{7203, "cartesian"}, Case{0, "cartesian"}}) {
    auto p2 = property_to_value(PropertyValue(core::Point2D{1, 2, c.srid}));
    EXPECT_EQ(p2.as_map().at("crs").as_string(), c.crs) << c.srid;
    EXPECT_FALSE(p2.as_map().contains("z"));
  }
}

TEST(RuntimeValues, PrefixedStringsThatDoNotParseStayStrings) {
  for (std::string text : {"__cypher_date:not a date", "__cypher_time", "__cypher_duration:PD",
                           "__cypher_date:2021-02-29", "", "plain text that is long"}) {
    auto v = property_to_value(PropertyValue(text));
    ASSERT_TRUE(v.is(ValueKind::String)) << text;
    EXPECT_EQ(v.as_string(), text);
  }
}

TEST(RuntimeValues, MaterialisedPropertiesLaterDuplicateWins) {
  core::Interner interner;
  const auto name = interner.intern("name");
  const auto age = interner.intern("age");
  const auto person = interner.intern("Person");
  std::vector<std::uint8_t> bytes;
  core::compact_props::encode_entry(bytes, name, PropertyValue("first"));
  core::compact_props::encode_entry(bytes, age, PropertyValue(30));
  core::compact_props::encode_entry(bytes, name, PropertyValue("second"));
  core::CompactProps props(std::move(bytes), 3);

  std::vector<std::uint32_t> labels = {person};
  auto node = eval::materialize_node_parts(5, labels, props, interner);
  ASSERT_TRUE(node.is(ValueKind::Node));
  EXPECT_EQ(node.as_node().id, 5u);
  EXPECT_EQ(node.as_node().labels, std::vector<std::string>{"Person"});
  ASSERT_EQ(node.as_node().properties.size(), 2u);
  EXPECT_EQ(node.as_node().properties.at("name"), PropertyValue("second"));
  EXPECT_EQ(node.as_node().properties.at("age"), PropertyValue(30));

  const auto knows = interner.intern("KNOWS");
  auto edge = eval::materialize_edge_parts(9, knows, 1, 2, core::CompactProps(), interner);
  EXPECT_EQ(edge.as_edge().edge_type, "KNOWS");
  EXPECT_EQ(edge.as_edge().source, 1u);
  EXPECT_EQ(edge.as_edge().target, 2u);
  EXPECT_TRUE(edge.as_edge().properties.empty());
}

TEST(RuntimeValues, DecodeStopsAtCountAndMalformedBytes) {
  core::Interner interner;
  const auto k = interner.intern("k");
  std::vector<std::uint8_t> bytes;
  core::compact_props::encode_entry(bytes, k, PropertyValue(1));
  core::compact_props::encode_entry(bytes, k, PropertyValue(2));
  // The count says one entry: the second is never read.
  core::CompactProps one(bytes, 1);
  eval::PropertyCursor cursor(one, interner);
  auto first = eval::decode_next_property(cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, PropertyValue(1));
  EXPECT_FALSE(eval::decode_next_property(cursor));

  // Truncated bytes end the walk without reading past the buffer.
  bytes.resize(bytes.size() - 1);
  core::CompactProps cut(bytes, 2);
  EXPECT_EQ(eval::materialize_properties(cut, interner).at("k"), PropertyValue(1));
}

TEST(RuntimeValues, CalendarDateRoundTrips) {
  using temporal::CalendarDate;
  EXPECT_EQ(CalendarDate::from_ymd(1970, 1, 1).days, 0);
  EXPECT_EQ(CalendarDate::from_ymd(2000, 3, 1).days, 11017);
  EXPECT_EQ(CalendarDate::from_ymd(1969, 12, 31).days, -1);
  for (auto [y, m, d] : {std::tuple{-262143, 1u, 1u}, {262142, 12u, 31u}, {2024, 2u, 29u}}) {
    auto date = CalendarDate::from_ymd(y, m, d);
    EXPECT_EQ(date.year(), y);
    EXPECT_EQ(date.month(), m);
    EXPECT_EQ(date.day(), d);
  }
}

}  // namespace
