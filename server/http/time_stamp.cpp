#include "server/http/time_stamp.h"

#include <cstdint>
#include <ctime>

namespace lumivale::server::http {

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  std::int64_t secs = ns_total / 1'000'000'000;
  std::int64_t frac = ns_total % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Written digit by digit: this runs for every task created or finished.
  std::string out;
  out.reserve(41);
  auto digits = [&out](long long v, int width) {
    char buf[20];
    for (int i = width - 1; i >= 0; --i) {
      buf[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    out.append(buf, static_cast<std::size_t>(width));
  };
  const long long year = tm.tm_year + 1900LL;
  if (year < 0 || year > 9999) {
    out += std::to_string(year);  // outside RFC 3339's four digits; written in full
  } else {
    digits(year, 4);
  }
  out += '-';
  digits(tm.tm_mon + 1, 2);
  out += '-';
  digits(tm.tm_mday, 2);
  out += 'T';
  digits(tm.tm_hour, 2);
  out += ':';
  digits(tm.tm_min, 2);
  out += ':';
  digits(tm.tm_sec, 2);
  if (frac != 0) {
    out += '.';
    if (frac % 1'000'000 == 0) {
      digits(frac / 1'000'000, 3);
    } else if (frac % 1'000 == 0) {
      digits(frac / 1'000, 6);
    } else {
      digits(frac, 9);
    }
  }
  out += "+00:00";
  return out;
}

}  // namespace lumivale::server::http
