// Deadlines that tests set for work that must finish are measured on the plain build. The
// sanitizer builds run many times slower, so their make targets set LUMIVALE_TEST_TIME_SCALE (a
// positive number) and every such deadline is stretched by it. Deadlines that a test expects to
// pass (time-out tests) stay as they are.
#pragma once

#include <chrono>
#include <cstdlib>

namespace lumivale::test_time {

// The factor from LUMIVALE_TEST_TIME_SCALE; 1 when unset or not a positive number.
inline double factor() {
  const char* text = std::getenv("LUMIVALE_TEST_TIME_SCALE");
  if (text == nullptr) return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  return end != text && *end == '\0' && scale > 0 ? scale : 1.0;
}

// `d` stretched by the factor.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d) {
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(d);
  return std::chrono::milliseconds(static_cast<long long>(ms.count() * factor()));
}

}  // namespace lumivale::test_time
