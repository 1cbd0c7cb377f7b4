// Pattern conversion, rendering and reading.
#include "cypher/temporal/patterns.h"

#include <cstdio>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/temporal/calendar.h"

namespace lumivale::cypher::temporal {
namespace {

constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::string_view kWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};

std::string_view token_of(char letter, std::size_t run) {
  switch (letter) {
    case 'y':
    case 'u':
      return run == 2 ? "%y" : "%Y";
    case 'M':
    case 'L':
      return run == 1 ? "%-m" : run == 2 ? "%m" : run == 3 ? "%b" : "%B";
    case 'd':
      return run == 1 ? "%-d" : "%d";
    case 'D':
      return "%j";
    case 'E':
      return run == 4 ? "%A" : "%a";
    case 'H':
      return run == 1 ? "%-H" : "%H";
    case 'h':
      return run == 1 ? "%-I" : "%I";
    case 'm':
      return "%M";
    case 's':
      return "%S";
    case 'S':
      return "%3f";
    case 'a':
      return "%p";
    case 'X':
    case 'x':
    case 'Z':
    case 'z':
      return "%z";
    default:
      return "";
  }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_number(std::string& out, std::int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out += buf;
}

[[noreturn]] void incompatible() {
  throw CypherError::type("format() pattern is incompatible with the value");
}

// The token starting after a "%": its text without the "%" ("-m", "3f", "Y").
std::string_view next_token(std::string_view tokens, std::size_t& i) {
  const std::size_t start = i;
  if (tokens[i] == '-' || tokens[i] == '3') ++i;
  if (i < tokens.size()) ++i;
  return tokens.substr(start, i - start);
}

}  // namespace

std::string convert_pattern(std::string_view pattern) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      ++i;
      while (i < pattern.size() && pattern[i] != '\'') {
        if (pattern[i] == '%') out += '%';
        out += pattern[i++];
      }
      if (i < pattern.size()) ++i;  // the closing quote
      continue;
    }
    if (c == '%') {
      out += "%%";
      ++i;
      continue;
    }
    if (is_ascii_letter(c)) {
      std::size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == c) ++run;
      out += token_of(c, run);
      i += run;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string render_formatted(std::string_view tokens, const std::optional<CalendarDate>& date,
                             const std::optional<std::uint64_t>& nanos) {
  std::string out;
  out.reserve(tokens.size() + 16);
  auto need_date = [&]() -> const CalendarDate& {
    if (!date) incompatible();
    return *date;
  };
  auto need_time = [&]() -> std::uint64_t {
    if (!nanos) incompatible();
    return *nanos;
  };
  for (std::size_t i = 0; i < tokens.size();) {
    if (tokens[i] != '%' || i + 1 >= tokens.size()) {
      out += tokens[i++];
      continue;
    }
    ++i;
    const std::string_view token = next_token(tokens, i);
    if (token == "%") {
      out += '%';
    } else if (token == "Y") {
      const std::int64_t year = need_date().year();
      if (year < 0) {
        out += '-';
        append_number(out, -year, 4);
      } else {
        if (year > 9999) out += '+';
        append_number(out, year, 4);
      }
    } else if (token == "y") {
      append_number(out, ((need_date().year() % 100) + 100) % 100, 2);
    } else if (token == "-m" || token == "m") {
      append_number(out, need_date().month(), token == "m" ? 2 : 1);
    } else if (token == "b" || token == "B") {
      const std::string_view name = kMonths[need_date().month() - 1];
      out += token == "b" ? name.substr(0, 3) : name;
    } else if (token == "-d" || token == "d") {
      append_number(out, need_date().day(), token == "d" ? 2 : 1);
    } else if (token == "j") {
      append_number(out, ordinal_day_of(need_date()), 3);
    } else if (token == "a" || token == "A") {
      const std::string_view name = kWeekdays[iso_weekday(need_date().days) - 1];
      out += token == "a" ? name.substr(0, 3) : name;
    } else if (token == "-H" || token == "H") {
      append_number(out, static_cast<std::int64_t>(need_time() / 3'600'000'000'000ULL),
                    token == "H" ? 2 : 1);
    } else if (token == "-I" || token == "I") {
      const std::int64_t h = static_cast<std::int64_t>(need_time() / 3'600'000'000'000ULL) % 12;
      append_number(out, h == 0 ? 12 : h, token == "I" ? 2 : 1);
    } else if (token == "M") {
      append_number(out, static_cast<std::int64_t>(need_time() / 60'000'000'000ULL % 60), 2);
    } else if (token == "S") {
      append_number(out, static_cast<std::int64_t>(need_time() / 1'000'000'000ULL % 60), 2);
    } else if (token == "3f") {
      append_number(out, static_cast<std::int64_t>(need_time() % 1'000'000'000ULL / 1'000'000), 3);
    } else if (token == "p") {
      out += need_time() < 43'200'000'000'000ULL ? "AM" : "PM";
    } else {
      incompatible();  // "%z": no offset is ever passed
    }
  }
  return out;
}

namespace {

// A cursor over the text being read against tokens.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;
  std::string* reason;

  bool fail(const char* why) {
    *reason = why;
    return false;
  }

  // Between min and max digits; "premature end of input" or "input contains invalid characters".
  bool digits(std::size_t min, std::size_t max, std::int64_t& out) {
    std::size_t n = 0;
    std::int64_t v = 0;
    while (n < max && pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') {
      v = v * 10 + (text[pos + n] - '0');
      ++n;
    }
    if (n < min)
      return fail(pos + n >= text.size() ? "premature end of input"
                                         : "input contains invalid characters");
    pos += n;
    out = v;
    return true;
  }

  // One of the names, full or its first three letters, without regard to ASCII case.
  bool name(const std::string_view* names, int count, std::int64_t& out) {
    for (int full = 1; full >= 0; --full) {
      for (int k = 0; k < count; ++k) {
        const std::string_view want = full ? names[k] : names[k].substr(0, 3);
        if (pos + want.size() > text.size()) continue;
        bool same = true;
        for (std::size_t j = 0; j < want.size() && same; ++j) {
          same = (text[pos + j] | 0x20) == (want[j] | 0x20);
        }
        if (same) {
          pos += want.size();
          out = k + 1;
          return true;
        }
      }
    }
    return fail(pos >= text.size() ? "premature end of input"
                                   : "input contains invalid characters");
  }
};

}  // namespace

std::optional<PatternFields> read_with_pattern(std::string_view text, std::string_view pattern,
                                               bool need_time, std::string& reason) {
  const std::string tokens = convert_pattern(pattern);
  Reader r{text, 0, &reason};
  std::optional<std::int64_t> year, month, day, ordinal, weekday, hour, hour12, pm, minute, second,
      fraction;
  for (std::size_t i = 0; i < tokens.size();) {
    if (tokens[i] != '%' || i + 1 >= tokens.size()) {
      const char want = tokens[i++];
      if (want == ' ') {
        while (r.pos < text.size() && text[r.pos] == ' ') ++r.pos;
        continue;
      }
      if (r.pos >= text.size()) return r.fail("premature end of input"), std::nullopt;
      if (text[r.pos] != want) return r.fail("input contains invalid characters"), std::nullopt;
      ++r.pos;
      continue;
    }
    ++i;
    const std::string_view token = next_token(tokens, i);
    std::int64_t v = 0;
    bool ok = true;
    if (token == "%") {
      ok = r.pos < text.size() && text[r.pos] == '%';
      if (ok)
        ++r.pos;
      else
        r.fail("input contains invalid characters");
    } else if (token == "Y") {
      bool negative = false;
      std::size_t max = 4;
      if (r.pos < text.size() && (text[r.pos] == '+' || text[r.pos] == '-')) {
        negative = text[r.pos++] == '-';
        max = 9;
      }
      ok = r.digits(1, max, v);
      year = negative ? -v : v;
    } else if (token == "y") {
      ok = r.digits(2, 2, v);
      year = v < 69 ? 2000 + v : 1900 + v;
    } else if (token == "-m" || token == "m") {
      ok = r.digits(1, 2, v);
      month = v;
    } else if (token == "b" || token == "B") {
      ok = r.name(kMonths, 12, v);
      month = v;
    } else if (token == "-d" || token == "d") {
      ok = r.digits(1, 2, v);
      day = v;
    } else if (token == "j") {
      ok = r.digits(1, 3, v);
      ordinal = v;
    } else if (token == "a" || token == "A") {
      ok = r.name(kWeekdays, 7, v);
      weekday = v;
    } else if (token == "-H" || token == "H") {
      ok = r.digits(1, 2, v);
      hour = v;
    } else if (token == "-I" || token == "I") {
      ok = r.digits(1, 2, v);
      hour12 = v;
    } else if (token == "M") {
      ok = r.digits(1, 2, v);
      minute = v;
    } else if (token == "S") {
      ok = r.digits(1, 2, v);
      second = v;
    } else if (token == "3f") {
      const std::size_t start = r.pos;
      ok = r.digits(1, 9, v);
      for (std::size_t n = r.pos - start; ok && n < 9; ++n) v *= 10;
      fraction = v;
    } else if (token == "p") {
      static constexpr std::string_view kHalves[] = {"AM", "PM"};
      ok = r.name(kHalves, 2, v);
      pm = v == 2;
    } else if (token == "z") {
      // An offset is read and dropped: the result is a local date and time.
      if (r.pos >= text.size()) return r.fail("premature end of input"), std::nullopt;
      if (text[r.pos] == 'Z' || text[r.pos] == 'z') {
        ++r.pos;
      } else if (text[r.pos] == '+' || text[r.pos] == '-') {
        ++r.pos;
        ok = r.digits(2, 2, v);
        if (ok && r.pos < text.size() && text[r.pos] == ':') ++r.pos;
        if (ok) ok = r.digits(2, 2, v);
      } else {
        ok = r.fail("input contains invalid characters");
      }
    } else {
      ok = r.fail("bad or unsupported format string");
    }
    if (!ok) return std::nullopt;
  }
  if (r.pos < text.size()) return r.fail("trailing input"), std::nullopt;

  auto out_of_range = [&](const std::optional<std::int64_t>& f, std::int64_t lo, std::int64_t hi) {
    return f && (*f < lo || *f > hi);
  };
  if (out_of_range(month, 1, 12) || out_of_range(day, 1, 31) || out_of_range(ordinal, 1, 366) ||
      out_of_range(hour, 0, 23) || out_of_range(hour12, 1, 12) || out_of_range(minute, 0, 59) ||
      out_of_range(second, 0, 60)) {
    return r.fail("input is out of range"), std::nullopt;
  }
  if (!year || !((month && day) || ordinal)) {
    return r.fail("input is not enough for unique date and time"), std::nullopt;
  }
  const auto date = ordinal && !(month && day) ? ordinal_date(*year, *ordinal)
                                               : calendar_date(*year, *month, *day);
  if (!date || (ordinal && ordinal_day_of(*date) != *ordinal) ||
      (weekday && static_cast<std::int64_t>(iso_weekday(date->days)) != *weekday)) {
    return r.fail("no possible date and time matching input"), std::nullopt;
  }
  PatternFields fields{*date, 0};
  if (hour12 && !pm && !hour) {
    return r.fail("input is not enough for unique date and time"), std::nullopt;
  }
  std::optional<std::int64_t> h = hour;
  if (hour12 && pm) {
    const std::int64_t from12 = *hour12 % 12 + (*pm ? 12 : 0);
    if (h && *h != from12) return r.fail("no possible date and time matching input"), std::nullopt;
    h = from12;
  }
  if (need_time && (!h || !minute)) {
    return r.fail("input is not enough for unique date and time"), std::nullopt;
  }
  if (second && *second == 60) return r.fail("input is out of range"), std::nullopt;
  fields.nanos = static_cast<std::uint64_t>(
      h.value_or(0) * 3'600'000'000'000LL + minute.value_or(0) * 60'000'000'000LL +
      second.value_or(0) * 1'000'000'000LL + fraction.value_or(0));
  return fields;
}

CypherLocalDateTime parse_with_pattern(std::string_view text, std::string_view pattern) {
  std::string reason;
  const auto fields = read_with_pattern(text, pattern, true, reason);
  if (!fields) {
    throw CypherError::type("cannot parse '" + std::string(text) + "' with pattern '" +
                            std::string(pattern) + "': " + reason);
  }
  return CypherLocalDateTime{fields->date, fields->nanos, 0};
}

}  // namespace lumivale::cypher::temporal
