// Precise wall-clock time, as the hybrid commit clock and time stamps need it.
#pragma once

#include <cstdint>

namespace lumivale::platform {

// Milliseconds since the Unix epoch (UTC), from the system's real-time clock.
std::int64_t wall_clock_ms();

// Nanoseconds since the Unix epoch (UTC).
std::int64_t wall_clock_ns();

// The operating system's local time-zone offset from UTC at the instant, in seconds east of UTC.
std::int32_t local_utc_offset_secs(std::int64_t unix_seconds);
// Nanoseconds of a monotonic clock, for measuring durations; not related to the calendar.
std::int64_t monotonic_ns();
// Processor time the calling thread has used, in nanoseconds.
std::int64_t thread_cpu_ns();

}  // namespace lumivale::platform
