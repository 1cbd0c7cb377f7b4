// Epoch milliseconds formatted and parsed through the date patterns, converted between units and
// split into fields, all in UTC; the temporal values formatted through their texts.
#include <cstdint>
#include <string>

#include "apoc/scalar_functions/dates.h"
#include "apoc_text_cases.h"
#include "platform/clock.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

class ApocDates : public cypher::testing::ApocTextTable {};

TEST_F(ApocDates, FormattingWithPatterns) {
  check({
      {"apoc.date.format(0)", "'1970-01-01 00:00:00'"},
      {"apoc.date.format(-1)", "'1969-12-31 23:59:59'"},
      {"apoc.date.format(-1, 'ms', 'SSS')", "'999'"},
      {"apoc.date.format(0, 'ms', '')", "''"},
      {"apoc.date.format(1000, null)", "'1970-01-01 00:00:01'"},
      {"apoc.date.format(1000, 'SECONDS')", "'1970-01-01 00:16:40'"},
      {"apoc.date.format(1, 'd')", "'1970-01-02 00:00:00'"},
      {"apoc.date.format(1.9, 'd')", "'1970-01-02 00:00:00'"},
      {"apoc.date.format(0, 'ms', 'yy-M-d S')", "'1970-01-01 000'"},
      {"apoc.date.format(0, 'ms', \"dd 'at' HH\")", "'01 'at' 00'"},
      {"apoc.date.format(0, 'ms', 'yyyy年MM月dd日')", "'1970年01月01日'"},
      {"apoc.date.format(0, 'ms', 'yyyy-MM-dd HH:mm', 'Europe/Paris')", "'1970-01-01 00:00'"},
      {"apoc.date.format(951782400000, 'ms', 'yyyy-MM-dd')", "'2000-02-29'"},
      {"apoc.date.format(253402300800000)", "'10000-01-01 00:00:00'"},
      {"apoc.date.format(-62135596800000, 'ms', 'yyyy-MM-dd')", "'0001-01-01'"},
      {"apoc.date.format(-62167305600000, 'ms', 'yyyy-MM-dd')", "'-001-12-31'"},
      {"apoc.date.format(-9223372036854775808, 'ms', 'yyyy-MM-dd HH:mm:ss.SSS')",
       "'-292275055-05-16 16:47:04.192'"},
      {"apoc.date.format('x')", "null"},
      {"apoc.date.format(null)", "null"},
      {"apoc.date.format()", "null"},
      {"apoc.date.format(0, 'week')", "semantic error: unknown time unit `week`"},
      {"apoc.date.format(0, 'Week')", "semantic error: unknown time unit `Week`"},
      {"apoc.date.format(0, ' ms')", "semantic error: unknown time unit ` ms`"},
      {"apoc.date.format(9223372036854775807, 'd')", "type error: long overflow"},
      {"apoc.date.toiso8601(0)", "'1970-01-01T00:00:00.000Z'"},
      {"apoc.date.toiso8601(1, 's')", "'1970-01-01T00:00:01.000Z'"},
      {"apoc.date.toiso8601(0, 'x')", "semantic error: unknown time unit `x`"},
      {"apoc.date.toiso8601(-9223372036854775808, 's')", "type error: long overflow"},
      {"apoc.date.toiso8601('0')", "null"},
  });
}

TEST_F(ApocDates, ParsingWithPatterns) {
  check({
      {"apoc.date.parse('2020-01-01 00:00:00')", "1577836800000"},
      {"apoc.date.parse('2020-01-01 00:00:00', 'd')", "18262"},
      {"apoc.date.parse('2020-01-01 00:00:00', 'S')", "1577836800"},
      {"apoc.date.parse('1969-12-30 12:00:00', 'd')", "-1"},
      {"apoc.date.format(apoc.date.parse('2020-02-30 00:00:00'))", "'2020-03-01 00:00:00'"},
      {"apoc.date.format(apoc.date.parse('2020-13-01 00:00:00'))", "'2021-01-01 00:00:00'"},
      {"apoc.date.format(apoc.date.parse('20', 'ms', 'yy'), 'ms', 'yy')", "'0020'"},
      {"apoc.date.format(apoc.date.parse('2020', 'ms', 'yyy'), 'ms', 'yyyy-MM')", "'0202-01'"},
      {"apoc.date.parse('2020-01-01')",
       "semantic error: cannot parse `2020-01-01` with pattern `yyyy-MM-dd HH:mm:ss`"},
      {"apoc.date.parse('2020-01-01 10:00:00 extra')", "1577872800000"},
      {"apoc.date.parse('2020/01/01 00:00:00')", "1577836800000"},
      {"apoc.date.parse('2020-1-5', 'ms', 'yyyy-M-d')",
       "semantic error: cannot parse `2020-1-5` with pattern `yyyy-M-d`"},
      {"apoc.date.parse('2020-01-01 0a:00:00')",
       "semantic error: cannot parse `2020-01-01 0a:00:00` with pattern `yyyy-MM-dd HH:mm:ss`"},
      {"apoc.date.parse('2020-01-01 +1:00:00')", "1577840400000"},
      {"apoc.date.parse('2020-01-01 - :00:00')",
       "semantic error: cannot parse `2020-01-01 - :00:00` with pattern `yyyy-MM-dd HH:mm:ss`"},
      // A field other than the year keeps the low 32 bits of what it read, unsigned.
      {"apoc.date.parse('-1', 'ms', 'HH')", "15461882262000000"},
      {"apoc.date.parse('-1', 'ms', 'MM')", "type error: long overflow"},
      {"apoc.date.parse('éé2020', 'ms', '__yyyy')", "1577836800000"},
      {"apoc.date.parse('12', 'ms', 'HHmm')",
       "semantic error: cannot parse `12` with pattern `HHmm`"},
      {"apoc.date.parse('1970-01-01 00:00:00', 'ms', '')", "0"},
      {"apoc.date.parse('x', 'week')", "semantic error: unknown time unit `week`"},
      {"apoc.date.parse(1)", "null"},
      {"apoc.date.parse(null, 'd')", "null"},
      {"apoc.date.parse('2020-01-01 00:00:00', null, null)", "1577836800000"},
      {"apoc.date.convertformat('2020-01-02 03:04:05', 'yyyy-MM-dd HH:mm:ss')", "'2020-01-02'"},
      {"apoc.date.convertformat('02/01/2020', 'dd/MM/yyyy', 'yyyy-MM-ddTHH:mm')",
       "'2020-01-02T00:00'"},
      {"apoc.date.convertformat('x', 'yyyy')",
       "semantic error: cannot parse `x` with pattern `yyyy`"},
      {"apoc.date.convertformat('2020')", "null"},
      {"apoc.date.convertformat('2020', 1)", "null"},
      {"apoc.date.fromiso8601('2020-01-01T00:00:00Z')", "1577836800000"},
      {"apoc.date.fromiso8601('2020-01-01T00:00:00.000ZZ')", "1577836800000"},
      {"apoc.date.fromiso8601('2020-01-01T00:00:00.5Z')", "1577836800005"},
      {"apoc.date.fromiso8601('2020-01-01T00:00:00+01:00')", "1577836800000"},
      {"apoc.date.fromiso8601('2020-01-01')", "semantic error: cannot parse ISO-8601 `2020-01-01`"},
      {"apoc.date.fromiso8601('2020-01-01Z')",
       "semantic error: cannot parse ISO-8601 `2020-01-01Z`"},
      {"apoc.date.fromiso8601(0)", "null"},
      {"apoc.temporal.tozonedtemporal('2020-01-02 03:04:05')", "'2020-01-02T03:04:05Z'"},
      {"apoc.temporal.tozonedtemporal('2020-01-02 03:04:05', 'yyyy-MM-dd HH:mm:ss', 'Asia/Tokyo')",
       "'2020-01-02T03:04:05Z'"},
      {"apoc.temporal.tozonedtemporal('garbage')", "null"},
      {"apoc.temporal.tozonedtemporal(1)", "null"},
  });
}

TEST_F(ApocDates, UnitsAndFields) {
  check({
      {"apoc.date.add(0, 'd', 1, 'h')", "0"},
      {"apoc.date.add(0, 'h', 1, 'd')", "24"},
      {"apoc.date.add(-1, 'DAYS', 1, 'hours')", "0"},
      {"apoc.date.add(0, 'week', 1, 'd')", "semantic error: unknown time unit"},
      {"apoc.date.add(0, 'd', 1, 'week')", "semantic error: unknown time unit"},
      {"apoc.date.add(0, 'd', 1)", "null"},
      {"apoc.date.add(0, 'd', '1', 'd')", "null"},
      {"apoc.date.add(9223372036854775807, 'ms', 1, 'ms')", "type error: long overflow"},
      {"apoc.date.add(1, 'ms', 9223372036854775807, 'd')", "type error: long overflow"},
      {"apoc.date.convert(90, 'minutes', 'h')", "1"},
      {"apoc.date.convert(-90, 'minutes', 'h')", "-1"},
      {"apoc.date.convert(1.5, 'd', 'h')", "24"},
      {"apoc.date.convert(2, 'Hour', 'MILLIS')", "7200000"},
      {"apoc.date.convert(1, 'x', 'h')", "semantic error: unknown time unit"},
      {"apoc.date.convert(1, 'h')", "null"},
      {"apoc.date.convert(9223372036854775807, 's', 'ms')", "type error: long overflow"},
      {"apoc.date.field(0)", "1"},
      {"apoc.date.field(0, 'Year')", "1970"},
      {"apoc.date.field(-1, 'ms')", "999"},
      {"apoc.date.field(-1, 'years')", "1969"},
      {"apoc.date.field(1577872800000, 'H')", "10"},
      {"apoc.date.field(1577872800000, 'MONTHS')", "1"},
      {"apoc.date.field(0, 'Week')", "semantic error: unknown time unit `week`"},
      {"apoc.date.field(0, '')", "semantic error: unknown time unit ``"},
      {"apoc.date.field(0, null)", "1"},
      {"apoc.date.field('0')", "null"},
      {"apoc.date.fields('2020-01-01 10:20:30')",
       "{days: 1, hours: 10, minutes: 20, months: 1, seconds: 30, weekdays: 3, years: 2020, "
       "zoneid: 'UTC'}"},
      {"apoc.date.fields('1970-01-01 00:00:00').weekdays", "4"},
      {"apoc.date.fields('1969-12-28 00:00:00').weekdays", "7"},
      {"apoc.date.fields('1969-12-29 00:00:00').weekdays", "1"},
      {"apoc.date.fields('05.03.2024', 'dd.MM.yyyy')",
       "{days: 5, hours: 0, minutes: 0, months: 3, seconds: 0, weekdays: 2, years: 2024, "
       "zoneid: 'UTC'}"},
      {"apoc.date.fields('x')",
       "semantic error: cannot parse `x` with pattern `yyyy-MM-dd HH:mm:ss`"},
      {"apoc.date.fields(null)", "null"},
      {"apoc.date.toyears(31557600000)", "1.0"},
      {"apoc.date.toyears('1970-01-01 00:00:00')", "1970.0"},
      {"apoc.date.toyears('1970', 'yyyy')", "1970.0"},
      {"apoc.date.toyears(1.5)", "null"},
      {"apoc.date.toyears('garbage')", "null"},
      {"apoc.date.toyears(null)", "null"},
      {"apoc.date.systemtimezone()", "'UTC'"},
      {"apoc.date.systemtimezone('Europe/Paris')", "'UTC'"},
  });
  const std::int64_t before = platform::wall_clock_ms();
  const CypherValue now = value("apoc.date.currenttimestamp(1, 2)");
  const std::int64_t after = platform::wall_clock_ms();
  ASSERT_TRUE(now.is(ValueKind::Integer));
  EXPECT_GE(now.as_int(), before);
  EXPECT_LE(now.as_int(), after);
}

TEST_F(ApocDates, TemporalValuesThroughTheirTexts) {
  check({
      {"apoc.temporal.format(0)", "'1970-01-01'"},
      {"apoc.temporal.format(date('2020-05-06'), 'dd/MM/yyyy')", "'06/05/2020'"},
      {"apoc.temporal.format(datetime('2020-01-02T03:04:05.123Z'), 'yyyy-MM-dd HH:mm:ss')",
       "'2020-01-02 03:04:05'"},
      // Zero seconds are not shown in the text; the time of day is kept all the same.
      {"apoc.temporal.format(datetime('2020-01-02T03:04:00Z'), 'HH:mm')", "'03:04'"},
      {"apoc.temporal.format(localdatetime('2020-01-02T03:04'), 'dd HH:mm')", "'02 03:04'"},
      // The offset after the minutes is not taken for the seconds.
      {"apoc.temporal.format(datetime('2020-01-02T03:04:00+01:00'), 'HH:mm:ss')", "'03:04:00'"},
      {"apoc.temporal.format(datetime('2020-01-02T03:04:05+01:00'), 'HH:mm:ss')", "'03:04:05'"},
      {"apoc.temporal.format(datetime('2020-01-02T03:04:05[Europe/Paris]'), 'yyyy-MM-dd HH:mm:ss')",
       "'2020-01-02 03:04:05'"},
      {"apoc.temporal.format(localtime('03:04:05'))", "'03:04:05'"},
      {"apoc.temporal.format(time('03:04:05Z'))", "'03:04:05Z'"},
      {"apoc.temporal.format(duration('PT1H'))", "'PT1H'"},
      {"apoc.temporal.format(null)", "'null'"},
      {"apoc.temporal.format('2020-01-02')", "'\"2020-01-02\"'"},
      {"apoc.temporal.format(1.5)", "'1.5'"},
      {"apoc.temporal.format()", "null"},
      {"apoc.temporal.formatduration(3661)", "'01:01:01'"},
      {"apoc.temporal.formatduration(1.9)", "'00:00:01'"},
      {"apoc.temporal.formatduration(-1)", "'23:59:59'"},
      {"apoc.temporal.formatduration(90061, 'HH')", "'01'"},
      {"apoc.temporal.formatduration(null)", "'null'"},
      {"apoc.temporal.formatduration(duration('PT1M'))", "'PT1M'"},
      {"apoc.temporal.formatduration(9223372036854775807)", "type error: long overflow"},
      {"apoc.temporal.formatduration()", "null"},
  });
}

// The three operations alone, over edges of the pattern language that statements reach only
// awkwardly.
TEST_F(ApocDates, PatternOperations) {
  using lumivale::apoc::functions::format_with_pattern;
  using lumivale::apoc::functions::parse_with_pattern;
  using lumivale::apoc::functions::unit_to_millis;
  EXPECT_EQ(unit_to_millis("MilliSeconds"), 1);
  EXPECT_EQ(unit_to_millis("MINUTE"), 60000);
  EXPECT_EQ(unit_to_millis(""), std::nullopt);
  EXPECT_EQ(unit_to_millis("hs"), std::nullopt);
  EXPECT_EQ(unit_to_millis("millisecondsx"), std::nullopt);
  EXPECT_EQ(unit_to_millis("\xC4\xB0"), std::nullopt);
  // A literal run past the end of the input leaves nothing for the next field.
  EXPECT_EQ(parse_with_pattern("20", "yy--MM"), std::nullopt);
  EXPECT_EQ(parse_with_pattern("2020", "yyyy--"), 1577836800000);
  // A field read twice keeps its last value.
  EXPECT_EQ(parse_with_pattern("1999 2020", "yyyy yyyy"), 1577836800000);
  // Only the characters of one run are skipped: a multi-byte literal counts as one.
  EXPECT_EQ(parse_with_pattern("é2020", "éyyyy"), 1577836800000);
  EXPECT_EQ(parse_with_pattern("+-12", "yyyy"), std::nullopt);
  EXPECT_EQ(parse_with_pattern("+", "yy"), std::nullopt);
  EXPECT_EQ(parse_with_pattern("-", "yy"), std::nullopt);
  EXPECT_EQ(parse_with_pattern("+999", "yyyy"), parse_with_pattern("0999", "yyyy"));
  EXPECT_EQ(format_with_pattern(1577836800123, "yyyy-MM-ddTHH:mm:ss.SSS"),
            "2020-01-01T00:00:00.123");
  EXPECT_EQ(format_with_pattern(0, "'yyyy'"), "'1970'");
  // Every instant formats and parses back to itself under the full pattern.
  for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951782399999},
                                std::int64_t{-62135596800000}, std::int64_t{253402300799999}}) {
    EXPECT_EQ(parse_with_pattern(format_with_pattern(ms, "yyyy-MM-dd HH:mm:ss.SSS"),
                                 "yyyy-MM-dd HH:mm:ss.SSS"),
              ms)
        << ms;
  }
}

}  // namespace
