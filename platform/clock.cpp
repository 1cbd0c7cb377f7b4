#include "platform/clock.h"

#include <time.h>

namespace lumivale::platform {
namespace {

std::int64_t read_ns(clockid_t id) {
  struct timespec ts {};
  ::clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::int64_t wall_clock_ms() { return read_ns(CLOCK_REALTIME) / 1'000'000; }
std::int64_t wall_clock_ns() { return read_ns(CLOCK_REALTIME); }
std::int64_t monotonic_ns() { return read_ns(CLOCK_MONOTONIC); }

std::int64_t thread_cpu_ns() { return read_ns(CLOCK_THREAD_CPUTIME_ID); }

std::int32_t local_utc_offset_secs(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace lumivale::platform
