#include "apoc/jdbc/postgres_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "cypher/csv/csv_reader.h"
#include "cypher/functions/json.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/temporal_values.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherValue;

namespace {

// How the text of a column type is read.
enum class Reader {
  Other,  // no conversion: the text itself
  Bool,
  Integer,
  Float4,
  Float8,
  Numeric,
  Text,
  Bytes,
  Date,
  Time,
  TimeTz,
  Timestamp,
  TimestampTz,
  Json,
};

// Built-in type numbers of the system catalogue; they never change.
Reader reader_of(std::uint32_t type) {
  switch (type) {
    case 16:
      return Reader::Bool;
    case 17:
      return Reader::Bytes;
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
      return Reader::Integer;
    case 700:
      return Reader::Float4;
    case 701:
      return Reader::Float8;
    case 1700:
      return Reader::Numeric;
    case 19:    // name
    case 25:    // text
    case 705:   // unknown (untyped literals)
    case 1042:  // bpchar
    case 1043:  // varchar
    case 2950:  // uuid
      return Reader::Text;
    case 1082:
      return Reader::Date;
    case 1083:
      return Reader::Time;
    case 1266:
      return Reader::TimeTz;
    case 1114:
      return Reader::Timestamp;
    case 1184:
      return Reader::TimestampTz;
    case 114:   // json
    case 3802:  // jsonb
      return Reader::Json;
    default:
      return Reader::Other;
  }
}

// The element type of the array types whose elements have a reader.
std::optional<std::uint32_t> array_element(std::uint32_t type) {
  switch (type) {
    case 1000:
      return 16;
    case 1001:
      return 17;
    case 1003:
      return 19;
    case 1005:
      return 21;
    case 1007:
      return 23;
    case 1016:
      return 20;
    case 1009:
      return 25;
    case 1014:
      return 1042;
    case 1015:
      return 1043;
    case 1021:
      return 700;
    case 1022:
      return 701;
    case 1231:
      return 1700;
    case 2951:
      return 2950;
    case 1182:
      return 1082;
    case 1183:
      return 1083;
    case 1270:
      return 1266;
    case 1115:
      return 1114;
    case 1185:
      return 1184;
    case 199:
      return 114;
    case 3807:
      return 3802;
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> read_integer(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class Number>
std::optional<Number> read_float(std::string_view text) {
  // The server writes NaN, Infinity and -Infinity, which from_chars reads.
  Number value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal number as sign, significant digits (no leading or trailing zero) and the power of
// ten of the place before the first digit, so two texts of one value compare equal.
struct Decimal {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

std::optional<Decimal> decimal_of(std::string_view text) {
  Decimal out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.negative = text[i++] == '-';
  std::int64_t before_point = 0;
  bool point = false;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (out.digits.empty() && c == '0') {
        if (point) --out.exponent;
        continue;
      }
      out.digits += c;
      if (!point) ++before_point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  out.exponent += before_point;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    std::string_view power = text.substr(i + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    const std::optional<std::int64_t> shift = read_integer(power);
    if (!shift || *shift > 100'000 || *shift < -100'000) return std::nullopt;
    out.exponent += *shift;
  }
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  if (out.digits.empty()) return Decimal{};
  return out;
}

// A Float when reading the number as a double loses nothing (the double's shortest text is the
// same number), else the exact text.
CypherValue numeric_value(std::string_view text) {
  if (text == "NaN") return CypherValue::floating(std::numeric_limits<double>::quiet_NaN());
  if (text == "Infinity") return CypherValue::floating(std::numeric_limits<double>::infinity());
  if (text == "-Infinity") return CypherValue::floating(-std::numeric_limits<double>::infinity());
  const std::optional<double> value = read_float<double>(text);
  const std::optional<Decimal> exact = decimal_of(text);
  if (value && exact && std::isfinite(*value)) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value);
    if (ec == std::errc() && decimal_of(std::string_view(buffer, end - buffer)) == exact) {
      return CypherValue::floating(*value);
    }
  }
  return CypherValue::string(std::string(text));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// bytea in hex form ("\x" and two digits a byte) or, where the session chose it, the escape form
// (a backslash doubled, other bytes below 0x20 or above 0x7e as a backslash and three octal
// digits); a backslash never starts the escape form with "x", so the two cannot be confused.
std::optional<CypherValue> bytes_value(std::string_view text) {
  CypherValue::Bytes bytes;
  if (text.starts_with("\\x")) {
    if (text.size() % 2 != 0) return std::nullopt;
    bytes.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i < text.size(); i += 2) {
      const int high = hex_digit(text[i]);
      const int low = hex_digit(text[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return CypherValue::bytes(std::move(bytes));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(static_cast<std::uint8_t>(text[i]));
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
               is_octal(text[i + 2]) && is_octal(text[i + 3])) {
      bytes.push_back(static_cast<std::uint8_t>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                                (text[i + 3] - '0')));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return CypherValue::bytes(std::move(bytes));
}

// "YYYY-MM-DD" (four or more year digits) with " BC" after the whole value for years before 1;
// the server's year 1 BC is the proleptic year 0.
struct Era {
  std::string_view text;
  bool before_christ = false;
};
Era era_of(std::string_view text) {
  if (text.ends_with(" BC")) return {text.substr(0, text.size() - 3), true};
  return {text, false};
}

cypher::temporal::CypherDate read_date(std::string_view text, bool before_christ) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos || text.size() != first + 6 || text[first + 3] != '-') {
    throw std::invalid_argument("date");
  }
  const auto year = read_integer(text.substr(0, first));
  const auto month = read_integer(text.substr(first + 1, 2));
  const auto day = read_integer(text.substr(first + 4, 2));
  if (!year || !month || !day || *year < 0) throw std::invalid_argument("date");
  return cypher::temporal::true_year_date(before_christ ? 1 - *year : *year, *month, *day);
}

// "date time" with the time of day (and offset) after one blank.
std::pair<cypher::temporal::CypherDate, std::string_view> split_timestamp(std::string_view text) {
  const Era era = era_of(text);
  const std::size_t blank = era.text.find(' ');
  if (blank == std::string_view::npos) throw std::invalid_argument("timestamp");
  return {read_date(era.text.substr(0, blank), era.before_christ), era.text.substr(blank + 1)};
}

CypherValue temporal_value(Reader reader, std::string_view text) {
  switch (reader) {
    case Reader::Date: {
      const Era era = era_of(text);
      return CypherValue::date(read_date(era.text, era.before_christ));
    }
    case Reader::Time:
      return CypherValue::local_time(cypher::temporal::parse_local_time_text(text));
    case Reader::TimeTz:
      return CypherValue::time(cypher::temporal::parse_time_text(text));
    case Reader::Timestamp: {
      const auto [date, time] = split_timestamp(text);
      return CypherValue::local_date_time(
          {date.date, cypher::temporal::parse_local_time_text(time).nanos, date.cycles});
    }
    case Reader::TimestampTz: {
      const auto [date, time] = split_timestamp(text);
      if (date.cycles != 0) throw std::invalid_argument("timestamptz");
      const cypher::temporal::CypherTime at = cypher::temporal::parse_time_text(time);
      return CypherValue::date_time({date.date, at.nanos, at.offset_secs, std::nullopt});
    }
    default:
      break;
  }
  throw std::invalid_argument("temporal");
}

// The value by its reader; none when the text is not of the form the reader takes.
std::optional<CypherValue> read_value(std::uint32_t type, std::string_view text);

// An array's text: an optional "[lower:upper]..=" bounds prefix, then braces nesting one level
// per dimension, elements split by commas, double quotes around elements holding special
// characters (a backslash escapes the next character), and an unquoted NULL for a null element.
class ArrayReader {
 public:
  ArrayReader(std::uint32_t element, std::string_view text) : element_(element), text_(text) {}

  std::optional<CypherValue> read() {
    if (!text_.empty() && text_.front() == '[') {
      const std::size_t equals = text_.find('=');
      if (equals == std::string_view::npos) return std::nullopt;
      pos_ = equals + 1;
    }
    std::optional<CypherValue> list = read_list(0);
    skip_blanks();
    if (!list || pos_ != text_.size()) return std::nullopt;
    return list;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::optional<CypherValue> read_list(int depth) {
    skip_blanks();
    if (pos_ >= text_.size() || text_[pos_] != '{' || depth == kMaxDimensions) return std::nullopt;
    ++pos_;
    CypherValue::List items;
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return CypherValue::list(std::move(items));
    }
    while (true) {
      std::optional<CypherValue> item = read_item(depth);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skip_blanks();
      if (pos_ >= text_.size()) return std::nullopt;
      const char c = text_[pos_++];
      if (c == '}') return CypherValue::list(std::move(items));
      if (c != ',') return std::nullopt;
    }
  }

  std::optional<CypherValue> read_item(int depth) {
    skip_blanks();
    if (pos_ >= text_.size()) return std::nullopt;
    if (text_[pos_] == '{') return read_list(depth + 1);
    std::string item;
    if (text_[pos_] == '"') {
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) return std::nullopt;
        const char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\\') {
          if (pos_ >= text_.size()) return std::nullopt;
          item += text_[pos_++];
        } else {
          item += c;
        }
      }
      return element(item);
    }
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}') {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      item += text_[pos_++];
    }
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    if (item.size() == 4 && (item[0] | 0x20) == 'n' && (item[1] | 0x20) == 'u' &&
        (item[2] | 0x20) == 'l' && (item[3] | 0x20) == 'l') {
      return CypherValue::null();
    }
    return element(item);
  }

  // An element its reader does not take is kept as its text, as a cell would be.
  CypherValue element(const std::string& text) const {
    std::optional<CypherValue> value = read_value(element_, text);
    return value ? std::move(*value) : CypherValue::string(text);
  }

  // The server's own limit; deeper braces come from no PostgreSQL server, and would otherwise
  // nest this reader as deep as the text does.
  static constexpr int kMaxDimensions = 6;

  std::uint32_t element_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<CypherValue> read_value(std::uint32_t type, std::string_view text) {
  if (const std::optional<std::uint32_t> element = array_element(type)) {
    return ArrayReader(*element, text).read();
  }
  const Reader reader = reader_of(type);
  switch (reader) {
    case Reader::Bool:
      if (text == "t") return CypherValue::boolean(true);
      if (text == "f") return CypherValue::boolean(false);
      return std::nullopt;
    case Reader::Integer:
      if (const auto value = read_integer(text)) return CypherValue::integer(*value);
      return std::nullopt;
    case Reader::Float4:
      // Widened from the single-precision value the column holds.
      if (const auto value = read_float<float>(text)) return CypherValue::floating(*value);
      return std::nullopt;
    case Reader::Float8:
      if (const auto value = read_float<double>(text)) return CypherValue::floating(*value);
      return std::nullopt;
    case Reader::Numeric:
      return numeric_value(text);
    case Reader::Bytes:
      return bytes_value(text);
    case Reader::Json: {
      cypher::functions::JsonParse parsed = cypher::functions::parse_json(text);
      if (!parsed.value) return std::nullopt;
      return cypher::functions::value_from_json(std::move(*parsed.value));
    }
    case Reader::Date:
    case Reader::Time:
    case Reader::TimeTz:
    case Reader::Timestamp:
    case Reader::TimestampTz:
      try {
        return temporal_value(reader, text);
      } catch (...) {
        // infinity, 24:00:00, years beyond the temporal range: kept as text.
        return std::nullopt;
      }
    case Reader::Text:
    case Reader::Other:
      break;
  }
  return CypherValue::string(std::string(text));
}

}  // namespace

CypherValue postgres_cell(std::uint32_t type, std::string_view text) {
  if (!cypher::csv::is_valid_utf8(text)) return CypherValue::null();
  std::optional<CypherValue> value = read_value(type, text);
  return value ? std::move(*value) : CypherValue::string(std::string(text));
}

}  // namespace lumivale::apoc::jdbc
