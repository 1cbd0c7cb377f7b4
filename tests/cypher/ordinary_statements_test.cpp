// Ordinary statements through the session, each with its answer or its error: zoned arithmetic
// and truncation on the days clocks change, malformed durations, sort keys and YIELD columns that
// name nothing, aggregates of durations and long flat operator chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/temporal/temporal_text.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

struct Case {
  std::string statement;
  std::string answer;  // the records as (v1;v2;...) in debug text, or "error: " and the error
};

std::string answer_of(const core::GraphAccess& graph, const std::string& text) {
  try {
    const auto result = session::execute_query(graph, text, {});
    std::string out;
    for (const auto& record : result.records) {
      out += "(";
      for (const auto& v : record) {
        const std::string text = temporal::temporal_to_text(v);  // temporal values as their text
        out += (text.empty() ? debug_value_text(v) : text) + ";";
      }
      out += ")";
    }
    return out;
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

void check(const core::GraphAccess& graph, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(answer_of(graph, c.statement), c.answer) << c.statement;
  }
  // A refusal leaves the session usable.
  EXPECT_EQ(answer_of(graph, "RETURN 1 AS one"), "(1;)");
}

std::string value(std::string expression) { return "RETURN " + expression + " AS v"; }

TEST(OrdinaryStatements, ZonedArithmeticOnDaysClocksChange) {
  core::GraphStore graph;
  check(graph,
        {
            // Forward into a gap: moved on by the gap's length.
            {value("datetime('2021-03-28T01:30[Europe/Berlin]') + duration('PT1H')"),
             "(2021-03-28T03:30+02:00[Europe/Berlin];)"},
            {value("datetime('2021-03-28T03:30[Europe/Berlin]') - duration('PT1H')"),
             "(2021-03-28T03:30+02:00[Europe/Berlin];)"},
            {value("datetime('2021-03-27T02:30[Europe/Berlin]') + duration('P1D')"),
             "(2021-03-28T03:30+02:00[Europe/Berlin];)"},
            {value("datetime('2021-02-28T02:30[Europe/Berlin]') + duration('P1M')"),
             "(2021-03-28T03:30+02:00[Europe/Berlin];)"},
            {value("datetime('2021-03-14T01:30[America/New_York]') + duration('PT1H')"),
             "(2021-03-14T03:30-04:00[America/New_York];)"},
            // Southern hemisphere, half-hour change.
            {value("datetime('2021-10-03T01:45[Australia/Lord_Howe]') + duration('PT15M')"),
             "(2021-10-03T02:30+11:00[Australia/Lord_Howe];)"},
            // Into an overlap: the earlier offset, unless the value already stood at the later one.
            {value("datetime('2021-10-31T01:30[Europe/Berlin]') + duration('PT1H')"),
             "(2021-10-31T02:30+02:00[Europe/Berlin];)"},
            {value("datetime('2021-10-30T02:30[Europe/Berlin]') + duration('P1D')"),
             "(2021-10-31T02:30+02:00[Europe/Berlin];)"},
            {value("datetime('2021-10-31T02:30+01:00[Europe/Berlin]') + duration('PT0S')"),
             "(2021-10-31T02:30+01:00[Europe/Berlin];)"},
            {value("datetime('2021-10-31T02:00+01:00[Europe/Berlin]') + duration('PT30M')"),
             "(2021-10-31T02:30+01:00[Europe/Berlin];)"},
            {value("datetime('2021-10-31T02:30+01:00[Europe/Berlin]') - duration('PT1H')"),
             "(2021-10-31T01:30+02:00[Europe/Berlin];)"},
            // A text naming a local time in a gap or an overlap is still refused.
            {value("datetime('2021-03-28T02:30[Europe/Berlin]')"),
             "error: type error: ambiguous or invalid datetime in timezone"},
            {value("datetime('2021-10-31T02:30[Europe/Berlin]')"),
             "error: type error: ambiguous or invalid datetime in timezone"},
            // Fixed offsets never move.
            {value("datetime('2021-03-28T01:30+01:00') + duration('PT1H')"),
             "(2021-03-28T02:30+01:00;)"},
            {value("localdatetime('2021-03-28T01:30') + duration('PT1H')"), "(2021-03-28T02:30;)"},
        });
}

TEST(OrdinaryStatements, ResultsKeepTheirZoneConsistent) {
  core::GraphStore graph;
  check(graph,
        {
            // Truncation gives the truncated local time the offset its zone has there.
            {value("datetime.truncate('day', datetime('2021-03-28T15:00[Europe/Berlin]'))"),
             "(2021-03-28T00:00+01:00[Europe/Berlin];)"},
            {value("datetime.truncate('day', datetime('2021-10-31T15:00[Europe/Berlin]'))"),
             "(2021-10-31T00:00+02:00[Europe/Berlin];)"},
            {value("datetime.truncate('month', datetime('2021-04-15T12:00[Europe/Berlin]'))"),
             "(2021-04-01T00:00+02:00[Europe/Berlin];)"},
            {value("datetime.truncate('year', datetime('2021-06-15T12:00[Europe/Berlin]'))"),
             "(2021-01-01T00:00+01:00[Europe/Berlin];)"},
            {value("datetime.truncate('hour', datetime('2021-03-28T03:30[Europe/Berlin]'))"),
             "(2021-03-28T03:00+02:00[Europe/Berlin];)"},
            {value("datetime.truncate('day', datetime('2021-06-01T15:00+05:00'))"),
             "(2021-06-01T00:00+05:00;)"},
            {value("datetime.truncate('day', datetime('2021-03-28T15:00+02:00[Europe/Berlin]'), "
                   "{timezone: 'America/New_York'})"),
             "(2021-03-28T00:00-04:00[America/New_York];)"},
            // Calendar counts between two date-times read both on the first one's clock.
            {value("duration.inDays(datetime('2021-03-28T00:00[Europe/Berlin]'), "
                   "datetime('2021-03-29T00:00[Europe/Berlin]'))"),
             "(P1D;)"},
            {value("duration.inDays(datetime('2021-10-31T00:00[Europe/Berlin]'), "
                   "datetime('2021-11-01T00:00[Europe/Berlin]'))"),
             "(P1D;)"},
            {value("duration.inDays(datetime('2021-03-29T00:00[Europe/Berlin]'), "
                   "datetime('2021-03-28T00:00[Europe/Berlin]'))"),
             "(P-1D;)"},
            {value("duration.inMonths(datetime('2021-02-28T00:00[Europe/Berlin]'), "
                   "datetime('2021-03-28T00:00[Europe/Berlin]'))"),
             "(P1M;)"},
            {value("duration.between(datetime('2021-03-28T00:00[Europe/Berlin]'), "
                   "datetime('2021-03-29T00:00[Europe/Berlin]'))"),
             "(P1D;)"},
            {value("duration.between(datetime('2021-03-27T12:00[Europe/Berlin]'), "
                   "datetime('2021-03-28T13:00[Europe/Berlin]'))"),
             "(P1DT1H;)"},
            // Seconds count the instants: that day had 23 hours.
            {value("duration.inSeconds(datetime('2021-03-28T00:00[Europe/Berlin]'), "
                   "datetime('2021-03-29T00:00[Europe/Berlin]'))"),
             "(PT23H;)"},
            // Fixed offsets: the second one read at the first one's offset.
            {value("duration.inDays(datetime('2021-03-28T00:00+01:00'), "
                   "datetime('2021-03-29T00:00+02:00'))"),
             "(PT0S;)"},
            {value("duration.inDays(datetime('2021-03-28T23:30+00:00'), "
                   "datetime('2021-03-29T00:30+01:00'))"),
             "(PT0S;)"},
            {value("duration.inDays(datetime('2021-03-28T00:00Z'), "
                   "datetime('2021-03-29T01:00+01:00'))"),
             "(P1D;)"},
        });
}

TEST(OrdinaryStatements, MalformedDurationsAreRefused) {
  core::GraphStore graph;
  check(graph,
        {
            {value("duration('PT1H30')"), "error: type error: invalid duration second"},
            {value("duration('PT1.5')"), "error: type error: invalid duration second"},
            {value("duration('PT1H30M5')"), "error: type error: invalid duration second"},
            {value("duration('P1X')"), "error: type error: invalid duration day"},
            {value("duration('P5')"), "error: type error: invalid duration day"},
            {value("duration('P1D2')"), "error: type error: invalid duration day"},
            {value("duration('P1DT')"), "(P1D;)"},
            {value("duration('PT1X')"), "error: type error: invalid duration second"},
            {value("duration('P1Y2')"), "error: type error: invalid duration day"},
            // The hyphen form: no fourth piece.
            {value("duration('P2012-02-03-04')"), "error: type error: invalid duration days"},
            {value("duration('P2012-02-03T04:05:06:07')"),
             "error: type error: invalid duration seconds"},
            {value("duration('P2012-02-03T04:05:06.5')"), "(P2012Y2M3DT4H5M6.5S;)"},
            // Well-formed texts keep their values.
            {value("duration('PT1H30M')"), "(PT1H30M;)"},
            {value("duration('P1DT1.5S')"), "(P1DT1.5S;)"},
            {value("duration(' P1D ')"), "(P1D;)"},
        });
}

TEST(OrdinaryStatements, SortKeysNameOnlyWhatIsInScope) {
  core::GraphStore graph;
  const std::string undefined_b = "error: syntax error at position 0: Variable `b` not defined";
  check(graph, {
                   {"UNWIND [3, 1, 2] AS a RETURN a ORDER BY b.c", undefined_b},
                   {"UNWIND [3, 1, 2] AS a RETURN a ORDER BY b", undefined_b},
                   {"UNWIND [3, 1, 2] AS a RETURN a ORDER BY b.c + 1", undefined_b},
                   {"UNWIND [3, 1, 2] AS a RETURN a ORDER BY [b]", undefined_b},
                   {"UNWIND [3, 1, 2] AS a RETURN a ORDER BY toString(b)", undefined_b},
                   {"UNWIND [3, 1, 2] AS a RETURN DISTINCT a ORDER BY b", undefined_b},
                   {"UNWIND [3, 1, 2] AS a RETURN count(a) AS c ORDER BY b", undefined_b},
                   {"UNWIND [3, 1, 2] AS a RETURN * ORDER BY b", undefined_b},
                   {"UNWIND [3, 1, 2] AS a WITH a ORDER BY b.c + 1 RETURN a", undefined_b},
                   {"UNWIND [3, 1, 2] AS a WITH a ORDER BY b.c RETURN a", undefined_b},
                   // What is in scope still sorts: the variables before RETURN and its columns.
                   {"UNWIND [3, 1, 2] AS a RETURN a ORDER BY a", "(1;)(2;)(3;)"},
                   {"UNWIND [3, 1, 2] AS a RETURN a AS x ORDER BY x DESC", "(3;)(2;)(1;)"},
                   {"UNWIND [3, 1, 2] AS a RETURN a AS x ORDER BY -a", "(3;)(2;)(1;)"},
                   {"UNWIND [3, 1, 2] AS a RETURN a ORDER BY a + 0 DESC", "(3;)(2;)(1;)"},
                   {"UNWIND [3, 1, 2] AS a RETURN * ORDER BY a", "(1;)(2;)(3;)"},
                   {"UNWIND [3, 1, 2] AS a WITH a ORDER BY a DESC RETURN a", "(3;)(2;)(1;)"},
               });
}

TEST(OrdinaryStatements, YieldNamesOnlyColumnsThereAre) {
  core::GraphStore graph;
  check(
      graph,
      {
          {"CALL db.index.vector.queryNodes('vi', 1, [1.0, 0.1]) YIELD bogus RETURN bogus",
           "error: syntax error at position 0: UnknownProcedureOutput: `bogus` is not an output of "
           "db.index.vector.queryNodes (its outputs: node, score)"},
          {"CALL db.index.fulltext.queryNodes('fi', 'x') YIELD bogus RETURN bogus",
           "error: syntax error at position 0: UnknownProcedureOutput: `bogus` is not an output of "
           "db.index.fulltext.queryNodes (its outputs: node, score)"},
          {"CALL db.index.fulltext.queryRelationships('fi', 'x') YIELD bogus RETURN bogus",
           "error: syntax error at position 0: UnknownProcedureOutput: `bogus` is not an output of "
           "db.index.fulltext.queryRelationships (its outputs: relationship, score)"},
          {"SHOW INDEXES YIELD bogus",
           "error: syntax error at position 0: `bogus` is not a column of SHOW INDEXES (its "
           "columns: "
           "name, type, entityType, labelsOrTypes, properties)"},
          {"SHOW RANGE INDEXES YIELD name, bogus",
           "error: syntax error at position 0: `bogus` is not a column of SHOW INDEXES (its "
           "columns: "
           "name, type, entityType, labelsOrTypes, properties)"},
          {"SHOW CONSTRAINTS YIELD bogus RETURN bogus",
           "error: syntax error at position 0: `bogus` is not a column of SHOW CONSTRAINTS (its "
           "columns: name, type, entityType, labelsOrTypes, properties)"},
          {"SHOW FUNCTIONS YIELD bogus",
           "error: syntax error at position 0: `bogus` is not a column of SHOW FUNCTIONS (its "
           "columns: name, category, description, signature, aggregating)"},
          {"SHOW PROCEDURES YIELD bogus",
           "error: syntax error at position 0: `bogus` is not a column of SHOW PROCEDURES (its "
           "columns: name, description, signature, mode)"},
          {"SHOW TRANSACTIONS YIELD bogus",
           "error: syntax error at position 0: `bogus` is not a column of SHOW TRANSACTIONS (its "
           "columns: transactionId, currentQuery, username, database, status, elapsedTimeMillis)"},
          {"SHOW SETTINGS YIELD bogus",
           "error: syntax error at position 0: `bogus` is not a column of SHOW SETTINGS (its "
           "columns: name, value, isDynamic, defaultValue, description)"},
          // The clauses after the listing read only what is in scope.
          {"SHOW INDEXES WHERE bogus = 1",
           "error: syntax error at position 0: Variable `bogus` not defined"},
          {"SHOW INDEXES YIELD name RETURN type",
           "error: syntax error at position 0: Variable `type` not defined"},
          {"SHOW INDEXES YIELD name ORDER BY bogus",
           "error: syntax error at position 0: Variable `bogus` not defined"},
          {"SHOW PROCEDURES YIELD name AS n WHERE n = 'db.labels' RETURN n", "('db.labels';)"},
          {"SHOW FUNCTIONS YIELD name, aggregating WHERE name = 'avg' RETURN name, aggregating",
           "('avg';true;)"},
          {"SHOW INDEXES YIELD * RETURN count(*) AS c", "(0;)"},
      });
}

TEST(OrdinaryStatements, AveragesOfDurations) {
  core::GraphStore graph;
  check(
      graph,
      {
          {"UNWIND [duration('PT1H'), duration('PT3H')] AS d RETURN avg(d) AS a", "(PT2H;)"},
          {"UNWIND [duration('PT1H'), duration('PT3H')] AS d RETURN sum(d) AS s", "(PT4H;)"},
          {"UNWIND [duration('P1M'), duration('P2M')] AS d RETURN avg(d) AS a",
           "(P1M15DT5H14M33S;)"},
          {"UNWIND [duration('P1D'), null, duration('PT12H')] AS d RETURN avg(d) AS a", "(PT18H;)"},
          {"UNWIND [duration('PT1H'), duration('PT1H'), duration('PT4H')] AS d "
           "RETURN avg(DISTINCT d) AS a",
           "(PT2H30M;)"},
          {"UNWIND [1, 2] AS k UNWIND [duration('PT1H'), duration('PT3H')] AS d "
           "RETURN k, avg(d) AS a ORDER BY k",
           "(1;PT2H;)(2;PT2H;)"},
          {"UNWIND [duration('PT1H'), 2] AS d RETURN avg(d) AS a",
           "error: type error: avg() requires duration values, got INTEGER"},
          {"UNWIND [2, duration('PT1H')] AS d RETURN avg(d) AS a",
           "error: type error: avg() requires numeric values, got DURATION"},
          {"UNWIND [1, 2] AS d RETURN avg(d) AS a", "(1.5;)"},
          {"UNWIND ['a'] AS d RETURN avg(d) AS a",
           "error: type error: avg() requires numeric values, got STRING"},
      });
}

TEST(OrdinaryStatements, AveragesOfStoredDurations) {
  core::GraphStore graph;
  answer_of(graph, "CREATE (:T {d: duration('PT1H')}), (:T {d: duration('PT3H')})");
  // Every route the aggregation may take over stored properties gives the one answer.
  check(graph, {
                   {"MATCH (n:T) RETURN avg(n.d) AS a", "(PT2H;)"},
                   {"MATCH (n:T) RETURN sum(n.d) AS s", "(PT4H;)"},
                   {"MATCH (n) RETURN avg(n.d) AS a", "(PT2H;)"},
                   {"MATCH (n:T) WITH n.d AS d RETURN avg(d) AS a", "(PT2H;)"},
               });
}

}  // namespace
