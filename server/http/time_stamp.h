// Wall-clock time stamps the HTTP API writes (task records, saved queries).
#pragma once

#include <chrono>
#include <string>

namespace lumivale::server::http {

// `at` as RFC 3339 in UTC: "T" between date and time, the offset always "+00:00"; the fraction
// left out when zero, else written with 3, 6 or 9 digits, the fewest that are exact.
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

}  // namespace lumivale::server::http
