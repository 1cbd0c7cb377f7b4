// The temporal text grammars. Lengths and positions count bytes: a field that would start or end
// inside a multi-byte character holds a non-digit byte, so it fails with that field's message.
#include "cypher/temporal/temporal_parse.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_text.h"
#include "cypher/temporal/zones.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::temporal {
namespace {

[[noreturn]] void fail(std::string message) { throw CypherError::type(std::move(message)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first position of a letter in either case (`upper` given in upper case); a plain loop, as
// find_first_of searches its set once per character.
std::size_t find_letter(std::string_view text, char upper) {
  const char lower = static_cast<char>(upper - 'A' + 'a');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == upper || text[i] == lower) return i;
  }
  return std::string_view::npos;
}

// ASCII texts (nearly all) are trimmed without decoding.
std::string_view trim(std::string_view text) {
  if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' &&
      static_cast<unsigned char>(text.front()) < 0x80 &&
      static_cast<unsigned char>(text.back()) > ' ' &&
      static_cast<unsigned char>(text.back()) < 0x80) {
    return text;
  }
  return trim_white_space(text);
}

// Two characters: two digits, or "+" and one digit.
std::optional<unsigned> read_two(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  if (is_digit(s[0]) && is_digit(s[1])) return (s[0] - '0') * 10 + (s[1] - '0');
  if (s[0] == '+' && is_digit(s[1])) return s[1] - '0';
  return std::nullopt;
}

// Two characters read as a signed value: two digits, or a sign and one digit.
std::optional<int> read_two_signed(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  if (is_digit(s[0]) && is_digit(s[1])) return (s[0] - '0') * 10 + (s[1] - '0');
  if ((s[0] == '+' || s[0] == '-') && is_digit(s[1])) return s[0] == '-' ? '0' - s[1] : s[1] - '0';
  return std::nullopt;
}

// An optional "+" and one or more digits, at most `max`.
std::optional<std::uint64_t> read_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// An optional sign and one or more digits within [min, max].
std::optional<__int128> read_signed(std::string_view s, __int128 min, __int128 max) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  const __int128 limit = negative ? -min : max;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<std::int64_t> read_i64(std::string_view s) {
  auto v = read_signed(s, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<std::int32_t> read_i32(std::string_view s) {
  auto v = read_signed(s, std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// The signed extended form: [+-]Y...-MM[-DD]. None when a piece cannot be read.
std::optional<CypherDate> signed_extended_date(std::string_view text) {
  const bool negative = text[0] == '-';
  const std::string_view rest = text.substr(1);
  const std::size_t cut = rest.find('-');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view remainder = rest.substr(cut + 1);
  std::string_view month_text = remainder;
  std::string_view day_text;
  const std::size_t second = remainder.find('-');
  if (second != std::string_view::npos) {
    month_text = remainder.substr(0, second);
    day_text = remainder.substr(second + 1);
  }
  const auto year = read_i64(rest.substr(0, cut));
  const auto month = read_unsigned(month_text, 0xFFFFFFFFu);
  std::optional<std::uint64_t> day = 1;
  if (second != std::string_view::npos) day = read_unsigned(day_text, 0xFFFFFFFFu);
  if (!year || !month || !day) return std::nullopt;
  const __int128 y = negative ? -static_cast<__int128>(*year) : *year;
  if (y > kLargestYear || y < -kLargestYear) fail("invalid date");
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) fail("invalid date");
  auto d = date_from_true_year(static_cast<std::int64_t>(y), static_cast<unsigned>(*month),
                               static_cast<unsigned>(*day));
  if (!d) fail("invalid date");
  return d;
}

CypherDate week_date(std::string_view original) {
  std::string text(original);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::size_t w = text.find('W');
  std::string_view year_text = std::string_view(text).substr(0, w);
  while (!year_text.empty() && year_text.back() == '-') year_text.remove_suffix(1);
  const auto year = read_i32(year_text);
  if (!year) fail("invalid year");
  const std::string_view rest = std::string_view(text).substr(w + 1);
  if (rest.empty()) fail("invalid week");
  std::string_view week_text = rest;
  std::string_view day_text = "1";
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    week_text = rest.substr(0, dash);
    day_text = rest.substr(dash + 1);
    day_text = day_text.substr(0, day_text.find('-'));
  } else if (rest.size() > 2) {
    week_text = rest.substr(0, 2);
    day_text = rest.substr(2);
  }
  const auto week = read_unsigned(week_text, 0xFFFFFFFFu);
  if (!week) fail("invalid week");
  const auto weekday = read_unsigned(day_text, 0xFFFFFFFFu);
  if (!weekday) fail("invalid day of week");
  if (*weekday < 1 || *weekday > 7) fail("dayOfWeek must be 1-7");
  const auto d =
      iso_week_date(*year, static_cast<std::int64_t>(*week), static_cast<std::int64_t>(*weekday));
  if (!d) fail("invalid ISO week date");
  return CypherDate{*d, 0};
}

[[noreturn]] void unrecognized(std::string_view text) {
  fail("unrecognized date format: " + std::string(text));
}

}  // namespace

CypherDate parse_date_text(std::string_view raw) {
  const std::string_view text = trim(raw);
  if (text.empty()) fail("date string too short");
  const std::size_t n = text.size();
  // The common form first: YYYY-MM-DD with plain digits.
  if (n == 10 && text[4] == '-' && text[7] == '-') {
    bool digits = true;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) digits = digits && is_digit(text[i]);
    if (digits) {
      const int year =
          (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
      const auto d = calendar_date(year, (text[5] - '0') * 10 + (text[6] - '0'),
                                   (text[8] - '0') * 10 + (text[9] - '0'));
      if (!d) fail("invalid date");
      return CypherDate{*d, 0};
    }
  }
  const bool has_hyphen = text.find('-') != std::string_view::npos;
  if (text[0] == '+' || (text[0] == '-' && n > 4 && text.find('-', 1) != std::string_view::npos)) {
    if (auto d = signed_extended_date(text)) return *d;
  }
  if (n < 4) fail("date string too short");
  if (find_letter(text, 'W') != std::string_view::npos) return week_date(text);
  if (n > 10 || n == 5 || n == 9) unrecognized(text);
  // Where each form allows a hyphen after the year; any other hyphen there is unrecognised.
  std::uint32_t hyphens = 0;  // bit i: position i
  for (std::size_t i = 4; i < n; ++i) {
    if (text[i] == '-') hyphens |= 1u << i;
  }
  std::uint32_t allowed = 0;
  if (n == 6 && has_hyphen) unrecognized(text);
  if ((n == 7 || n == 8) && has_hyphen) allowed = 1u << 4;
  if (n == 10) allowed = (1u << 4) | (1u << 7);
  if (hyphens != allowed) unrecognized(text);

  int year = 0;
  const std::string_view y = text.substr(0, 4);
  if (is_digit(y[0]) && is_digit(y[1]) && is_digit(y[2]) && is_digit(y[3])) {
    year = (y[0] - '0') * 1000 + (y[1] - '0') * 100 + (y[2] - '0') * 10 + (y[3] - '0');
  } else if ((y[0] == '+' || y[0] == '-') && is_digit(y[1]) && is_digit(y[2]) && is_digit(y[3])) {
    year = (y[1] - '0') * 100 + (y[2] - '0') * 10 + (y[3] - '0');
    if (y[0] == '-') year = -year;
  } else {
    fail("invalid year");
  }
  auto month_day = [&](std::string_view m, std::string_view d) {
    const auto month = read_two(m);
    if (!month) fail("invalid month");
    const auto day = d.empty() ? std::optional<unsigned>(1) : read_two(d);
    if (!day) fail("invalid day");
    const auto date = calendar_date(year, *month, *day);
    if (!date) fail("invalid date");
    return CypherDate{*date, 0};
  };
  auto ordinal = [&](std::string_view o) {
    std::optional<std::uint64_t> day;
    if (o.size() == 3 && (is_digit(o[0]) || o[0] == '+') && is_digit(o[1]) && is_digit(o[2])) {
      day = read_unsigned(o, 999);
    }
    if (!day) fail("invalid ordinal");
    const auto date = ordinal_date(year, static_cast<std::int64_t>(*day));
    if (!date) fail("invalid ordinal date");
    return CypherDate{*date, 0};
  };
  switch (n) {
    case 4:
      return CypherDate{*calendar_date(year, 1, 1), 0};
    case 6:
      return month_day(text.substr(4, 2), {});
    case 7:
      return has_hyphen ? month_day(text.substr(5, 2), {}) : ordinal(text.substr(4, 3));
    case 8:
      return has_hyphen ? ordinal(text.substr(5, 3))
                        : month_day(text.substr(4, 2), text.substr(6, 2));
    default:  // 10
      return month_day(text.substr(5, 2), text.substr(8, 2));
  }
}

std::uint32_t parse_fraction_digits(std::string_view digits) {
  if (digits.empty()) return 0;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    char c = i < digits.size() ? digits[i] : '0';
    if (i == 0 && c == '+') c = '0';
    if (!is_digit(c)) fail("invalid fractional seconds");
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

std::uint64_t parse_time_of_day(std::string_view s) {
  constexpr std::uint64_t kHour = 3'600'000'000'000ULL;
  constexpr std::uint64_t kMinute = 60'000'000'000ULL;
  if (s.size() < 2) fail("time string too short");
  const auto hour = read_two(s.substr(0, 2));
  if (!hour) fail("invalid hours");
  if (*hour > 23) fail("hours must be 0-23");
  if (s.size() == 2) return *hour * kHour;
  const std::string_view rest = s[2] == ':' ? s.substr(3) : s.substr(2);
  if (rest.size() < 2) fail("invalid time format");
  const auto minute = read_two(rest.substr(0, 2));
  if (!minute) fail("invalid minutes");
  if (*minute > 59) fail("minutes must be 0-59");
  const std::uint64_t hm = *hour * kHour + *minute * kMinute;
  if (rest.size() == 2) return hm;
  std::string_view seconds_text;
  if (rest[2] == ':') {
    if (rest.size() < 4) return hm;
    seconds_text = rest.substr(3);
  } else {
    seconds_text = rest.substr(2);
  }
  std::uint32_t fraction = 0;
  if (const std::size_t dot = seconds_text.find('.'); dot != std::string_view::npos) {
    fraction = parse_fraction_digits(seconds_text.substr(dot + 1));
    seconds_text = seconds_text.substr(0, dot);
  }
  const auto second = read_unsigned(seconds_text, std::numeric_limits<std::uint64_t>::max() / 10);
  if (!second) fail("invalid seconds");
  if (*second > 59) fail("seconds must be 0-59");
  return hm + *second * static_cast<std::uint64_t>(kNanosPerSecond) + fraction;
}

std::int32_t parse_utc_offset(std::string_view text) {
  if (text.empty() || text == "Z" || text == "z") return 0;
  if (text[0] != '+' && text[0] != '-') fail("offset must start with +, -, or Z");
  const int sign = text[0] == '-' ? -1 : 1;
  // The common form, +HH:MM within range; everything else takes the general reading below.
  if (text.size() == 6 && text[3] == ':' && is_digit(text[1]) && is_digit(text[2]) &&
      is_digit(text[4]) && is_digit(text[5])) {
    const int hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
    if (hours <= 23 && minutes <= 59) return sign * (hours * 3600 + minutes * 60);
  }
  const std::string_view body = text.substr(1);
  if (body.empty()) fail("invalid offset format");
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  if (body.find(':') != std::string_view::npos) {
    std::string_view pieces[3] = {{}, "0", "0"};
    std::string_view rest = body;
    for (int i = 0; i < 3; ++i) {
      const std::size_t colon = rest.find(':');
      pieces[i] = rest.substr(0, colon);
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
    const auto h = read_i32(pieces[0]);
    if (!h) fail("invalid offset hours");
    const auto m = read_i32(pieces[1]);
    if (!m) fail("invalid offset minutes");
    const auto s = read_i32(pieces[2]);
    if (!s) fail("invalid offset seconds");
    hours = *h;
    minutes = *m;
    seconds = *s;
  } else {
    if (text.size() != 3 && text.size() != 5) fail("invalid offset format");
    const auto h = read_two_signed(text.substr(1, 2));
    if (!h) fail("invalid offset hours");
    hours = *h;
    if (text.size() == 5) {
      const auto m = read_two_signed(text.substr(3, 2));
      if (!m) fail("invalid offset minutes");
      minutes = *m;
    }
  }
  // An offset of a day or more cannot be held, and would not read back as written.
  if (hours < 0 || hours > 23) fail("invalid offset hours");
  if (minutes < 0 || minutes > 59) fail("invalid offset minutes");
  if (seconds < 0 || seconds > 59) fail("invalid offset seconds");
  return static_cast<std::int32_t>(sign * (hours * 3600 + minutes * 60 + seconds));
}

std::pair<std::string_view, std::string_view> split_time_offset(std::string_view text) {
  if (text.empty()) return {{}, {}};
  if (text.back() == 'Z' || text.back() == 'z') {
    return {text.substr(0, text.size() - 1), text.substr(text.size() - 1)};
  }
  // Searching from the right, the sign must be followed only by digits and colons.
  for (std::size_t i = text.size() - 1; i > 0; --i) {
    const char c = text[i];
    if (c == '+' || c == '-') {
      if (i + 1 < text.size()) return {text.substr(0, i), text.substr(i)};
      break;
    }
    if (!is_digit(c) && c != ':') break;
  }
  return {text, {}};
}

CypherLocalTime parse_local_time_text(std::string_view text) {
  return CypherLocalTime{parse_time_of_day(trim(text))};
}

CypherTime parse_time_text(std::string_view raw) {
  const auto [time, offset] = split_time_offset(trim(raw));
  const std::uint64_t nanos = parse_time_of_day(time);
  return CypherTime{nanos, parse_utc_offset(offset)};
}

CypherLocalDateTime parse_local_datetime_text(std::string_view raw) {
  const std::string_view text = trim(raw);
  const std::size_t t = find_letter(text, 'T');
  if (t == std::string_view::npos) {
    const CypherDate d = parse_date_text(text);
    return CypherLocalDateTime{d.date, 0, d.cycles};
  }
  const CypherDate d = parse_date_text(text.substr(0, t));
  return CypherLocalDateTime{d.date, parse_time_of_day(text.substr(t + 1)), d.cycles};
}

CypherDateTime parse_datetime_text(std::string_view raw) {
  const std::string_view text = trim(raw);
  const std::size_t t = find_letter(text, 'T');
  const std::size_t open = text.find('[');
  // A bracket before the separator would put part of the zone name into the date.
  if (t == std::string_view::npos || (open != std::string_view::npos && open < t)) {
    fail("datetime requires 'T' separator");
  }
  std::string_view time_text = text.substr(t + 1);
  std::optional<std::string_view> zone;
  if (open != std::string_view::npos) {
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) fail("unclosed bracket");
    zone = text.substr(open + 1, close - open - 1);
    time_text = text.substr(t + 1, open - t - 1);
  }
  CypherDate d = parse_date_text(text.substr(0, t));
  if (d.cycles != 0) {
    // Years a little beyond +-260,000 still fit a date-time, which writes them this way.
    const std::int64_t year = true_year(d);
    const auto plain = calendar_date(year, d.date.month(), d.date.day());
    if (!plain) fail("datetime year out of supported range");
    d = CypherDate{*plain, 0};
  }
  const auto [time, offset] = split_time_offset(time_text);
  CypherDateTime out;
  out.date = d.date;
  out.nanos = parse_time_of_day(time);
  if (!offset.empty()) {
    out.offset_secs = parse_utc_offset(offset);
  } else if (zone) {
    out.offset_secs = resolve_zone_offset(*zone, out.date, out.nanos);
  }
  if (zone) out.tz_name = std::string(*zone);
  return out;
}

namespace {

constexpr double kDaysPerMonth = 30.436875;

std::int64_t add_or_overflow(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) fail("long overflow");
  return r;
}

std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

__int128 saturate128(double v) {
  constexpr double kLimit = 1.7014118346046923e38;  // 2^127
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return std::numeric_limits<__int128>::max();
  if (v <= -kLimit) return std::numeric_limits<__int128>::min();
  return static_cast<__int128>(v);
}

std::optional<double> read_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E') {
      return std::nullopt;
    }
  }
  const std::string buf(s);
  char* end = nullptr;
  const double v = std::strtod(buf.c_str(), &end);
  if (end != buf.c_str() + buf.size()) return std::nullopt;
  return v;
}

__int128 checked_mul128(__int128 a, __int128 b) {
  __int128 r;
  if (__builtin_mul_overflow(a, b, &r)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<__int128>::min()
                              : std::numeric_limits<__int128>::max();
  }
  return r;
}

__int128 checked_add128(__int128 a, __int128 b) {
  __int128 r;
  if (__builtin_add_overflow(a, b, &r)) fail("long overflow");
  return r;
}

// [+-]digits.digits as `unit` nanoseconds each, truncated toward zero; none for other forms
// (exponents, no digits before or after the point) and beyond 128 bits.
std::optional<__int128> exact_decimal(std::string_view number, std::int64_t unit) {
  const std::size_t dot = number.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  bool negative = false;
  std::string_view whole = number.substr(0, dot);
  if (!whole.empty() && (whole[0] == '+' || whole[0] == '-')) {
    negative = whole[0] == '-';
    whole.remove_prefix(1);
  }
  std::string_view fraction = number.substr(dot + 1);
  if (whole.empty() || fraction.empty() || whole.size() > 20) return std::nullopt;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
  }
  for (char c : fraction) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Digits beyond the eighteenth are below a nanosecond of any unit here.
  fraction = fraction.substr(0, 18);
  __int128 w = 0;
  for (char c : whole) w = w * 10 + (c - '0');
  __int128 f = 0;
  __int128 scale = 1;
  for (char c : fraction) {
    f = f * 10 + (c - '0');
    scale *= 10;
  }
  __int128 amount;
  if (__builtin_mul_overflow(w, static_cast<__int128>(unit), &amount)) return std::nullopt;
  amount += f * unit / scale;
  return negative ? -amount : amount;
}

CypherDuration alternative_duration(std::string_view body) {
  const std::size_t t = find_letter(body, 'T');
  const std::string_view date_part = body.substr(0, t);
  const std::string_view time_part =
      t == std::string_view::npos ? std::string_view{} : body.substr(t + 1);
  // A fourth piece has no unit to go to: refused with the message of the last one.
  auto pieces = [](std::string_view text, char sep, std::string_view(&out)[3], const char* beyond) {
    for (int i = 0; i < 3; ++i) {
      const std::size_t cut = text.find(sep);
      out[i] = text.substr(0, cut);
      if (cut == std::string_view::npos) return;
      text = text.substr(cut + 1);
    }
    fail(beyond);
  };
  std::string_view d[3] = {{}, "0", "0"};
  pieces(date_part, '-', d, "invalid duration days");
  const auto years = read_i64(d[0]);
  if (!years) fail("invalid duration years");
  const auto months = read_i64(d[1]);
  if (!months) fail("invalid duration months");
  const auto days = read_i64(d[2]);
  if (!days) fail("invalid duration days");
  std::int64_t total_months;
  if (__builtin_mul_overflow(*years, std::int64_t{12}, &total_months)) fail("long overflow");
  total_months = add_or_overflow(total_months, *months);
  __int128 nanos = 0;
  if (!time_part.empty()) {
    std::string_view tp[3] = {{}, "0", "0"};
    pieces(time_part, ':', tp, "invalid duration seconds");
    const auto hours = read_i64(tp[0]);
    if (!hours) fail("invalid duration hours");
    const auto minutes = read_i64(tp[1]);
    if (!minutes) fail("invalid duration minutes");
    std::string_view sec = tp[2];
    std::uint32_t fraction = 0;
    if (const std::size_t dot = sec.find('.'); dot != std::string_view::npos) {
      fraction = parse_fraction_digits(sec.substr(dot + 1));
      sec = sec.substr(0, dot);
    }
    const auto seconds = read_i64(sec);
    if (!seconds) fail("invalid duration seconds");
    nanos = static_cast<__int128>(*hours) * 3'600'000'000'000LL +
            static_cast<__int128>(*minutes) * 60'000'000'000LL +
            static_cast<__int128>(*seconds) * kNanosPerSecond + fraction;
  }
  return duration_from_total(total_months, *days, nanos);
}

// Adds one time component ("1.5" before 'S', "30" before 'M' after the 'T', …) to `nanos`.
void add_time_component(std::string_view number, char designator, __int128& nanos) {
  const char* message = nullptr;
  std::int64_t unit = 0;
  switch (designator) {
    case 'H':
      message = "invalid duration hour";
      unit = 3'600'000'000'000LL;
      break;
    case 'M':
      message = "invalid duration minute";
      unit = 60'000'000'000LL;
      break;
    default:
      message = "invalid duration second";
      unit = kNanosPerSecond;
      break;
  }
  __int128 amount;
  if (const auto exact = exact_decimal(number, unit)) {
    // A plain decimal is read exactly: 59.123456789 seconds as a float would lose its last
    // nanosecond, and the text written for a duration would not read back.
    amount = *exact;
  } else if (number.find('.') != std::string_view::npos) {
    const auto v = read_double(number);
    if (!v) fail(message);
    amount = saturate128(*v * static_cast<double>(unit));
  } else {
    const auto v = read_signed(number, std::numeric_limits<__int128>::min() + 1,
                               std::numeric_limits<__int128>::max());
    if (!v) fail(message);
    amount = checked_mul128(*v, unit);
  }
  nanos = checked_add128(nanos, amount);
}

CypherDuration designator_duration(std::string_view body) {
  const std::size_t t = find_letter(body, 'T');
  const std::string_view date_part = body.substr(0, t);
  const std::string_view time_part =
      t == std::string_view::npos ? std::string_view{} : body.substr(t + 1);
  std::int64_t months = 0;
  std::int64_t days = 0;
  double fractional_days = 0;
  // Hours and seconds written without the 'T' ("P14M1.5S"): read as time components rather
  // than dropped with the rest of the part. 'M' before the 'T' stays months.
  struct TimeComponent {
    std::string_view number;
    char designator;
  };
  std::vector<TimeComponent> untimed;
  std::size_t start = 0;
  for (std::size_t i = 0; i < date_part.size(); ++i) {
    const char c = static_cast<char>(date_part[i] & ~0x20);  // upper case for letters
    const char* message = nullptr;
    switch (c) {
      case 'Y':
        message = "invalid duration year";
        break;
      case 'M':
        message = "invalid duration month";
        break;
      case 'W':
        message = "invalid duration week";
        break;
      case 'D':
        message = "invalid duration day";
        break;
      case 'H':
      case 'S':
        if (t == std::string_view::npos) {
          untimed.push_back({date_part.substr(start, i - start), c});
          start = i + 1;
        }
        continue;
      default:
        continue;
    }
    const auto v = read_double(date_part.substr(start, i - start));
    start = i + 1;
    if (!v) fail(message);
    const double value = c == 'Y' ? *v * 12 : c == 'W' ? *v * 7 : *v;
    const double whole = std::trunc(value);
    if (c == 'Y' || c == 'M') {
      months = add_or_overflow(months, saturate(whole));
      fractional_days += (value - whole) * kDaysPerMonth;
    } else {
      days = add_or_overflow(days, saturate(whole));
      fractional_days += value - whole;
    }
  }
  // A number with no unit after it ("P5", "P1X") is refused, not dropped.
  if (start < date_part.size()) fail("invalid duration day");
  const double whole_days = std::trunc(fractional_days);
  days = add_or_overflow(days, saturate(whole_days));
  __int128 nanos = saturate128(std::round((fractional_days - whole_days) * 8.64e13));
  for (const TimeComponent& piece : untimed)
    add_time_component(piece.number, piece.designator, nanos);
  start = 0;
  for (std::size_t i = 0; i < time_part.size(); ++i) {
    const char c = static_cast<char>(time_part[i] & ~0x20);
    if (c != 'H' && c != 'M' && c != 'S') continue;
    add_time_component(time_part.substr(start, i - start), c, nanos);
    start = i + 1;
  }
  if (start < time_part.size()) fail("invalid duration second");  // "PT1H30", "PT1.5"
  return duration_from_total(months, days, nanos);
}

}  // namespace

CypherDuration parse_duration_text(std::string_view raw) {
  const std::string_view text = trim(raw);
  if (text.empty() || (text[0] != 'P' && text[0] != 'p')) fail("duration must start with 'P'");
  const std::string_view body = text.substr(1);
  const std::size_t dash = body.find('-');
  if (dash != std::string_view::npos && dash > 0) {
    bool digits = true;
    for (std::size_t i = 0; i < dash; ++i) digits = digits && is_digit(body[i]);
    if (digits) return alternative_duration(body);
  }
  return designator_duration(body);
}

}  // namespace lumivale::cypher::temporal
