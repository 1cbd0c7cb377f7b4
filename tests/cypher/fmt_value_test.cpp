// The display text of runtime values, one row per value kind and edge case.
#include "cypher/values/fmt_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumivale;
using namespace lumivale::cypher;
using temporal::CalendarDate;

namespace {

CypherValue i(std::int64_t v) { return CypherValue::integer(v); }
CypherValue f(double v) { return CypherValue::floating(v); }
CypherValue s(std::string v) { return CypherValue::string(std::move(v)); }

CypherValue date(std::int32_t y, unsigned m, unsigned d, std::int64_t cycles = 0) {
  return CypherValue::date({CalendarDate::from_ymd(y, m, d), cycles});
}

CypherValue duration(std::int64_t months, std::int64_t days, std::int64_t seconds,
                     std::int32_t nanos) {
  return CypherValue::duration({months, days, seconds, nanos});
}

constexpr std::uint64_t kHour = 3'600'000'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(FmtValue, TextOfEveryKind) {
  NodeValue ann{1, {"Person", "Employee"}, {{"name", core::PropertyValue("Ann")}}};
  EdgeValue knows{5, "KNOWS", 1, 2, {{"since", core::PropertyValue(2020)}}};
  PathValue path;
  path.nodes = {CypherValue::node({1, {"A"}, {}}), CypherValue::node({2, {"B"}, {}})};
  path.edges = {CypherValue::edge({5, "R", 1, 2, {}})};
  CypherValue::Map keyed;
  keyed.emplace("name", s("Ann"));
  keyed.emplace("age", i(42));
  keyed.emplace("a b", CypherValue::null());
  struct Case {
    CypherValue value;
    const char* text;
  };
  const Case cases[] = {
      {CypherValue::null(), "null"},
      {CypherValue::boolean(true), "true"},
      {i(-42), "-42"},
      {f(2.0), "2.0"},
      {f(-0.0), "-0.0"},
      {f(1e16), "10000000000000000.0"},
      {f(1e23), "99999999999999991611392.0"},
      {f(0.1 + 0.2), "0.30000000000000004"},
      {f(1e-7), "0.0000001"},
      {f(-2.5), "-2.5"},
      {f(std::nan("")), "NaN"},
      {f(std::numeric_limits<double>::infinity()), "inf"},
      {f(-std::numeric_limits<double>::infinity()), "-inf"},
      {s("a\"b"), "\"a\"b\""},
      {CypherValue::list({i(1), s("a"), CypherValue::null()}), "[1, \"a\", null]"},
      {CypherValue::list({}), "[]"},
      {CypherValue::map(keyed), "{a b: null, age: 42, name: \"Ann\"}"},
      {CypherValue::map({}), "{}"},
      {CypherValue::node(ann), "(id=1:Person:Employee {name: \"Ann\"})"},
      {CypherValue::node({5, {}, {}}), "(id=5)"},
      {CypherValue::edge(knows), "[id=5:KNOWS 1->2 {since: 2020}]"},
      {CypherValue::edge({9, "T", 3, 4, {}}), "[id=9:T 3->4]"},
      {CypherValue::node_ref(3), "(id=3)"},
      {CypherValue::edge_ref({5, 0, 1, 2}), "[id=5:etype#0 1->2]"},
      {CypherValue::path(std::move(path)), "<(id=1:A)-[id=5:R 1->2]-(id=2:B)>"},
      {CypherValue::path({}), "<>"},
      {CypherValue::bytes({0, 15, 255}), "000FFF"},
      {CypherValue::bytes({}), ""},
      {date(2024, 3, 5), "2024-03-05"},
      {date(12, 1, 1), "0012-01-01"},
      {date(-1, 1, 1), "-0001-01-01"},
      {date(10000, 1, 1), "+10000-01-01"},
      {date(2000, 1, 1, 1), "+2400-01-01"},
      {CypherValue::local_time({0}), "00:00"},
      {CypherValue::local_time({12 * kHour + kSecond / 2}), "12:00:00.5"},
      {CypherValue::local_time({12 * kHour + 30 * kSecond}), "12:00:30"},
      {CypherValue::local_time({1}), "00:00:00.000000001"},
      {CypherValue::time({8 * kHour, 0}), "08:00Z"},
      {CypherValue::time({12 * kHour, -3600}), "12:00-01:00"},
      {CypherValue::time({12 * kHour, 45}), "12:00+00:00:45"},
      {CypherValue::local_date_time(
           {CalendarDate::from_ymd(2024, 3, 5), 12 * kHour + 30 * 60 * kSecond + 15 * kSecond, 0}),
       "2024-03-05T12:30:15"},
      {CypherValue::date_time({CalendarDate::from_ymd(2024, 3, 5), 12 * kHour + 30 * 60 * kSecond,
                               3600, "Europe/Paris"}),
       "2024-03-05T12:30+01:00[Europe/Paris]"},
      {CypherValue::date_time({CalendarDate::from_ymd(2024, 3, 5), 12 * kHour, 0, std::nullopt}),
       "2024-03-05T12:00Z"},
      {duration(0, 0, 0, 0), "PT0S"},
      {duration(0, 0, -90, 0), "PT-1M-30S"},
      {duration(14, 3, 14706, 500'000'000), "P1Y2M3DT4H5M6.5S"},
      {duration(0, 0, 86400, 0), "PT24H"},
      {duration(0, 0, 0, 1), "PT0.000000001S"},
      {duration(-1, 0, 0, 0), "P-1M"},
      {duration(0, 1, 0, 0), "P1D"},
      // The longest texts: every component at its 64-bit least.
      {duration(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(),
                std::numeric_limits<std::int64_t>::min(), -999'999'999),
       "P-768614336404564650Y-8M-9223372036854775808DT-2562047788015215H-30M-8.999999999S"},
      {CypherValue::local_date_time({CalendarDate::from_ymd(1, 12, 31),
                                     std::numeric_limits<std::uint64_t>::max(), -2'500'000}),
       "-999999999-12-31T5124095:34:33.709551615"},
      {CypherValue::time({23 * kHour + 59 * 60 * kSecond + 59 * kSecond + 999'999'999, -86399}),
       "23:59:59.999999999-23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(values::fmt_value(c.value), c.text) << debug_value_text(c.value);
  }
}

TEST(FmtValue, StoredPropertiesPrintAsTheirRuntimeValues) {
  // A stored point prints as the map a query reads, not as its stored record.
  NodeValue node{7, {"L"}, {}};
  node.properties.emplace("p", core::PropertyValue(core::Point2D{1.0, 2.5, 7203}));
  node.properties.emplace("b", core::PropertyValue(std::vector<core::PropertyValue>{1, 2}));
  node.properties.emplace("a", core::PropertyValue(1.5));
  EXPECT_EQ(values::fmt_value(CypherValue::node(node)),
            "(id=7:L {a: 1.5, b: [1, 2], p: {crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.5}})");
}

}  // namespace
