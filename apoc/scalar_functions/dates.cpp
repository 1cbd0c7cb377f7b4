// The apoc.date and apoc.temporal functions. Every computation is signed 64-bit arithmetic on
// epoch milliseconds in UTC; a product or sum that leaves the 64-bit range is the Type error
// "long overflow" rather than a wrapped value. Time-zone arguments are not read.
#include "apoc/scalar_functions/dates.h"

#include <array>
#include <charconv>
#include <type_traits>
#include <string>

#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "apoc/scalar_functions/text_chars.h"
#include "cypher/unicode_text.h"
#include "cypher/values/fmt_value.h"
#include "platform/clock.h"

namespace lumivale::apoc::functions {

using cypher::append_utf8;
using cypher::ascii_lower;
using cypher::CypherError;
using cypher::CypherValue;
using cypher::decode_utf8;
using cypher::Utf8Char;
using cypher::ValueKind;

namespace {

constexpr std::int64_t kDay = 86'400'000;
constexpr std::string_view kDefaultPattern = "yyyy-MM-dd HH:mm:ss";
constexpr std::string_view kIsoMillis = "yyyy-MM-ddTHH:mm:ss.SSS";
constexpr std::string_view kIsoSeconds = "yyyy-MM-ddTHH:mm:ss";

[[noreturn]] void long_overflow() { throw CypherError::type("long overflow"); }

std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) long_overflow();
  return r;
}

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) long_overflow();
  return r;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One run of a pattern: a character repeated `length` times.
struct Run {
  char32_t c;
  std::size_t length;
};

// Calls `each(run)` for the runs of the pattern, in order.
template <class Each>
void for_each_run(std::string_view pattern, Each&& each) {
  const auto char_at = [&](std::size_t i) -> Utf8Char {
    const auto b = static_cast<unsigned char>(pattern[i]);
    return b < 0x80 ? Utf8Char{b, 1, true} : decode_utf8(pattern, i);
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const Utf8Char first = char_at(i);
    Run run{first.code_point, 1};
    i += first.length;
    while (i < pattern.size()) {
      const Utf8Char next = char_at(i);
      if (next.code_point != run.c) break;
      ++run.length;
      i += next.length;
    }
    each(run);
  }
}

bool is_field(char32_t c) {
  return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's' || c == 'S';
}

// A sign and one or more ASCII digits, nothing else. Fields are at most four characters wide, so
// the value always fits.
template <class Char>
std::optional<std::int64_t> signed_decimal(const Char* chars, std::size_t n) {
  std::size_t i = 0;
  bool negative = false;
  if (n > 0 && (chars[0] == '+' || chars[0] == '-')) {
    negative = chars[0] == '-';
    i = 1;
  }
  if (i == n) return std::nullopt;
  std::int64_t value = 0;
  for (; i < n; ++i) {
    const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(chars[i]));
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::int64_t>(c - '0');
  }
  return negative ? -value : value;
}

struct Civil {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
  std::int64_t hour;
  std::int64_t minute;
  std::int64_t second;
  std::int64_t millisecond;
  std::int64_t days;  // since 1970-01-01
};

Civil civil_of(std::int64_t millis) {
  Civil f{};
  f.days = floor_div(millis, kDay);
  const std::int64_t t = millis - f.days * kDay;
  const std::int64_t z = f.days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - 146097 * era;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  f.day = doy - (153 * mp + 2) / 5 + 1;
  f.month = mp < 10 ? mp + 3 : mp - 9;
  f.year = yoe + 400 * era + (f.month <= 2 ? 1 : 0);
  f.hour = t / 3'600'000;
  f.minute = t / 60'000 % 60;
  f.second = t / 1000 % 60;
  f.millisecond = t % 1000;
  return f;
}

void append_padded(std::string& out, std::int64_t value, int width) {
  if (value >= 0 && value < 100 && width == 2) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
    return;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto n = static_cast<int>(end - digits);
  if (value < 0) {
    // The sign counts toward the width: -1 in four is "-001".
    out += '-';
    for (int i = n; i < width; ++i) out += '0';
    out.append(digits + 1, end);
    return;
  }
  for (int i = n; i < width; ++i) out += '0';
  out.append(digits, end);
}

const CypherValue* present(std::span<const CypherValue> args, std::size_t i) {
  const CypherValue* v = arg(args, i);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// A whole number: an Integer, or a Float truncated toward zero; none for other kinds.
std::optional<std::int64_t> whole(std::span<const CypherValue> args, std::size_t i) {
  const CypherValue* v = arg(args, i);
  return v != nullptr ? as_integer(*v) : std::nullopt;
}

std::optional<std::string_view> text(std::span<const CypherValue> args, std::size_t i) {
  const CypherValue* v = arg(args, i);
  if (v == nullptr || !v->is(ValueKind::String)) return std::nullopt;
  return std::string_view(v->as_string());
}

std::string_view text_or(std::span<const CypherValue> args, std::size_t i, std::string_view fallback) {
  return text(args, i).value_or(fallback);
}

std::int64_t unit_named(std::string_view unit) {
  const auto ms = unit_to_millis(unit);
  if (!ms) throw CypherError::semantic("unknown time unit `" + std::string(unit) + "`");
  return *ms;
}

std::int64_t unit_unnamed(std::string_view unit) {
  const auto ms = unit_to_millis(unit);
  if (!ms) throw CypherError::semantic("unknown time unit");
  return *ms;
}

[[noreturn]] void cannot_parse(std::string_view text, std::string_view pattern) {
  throw CypherError::semantic("cannot parse `" + std::string(text) + "` with pattern `" +
                              std::string(pattern) + "`");
}

std::int64_t parsed_or_fail(std::string_view text, std::string_view pattern) {
  const auto ms = parse_with_pattern(text, pattern);
  if (!ms) cannot_parse(text, pattern);
  return *ms;
}

std::string strip_trailing_z(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  return std::string(text);
}

CypherValue field(std::span<const CypherValue> args) {
  const auto time = whole(args, 0);
  if (!time) return CypherValue::null();
  const std::string name = ascii_lower(text_or(args, 1, "d"));
  const Civil f = civil_of(*time);
  if (name == "ms" || name == "millis" || name == "milliseconds") return CypherValue::integer(f.millisecond);
  if (name == "s" || name == "second" || name == "seconds") return CypherValue::integer(f.second);
  if (name == "m" || name == "minute" || name == "minutes") return CypherValue::integer(f.minute);
  if (name == "h" || name == "hour" || name == "hours") return CypherValue::integer(f.hour);
  if (name == "d" || name == "day" || name == "days") return CypherValue::integer(f.day);
  if (name == "month" || name == "months") return CypherValue::integer(f.month);
  if (name == "year" || name == "years") return CypherValue::integer(f.year);
  throw CypherError::semantic("unknown time unit `" + name + "`");
}

CypherValue fields(std::span<const CypherValue> args) {
  const auto given = text(args, 0);
  if (!given) return CypherValue::null();
  const std::string_view pattern = text_or(args, 1, kDefaultPattern);
  const Civil f = civil_of(parsed_or_fail(*given, pattern));
  const std::int64_t weekday = ((f.days % 7 + 7) % 7 + 3) % 7 + 1;
  CypherValue::Map out;
  out.emplace("years", CypherValue::integer(f.year));
  out.emplace("months", CypherValue::integer(f.month));
  out.emplace("days", CypherValue::integer(f.day));
  out.emplace("weekdays", CypherValue::integer(weekday));
  out.emplace("hours", CypherValue::integer(f.hour));
  out.emplace("minutes", CypherValue::integer(f.minute));
  out.emplace("seconds", CypherValue::integer(f.second));
  out.emplace("zoneid", CypherValue::string("UTC"));
  return CypherValue::map(std::move(out));
}

CypherValue temporal_format(std::span<const CypherValue> args) {
  if (args.empty()) return CypherValue::null();
  const std::string_view pattern = text_or(args, 1, "yyyy-MM-dd");
  if (args[0].is(ValueKind::Integer)) return CypherValue::string(format_with_pattern(args[0].as_int(), pattern));
  const std::string shown = cypher::values::fmt_value(args[0]);
  const std::string stripped = strip_trailing_z(shown);
  // A date-time shows its seconds only when they or the fraction are not zero; the seconds are
  // read only where the text shows them, so an offset after the minutes is never taken for them.
  const bool shows_seconds = stripped.size() > 16 && stripped[16] == ':';
  for (const std::string_view p : {kIsoSeconds, std::string_view("yyyy-MM-ddTHH:mm"),
                                   std::string_view("yyyy-MM-dd")}) {
    if (p == kIsoSeconds && !shows_seconds) continue;
    if (const auto ms = parse_with_pattern(stripped, p)) {
      return CypherValue::string(format_with_pattern(*ms, pattern));
    }
  }
  return CypherValue::string(shown);
}

// The parse over the characters of the text (bytes when it is ASCII, scalar values otherwise).
template <class Char>
std::optional<std::int64_t> parse_chars(const Char* chars, std::size_t n, std::string_view pattern) {
  std::int64_t year = 1970;
  std::array<std::int64_t, 6> low{1, 1, 0, 0, 0, 0};  // month, day, hour, minute, second, ms
  std::size_t pos = 0;
  bool failed = false;
  for_each_run(pattern, [&](const Run& run) {
    if (failed) return;
    if (!is_field(run.c)) {
      pos += run.length;
      return;
    }
    if (pos > n) {
      failed = true;
      return;
    }
    std::size_t width = 2;
    if (run.c == 'y') width = run.length <= 2 ? 2 : run.length == 3 ? 3 : 4;
    if (run.c == 'S') width = 3;
    const std::size_t take = std::min(width, n - pos);
    const auto value = signed_decimal(chars + pos, take);
    if (!value) {
      failed = true;
      return;
    }
    pos += take;
    // Every field but the year keeps the low 32 bits of the value read, as an unsigned number.
    const auto low32 = static_cast<std::int64_t>(static_cast<std::uint32_t>(*value));
    switch (run.c) {
      case 'y': year = *value; break;
      case 'M': low[0] = low32; break;
      case 'd': low[1] = low32; break;
      case 'H': low[2] = low32; break;
      case 'm': low[3] = low32; break;
      case 's': low[4] = low32; break;
      default: low[5] = low32; break;
    }
  });
  if (failed) return std::nullopt;
  const std::int64_t month = low[0];
  const std::int64_t y = month < 3 ? year - 1 : year;
  const std::int64_t mp = month >= 3 ? month - 3 : month + 9;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - 400 * era;
  const std::int64_t doy = (153 * mp + 2) / 5 + low[1] - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = add(mul(146097, era), doe - 719468);
  std::int64_t ms = mul(kDay, days);
  ms = add(ms, mul(3'600'000, low[2]));
  ms = add(ms, mul(60'000, low[3]));
  ms = add(ms, mul(1000, low[4]));
  return add(ms, low[5]);
}

}  // namespace

std::optional<std::int64_t> unit_to_millis(std::string_view unit) {
  if (unit.size() > 12) return std::nullopt;
  char lower[12];
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = unit[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view u(lower, unit.size());
  if (u == "ms" || u == "millis" || u == "milliseconds") return 1;
  if (u == "s" || u == "second" || u == "seconds") return 1000;
  if (u == "m" || u == "minute" || u == "minutes") return 60'000;
  if (u == "h" || u == "hour" || u == "hours") return 3'600'000;
  if (u == "d" || u == "day" || u == "days") return kDay;
  return std::nullopt;
}

std::optional<std::int64_t> parse_with_pattern(std::string_view text, std::string_view pattern) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return parse_chars(text.data(), text.size(), pattern);
  const std::u32string chars = decode_chars(text);
  return parse_chars(chars.data(), chars.size(), pattern);
}

std::string format_with_pattern(std::int64_t millis, std::string_view pattern) {
  const Civil f = civil_of(millis);
  std::string out;
  out.reserve(pattern.size() + 8);
  for_each_run(pattern, [&](const Run& run) {
    switch (run.c) {
      case 'y': append_padded(out, f.year, 4); return;
      case 'M': append_padded(out, f.month, 2); return;
      case 'd': append_padded(out, f.day, 2); return;
      case 'H': append_padded(out, f.hour, 2); return;
      case 'm': append_padded(out, f.minute, 2); return;
      case 's': append_padded(out, f.second, 2); return;
      case 'S': append_padded(out, f.millisecond, 3); return;
      default:
        for (std::size_t i = 0; i < run.length; ++i) append_utf8(out, run.c);
        return;
    }
  });
  return out;
}

CypherValue date_function(DateOp op, std::span<const CypherValue> args) {
  switch (op) {
    case DateOp::Format: {
      const auto time = whole(args, 0);
      if (!time) return CypherValue::null();
      const std::int64_t unit = unit_named(text_or(args, 1, "ms"));
      return CypherValue::string(format_with_pattern(mul(*time, unit), text_or(args, 2, kDefaultPattern)));
    }
    case DateOp::Parse: {
      const auto given = text(args, 0);
      if (!given) return CypherValue::null();
      const std::int64_t unit = unit_named(text_or(args, 1, "ms"));
      return CypherValue::integer(parsed_or_fail(*given, text_or(args, 2, kDefaultPattern)) / unit);
    }
    case DateOp::Add: {
      const auto time = whole(args, 0);
      const auto unit = text(args, 1);
      const auto amount = whole(args, 2);
      const auto amount_unit = text(args, 3);
      if (!time || !unit || !amount || !amount_unit) return CypherValue::null();
      const std::int64_t u = unit_unnamed(*unit);
      const std::int64_t au = unit_unnamed(*amount_unit);
      return CypherValue::integer(add(mul(*time, u), mul(*amount, au)) / u);
    }
    case DateOp::Convert: {
      const auto time = whole(args, 0);
      const auto unit = text(args, 1);
      const auto to = text(args, 2);
      if (!time || !unit || !to) return CypherValue::null();
      const std::int64_t u = unit_unnamed(*unit);
      const std::int64_t tu = unit_unnamed(*to);
      return CypherValue::integer(mul(*time, u) / tu);
    }
    case DateOp::Field:
      return field(args);
    case DateOp::Fields:
      return fields(args);
    case DateOp::ToIso8601: {
      const auto time = whole(args, 0);
      if (!time) return CypherValue::null();
      const std::int64_t unit = unit_named(text_or(args, 1, "ms"));
      return CypherValue::string(format_with_pattern(mul(*time, unit), kIsoMillis) + "Z");
    }
    case DateOp::FromIso8601: {
      const auto given = text(args, 0);
      if (!given) return CypherValue::null();
      const std::string stripped = strip_trailing_z(*given);
      for (const std::string_view p : {kIsoMillis, kIsoSeconds}) {
        if (const auto ms = parse_with_pattern(stripped, p)) return CypherValue::integer(*ms);
      }
      throw CypherError::semantic("cannot parse ISO-8601 `" + std::string(*given) + "`");
    }
    case DateOp::ToYears: {
      const CypherValue* v = present(args, 0);
      if (v == nullptr) return CypherValue::null();
      if (v->is(ValueKind::Integer)) {
        return CypherValue::floating(static_cast<double>(v->as_int()) / 31557600000.0);
      }
      if (!v->is(ValueKind::String)) return CypherValue::null();
      const auto ms = parse_with_pattern(v->as_string(), text_or(args, 1, kDefaultPattern));
      if (!ms) return CypherValue::null();
      return CypherValue::floating(static_cast<double>(*ms) / 31557600000.0 + 1970);
    }
    case DateOp::ConvertFormat: {
      const auto given = text(args, 0);
      const auto current = text(args, 1);
      if (!given || !current) return CypherValue::null();
      return CypherValue::string(
          format_with_pattern(parsed_or_fail(*given, *current), text_or(args, 2, "yyyy-MM-dd")));
    }
    case DateOp::SystemTimeZone:
      return CypherValue::string("UTC");
    case DateOp::CurrentTimestamp:
      return CypherValue::integer(std::max<std::int64_t>(platform::wall_clock_ms(), 0));
    case DateOp::TemporalFormat:
      return temporal_format(args);
    case DateOp::FormatDuration: {
      if (args.empty()) return CypherValue::null();
      if (const auto seconds = as_integer(args[0])) {
        return CypherValue::string(format_with_pattern(mul(*seconds, 1000), text_or(args, 1, "HH:mm:ss")));
      }
      return CypherValue::string(cypher::values::fmt_value(args[0]));
    }
    case DateOp::ToZonedTemporal: {
      const auto given = text(args, 0);
      if (!given) return CypherValue::null();
      const auto ms = parse_with_pattern(*given, text_or(args, 1, kDefaultPattern));
      if (!ms) return CypherValue::null();
      return CypherValue::string(format_with_pattern(*ms, kIsoSeconds) + "Z");
    }
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
