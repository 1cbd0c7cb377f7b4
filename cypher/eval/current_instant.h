// The two clocks temporal functions read: the statement clock, which answers one instant for a
// whole statement, and the real-time clock, which reads the system clock at every call.
#pragma once

#include <cstdint>

#include "cypher/temporal/temporal_values.h"

namespace lumivale::cypher::eval {

// One clock reading in UTC with the local zone's offset at that instant.
struct ClockReading {
  temporal::CalendarDate utc_date;
  std::int64_t utc_second_of_day = 0;  // 0..86,399
  std::int64_t nanos = 0;              // 0..999,999,999
  std::int32_t offset_secs = 0;        // east positive

  // The local date and nanoseconds of the day at the offset.
  temporal::CalendarDate local_date() const;
  std::uint64_t local_nanos_of_day() const;
  // Nanoseconds since 1970-01-01T00:00Z.
  std::int64_t instant_ns() const;
};

// The reading for an instant in nanoseconds since the epoch.
ClockReading reading_at(std::int64_t instant_ns);

// Real time: a fresh reading, nothing stored. Otherwise the statement clock: the installed query
// context's instant, taken and stored on first use; without a context, a fresh reading.
ClockReading current_instant(bool realtime);

}  // namespace lumivale::cypher::eval
