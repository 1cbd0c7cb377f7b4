// Temporal text forms and extended-range dates.
#include "cypher/temporal/temporal_text.h"

#include <cstdlib>
#include <limits>

#include "cypher/temporal/calendar.h"

namespace lumivale::cypher::temporal {
namespace {

// Values are written digit by digit into a stack buffer, and the text goes into its string in one
// append: the text of every temporal value goes through here. Room for the longest: a 20-digit
// signed year and its month and day, a time of day with a 20-digit hour and nine fraction
// digits, and an offset; or a duration's four signed 20-digit numbers and fraction.
class TextBuffer {
 public:
  void put(char c) { *end_++ = c; }

  void two(std::uint64_t v) {
    end_[0] = static_cast<char>('0' + v / 10 % 10);
    end_[1] = static_cast<char>('0' + v % 10);
    end_ += 2;
  }

  // At least `width` digits.
  void digits(std::uint64_t v, int width) {
    char reversed[24];
    int n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width) reversed[n++] = '0';
    while (n > 0) *end_++ = reversed[--n];
  }

  void signed_digits(std::int64_t v) {
    if (v < 0) put('-');
    digits(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), 1);
  }

  std::size_t size() const { return static_cast<std::size_t>(end_ - data_); }
  void append_to(std::string& out) const { out.append(data_, size()); }
  std::string text() const { return std::string(data_, size()); }

 private:
  char data_[96];
  char* end_ = data_;
};

// The nine-digit fraction without trailing zeros, nothing for 0.
void put_fraction(TextBuffer& out, std::uint64_t nanos) {
  if (nanos == 0) return;
  int digits = 9;
  while (nanos % 10 == 0) {
    nanos /= 10;
    --digits;
  }
  out.put('.');
  out.digits(nanos, digits);
}

void put_year(TextBuffer& out, std::int64_t year, bool always_signed) {
  if (year < 0) {
    out.put('-');
  } else if (always_signed || year > 9999) {
    out.put('+');
  }
  out.digits(static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
}

void put_date(TextBuffer& out, const CypherDate& value) {
  const Ymd ymd = value.date.ymd();
  put_year(out, ymd.year + 400 * value.cycles, value.cycles != 0);
  out.put('-');
  out.two(ymd.month);
  out.put('-');
  out.two(ymd.day);
}

void put_time_of_day(TextBuffer& out, std::uint64_t nanos) {
  constexpr std::uint64_t kNanosPerHour = 3'600'000'000'000ULL;
  constexpr std::uint64_t kNanosPerMinute = 60'000'000'000ULL;
  out.digits(nanos / kNanosPerHour, 2);
  out.put(':');
  out.two(nanos % kNanosPerHour / kNanosPerMinute);
  const std::uint64_t rest = nanos % kNanosPerMinute;
  if (rest != 0) {
    out.put(':');
    out.two(rest / kNanosPerSecond);
    put_fraction(out, rest % kNanosPerSecond);
  }
}

void put_offset(TextBuffer& out, std::int32_t offset_secs) {
  if (offset_secs == 0) {
    out.put('Z');
    return;
  }
  const std::uint64_t magnitude = static_cast<std::uint64_t>(
      offset_secs < 0 ? -static_cast<std::int64_t>(offset_secs) : offset_secs);
  out.put(offset_secs < 0 ? '-' : '+');
  out.digits(magnitude / 3600, 2);
  out.put(':');
  out.two(magnitude % 3600 / 60);
  if (magnitude % 60 != 0) {
    out.put(':');
    out.two(magnitude % 60);
  }
}

// Each component with its own sign; the exact span as hours, minutes and seconds, each written
// with the span's sign.
void put_duration(TextBuffer& out, const CypherDuration& value) {
  const __int128 span = total_nanos(value);
  if (value.months == 0 && value.days == 0 && span == 0) {
    for (char c : {'P', 'T', '0', 'S'}) out.put(c);
    return;
  }
  out.put('P');
  if (value.months >= 12 || value.months <= -12) {
    out.signed_digits(value.months / 12);
    out.put('Y');
  }
  if (value.months % 12 != 0) {
    out.signed_digits(value.months % 12);
    out.put('M');
  }
  if (value.days != 0) {
    out.signed_digits(value.days);
    out.put('D');
  }
  if (span == 0) return;
  out.put('T');
  const bool negative = span < 0;
  const auto magnitude = static_cast<unsigned __int128>(negative ? -span : span);
  // At most 2^63 + 1 seconds; spans within 64 bits, nearly all, divide without the 128-bit routine.
  std::uint64_t seconds;
  std::uint64_t nanos;
  if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
    const auto m = static_cast<std::uint64_t>(magnitude);
    seconds = m / kNanosPerSecond;
    nanos = m % kNanosPerSecond;
  } else {
    seconds = static_cast<std::uint64_t>(magnitude / kNanosPerSecond);
    nanos = static_cast<std::uint64_t>(magnitude % kNanosPerSecond);
  }
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds % 3600 / 60;
  const std::uint64_t secs = seconds % 60;
  if (hours > 0) {
    if (negative) out.put('-');
    out.digits(hours, 1);
    out.put('H');
  }
  if (minutes > 0) {
    if (negative) out.put('-');
    out.digits(minutes, 1);
    out.put('M');
  }
  if (secs > 0 || nanos > 0) {
    if (negative) out.put('-');
    out.digits(secs, 1);
    put_fraction(out, nanos);
    out.put('S');
  }
}

void append_datetime(std::string& out, const CypherDateTime& value) {
  TextBuffer b;
  put_date(b, CypherDate{value.date, 0});
  b.put('T');
  put_time_of_day(b, value.nanos);
  put_offset(b, value.offset_secs);
  if (!value.tz_name) {
    b.append_to(out);
    return;
  }
  out.reserve(out.size() + b.size() + value.tz_name->size() + 2);
  b.append_to(out);
  out.push_back('[');
  out += *value.tz_name;
  out.push_back(']');
}

}  // namespace

std::optional<CypherDate> date_from_true_year(std::int64_t year, unsigned month, unsigned day) {
  if (year < -kLargestYear || year > kLargestYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    return std::nullopt;
  }
  if (year >= -kYearsWithoutCycles && year <= kYearsWithoutCycles) {
    return CypherDate{CalendarDate::from_ymd(static_cast<std::int32_t>(year), month, day), 0};
  }
  std::int64_t rem = year % 400;
  if (rem < 0) rem += 400;
  // The calendar repeats every 400 years, so the remainder year has the same leap rule.
  return CypherDate{CalendarDate::from_ymd(static_cast<std::int32_t>(rem), month, day),
                    (year - rem) / 400};
}

std::string format_date(const CypherDate& value) {
  TextBuffer b;
  put_date(b, value);
  return b.text();
}

std::string format_time_of_day(std::uint64_t nanos) {
  TextBuffer b;
  put_time_of_day(b, nanos);
  return b.text();
}

std::string format_datetime(const CypherDateTime& value) {
  std::string out;
  append_datetime(out, value);
  return out;
}

std::string format_offset_text(std::int32_t offset_secs) {
  TextBuffer b;
  put_offset(b, offset_secs);
  return b.text();
}

std::string format_duration(const CypherDuration& value) {
  TextBuffer b;
  put_duration(b, value);
  return b.text();
}

void append_temporal_text(std::string& out, const CypherValue& value) {
  TextBuffer b;
  switch (value.kind()) {
    case ValueKind::Date:
      put_date(b, value.as_date());
      break;
    case ValueKind::LocalTime:
      put_time_of_day(b, value.as_local_time().nanos);
      break;
    case ValueKind::Time:
      put_time_of_day(b, value.as_time().nanos);
      put_offset(b, value.as_time().offset_secs);
      break;
    case ValueKind::LocalDateTime: {
      const auto& v = value.as_local_date_time();
      put_date(b, CypherDate{v.date, v.cycles});
      b.put('T');
      put_time_of_day(b, v.nanos);
      break;
    }
    case ValueKind::DateTime:
      append_datetime(out, value.as_date_time());
      return;
    case ValueKind::Duration:
      put_duration(b, value.as_duration());
      break;
    default:
      return;
  }
  b.append_to(out);
}

std::string temporal_to_text(const CypherValue& value) {
  std::string out;
  append_temporal_text(out, value);
  return out;
}

}  // namespace lumivale::cypher::temporal
