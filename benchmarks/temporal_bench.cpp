// Temporal texts, arithmetic and distances: the parsers of a date and of date-times with an offset
// and with a zone name, a date plus a duration, the text of a zoned date-time and
// duration.between of two local date-times.
#include <benchmark/benchmark.h>

#include "cypher/cypher_value.h"
#include "cypher/temporal/duration_functions.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/values/fmt_value.h"

namespace {

using namespace lumivale::cypher;

void BM_ParseDateText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(temporal::parse_date_text("2024-05-17"));
  }
}
BENCHMARK(BM_ParseDateText);

void BM_ParseDateTimeWithOffset(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(temporal::parse_datetime_text("2024-05-17T10:15:30.123+02:00"));
  }
}
BENCHMARK(BM_ParseDateTimeWithOffset);

void BM_ParseDateTimeWithZone(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(temporal::parse_datetime_text("2024-05-17T10:15:30[Europe/Berlin]"));
  }
}
BENCHMARK(BM_ParseDateTimeWithZone);

// Dates a day apart, so the month step meets every month length.
void BM_DatePlusDuration(benchmark::State& state) {
  const temporal::CypherDuration p1m2d{1, 2, 0, 0};
  std::vector<CypherValue> dates;
  for (int i = 0; i < 1024; ++i) dates.push_back(CypherValue::date({{19'000 + i}, 0}));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(temporal::date_add_duration(dates[i++ & 1023], p1m2d));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatePlusDuration);

void BM_FmtZonedDateTime(benchmark::State& state) {
  const CypherValue value =
      CypherValue::date_time(temporal::parse_datetime_text("2024-05-17T10:15:30.5[Europe/Berlin]"));
  for (auto _ : state) benchmark::DoNotOptimize(values::fmt_value(value));
}
BENCHMARK(BM_FmtZonedDateTime);

void BM_DurationBetweenLocalDateTimes(benchmark::State& state) {
  const CypherValue a =
      CypherValue::local_date_time(temporal::parse_local_datetime_text("2020-01-31T12:00"));
  const CypherValue b =
      CypherValue::local_date_time(temporal::parse_local_datetime_text("2024-03-29T06:30:15"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(temporal::duration_between(temporal::Between::Full, a, b));
  }
}
BENCHMARK(BM_DurationBetweenLocalDateTimes);

}  // namespace
