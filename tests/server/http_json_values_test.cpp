// Engine values as JSON: one table of engine value → exact JSON text (as a tree and written
// directly), the stored-property forms, the JSON → engine direction and a seeded round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/graph/stored_text.h"
#include "cypher/temporal/temporal_parse.h"
#include "server/http/json_values.h"

namespace lumivale::server::http {
namespace {

using cypher::CypherValue;
using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::parse_json;
using cypher::functions::write_json;
namespace temporal = cypher::temporal;

std::string text_of(const JsonValue& v) {
  std::string out;
  write_json(out, v);
  return out;
}

JsonValue parsed(std::string_view text) {
  auto p = parse_json(text);
  EXPECT_TRUE(p.value.has_value()) << text;
  return p.value.value_or(JsonValue{});
}

CypherValue sample_node(std::uint64_t id) {
  cypher::NodeValue n;
  n.id = id;
  n.labels = {"Person", "Admin"};
  n.properties.emplace("name", core::PropertyValue("Ann"));
  n.properties.emplace("born", core::PropertyValue(core::stored_temporal_text(
                                   core::StoredTextKind::Date, "2024-01-15")));
  return CypherValue::node(std::move(n));
}

CypherValue sample_edge() {
  cypher::EdgeValue e;
  e.id = 7;
  e.edge_type = "KNOWS";
  e.source = 1;
  e.target = 2;
  return CypherValue::edge(std::move(e));
}

TEST(JsonValues, CellTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  cypher::PathValue refs;
  refs.nodes = {CypherValue::node_ref(1), CypherValue::node_ref(2)};
  refs.edges = {CypherValue::edge_ref(cypher::EdgeRefValue{9, 3, 1, 2})};
  cypher::PathValue full;
  full.nodes = {sample_node(1)};
  const struct {
    CypherValue value;
    std::string json;
  } cases[] = {
      {CypherValue::null(), "null"},
      {CypherValue::boolean(false), "false"},
      {CypherValue::integer(2), "2"},
      {CypherValue::floating(2.0), "2.0"},
      {CypherValue::floating(0.0), "0.0"},
      {CypherValue::floating(-0.0), "-0.0"},
      {CypherValue::floating(0.1), "0.1"},
      {CypherValue::floating(nan), "null"},
      {CypherValue::floating(inf), "null"},
      {CypherValue::floating(-inf), "null"},
      {CypherValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {CypherValue::integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {CypherValue::integer(9007199254740993), "9007199254740993"},
      {CypherValue::string("a\"b\n"), "\"a\\\"b\\n\""},
      {CypherValue::list({}), "[]"},
      {CypherValue::map({}), "{}"},
      {CypherValue::list({CypherValue::integer(1), CypherValue::list({CypherValue::floating(1.5)})}),
       "[1,[1.5]]"},
      {CypherValue::map({{"b", CypherValue::integer(1)},
                         {"a", CypherValue::integer(2)},
                         {"B", CypherValue::integer(3)}}),
       "{\"B\":3,\"a\":2,\"b\":1}"},
      {CypherValue::bytes({0x01, 0xAB}), "\"01AB\""},
      {CypherValue::bytes({}), "\"\""},
      {CypherValue::date(temporal::parse_date_text("2024-01-15")), "\"2024-01-15\""},
      {CypherValue::local_time(temporal::parse_local_time_text("12:30")), "\"12:30\""},
      {CypherValue::local_time(temporal::parse_local_time_text("12:30:05.25")), "\"12:30:05.25\""},
      {CypherValue::time(temporal::parse_time_text("12:30+01:00")), "\"12:30+01:00\""},
      {CypherValue::local_date_time(temporal::parse_local_datetime_text("2024-01-15T12:30")),
       "\"2024-01-15T12:30\""},
      {CypherValue::date_time(temporal::parse_datetime_text("2024-01-15T12:30:05Z")),
       "\"2024-01-15T12:30:05Z\""},
      {CypherValue::duration(temporal::CypherDuration{}), "\"PT0S\""},
      {CypherValue::duration(temporal::parse_duration_text("P1Y2M3DT4H5M6.5S")),
       "\"P1Y2M3DT4H5M6.5S\""},
      {sample_node(18014398509481985),
       "{\"_type\":\"node\",\"id\":18014398509481985,\"labels\":[\"Person\",\"Admin\"],"
       "\"properties\":{\"born\":\"2024-01-15\",\"name\":\"Ann\"}}"},
      {sample_edge(),
       "{\"_type\":\"edge\",\"id\":7,\"properties\":{},\"source\":1,\"target\":2,\"type\":\"KNOWS\"}"},
      {CypherValue::node_ref(4), "{\"_type\":\"node_ref\",\"id\":4}"},
      {CypherValue::edge_ref(cypher::EdgeRefValue{9, 3, 1, 2}), "{\"_type\":\"edge_ref\",\"id\":9}"},
      {CypherValue::path(refs),
       "{\"_type\":\"path\",\"edges\":[{\"_type\":\"edge_ref\",\"id\":9}],\"nodes\":[{\"_type\":"
       "\"node_ref\",\"id\":1},{\"_type\":\"node_ref\",\"id\":2}]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(value_to_json(c.value)), c.json) << cypher::debug_value_text(c.value);
    // The direct writer of large answers gives the same text.
    std::string direct;
    write_value_json(direct, c.value);
    EXPECT_EQ(direct, c.json) << cypher::debug_value_text(c.value);
  }
}

TEST(JsonValues, StoredProperties) {
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    core::PropertyValue value;
    std::string json;
  } cases[] = {
      {core::PropertyValue(core::PropertyValue::Bytes{0x01, 0xAB}), "[1,171]"},
      {core::PropertyValue(core::Point2D{1, 2, 7203}), "{\"srid\":7203,\"x\":1.0,\"y\":2.0}"},
      {core::PropertyValue(core::Point3D{1, nan, 3, 4979}),
       "{\"srid\":4979,\"x\":1.0,\"y\":null,\"z\":3.0}"},
      {core::PropertyValue(core::PropertyValue::Vector{0.1f, fnan}), "[0.10000000149011612,null]"},
      {core::PropertyValue(core::DateTimeValue{-5}), "{\"datetime_ms\":-5}"},
      {core::PropertyValue(core::DurationValue{60000}), "{\"duration_ms\":60000}"},
      {core::PropertyValue(2.0), "2.0"},
      {core::PropertyValue(std::numeric_limits<double>::infinity()), "null"},
      {core::PropertyValue(std::int64_t{-3}), "-3"},
      // Stored temporal values read as their text; a prefix whose text does not decode stays.
      {core::PropertyValue(core::stored_temporal_text(core::StoredTextKind::Date, "2024-01-15")),
       "\"2024-01-15\""},
      {core::PropertyValue(core::stored_temporal_text(core::StoredTextKind::Duration, "PT0S")),
       "\"PT0S\""},
      {core::PropertyValue(core::stored_temporal_text(core::StoredTextKind::Date, "not a date")),
       "\"__cypher_date:not a date\""},
      {core::PropertyValue(
           core::PropertyValue::List{core::PropertyValue(true), core::PropertyValue()}),
       "[true,null]"},
      {core::PropertyValue(core::PropertyValue::Map{{"z", core::PropertyValue(1)},
                                                    {"a", core::PropertyValue("x")}}),
       "{\"a\":\"x\",\"z\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(property_to_json(c.value)), c.json) << core::property_kind_name(c.value.kind());
    std::string direct;
    write_property_json(direct, c.value);
    EXPECT_EQ(direct, c.json) << core::property_kind_name(c.value.kind());
  }
}

TEST(JsonValues, FromJson) {
  const CypherValue big = json_to_value(parsed("18446744073709551615"));
  ASSERT_TRUE(big.is(cypher::ValueKind::Float));
  EXPECT_EQ(big.as_float(), 18446744073709551616.0);
  const CypherValue max = json_to_value(parsed("9223372036854775807"));
  ASSERT_TRUE(max.is(cypher::ValueKind::Integer));
  EXPECT_EQ(max.as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(json_to_value(parsed("-1")).as_int(), -1);
  EXPECT_TRUE(json_to_value(parsed("1.0")).is(cypher::ValueKind::Float));
  EXPECT_TRUE(json_to_value(parsed("1")).is(cypher::ValueKind::Integer));
  EXPECT_TRUE(json_to_value(parsed("\"2024-01-15\"")).is(cypher::ValueKind::String));

  const auto params = json_object_to_params(parsed("{\"a\":41,\"b\":[null,{\"c\":true}]}"));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params.at("a").as_int(), 41);
  EXPECT_EQ(text_of(value_to_json(params.at("b"))), "[null,{\"c\":true}]");
  for (const char* not_object : {"[1]", "\"x\"", "3", "null"}) {
    EXPECT_TRUE(json_object_to_params(parsed(not_object)).empty()) << not_object;
  }
}

// JSON made only of null, booleans, 64-bit integers, finite floats, strings, arrays and objects
// comes back unchanged through the engine value.
JsonValue random_json(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, depth > 3 ? 5 : 7);
  switch (pick(rng)) {
    case 0:
      return JsonValue{};
    case 1:
      return JsonValue{rng() % 2 == 0};
    case 2:
      return JsonValue{static_cast<std::uint64_t>(rng() >> 1)};
    case 3:
      return JsonValue{-static_cast<std::int64_t>(rng() >> 1) - 1};
    case 4: {
      double d;
      do {
        const std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
      } while (!std::isfinite(d));
      return JsonValue{d};
    }
    case 5: {
      std::string s;
      const std::size_t n = rng() % 6;
      for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + rng() % 26));
      if (rng() % 4 == 0) s += "\xC3\xA9\n";
      return JsonValue{s};
    }
    case 6: {
      JsonArray a;
      for (std::size_t i = rng() % 4; i > 0; --i) a.push_back(random_json(rng, depth + 1));
      return JsonValue{std::move(a)};
    }
    default: {
      JsonObject o;
      for (std::size_t i = rng() % 4; i > 0; --i) {
        o.insert_or_assign(std::string(1, static_cast<char>('A' + rng() % 40)),
                           random_json(rng, depth + 1));
      }
      return JsonValue{std::move(o)};
    }
  }
}

TEST(JsonValues, RoundTripIsExact) {
  std::mt19937_64 rng(20240115);
  for (int i = 0; i < 2000; ++i) {
    const JsonValue original = random_json(rng, 0);
    const std::string text = text_of(original);
    EXPECT_EQ(text_of(value_to_json(json_to_value(original))), text);
    std::string direct;
    write_value_json(direct, json_to_value(original));
    EXPECT_EQ(direct, text);
    // The written text reads back to the same value, so the number kinds survive the wire too.
    EXPECT_EQ(text_of(value_to_json(json_to_value(parsed(text)))), text);
  }
}

}  // namespace
}  // namespace lumivale::server::http
