// The temporal functions through the evaluator: constructors, parsers, duration functions,
// truncation, patterns, arithmetic and accessors, each case an expression and its text or error.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/functions/builtin_table.h"
#include "cypher/functions/call_builtin.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_text.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

struct Case {
  const char* expression;
  const char* expected;  // the value's text (temporal values as their own text) or the error
};

class TemporalFunctions : public ::testing::Test {
 protected:
  std::string eval(std::string_view expression) {
    try {
      const ast::Expr expr = cypher::testing::parse_expr(expression);
      const CypherValue v = eval::eval_expr(expr, row, graph, layout);
      const std::string text = temporal::temporal_to_text(v);
      return text.empty() ? debug_value_text(v) : text;
    } catch (const CypherError& e) {
      return e.what();
    }
  }
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
  }

  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row = frame::acquire_row(0);
};

TEST_F(TemporalFunctions, DateTexts) {
  check({
      {"date('2020-05-17')", "2020-05-17"},
      {"date('20200517')", "2020-05-17"},
      {"date('2020-05')", "2020-05-01"},
      {"date('202005')", "2020-05-01"},
      {"date('2020')", "2020-01-01"},
      {"date('2020-138')", "2020-05-17"},
      {"date('2020138')", "2020-05-17"},
      {"date('2020-W20-7')", "2020-05-17"},
      {"date('2020W207')", "2020-05-17"},
      {"date('2020-W20')", "2020-05-11"},
      {"date('2020w20')", "2020-05-11"},
      {"date('  +2020-05-17 ')", "2020-05-17"},
      {"date('-0044-03-15')", "-0044-03-15"},
      {"date('+1000000-01-01')", "+1000000-01-01"},
      {"date('-1000000-12-31').year", "-1000000"},
      {"date('-123')", "-0123-01-01"},
      {"date('+1000000000-01-01')", "type error: invalid date"},
      {"date('2020-5-17')", "type error: unrecognized date format: 2020-5-17"},
      {"date('T2020-05-17')", "type error: unrecognized date format: T2020-05-17"},
      {"date('2020-05-17x')", "type error: unrecognized date format: 2020-05-17x"},
      {"date('2021-02-29')", "type error: invalid date"},
      {"date('2021-366')", "type error: invalid ordinal date"},
      {"date('2021-3x6')", "type error: invalid ordinal"},
      {"date('2020-W54-1')", "type error: invalid ISO week date"},
      {"date('2020-W20-8')", "type error: dayOfWeek must be 1-7"},
      {"date('2020-W')", "type error: invalid week"},
      {"date('2020-W20-')", "type error: invalid day of week"},
      {"date('x020-05-17')", "type error: invalid year"},
      {"date('2020-1x-17')", "type error: invalid month"},
      {"date('2020-10-x7')", "type error: invalid day"},
      {"date('202')", "type error: date string too short"},
      {"date('')", "type error: date string too short"},
  });
}

TEST_F(TemporalFunctions, TimeOffsetAndDateTimeTexts) {
  check({
      {"localtime('10')", "10:00"},
      {"localtime('1030')", "10:30"},
      {"localtime('10:30:')", "10:30"},
      {"localtime('103045.5')", "10:30:45.5"},
      {"localtime('10:3045')", "10:30:45"},
      {"localtime('10:30:45.123456789123')", "10:30:45.123456789"},
      {"localtime('10:30:45.')", "10:30:45"},
      {"localtime('24:00')", "type error: hours must be 0-23"},
      {"localtime('10:60')", "type error: minutes must be 0-59"},
      {"localtime('10:30:60')", "type error: seconds must be 0-59"},
      {"localtime('1')", "type error: time string too short"},
      {"localtime('10:3')", "type error: invalid time format"},
      {"localtime('10:30:4x')", "type error: invalid seconds"},
      {"localtime('10:30:45.x')", "type error: invalid fractional seconds"},
      {"time('10:00+05').offsetSeconds", "18000"},
      {"time('10:00+0530').offsetSeconds", "19800"},
      {"time('10:00-05:30:15').offsetSeconds", "-19815"},
      {"time('10:00-05:00')", "10:00-05:00"},
      {"time('10:00:00.5Z')", "10:00:00.5Z"},
      {"time('10:00+530')", "type error: invalid offset format"},
      {"time('10:00+')", "type error: invalid seconds"},  // a lone sign stays in the time
      {"time('10:00+99:99')", "type error: invalid offset hours"},
      {"time('10:00+24:00')", "type error: invalid offset hours"},
      {"time('10:00-00:30').offsetSeconds", "-1800"},
      {"datetime('2020-06-01t12:00+23:59').offsetSeconds", "86340"},
      {"time('10:00+05:60')", "type error: invalid offset minutes"},
      {"time('10:00+05:00:60')", "type error: invalid offset seconds"},
      {"datetime('2020-06-01T12:00[Europe/Berlin]').offset", "'+02:00'"},
      {"datetime('2020-06-01T12:00+01:00[Europe/Berlin]')",
       "2020-06-01T12:00+01:00[Europe/Berlin]"},
      {"datetime('2020-03-29T02:30[Europe/Berlin]')",
       "type error: ambiguous or invalid datetime in timezone"},
      {"datetime('2020-10-25T02:30[Europe/Berlin]')",
       "type error: ambiguous or invalid datetime in timezone"},
      {"datetime('2020-06-01T12:00[Europe/Nowhere]')",
       "type error: unknown timezone: Europe/Nowhere"},
      {"datetime('2020-06-01T12:00[europe/berlin]')",
       "type error: unknown timezone: europe/berlin"},
      {"datetime('2020-06-01T12:00[Europe/Berlin')", "type error: unclosed bracket"},
      {"datetime('2020-06-01 12:00')", "type error: datetime requires 'T' separator"},
      {"datetime('2020-06-01[Europe/Berlin]T12:00')",
       "type error: datetime requires 'T' separator"},
      {"datetime('+300000-01-01T00:00')", "type error: datetime year out of supported range"},
      {"localdatetime('+300000-01-01T00:00')", "+300000-01-01T00:00"},
      {"datetime('+262000-01-01T00:00')", "+262000-01-01T00:00Z"},
      {"localdatetime('2020-01-01T10:00+01:00')", "type error: invalid seconds"},
      {"localdatetime('2020-01-01')", "2020-01-01T00:00"},
  });
}

TEST_F(TemporalFunctions, DurationTexts) {
  check({
      {"duration('P1Y2M3W4DT5H6M7.5S')", "P1Y2M25DT5H6M7.5S"},
      {"duration('P0.5D')", "PT12H"},
      {"duration('P1.5M')", "P1M15DT5H14M33S"},
      {"duration('PT-1.5S')", "PT-1.5S"},
      {"duration('PT-1.5S').nanosecondsOfSecond", "500000000"},
      {"duration(' p1d ')", "P1D"},
      {"duration('P')", "PT0S"},
      {"duration('PT')", "PT0S"},
      {"duration('P5')", "type error: invalid duration day"},
      // Seconds and hours written without the 'T' count; they are not dropped.
      {"duration('P14M1.5S')", "P1Y2MT1.5S"},
      {"duration('P2D3H')", "P2DT3H"},
      {"duration('P1DT1.25S')", "P1DT1.25S"},
      {"duration('P1Y2M3DT4H5M6.000000007S')", "P1Y2M3DT4H5M6.000000007S"},
      {"duration('PxS')", "type error: invalid duration second"},
      {"duration('PD')", "type error: invalid duration day"},
      {"duration('PTxH')", "type error: invalid duration hour"},
      {"duration('1D')", "type error: duration must start with 'P'"},
      {"duration('P2012-02-03T04:05:06.5')", "P2012Y2M3DT4H5M6.5S"},
      {"duration('P2012-0x-03')", "type error: invalid duration months"},
      {"duration('P1Y-2M')", "P10M"},
      {"duration('PT59.123456789S').nanosecondsOfSecond", "123456789"},
      {"duration('PT-0.000000001S')", "PT-0.000000001S"},
      {"duration('PT1.5H')", "PT1H30M"},
      {"duration('PT1e1S')", "type error: invalid duration second"},
      {"duration('PT9223372036854775808S')", "type error: long overflow"},
      // Spans beyond 64-bit nanoseconds keep their seconds and their signed rest.
      {"duration('PT10000000000.000000001S')", "PT2777777H46M40.000000001S"},
      {"duration('PT-10000000000.000000001S')", "PT-2777777H-46M-40.000000001S"},
      {"duration('PT9223372036854775807.999999999S')", "PT2562047788015215H30M7.999999999S"},
  });
}

TEST_F(TemporalFunctions, Constructors) {
  check({
      {"date({year: 2024, week: 1})", "2024-01-01"},
      {"date({year: 2021, week: 53})", "type error: invalid ISO week date"},
      {"date({year: 2020, week: 53, dayOfWeek: 7})", "2021-01-03"},
      {"date({year: 2024, week: 10, dayOfWeek: 8})", "type error: dayOfWeek must be 1-7"},
      {"date({year: 2024, week: 10, dayOfWeek: 3.9})", "2024-03-06"},
      {"date({year: 2023, ordinalDay: 366})", "type error: invalid ordinal date"},
      {"date({year: 2024, quarter: 2, dayOfQuarter: 100})", "2024-07-09"},
      {"date({date: date('2024-05-20'), quarter: 4})", "2024-11-20"},
      {"date({date: date('2024-05-20'), quarter: 4, year: 2025})", "2025-11-20"},
      {"date({year: 2024, quarter: 5})", "type error: invalid quarter date"},
      {"localdatetime({year: 2024, quarter: 5})", "type error: invalid date"},
      {"date({})", "0000-01-01"},
      {"date({year: 300001})", "+300001-01-01"},
      {"date({year: 1000000000})", "type error: invalid date"},
      {"date({year: 2023, month: 2, day: 29})", "type error: invalid date"},
      {"date({date: '2024-01-02', year: 1999})", "2024-01-02"},
      {"date(datetime('2024-01-02T10:00Z'))", "2024-01-02"},
      {"localtime({hour: 12, second: 30})", "12:00:30"},
      {"localtime({time: localtime('10:11:12.5'), minute: 0})", "10:00:12.5"},
      {"localtime({time: localtime('10:11:12.5'), minute: 0, millisecond: 7})", "10:00:12.007"},
      {"localtime({hour: 25})", "type error: hours must be 0-23"},
      {"localtime({minute: -1})", "type error: minutes must be 0-59"},
      {"localtime({second: 60})", "type error: seconds must be 0-59"},
      {"localtime({millisecond: 1000})", "type error: invalid fractional seconds"},
      {"time({time: time('12:00+01:00'), timezone: '+03:00'})", "14:00+03:00"},
      {"time(localdatetime('2024-01-01T10:00'))", "10:00Z"},
      {"datetime({epochSeconds: 0, nanosecond: 5})", "1970-01-01T00:00:00.000000005Z"},
      {"datetime({epochmillis: 1000})", "1970-01-01T00:00:01Z"},
      // A zone in the map shows the same instant in that zone.
      {"datetime({epochSeconds: 0, timezone: 'Europe/Paris'})",
       "1970-01-01T01:00+01:00[Europe/Paris]"},
      {"datetime({epochSeconds: 1719792000, timezone: 'Europe/Paris'}).epochSeconds", "1719792000"},
      {"datetime({epochSeconds: 1719792000, timezone: 'Europe/Paris'}).hour", "2"},
      {"datetime({epochMillis: 0, timezone: '-05:00'})", "1969-12-31T19:00-05:00"},
      {"datetime({epochSeconds: 0, timezone: 'Nowhere'})", "type error: unknown timezone: Nowhere"},
      {"datetime({epochSeconds: 9223372036854775807})", "type error: date overflow adding days"},
      {"datetime(date('2024-01-01'))", "2024-01-01T00:00Z"},
      {"datetime({year: 2024, month: 7, day: 1, timezone: 'Europe/Berlin'})",
       "2024-07-01T00:00+02:00[Europe/Berlin]"},
      {"datetime({year: 2024, month: 3, day: 31, hour: 2, minute: 30, timezone: 'Europe/Berlin'})",
       "type error: ambiguous or invalid datetime in timezone"},
      {"datetime({datetime: datetime('2024-07-01T12:00+02:00'), timezone: '+05:00'})",
       "2024-07-01T15:00+05:00"},
      {"datetime({datetime: datetime('2024-07-01T12:00[Europe/Berlin]'), day: 2})",
       "2024-07-02T12:00+02:00[Europe/Berlin]"},
      {"datetime({year: 2024, timezone: 'Mars/Base'})", "type error: unknown timezone: Mars/Base"},
      {"datetime({year: 300000})", "type error: invalid date"},
      {"localdatetime({year: 300000, month: 2, day: 29})", "+300000-02-29T00:00"},
      {"duration({months: 1.5})", "P1M15DT5H14M33S"},
      {"duration({seconds: -1.5})", "PT-1.5S"},
      {"duration({})", "PT0S"},
      {"duration({days: 'x'})", "PT0S"},
      {"date(null)", "null"},
      {"date(null, 'yyyy')", "null"},
      {"duration(null)", "null"},
      {"date(1)", "type error: date() cannot convert INTEGER to date"},
      {"localtime(date())", "type error: localtime() cannot convert DATE to localtime"},
      {"duration(date())", "type error: duration() cannot convert DATE to duration"},
      {"duration()", "type error: duration() requires an argument"},
      {"duration('P1D', 1)", "type error: duration() expects 1 argument"},
      {"date(1, 2, 3)", "type error: date() expects 0, 1, or 2 arguments"},
      {"time('10:00', 1)", "type error: time() expects 0 or 1 argument"},
      {"timestamp(1)", "type error: timestamp() expects no arguments"},
      {"current_date(1) = date()", "true"},
      {"date('17 May 2024', 'd MMM yyyy')", "2024-05-17"},
      {"date('2024-05', 'yyyy-MM')",
       "type error: date(): cannot parse '2024-05' with pattern 'yyyy-MM': input is not enough "
       "for unique date and time"},
      {"date('2024-05-17x', 'yyyy-MM-dd')",
       "type error: date(): cannot parse '2024-05-17x' with pattern 'yyyy-MM-dd': trailing input"},
      {"date('2024-02-30', 'yyyy-MM-dd')",
       "type error: date(): cannot parse '2024-02-30' with pattern 'yyyy-MM-dd': no possible date "
       "and time matching input"},
      {"date(1, 'yyyy')", "type error: date(string, pattern) requires string arguments"},
      {"localdatetime('2024-05-17 07:05 PM', 'yyyy-MM-dd hh:mm a')", "2024-05-17T19:05"},
      {"datetime('2024-05-17', 'yyyy-MM-dd')",
       "type error: cannot parse '2024-05-17' with pattern 'yyyy-MM-dd': input is not enough for "
       "unique date and time"},
  });
}

TEST_F(TemporalFunctions, DurationAndEpochFunctions) {
  check({
      {"duration.between(date('2024-01-31'), date('2024-02-29'))", "P1M"},
      {"duration.between(localdatetime('2020-01-31T12:00'), localdatetime('2020-02-29T06:00'))",
       "P1MT-6H"},
      {"duration.inMonths(localdatetime('2020-01-31T12:00'), localdatetime('2020-02-29T06:00'))",
       "PT0S"},
      {"duration.between(date('2024-03-10'), date('2024-01-15'))", "P-1M-26D"},
      {"duration.between(time('10:00+02:00'), time('10:00Z'))", "PT2H"},
      {"duration.between(localtime('10:00'), time('10:00Z'))", "PT0S"},
      {"duration.between(datetime('2024-01-01T23:00+01:00'), datetime('2024-01-03T00:00Z'))",
       "P1DT2H"},
      {"duration.inDays(datetime('2024-01-01T10:00Z'), datetime('2024-01-03T09:00Z'))", "P1D"},
      {"duration.inSeconds(date('2024-01-01'), date('2024-01-02'))", "PT24H"},
      {"duration.inSeconds(localdatetime('2024-03-31T01:00'), "
       "datetime('2024-03-31T04:00[Europe/Berlin]'))",
       "PT2H"},
      {"duration.between(date('+1000000-01-01'), date('+1000001-03-01'))", "P1Y2M"},
      {"duration.between(1, date())", "type error: cannot compute duration between INTEGER values"},
      {"duration.between(null, date())", "null"},
      {"duration.between(date())", "type error: duration.between() expects 2 arguments"},
      {"datetime.fromepoch(0, 0)", "1970-01-01T00:00Z"},
      {"datetime.fromepoch(-1, 0)", "1969-12-31T23:59:59Z"},
      {"datetime.fromepoch(null, 0)", "type error: datetime.fromepoch() expects integer seconds"},
      {"datetime.fromepoch(0, 'x')",
       "type error: datetime.fromepoch() expects integer nanoseconds"},
      {"datetime.fromepochmillis(1.9)", "1970-01-01T00:00:00.001Z"},
      {"datetime.fromepoch(9223372036854775807, 0)", "type error: date overflow adding days"},
      {"format(duration('P1D'), 'yyyy')",
       "type error: format() requires a temporal value, got DURATION"},
      {"format(date('2024-01-01'), 5)", "type error: format() pattern must be a string"},
      {"format(null, 5)", "null"},
      {"format(date('2024-01-05'), 'd MMM yyyy')", "'5 Jan 2024'"},
      {"format(date('2024-01-05'), '')", "''"},
      {"format(date('2024-01-01'), 'EEEE EEEEE MMMMM yy yyy GGG QQ')",
       "'Monday Mon January 24 2024  '"},
      {"format(localdatetime('2024-01-05T19:05:09.1239'), \"yyyy-MM-dd'T'HH:mm:ss.SSS\")",
       "'2024-01-05T19:05:09.123'"},
      {"format(localtime('00:30'), \"hh 'o''clock' a, 100%\")", "'12 oclock AM, 100%'"},
      {"format(localtime('10:00'), \"'%d' D\")",
       "type error: format() pattern is incompatible "
       "with the value"},
      {"format(date('2024-01-05'), 'HH')",
       "type error: format() pattern is incompatible with the value"},
      {"format(localtime('10:00'), 'yyyy')",
       "type error: format() pattern is incompatible with the value"},
      {"format(datetime('2024-01-05T10:00Z'), 'Z')",
       "type error: format() pattern is incompatible with the value"},
      {"format(date('2024-01-05'), \"'it''s' yyyy\")", "'its 2024'"},
  });
}

TEST_F(TemporalFunctions, Truncation) {
  check({
      {"date.truncate('Week', date('2024-01-04'))", "2024-01-01"},
      {"date.truncate('weekyear', date('2021-01-02'))", "2019-12-30"},
      {"date.truncate('weekyear', date('2020-12-31'))", "2019-12-30"},
      {"date.truncate('quarter', date('2024-08-19'))", "2024-07-01"},
      {"date.truncate('decade', date('-0015-06-01'))", "-0010-01-01"},
      {"date.truncate('century', date('-0015-06-01'))", "0000-01-01"},
      {"date.truncate('millennium', date('+1234567-06-01'))", "+1234000-01-01"},
      {"date.truncate('month', date('+1234567-06-17'))", "+1234567-06-01"},
      {"date.truncate('hour', date('2024-01-01'))",
       "type error: unsupported date truncation unit: hour"},
      {"localtime.truncate('year', localtime('10:00'))",
       "type error: unsupported time truncation unit: year"},
      {"localdatetime.truncate('nanosecond', localdatetime('2024-01-01T10:00'))",
       "type error: unsupported date truncation unit: nanosecond"},
      {"time.truncate('hour', date('2024-01-01'))", "00:00Z"},
      {"localtime.truncate('hour', date('2024-01-01'))",
       "type error: truncation requires a time-like temporal value"},
      {"date.truncate('day', null)", "type error: truncation requires a date-like temporal value"},
      {"date.truncate('bogus', localtime('10:00'))",
       "type error: truncation requires a date-like temporal value"},
      {"date.truncate(null, date())",
       "type error: first argument to truncate() must be a string unit"},
      {"date.truncate('day')", "type error: truncate() requires a temporal value"},
      {"date.truncate()", "type error: truncate() expects 2 or 3 arguments"},
      {"localdatetime.truncate('month', localdatetime('2024-04-10T10:00'), {day: 31})",
       "2024-04-01T00:00"},
      {"date.truncate('month', date('2024-04-10'), {day: 31})",
       "type error: invalid date after fill"},
      {"date.truncate('year', date('2024-04-10'), {day: 15})", "2024-01-15"},
      {"localtime.truncate('hour', localtime('10:35'), {minute: 90})", "11:30"},
      {"localtime.truncate('hour', localtime('23:35'), {minute: 90})", "00:30"},
      {"localdatetime.truncate('hour', localdatetime('2024-01-01T23:35'), {minute: 90})",
       "2024-01-02T00:30"},
      {"localdatetime.truncate('day', localdatetime('2024-01-01T23:35'), {hour: 5, minute: 1})",
       "2024-01-01T05:01"},
      {"datetime.truncate('month', datetime('2024-03-09T23:35+01:00'), {hour: 2, minute: 30})",
       "2024-03-01T02:30+01:00"},
      {"localtime.truncate('day', localtime('23:35'), {hour: 25})", "01:00"},
      {"datetime.truncate('day', datetime('2024-01-01T10:00[Europe/Berlin]'), {timezone: "
       "'+05:00'})",
       "2024-01-01T00:00+05:00"},
      {"datetime.truncate('day', datetime('2024-01-01T10:00+01:00'), {timezone: 'Nowhere'})",
       "2024-01-01T00:00+01:00[Nowhere]"},
      {"datetime.truncate('millennium', date('2017-10-11'), {timezone: 'Europe/Stockholm'})",
       "2000-01-01T00:00+01:00[Europe/Stockholm]"},
      {"datetime.truncate('day', date('+300000-01-05'))",
       "type error: datetime year out of supported range"},
      {"localdatetime.truncate('week', localdatetime('2024-01-04T10:00'), {dayOfWeek: 3})",
       "2024-01-03T00:00"},
  });
}

TEST_F(TemporalFunctions, Arithmetic) {
  check({
      {"date('2024-01-31') + duration('P1M')", "2024-02-29"},
      {"date('2024-03-31') - duration('P1M')", "2024-02-29"},
      {"date('2024-01-01') + duration('PT23H')", "2024-01-01"},
      {"date('2024-01-01') + duration('PT25H')", "2024-01-02"},
      {"date('2024-01-01') - duration('PT1H')", "2024-01-01"},
      {"date('2024-01-01') + duration('P1DT-1H')", "2024-01-02"},
      {"localtime('23:00') + duration('PT2H')", "01:00"},
      {"localtime('00:30') - duration('PT1H')", "23:30"},
      {"time('10:00+02:00') + duration('PT1H')", "11:00+02:00"},
      {"localdatetime('2024-01-01T23:00') + duration('PT2H')", "2024-01-02T01:00"},
      {"localdatetime('2024-01-01T00:30') - duration('PT1H')", "2023-12-31T23:30"},
      {"datetime('2024-03-30T12:00[Europe/Berlin]') + duration('P1D')",
       "2024-03-31T12:00+02:00[Europe/Berlin]"},
      // A sum landing in the gap moves on by the gap's length.
      {"datetime('2024-03-30T02:30[Europe/Berlin]') + duration('P1D')",
       "2024-03-31T03:30+02:00[Europe/Berlin]"},
      {"datetime('2024-03-30T12:00+01:00') + duration('P1D')", "2024-03-31T12:00+01:00"},
      {"duration('P1M') * 0.5", "P15DT5H14M33S"},
      {"duration('P1D') / 2", "PT12H"},
      {"duration('P1D') * 0", "PT0S"},
      {"duration('P1D') / 0", "type error: division by zero"},
      {"duration('P1D') / 0.0", "type error: division by zero"},
      {"duration('PT0.5S') + duration('PT-1S')", "PT-0.5S"},
      {"5 + duration('P1D')", "type error: cannot add duration to INTEGER"},
      {"date('+999999999-01-01') + duration('P1Y')", "type error: date overflow adding months"},
      {"date('+259999-12-31') + duration('P1000D')", "+260002-09-26"},
      {"(date('+259999-12-31') + duration('P1000D')).year", "260002"},
      {"duration({days: 9223372036854775807}) + duration('P1D')", "type error: long overflow"},
      {"duration({months: 9223372036854775807}) * 2", "type error: long overflow"},
  });
}

TEST_F(TemporalFunctions, Accessors) {
  check({
      {"date('2021-01-03').dayOfWeek", "7"},
      {"date('2021-01-03').week", "53"},
      {"date('2021-01-03').weekYear", "2020"},
      {"date('2020-12-31').week", "53"},
      {"date('2024-12-30').week", "1"},
      {"date('2024-12-30').weekYear", "2025"},
      {"date('2024-05-15').quarter", "2"},
      {"date('2024-05-15').dayOfQuarter", "45"},
      {"date('2024-05-15').ordinalDay", "136"},
      {"date({year: 300000, month: 5, day: 15}).year", "300000"},
      // Whole 400-year cycles from 2000-05-15, a Monday, and 2000-01-01, in week 52 of 1999.
      {"date({year: 300000, month: 5, day: 15}).dayOfWeek", "1"},
      {"date('+1000000-01-01').weekYear", "999999"},
      {"localtime('23:59:59.999999999').millisecond", "999"},
      {"localtime('23:59:59.999999999').microsecond", "999999"},
      {"localtime('23:59:59.999999999').nanosecond", "999999999"},
      {"time('10:00-01:30').offset", "'-01:30'"},
      {"time('10:00-01:30').offsetMinutes", "-90"},
      {"time('10:00Z').offset", "'Z'"},
      {"datetime('2024-01-01T10:00[Europe/Berlin]').timezone", "'Europe/Berlin'"},
      {"datetime('2024-01-01T10:00+01:00').timezone", "'+01:00'"},
      {"datetime('2024-01-01T10:00+01:00').epochSeconds", "1704099600"},
      {"date('2024-01-01').Year", "null"},
  });
}

TEST(TemporalFunctionsDispatch, NoTemporalArmIsLeftUnbuilt) {
  for (const functions::Builtin& f : functions::all_builtins()) {
    const bool temporal = f.arm == functions::Arm::Temporal ||
                          f.arm == functions::Arm::Constructor || f.name == "timestamp";
    if (!temporal) continue;
    const std::vector<CypherValue> args = {CypherValue::string("x"), CypherValue::string("y")};
    try {
      functions::call_builtin(f.name, args);
    } catch (const CypherError& e) {
      EXPECT_EQ(std::string(e.what()).find("not available"), std::string::npos) << f.name;
    }
  }
}

// Spans within 64 bits and beyond split alike: seconds and rest both truncated toward zero.
TEST(TemporalDurationSplit, SecondsAndRestCarryTheSpanSign) {
  constexpr __int128 kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kI64Min = std::numeric_limits<std::int64_t>::min();
  const struct {
    __int128 nanos;
    std::int64_t seconds;
    std::int32_t rest;
  } cases[] = {
      {0, 0, 0},
      {-1, 0, -1},
      {1'999'999'999, 1, 999'999'999},
      {-1'000'000'001, -1, -1},
      {kI64Max, 9'223'372'036, 854'775'807},
      {kI64Min, -9'223'372'036, -854'775'808},
      {kI64Max + 1, 9'223'372'036, 854'775'808},
      {kI64Min - 1, -9'223'372'036, -854'775'809},
      {kI64Max * 1'000'000'000 + 999'999'999, std::numeric_limits<std::int64_t>::max(),
       999'999'999},
      {kI64Min * 1'000'000'000 - 999'999'999, std::numeric_limits<std::int64_t>::min(),
       -999'999'999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const temporal::CypherDuration d = temporal::duration_from_total(3, -4, c.nanos);
    EXPECT_EQ(d, (temporal::CypherDuration{3, -4, c.seconds, c.rest}));
  }
  for (__int128 beyond : {(kI64Max + 1) * 1'000'000'000, (kI64Min - 1) * 1'000'000'000}) {
    EXPECT_THROW(temporal::duration_from_total(0, 0, beyond), CypherError);
  }
}

}  // namespace
