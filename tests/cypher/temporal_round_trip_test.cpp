// Every temporal text the engine writes reads back as the value it came from: a random table of
// all six kinds through the formatter and the parsers, and properties of each kind written by
// CREATE, saved, and read back from the reopened database.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/values_equal.h"
#include "cypher/session/session.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/temporal_text.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::cypher::temporal {
namespace {

class RandomTemporal {
 public:
  explicit RandomTemporal(std::uint64_t seed) : rng_(seed) {}

  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  CypherDate date(std::int64_t year_limit) {
    const std::int64_t year = between(-year_limit, year_limit);
    const auto month = static_cast<unsigned>(between(1, 12));
    const auto day = static_cast<unsigned>(between(1, days_in_month(year, month)));
    return *date_from_true_year(year, month, day);
  }
  // Whole minutes, seconds, or a fraction of any length: every branch of the time text.
  std::uint64_t nanos() {
    const auto n = static_cast<std::uint64_t>(between(0, kNanosPerDay - 1));
    switch (between(0, 3)) {
      case 0:
        return n / 60'000'000'000ULL * 60'000'000'000ULL;
      case 1:
        return n / 1'000'000'000ULL * 1'000'000'000ULL;
      case 2:
        return n / 1'000'000ULL * 1'000'000ULL;
      default:
        return n;
    }
  }
  std::int32_t offset() {
    const auto secs = static_cast<std::int32_t>(between(-86'399, 86'399));
    return between(0, 1) == 0 ? secs / 60 * 60 : secs;
  }
  CypherDuration duration() {
    const std::int64_t months = between(-2'000'000, 2'000'000);
    const std::int64_t days = between(-1'000'000'000, 1'000'000'000);
    const __int128 span =
        static_cast<__int128>(between(-4'000'000'000'000LL, 4'000'000'000'000LL)) *
            kNanosPerSecond +
        between(-999'999'999, 999'999'999);
    const __int128 seconds = span / kNanosPerSecond;
    return {months, days, static_cast<std::int64_t>(seconds),
            static_cast<std::int32_t>(span - seconds * kNanosPerSecond)};
  }

 private:
  std::mt19937_64 rng_;
};

const char* const kZones[] = {"Europe/Berlin", "America/New_York",    "Asia/Kolkata",
                              "UTC",           "Australia/Lord_Howe", "Pacific/Chatham"};

TEST(TemporalRoundTrip, EveryFormattedTextParsesBackEqual) {
  RandomTemporal r(20240517);
  for (int i = 0; i < 10'000; ++i) {
    const CypherDate d = r.date(kLargestYear);
    const std::string date_text = format_date(d);
    ASSERT_EQ(parse_date_text(date_text), d) << date_text;

    const std::uint64_t nanos = r.nanos();
    ASSERT_EQ(parse_local_time_text(format_time_of_day(nanos)).nanos, nanos)
        << format_time_of_day(nanos);

    const CypherValue time = CypherValue::time({nanos, r.offset()});
    ASSERT_EQ(parse_time_text(temporal_to_text(time)), time.as_time()) << temporal_to_text(time);

    const CypherDate ld = r.date(kLargestYear);
    const CypherValue local = CypherValue::local_date_time({ld.date, r.nanos(), ld.cycles});
    ASSERT_EQ(parse_local_datetime_text(temporal_to_text(local)), local.as_local_date_time())
        << temporal_to_text(local);

    CypherDateTime dt{r.date(kMaxCalendarYear - 1).date, r.nanos(), r.offset(), std::nullopt};
    if (i % 2 == 0) dt.tz_name = kZones[i / 2 % std::size(kZones)];
    ASSERT_EQ(parse_datetime_text(format_datetime(dt)), dt) << format_datetime(dt);

    const CypherDuration duration = r.duration();
    ASSERT_EQ(parse_duration_text(format_duration(duration)), duration)
        << format_duration(duration);
  }
}

TEST(TemporalRoundTrip, PropertiesOfEveryKindSurviveSavingAndReopening) {
  const std::vector<std::string> values = {
      "date('+1000000-01-01')",
      "date('-1000000-12-31')",
      "date('+259999-12-31') + duration('P1000D')",
      "localtime('23:59:59.999999999')",
      "time('10:00:01.5-05:30:15')",
      "localdatetime('-999999-02-28T12:00')",
      "datetime('2024-03-31T03:00[Europe/Berlin]')",
      "datetime('+262000-12-31T23:59:59.000000001-23:59')",
      "duration('P-1Y-2M-3DT-4H-5M-6.000000007S')",
      "duration({days: -9223372036854775807})",
  };
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "closed with a checkpoint" : "redo log only");
    core::TempDir dir;
    const auto file = dir.path() / "g.lmvb";
    std::vector<CypherValue> written;
    {
      auto db = core::Database::open(file, true);
      core::WriteTx tx = db->shared().begin_write();
      for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string query =
            "CREATE (n:T {i: " + std::to_string(i) + ", v: " + values[i] + "}) RETURN n.v AS v";
        written.push_back(session::execute_query(tx, query, {}).records.at(0).at(0));
      }
      tx.commit();
      if (!checkpoint) core::Database::take_loaded_graph(std::move(db));
    }
    auto db = core::Database::open(file, true);
    const auto result = session::execute_query(db->shared().graph(),
                                               "MATCH (n:T) RETURN n.i, n.v ORDER BY n.i", {});
    ASSERT_EQ(result.records.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const CypherValue& read = result.records[i].at(1);
      EXPECT_FALSE(read.is(ValueKind::String)) << values[i];
      EXPECT_EQ(read.kind(), written[i].kind()) << values[i];
      EXPECT_TRUE(eval::values_equal(read, written[i]))
          << values[i] << ": " << temporal_to_text(read) << " vs " << temporal_to_text(written[i]);
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher::temporal
