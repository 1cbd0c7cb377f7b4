// The debug text of runtime and stored values: every kind's shape, the float forms at the
// exponent boundaries, the escapes inside quoted texts, and the nested records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "cypher/debug_text.h"

using namespace lumivale;
using namespace lumivale::cypher;
using core::PropertyValue;

namespace {

CypherValue list(std::vector<CypherValue> items) { return CypherValue::list(std::move(items)); }

TEST(ValueDebugText, EveryKindOfRuntimeValue) {
  using temporal::CalendarDate;
  core::PropertyMap props;
  props.emplace("name", PropertyValue("Ann"));
  props.emplace("age", PropertyValue(std::int64_t{41}));
  CypherValue::Map map;
  map.emplace("b", CypherValue::integer(2));
  map.emplace("a", list({}));
  map.emplace("B", CypherValue::null());
  const CypherValue node = CypherValue::node(NodeValue{12, {"Person", "Admin"}, props});
  const CypherValue edge_ref = CypherValue::edge_ref(EdgeRefValue{7, 3, 12, 13});
  const struct {
    CypherValue value;
    const char* text;
  } cases[] = {
      {CypherValue::null(), "Null"},
      {CypherValue::boolean(true), "Bool(true)"},
      {CypherValue::boolean(false), "Bool(false)"},
      {CypherValue::integer(-7), "Integer(-7)"},
      {CypherValue::integer(std::numeric_limits<std::int64_t>::min()),
       "Integer(-9223372036854775808)"},
      {CypherValue::floating(2), "Float(2.0)"},
      {CypherValue::string("it's \"x\"\n"), R"(String("it's \"x\"\n"))"},
      {list({}), "List([])"},
      {CypherValue::map({}), "Map({})"},
      // Elements keep their own kinds: 2 and 2.0 read differently inside a list.
      {list({CypherValue::integer(1), CypherValue::floating(2), list({CypherValue::null()})}),
       "List([Integer(1), Float(2.0), List([Null])])"},
      {CypherValue::map(std::move(map)), R"(Map({"B": Null, "a": List([]), "b": Integer(2)}))"},
      {node.clone(),
       R"(Node { id: NodeId(12), labels: ["Person", "Admin"], properties: {"age": Int(41), )"
       R"("name": String("Ann")} })"},
      {CypherValue::edge(EdgeValue{7, "KNOWS", 12, 13, {}}),
       R"(Edge { id: EdgeId(7), edge_type: "KNOWS", source: NodeId(12), target: NodeId(13), )"
       R"(properties: {} })"},
      {CypherValue::node_ref(12), "NodeRef(NodeId(12))"},
      {edge_ref.clone(),
       "EdgeRef { id: EdgeId(7), edge_type_id: EdgeTypeId(3), source: NodeId(12), "
       "target: NodeId(13) }"},
      {CypherValue::path(
           PathValue{{CypherValue::node_ref(12), CypherValue::node_ref(13)}, {edge_ref.clone()}}),
       "Path { nodes: [NodeRef(NodeId(12)), NodeRef(NodeId(13))], edges: [EdgeRef { id: "
       "EdgeId(7), edge_type_id: EdgeTypeId(3), source: NodeId(12), target: NodeId(13) }] }"},
      {CypherValue::path(PathValue{{node.clone()}, {}}),
       R"(Path { nodes: [Node { id: NodeId(12), labels: ["Person", "Admin"], properties: )"
       R"({"age": Int(41), "name": String("Ann")} }], edges: [] })"},
      {CypherValue::bytes({0, 255, 16}), "Bytes([0, 255, 16])"},
      {CypherValue::bytes({}), "Bytes([])"},
      {CypherValue::date({CalendarDate::from_ymd(2024, 2, 29), 0}),
       "Date(CypherDate { date: 2024-02-29, cycles: 0 })"},
      {CypherValue::date({CalendarDate::from_ymd(7, 1, 5), -3}),
       "Date(CypherDate { date: 0007-01-05, cycles: -3 })"},
      {CypherValue::date({CalendarDate::from_ymd(-1, 12, 31), 0}),
       "Date(CypherDate { date: -0001-12-31, cycles: 0 })"},
      {CypherValue::date({CalendarDate::from_ymd(10000, 1, 1), 1}),
       "Date(CypherDate { date: +10000-01-01, cycles: 1 })"},
      {CypherValue::local_time({3'600'000'000'001}),
       "LocalTime(CypherLocalTime { nanos: 3600000000001 })"},
      {CypherValue::time({5, -3600}), "Time(CypherTime { nanos: 5, offset_secs: -3600 })"},
      {CypherValue::local_date_time({CalendarDate::from_ymd(1970, 1, 1), 9, 2}),
       "LocalDateTime(CypherLocalDateTime { date: 1970-01-01, nanos: 9, cycles: 2 })"},
      {CypherValue::date_time({CalendarDate::from_ymd(2024, 12, 1), 0, 3600, std::nullopt}),
       "DateTime(CypherDateTime { date: 2024-12-01, nanos: 0, offset_secs: 3600, "
       "tz_name: None })"},
      {CypherValue::date_time({CalendarDate::from_ymd(2024, 12, 1), 1, 3600, "Europe/Berlin"}),
       "DateTime(CypherDateTime { date: 2024-12-01, nanos: 1, offset_secs: 3600, "
       "tz_name: Some(\"Europe/Berlin\") })"},
      {CypherValue::duration({14, -2, 3661, 500}),
       "Duration(CypherDuration { months: 14, days: -2, seconds: 3661, subsec_nanos: 500 })"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_debug_cypher_value(c.value), c.text);
}

TEST(ValueDebugText, FloatFormsAtTheExponentBoundaries) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-3.25, "-3.25"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {1e-4, "0.0001"},
      {9.9e-5, "9.9e-5"},
      {0.00001, "1e-5"},
      {1.5e-5, "1.5e-5"},
      {-1.5e-5, "-1.5e-5"},
      {5e-324, "5e-324"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {-2.5e20, "-2.5e20"},
      {1e20, "1e20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456.789, "123456.789"},
      {nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_debug_cypher_value(CypherValue::floating(c.value)),
              std::string("Float(") + c.text + ")");
    // Stored floats follow the same rules.
    EXPECT_EQ(core::property_value_text(PropertyValue(c.value)),
              std::string("Float(") + c.text + ")");
  }
}

TEST(ValueDebugText, QuotedTextEscapes) {
  const struct {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"single ' stays", R"("single ' stays")"},
      {std::string("t\tr\rn\nz\0.", 9), R"("t\tr\rn\nz\0.")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x88\x9e", "\"caf\xc3\xa9 \xe2\x88\x9e\""},
      {"zero\xe2\x80\x8bwidth", R"("zero\u{200b}width")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_debug_cypher_value(CypherValue::string(c.text)),
              std::string("String(") + c.quoted + ")");
    EXPECT_EQ(core::property_value_text(PropertyValue(c.text)),
              std::string("String(") + c.quoted + ")");
  }
  // Keys of maps and label names are quoted the same way.
  CypherValue::Map map;
  map.emplace("k\"ey", CypherValue::null());
  EXPECT_EQ(fmt_debug_cypher_value(CypherValue::map(std::move(map))), R"(Map({"k\"ey": Null}))");
}

TEST(ValueDebugText, EveryKindOfStoredValue) {
  PropertyValue::Map map;
  map.emplace("z", PropertyValue(std::int64_t{1}));
  map.emplace("a", PropertyValue(PropertyValue::List{PropertyValue(), PropertyValue(true)}));
  const struct {
    PropertyValue value;
    const char* text;
  } cases[] = {
      {PropertyValue(), "Null"},
      {PropertyValue(false), "Bool(false)"},
      {PropertyValue(std::int64_t{-7}), "Int(-7)"},
      {PropertyValue(1e20), "Float(1e20)"},
      {PropertyValue("x"), R"(String("x"))"},
      {PropertyValue(PropertyValue::Bytes{1, 2}), "Bytes([1, 2])"},
      {PropertyValue(PropertyValue::List{}), "List([])"},
      {PropertyValue(std::move(map)), R"(Map({"a": List([Null, Bool(true)]), "z": Int(1)}))"},
      {PropertyValue(core::DateTimeValue{-5}), "DateTime(-5)"},
      {PropertyValue(core::DurationValue{86400}), "Duration(86400)"},
      {PropertyValue(core::Point2D{1.5, -2.0, 4326}), "Point2D { x: 1.5, y: -2.0, srid: 4326 }"},
      {PropertyValue(core::Point3D{0.0, 1e16, 1e-5, 9157}),
       "Point3D { x: 0.0, y: 1e16, z: 1e-5, srid: 9157 }"},
      // Single-precision elements take their own shortest digits, not those of the widened
      // double (0.1f is 0.10000000149011612 as a double).
      {PropertyValue(PropertyValue::Vector{0.1f, 2.0f, 1e-5f, 3e16f}),
       "Vector([0.1, 2.0, 1e-5, 3e16])"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::property_value_text(c.value), c.text);
}

}  // namespace
