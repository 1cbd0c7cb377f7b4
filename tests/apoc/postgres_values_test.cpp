// The PostgreSQL cell readers on texts a server may send, without a server: numeric exactness at
// the edges of a double, dates at the ends of the server's range, offsets with seconds, malformed
// or too deeply nested arrays and bytea, which stay text rather than null or a wrong value.
#include "apoc/jdbc/postgres_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cypher/debug_text.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_parse.h"

using namespace lumivale::cypher;

namespace {

CypherValue I(std::int64_t v) { return CypherValue::integer(v); }
CypherValue F(double v) { return CypherValue::floating(v); }
CypherValue S(std::string v) { return CypherValue::string(std::move(v)); }
CypherValue L(CypherValue::List v) { return CypherValue::list(std::move(v)); }

constexpr std::uint32_t kBool = 16, kBytea = 17, kInt4 = 23, kText = 25, kNumeric = 1700,
                        kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184, kInt4Array = 1007,
                        kTextArray = 1009;

TEST(PostgresValues, CellTextsBecomeTheirValueOrStayText) {
  struct Case {
    std::uint32_t type;
    std::string text;
    CypherValue expected;
  };
  const std::vector<Case> cases = {
      {kNumeric, "0", F(0.0)},
      {kNumeric, "-0.500", F(-0.5)},
      {kNumeric, "0.30000000000000004", F(0.1 + 0.2)},
      {kNumeric, "100000000000000000000", F(1e20)},
      {kNumeric, "9007199254740992", F(9007199254740992.0)},
      // One past 2^53, and more digits than the double keeps: the exact text.
      {kNumeric, "9007199254740993", S("9007199254740993")},
      {kNumeric, "0.10000000000000001", S("0.10000000000000001")},
      {kNumeric, "1" + std::string(400, '0'), S("1" + std::string(400, '0'))},
      {kNumeric, "0." + std::string(400, '0') + "1", S("0." + std::string(400, '0') + "1")},
      {kNumeric, "-Infinity", F(-std::numeric_limits<double>::infinity())},
      {kInt4, "12x", S("12x")},
      {kBool, "maybe", S("maybe")},
      {kDate, "294276-12-31", CypherValue::date(temporal::true_year_date(294276, 12, 31))},
      {kDate, "4714-11-24 BC", CypherValue::date(temporal::true_year_date(-4713, 11, 24))},
      {kTimestamp, "10000-01-01 00:00:00",
       CypherValue::local_date_time(temporal::parse_local_datetime_text("+10000-01-01T00:00"))},
      {kTimestampTz, "1800-01-01 00:00:00+05:53:28",
       CypherValue::date_time(temporal::parse_datetime_text("1800-01-01T00:00:00+05:53:28"))},
      {kTimestampTz, "0044-03-15 10:00:00+00 BC",
       CypherValue::date_time(temporal::parse_datetime_text("-0043-03-15T10:00:00Z"))},
      {kTimestampTz, "2020-01-01", S("2020-01-01")},
      {kBytea, "\\x0", S("\\x0")},
      {kBytea, "\\xzz", S("\\xzz")},
      {kBytea, "a\\000\\\\\\377", CypherValue::bytes({'a', 0x00, '\\', 0xff})},
      {kBytea, "\\400", S("\\400")},
      {kInt4Array, "{{{{{{1}}}}}}", L({L({L({L({L({L({I(1)})})})})})})},
      {kInt4Array, "{{{{{{{1}}}}}}}", S("{{{{{{{1}}}}}}}")},
      {kInt4Array, "{1,2", S("{1,2")},
      {kInt4Array, "{1,2}}", S("{1,2}}")},
      {kInt4Array, "[1:2]{1,2}", S("[1:2]{1,2}")},
      {kInt4Array, " { 1 , NULL } ", L({I(1), CypherValue::null()})},
      {kTextArray, "{\"a\\\\b\",\"unclosed}", S("{\"a\\\\b\",\"unclosed}")},
      {kTextArray, "{null,\"null\",NULLS}", L({CypherValue::null(), S("null"), S("NULLS")})},
      {kText, "caf\xc3", CypherValue::null()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt_debug_cypher_value(lumivale::apoc::jdbc::postgres_cell(c.type, c.text)),
              fmt_debug_cypher_value(c.expected))
        << c.type << " " << c.text;
  }
}

}  // namespace
