// Engine values as Bolt structures and parameters back into engine values.
#include <gtest/gtest.h>

#include "cypher/debug_text.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_values.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/server_error.h"

namespace lumivale::server::bolt {
namespace {

using cypher::CypherValue;
using V = PackStreamValue;
namespace temporal = cypher::temporal;

std::string out_text(const CypherValue& value, std::uint8_t major = 5) {
  return packstream::debug_text(to_packstream(value, major));
}

// The engine value's debug text, or the error's display text.
std::string in_text(const V& value) {
  try {
    return cypher::fmt_debug_cypher_value(from_packstream(value));
  } catch (const ServerError& e) {
    return e.what();
  }
}

CypherValue node(std::uint64_t id, std::vector<std::string> labels, core::PropertyMap props = {}) {
  return CypherValue::node({id, std::move(labels), std::move(props)});
}

CypherValue edge(std::uint64_t id, std::uint64_t source, std::uint64_t target, std::string type) {
  return CypherValue::edge({id, std::move(type), source, target, {}});
}

std::string dbg(const CypherValue& value) { return cypher::fmt_debug_cypher_value(value); }

V st(std::uint8_t tag, V::List fields) { return V::structure(tag, std::move(fields)); }
V i(std::int64_t v) { return V::integer(v); }
V s(std::string v) { return V::string(std::move(v)); }

std::int64_t epoch_day(int y, unsigned m, unsigned d) {
  return temporal::CalendarDate::from_ymd(y, m, d).days;
}

TEST(bolt_values, NodesAndRelationshipsByVersion) {
  const CypherValue n = node(17, {"A", "B"}, {{"k", core::PropertyValue(std::int64_t{1})}});
  // Bolt 6 keeps the Bolt 5 field lists (integer ids included): standard 6.0 drivers check
  // for four Node fields and eight Relationship fields and refuse anything else.
  const CypherValue r = edge(3, 1, 2, "KNOWS");
  for (const std::uint8_t major : {5, 6}) {
    EXPECT_EQ(out_text(n, major),
              "Structure { tag: 78, fields: [Integer(17), List([String(\"A\"), String(\"B\")]), "
              "Map([(\"k\", Integer(1))]), String(\"4:17\")] }");
    EXPECT_EQ(out_text(r, major),
              "Structure { tag: 82, fields: [Integer(3), Integer(1), Integer(2), "
              "String(\"KNOWS\"), Map([]), String(\"5:3\"), String(\"4:1\"), String(\"4:2\")] }");
  }
  // References must have been materialised by the caller.
  EXPECT_THROW(to_packstream(CypherValue::node_ref(1), 5), ServerError);
  EXPECT_THROW(to_packstream(CypherValue::list({CypherValue::edge_ref({1, 0, 1, 2})}), 5),
               ServerError);
}

TEST(bolt_values, PathsListEachNodeOnceWithSignedRelationshipIndices) {
  const CypherValue a = node(1, {});
  const CypherValue b = node(2, {});
  // a-[r1]->b<-[r2]-a: r2 points from a to b and is walked backwards back to a.
  const CypherValue path =
      CypherValue::path({{a, b, a}, {edge(10, 1, 2, "R"), edge(11, 1, 2, "R")}});
  const V out = to_packstream(path, 5);
  ASSERT_EQ(out.as_structure().tag, kPathTag);
  const V::List& f = out.as_structure().fields;
  EXPECT_EQ(f[0].as_list().size(), 2u);
  EXPECT_EQ(packstream::debug_text(f[2]),
            "List([Integer(1), Integer(1), Integer(-2), Integer(0)])");
  EXPECT_EQ(
      packstream::debug_text(f[1].as_list()[1]),
      "Structure { tag: 114, fields: [Integer(11), String(\"R\"), Map([]), String(\"5:11\")] }");
  EXPECT_EQ(
      packstream::debug_text(to_packstream(path, 6).as_structure().fields[1].as_list()[0]),
      "Structure { tag: 114, fields: [Integer(10), String(\"R\"), Map([]), String(\"5:10\")] }");
  EXPECT_EQ(out_text(CypherValue::path({{a}, {}})),
            "Structure { tag: 80, fields: [List([Structure { tag: 78, fields: [Integer(1), "
            "List([]), Map([]), String(\"4:1\")] }]), List([]), List([])] }");
  // A short node list ends the path at the last relationship that has its following node.
  const V short_path =
      to_packstream(CypherValue::path({{a, b}, {edge(10, 1, 2, "R"), edge(11, 2, 1, "R")}}), 5);
  EXPECT_EQ(packstream::debug_text(short_path.as_structure().fields[2]),
            "List([Integer(1), Integer(1)])");
}

TEST(bolt_values, PointsAreDetectedByTheirExactKeys) {
  using M = CypherValue::Map;
  const auto f = [](double d) { return CypherValue::floating(d); };
  const CypherValue srid = CypherValue::integer(7203);
  const struct {
    M map;
    const char* text;
  } cases[] = {
      {M{{"srid", srid}, {"x", f(1)}, {"y", f(2)}},
       "Structure { tag: 88, fields: [Integer(7203), Float(1.0), Float(2.0)] }"},
      {M{{"srid", srid}, {"x", f(1)}, {"y", f(2)}, {"crs", CypherValue::string("cartesian")}},
       "Structure { tag: 88, fields: [Integer(7203), Float(1.0), Float(2.0)] }"},
      {M{{"srid", srid}, {"x", f(1)}, {"y", f(2)}, {"z", f(3)}},
       "Structure { tag: 89, fields: [Integer(7203), Float(1.0), Float(2.0), Float(3.0)] }"},
      {M{{"srid", srid}, {"x", f(1)}, {"y", f(2)}, {"z", CypherValue::integer(3)}},
       "Structure { tag: 88, fields: [Integer(7203), Float(1.0), Float(2.0)] }"},
      {M{{"srid", srid}, {"x", CypherValue::integer(1)}, {"y", f(2)}},
       "Map([(\"srid\", Integer(7203)), (\"x\", Integer(1)), (\"y\", Float(2.0))])"},
      {M{{"x", f(1)}, {"y", f(2)}}, "Map([(\"x\", Float(1.0)), (\"y\", Float(2.0))])"},
      {M{{"srid", srid}, {"x", f(1)}, {"y", f(2)}, {"w", f(0)}},
       "Map([(\"srid\", Integer(7203)), (\"w\", Float(0.0)), (\"x\", Float(1.0)), (\"y\", "
       "Float(2.0))])"},
      {M{}, "Map([])"},
  };
  for (const auto& c : cases) EXPECT_EQ(out_text(CypherValue::map(c.map)), c.text);
}

TEST(bolt_values, StoredPropertiesByVersion) {
  const struct {
    core::PropertyValue value;
    std::uint8_t major;
    const char* text;
  } cases[] = {
      {core::PropertyValue(core::PropertyValue::Vector{1.5f, -2.0f}), 5,
       "List([Float(1.5), Float(-2.0)])"},
      {core::PropertyValue(core::PropertyValue::Vector{1.5f, -2.0f}), 6,
       "Structure { tag: 86, fields: [Bytes([198]), Bytes([63, 192, 0, 0, 192, 0, 0, 0])] }"},
      {core::PropertyValue(core::DateTimeValue{-1}), 5,
       "Structure { tag: 73, fields: [Integer(-1), Integer(999000000), Integer(0)] }"},
      {core::PropertyValue(core::DurationValue{-1500}), 5,
       "Structure { tag: 69, fields: [Integer(0), Integer(0), Integer(-2), Integer(500000000)] }"},
      {core::PropertyValue(core::Point2D{1.0, 2.0, 4326}), 5,
       "Structure { tag: 88, fields: [Integer(4326), Float(1.0), Float(2.0)] }"},
      {core::PropertyValue(core::Point3D{1.0, 2.0, 3.0, 4979}), 6,
       "Structure { tag: 89, fields: [Integer(4979), Float(1.0), Float(2.0), Float(3.0)] }"},
      {core::PropertyValue(core::PropertyValue::Bytes{1, 2}), 5, "Bytes([1, 2])"},
      {core::PropertyValue(core::PropertyValue::List{core::PropertyValue(std::int64_t{1}),
                                                     core::PropertyValue("x")}),
       5, "List([Integer(1), String(\"x\")])"},
      {core::PropertyValue("plain"), 5, "String(\"plain\")"},
      // A stored temporal text that does not parse stays a text.
      {core::PropertyValue("__cypher_date:not a date"), 5, "String(\"__cypher_date:not a date\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packstream::debug_text(property_to_packstream(c.value, c.major)), c.text);
  }
  EXPECT_EQ(epoch_day(2024, 3, 5), 19787);
}

TEST(bolt_values, TemporalValuesOut) {
  const std::int64_t day = epoch_day(2024, 3, 5);
  const std::uint64_t noon = 12ULL * 3600 * temporal::kNanosPerSecond;
  temporal::CypherDateTime dt{{static_cast<std::int32_t>(day)}, noon + 5, 7200, std::nullopt};
  const std::int64_t utc_ten = day * 86400 + 10 * 3600;
  EXPECT_EQ(out_text(CypherValue::date_time(dt)), "Structure { tag: 73, fields: [Integer(" +
                                                      std::to_string(utc_ten) +
                                                      "), Integer(5), Integer(7200)] }");
  dt.tz_name = "Europe/Paris";
  EXPECT_EQ(out_text(CypherValue::date_time(dt)), "Structure { tag: 105, fields: [Integer(" +
                                                      std::to_string(utc_ten) +
                                                      "), Integer(5), String(\"Europe/Paris\")] }");
  EXPECT_EQ(out_text(CypherValue::date({{static_cast<std::int32_t>(day)}, 1})),
            "Structure { tag: 68, fields: [Integer(" + std::to_string(day + 146097) + ")] }");
  EXPECT_EQ(out_text(CypherValue::local_date_time({{-1}, 86399 * 1'000'000'000ULL + 7, 0})),
            "Structure { tag: 100, fields: [Integer(-1), Integer(7)] }");
  EXPECT_EQ(out_text(CypherValue::local_time({42})),
            "Structure { tag: 116, fields: [Integer(42)] }");
  EXPECT_EQ(out_text(CypherValue::time({42, -3600})),
            "Structure { tag: 84, fields: [Integer(42), Integer(-3600)] }");
  EXPECT_EQ(
      out_text(CypherValue::duration({1, 2, 0, -500'000'000})),
      "Structure { tag: 69, fields: [Integer(1), Integer(2), Integer(-1), Integer(500000000)] }");
  EXPECT_EQ(out_text(CypherValue::duration({0, 0, 3, 5})),
            "Structure { tag: 69, fields: [Integer(0), Integer(0), Integer(3), Integer(5)] }");
}

TEST(bolt_values, TemporalValuesIn) {
  EXPECT_EQ(from_packstream(st(kDurationTag, {i(0), i(0), i(-1), i(500'000'000)})).as_duration(),
            (temporal::CypherDuration{0, 0, 0, -500'000'000}));
  EXPECT_EQ(from_packstream(st(kDurationTag, {})).as_duration(), temporal::CypherDuration{});
  EXPECT_EQ(from_packstream(st(kDurationTag, {i(1), i(2), i(-3), i(-2'500'000'000)})).as_duration(),
            (temporal::CypherDuration{1, 2, -5, -500'000'000}));
  const CypherValue ldt = from_packstream(st(kLocalDateTimeTag, {i(-1)}));
  EXPECT_EQ(ldt.as_local_date_time().date.days, -1);
  EXPECT_EQ(ldt.as_local_date_time().nanos, 86399ULL * 1'000'000'000);
  EXPECT_EQ(from_packstream(st(kDateTag, {i(-1)})).as_date(), (temporal::CypherDate{{-1}, 0}));
  // Far dates are held with 400-year cycles, as the engine holds them.
  const temporal::CypherDate far = from_packstream(st(kDateTag, {i(200'000'000'000)})).as_date();
  EXPECT_NE(far.cycles, 0);
  EXPECT_EQ(temporal::day_number(far.date, far.cycles), 200'000'000'000);
  EXPECT_EQ(temporal::date_from_epoch_day(-719'468)->date.year(), 0);

  // 2024-03-05T12:00+02:00 travels as the UTC seconds of 10:00 with offset 7200.
  const std::int64_t day = epoch_day(2024, 3, 5);
  const temporal::CypherDateTime noon{
      {static_cast<std::int32_t>(day)}, 12ULL * 3600 * 1'000'000'000, 7200, std::nullopt};
  const V wire = to_packstream(CypherValue::date_time(noon), 5);
  EXPECT_EQ(wire.as_structure().fields[0], i(day * 86400 + 10 * 3600));
  EXPECT_EQ(from_packstream(wire).as_date_time(), noon);

  // 'i' takes the zone's offset at that instant: winter and summer in Paris.
  const std::int64_t winter = epoch_day(2024, 1, 15) * 86400 + 11 * 3600;  // 11:00 UTC
  const temporal::CypherDateTime w =
      from_packstream(st(kDateTimeZoneIdTag, {i(winter), i(0), s("Europe/Paris")})).as_date_time();
  EXPECT_EQ(w.offset_secs, 3600);
  EXPECT_EQ(w.nanos, 12ULL * 3600 * 1'000'000'000);
  EXPECT_EQ(w.tz_name, "Europe/Paris");
  const std::int64_t summer = epoch_day(2024, 7, 15) * 86400 + 23 * 3600;  // 23:00 UTC
  const temporal::CypherDateTime su =
      from_packstream(st(kDateTimeZoneIdTag, {i(summer), i(0), s("Europe/Paris")})).as_date_time();
  EXPECT_EQ(su.offset_secs, 7200);
  EXPECT_EQ(su.date.days, epoch_day(2024, 7, 16));
  EXPECT_EQ(su.nanos, 3600ULL * 1'000'000'000);
}

TEST(bolt_values, DateTimesReadAndSentAgainAreUnchanged) {
  const std::int64_t seconds[] = {0, -1, 1'709'640'000, -86'401, 253'402'300'799};
  const std::int64_t nanos[] = {0, 1, 999'999'999};
  for (std::int64_t sec : seconds) {
    for (std::int64_t n : nanos) {
      const V with_offset = st(kDateTimeTag, {i(sec), i(n), i(3600)});
      EXPECT_EQ(to_packstream(from_packstream(with_offset), 5), with_offset);
      const V with_zone = st(kDateTimeZoneIdTag, {i(sec), i(n), s("Europe/Paris")});
      EXPECT_EQ(to_packstream(from_packstream(with_zone), 5), with_zone);
      const V local = st(kLocalDateTimeTag, {i(sec), i(n)});
      EXPECT_EQ(to_packstream(from_packstream(local), 5), local);
    }
  }
}

TEST(bolt_values, ParametersIn) {
  // Bytes stay a byte array, and go back as Bytes.
  EXPECT_TRUE(from_packstream(V::bytes({1, 2, 255})).is(cypher::ValueKind::Bytes));
  EXPECT_EQ(from_packstream(V::bytes({1, 2, 255})).as_bytes(), (CypherValue::Bytes{1, 2, 255}));
  for (const V& bytes : {V::bytes({1, 255}), V::bytes({}), V::bytes(V::Bytes(70000, 7))}) {
    EXPECT_EQ(to_packstream(from_packstream(bytes), 5), bytes);
  }
  EXPECT_EQ(in_text(st(0x00, {i(1)})), "Null");
  EXPECT_EQ(in_text(V::map({{"a", i(1)}, {"a", i(2)}})), in_text(V::map({{"a", i(2)}})));
  EXPECT_EQ(dbg(from_packstream(V::map({}))), dbg(CypherValue::map({})));
  EXPECT_EQ(dbg(from_packstream(V::list({}))), dbg(CypherValue::list({})));
  EXPECT_EQ(dbg(from_packstream(st(kPoint2DTag, {i(7203), i(1), V::floating(2.5)}))),
            dbg(CypherValue::map({{"srid", CypherValue::integer(7203)},
                                  {"x", CypherValue::floating(1.0)},
                                  {"y", CypherValue::floating(2.5)}})));
  EXPECT_EQ(dbg(from_packstream(st(kVectorTag, {V::list({V::floating(1.5), i(2), s("x")})}))),
            dbg(CypherValue::list(
                {CypherValue::floating(1.5), CypherValue::floating(2.0), CypherValue::null()})));
  // The form Bolt 6 drivers send: a type marker and big-endian elements of that type.
  const auto floats = [](std::vector<double> xs) {
    CypherValue::List items;
    for (double x : xs) items.push_back(CypherValue::floating(x));
    return dbg(CypherValue::list(std::move(items)));
  };
  const struct {
    V::Bytes marker;
    V::Bytes data;
    std::vector<double> items;
  } vectors[] = {
      {{0xC6}, {63, 192, 0, 0, 192, 0, 0, 0}, {1.5, -2.0}},
      {{0xC1}, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, {1.5}},
      {{0xC8}, {0xFF, 0x05}, {-1, 5}},
      {{0xC9}, {0xFF, 0xFE}, {-2}},
      {{0xCA}, {0, 1, 0, 0}, {65536}},
      {{0xCB}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}, {-3}},
      {{0xC6}, {}, {}},
  };
  for (const auto& c : vectors) {
    EXPECT_EQ(dbg(from_packstream(st(kVectorTag, {V::bytes(c.marker), V::bytes(c.data)}))),
              floats(c.items));
  }
  EXPECT_EQ(dbg(from_packstream(property_to_packstream(
                core::PropertyValue(core::PropertyValue::Vector{0.25f, -8.0f}), 6))),
            floats({0.25, -8.0}));
  // A node parameter: labels that are not texts are skipped, structures inside its properties
  // are kept as their debug text.
  const CypherValue n = from_packstream(
      st(kNodeTag, {i(5), V::list({s("L"), i(1)}),
                    V::map({{"d", st(kDateTag, {i(1)})}, {"k", V::list({i(1)})}}), s("ignored")}));
  EXPECT_EQ(n.as_node().id, 5u);
  EXPECT_EQ(n.as_node().labels, std::vector<std::string>{"L"});
  EXPECT_EQ(n.as_node().properties.at("d"),
            core::PropertyValue("Structure { tag: 68, fields: [Integer(1)] }"));
  EXPECT_EQ(
      from_packstream(st(kNodeTag, {i(5), V::null(), s("x"), s("y")})).as_node().labels.size(), 0u);
  const CypherValue r = from_packstream(
      st(kRelationshipTag, {i(3), i(1), i(2), s("T"), V::map({}), s(""), s(""), s("")}));
  EXPECT_EQ(r.as_edge().source, 1u);
  EXPECT_EQ(r.as_edge().target, 2u);
  EXPECT_EQ(r.as_edge().edge_type, "T");
}

TEST(bolt_values, PathParameters) {
  const V n0 = st(kNodeTag, {i(1), V::list({}), V::map({}), s("")});
  const V n1 = st(kNodeTag, {i(2), V::list({}), V::map({}), s("")});
  const V r1 = st(kUnboundRelationshipTag, {i(9), s("R"), V::map({}), s("")});
  const auto path = [&](V::List indices) {
    return st(kPathTag, {V::list({n0, n1}), V::list({r1}), V::list(std::move(indices))});
  };
  const CypherValue full = from_packstream(path({i(1), i(1)}));
  EXPECT_EQ(full.as_path().nodes.size(), 2u);
  EXPECT_EQ(full.as_path().edges.size(), 1u);
  EXPECT_EQ(full.as_path().edges[0].as_edge().source, 0u);
  const CypherValue reversed = from_packstream(path({i(-1), i(1), s("x")}));
  EXPECT_EQ(reversed.as_path().edges.size(), 1u);
  const CypherValue skipped = from_packstream(path({i(1), i(9)}));
  EXPECT_EQ(skipped.as_path().nodes.size(), 1u);
  EXPECT_EQ(skipped.as_path().edges.size(), 1u);
  const CypherValue single = from_packstream(path({i(1)}));
  EXPECT_EQ(single.as_path().nodes.size(), 1u);
  EXPECT_EQ(single.as_path().edges.size(), 0u);
  EXPECT_EQ(in_text(path({i(0), i(0)})), "protocol error: invalid Path rel index");
  EXPECT_EQ(in_text(path({i(2), i(0)})), "protocol error: invalid Path rel index");
  EXPECT_EQ(in_text(path({i(INT64_MIN), i(0)})), "protocol error: invalid Path rel index");
  // The short path a malformed parameter builds goes out again without a crash.
  EXPECT_NO_THROW(to_packstream(skipped, 5));
}

TEST(bolt_values, InboundFailuresTable) {
  const V m = V::map({});
  const V l = V::list({});
  const struct {
    V value;
    const char* text;
  } cases[] = {
      {st(kNodeTag, {i(1), l, m}), "invalid Node structure"},
      {st(kNodeTag, {s("1"), l, m, s("")}), "invalid Node id"},
      {st(kRelationshipTag, {i(1), i(1), i(1), s("T"), m, s(""), s("")}),
       "invalid Relationship structure"},
      {st(kRelationshipTag, {s(""), i(1), i(1), s("T"), m, s(""), s(""), s("")}),
       "invalid Relationship id"},
      {st(kRelationshipTag, {i(1), s(""), i(1), s("T"), m, s(""), s(""), s("")}),
       "invalid Relationship start_id"},
      {st(kRelationshipTag, {i(1), i(1), s(""), s("T"), m, s(""), s(""), s("")}),
       "invalid Relationship end_id"},
      {st(kRelationshipTag, {i(1), i(1), i(1), i(0), m, s(""), s(""), s("")}),
       "invalid Relationship type"},
      {st(kUnboundRelationshipTag, {i(1), s("T"), m}), "invalid UnboundRelationship structure"},
      {st(kUnboundRelationshipTag, {s(""), s("T"), m, s("")}), "invalid UnboundRelationship id"},
      {st(kUnboundRelationshipTag, {i(1), i(1), m, s("")}), "invalid UnboundRelationship type"},
      {st(kPathTag, {l, l}), "invalid Path structure"},
      {st(kPathTag, {m, l, l}), "invalid Path nodes list"},
      {st(kPathTag, {l, m, l}), "invalid Path rels list"},
      {st(kPathTag, {l, l, m}), "invalid Path indices list"},
      {st(kPathTag, {l, V::list({st(kNodeTag, {})}), l}), "expected UnboundRelationship structure"},
      {st(kPathTag, {V::list({st(0x41, {})}), l, l}),
       "unsupported structure tag 0x41 in parameter"},
      {st(kPathTag, {l, V::list({st(kUnboundRelationshipTag, {})}), l}),
       "invalid UnboundRelationship structure"},
      {st(kDateTag, {}), "invalid Date structure"},
      {st(kDateTag, {V::floating(1)}), "invalid Date structure"},
      {st(kDateTag, {i(INT64_MAX)}), "Date out of range"},
      {st(kLocalTimeTag, {}), "invalid LocalTime"},
      {st(kTimeTag, {s("")}), "invalid Time"},
      {st(kTimeTag, {i(1)}), "invalid Time offset"},
      {st(kTimeTag, {i(1), i(INT64_MAX)}), "invalid Time offset"},
      {st(kLocalDateTimeTag, {}), "invalid LocalDateTime"},
      {st(kLocalDateTimeTag, {i(INT64_MIN), i(0)}), "LocalDateTime out of range"},
      {st(kDateTimeTag, {}), "invalid DateTime"},
      {st(kDateTimeTag, {i(0), i(0)}), "invalid DateTime offset"},
      {st(kDateTimeTag, {i(0), i(0), s("")}), "invalid DateTime offset"},
      {st(kDateTimeTag, {i(INT64_MAX), i(0), i(0)}), "DateTime out of range"},
      {st(kDateTimeTag, {i(INT64_MIN), i(INT64_MIN), i(INT32_MIN)}), "DateTime out of range"},
      {st(kDateTimeZoneIdTag, {i(0), i(0), i(0)}), "invalid DateTime tz name"},
      {st(kDateTimeZoneIdTag, {i(0), i(0), s("Mars/Olympus")}), "invalid DateTime tz name"},
      {st(kDateTimeZoneIdTag, {i(INT64_MAX), i(0), s("Europe/Paris")}), "DateTime out of range"},
      {st(kDateTimeZoneIdTag, {i(8'640'000'000'000), i(0), s("Europe/Paris")}),
       "DateTime out of range"},
      {st(kPoint2DTag, {}), "invalid Point2D srid"},
      {st(kPoint2DTag, {i(1)}), "invalid Point2D x"},
      {st(kPoint2DTag, {i(1), V::floating(1), s("")}), "invalid Point2D y"},
      {st(kPoint3DTag, {V::floating(1)}), "invalid Point3D srid"},
      {st(kPoint3DTag, {i(1), s("")}), "invalid Point3D x"},
      {st(kPoint3DTag, {i(1), i(1)}), "invalid Point3D y"},
      {st(kPoint3DTag, {i(1), i(1), i(1)}), "invalid Point3D z"},
      {st(kVectorTag, {}), "invalid Vector structure"},
      {st(kVectorTag, {m}), "invalid Vector structure"},
      {st(kVectorTag, {V::bytes({0xC6}), V::bytes({1, 2, 3})}), "invalid Vector structure"},
      {st(kVectorTag, {V::bytes({0x01}), V::bytes({})}), "invalid Vector structure"},
      {st(kVectorTag, {V::bytes({}), V::bytes({})}), "invalid Vector structure"},
      {st(kDurationTag, {i(0), i(0), i(INT64_MAX), i(2'000'000'000)}), "Duration out of range"},
      {st(0x41, {}), "unsupported structure tag 0x41 in parameter"},
      {V::list({i(1), V::map({{"k", st(0x7F, {})}})}),
       "unsupported structure tag 0x7F in parameter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_text(c.value), std::string("protocol error: ") + c.text)
        << packstream::debug_text(c.value);
  }
  // Checks do not depend on the protocol version: a three-field Node fails everywhere.
  EXPECT_EQ(in_text(st(kNodeTag, {V::list({}), V::map({}), s("4:1")})),
            "protocol error: invalid Node structure");
}

// The direct writer used for records gives the bytes of the value tree, for every kind.
TEST(bolt_values, DirectEncodingMatchesTheValueTree) {
  core::PropertyMap props{
      {"b", core::PropertyValue(true)},
      {"bytes", core::PropertyValue(core::PropertyValue::Bytes{0, 255})},
      {"dt", core::PropertyValue(core::DateTimeValue{-1})},
      {"f", core::PropertyValue(-0.5)},
      {"i", core::PropertyValue(std::int64_t{-300000})},
      {"l", core::PropertyValue(
                core::PropertyValue::List{core::PropertyValue("x"), core::PropertyValue()})},
      {"m", core::PropertyValue(core::PropertyMap{{"k", core::PropertyValue(1.5)}})},
      {"p", core::PropertyValue(core::Point2D{1, 2, 7203})},
      {"s", core::PropertyValue(std::string(300, 's'))},
      {"t", core::PropertyValue("__cypher_time:not parsed")},
      {"v", core::PropertyValue(core::PropertyValue::Vector{0.5f})},
  };
  const CypherValue a = node(1, {"A"}, props);
  const CypherValue b = node(18446744073709551615ULL, {}, {});
  cypher::EdgeValue e{7, "T", 1, 18446744073709551615ULL, props};
  const CypherValue values[] = {
      CypherValue::null(),
      CypherValue::boolean(false),
      CypherValue::integer(-17),
      CypherValue::floating(2.5),
      CypherValue::string("text"),
      CypherValue::bytes({1, 2, 3}),
      a,
      b,
      CypherValue::edge(e),
      CypherValue::list({a, CypherValue::edge(e), CypherValue::integer(1)}),
      CypherValue::map({{"n", a}, {"z", CypherValue::list({})}}),
      CypherValue::map({{"srid", CypherValue::integer(4326)},
                        {"x", CypherValue::floating(1)},
                        {"y", CypherValue::floating(2)}}),
      CypherValue::path({{a, b}, {CypherValue::edge(e)}}),
      CypherValue::date({{19000}, 0}),
      CypherValue::duration({1, 2, 3, -4}),
  };
  for (const CypherValue& v : values) {
    for (std::uint8_t major : {std::uint8_t{5}, std::uint8_t{6}}) {
      packstream::ByteBuffer direct, tree;
      encode_bolt_value(v, major, direct);
      packstream::encode_value(to_packstream(v, major), tree);
      EXPECT_EQ(direct, tree) << cypher::fmt_debug_cypher_value(v) << " on " << int(major);
    }
  }
  packstream::ByteBuffer out;
  EXPECT_THROW(encode_bolt_value(CypherValue::node_ref(1), 5, out), ServerError);
}

}  // namespace
}  // namespace lumivale::server::bolt
