#include "cypher/functions/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "cypher/functions/conversion.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions {
namespace {

// Each opening bracket or brace spends one unit; reaching 0 fails.
constexpr int kDepthBudget = 128;

struct ParseFailure {
  std::string description;
  std::size_t index;  // the position is that of the byte before this index
};

// The allowance refused what the tree would hold.
struct ParseRefused {};

// Whether any of the eight bytes at `p` ends a run of plain string bytes: a control character, a
// quotation mark, a reverse solidus or a byte of a multi-byte character.
bool needs_look(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  // A byte of zero in `x` sets its high bit in zero_byte(x); so does a byte below 0x20 in
  // word - 0x20 per byte, once bytes of 0x80 and above are ruled out by the high-bit test.
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t low = (word - kOnes * 0x20) & ~word & kHigh;
  return ((word & kHigh) | low | zero_byte(word ^ (kOnes * '"')) |
          zero_byte(word ^ (kOnes * '\\'))) != 0;
}

class Reader {
 public:
  Reader(std::string_view text, JsonAllowance* allowance) : text_(text), allowance_(allowance) {}

  JsonValue document() {
    JsonValue v = value();
    skip_space();
    if (!at_end()) fail_here("trailing characters");
    if (allowance_ != nullptr && (cost_.values > 0 || cost_.bytes > 0)) tell();
    return v;
  }

 private:
  // Counts one value more (with `members` map nodes and `bytes` of text outside it).
  void count(std::uint64_t members, std::uint64_t bytes) {
    if (allowance_ == nullptr) return;
    ++cost_.values;
    cost_.members += members;
    cost_.bytes += bytes;
    if (cost_.values >= kJsonTellEvery || cost_.bytes >= kJsonTellEvery * 16) tell();
  }
  void tell() {
    if (!allowance_->take(cost_)) throw ParseRefused{};
    cost_ = {};
  }
  // The bytes of a text that does not fit its std::string's own room (15 characters).
  static std::uint64_t outside(const std::string& text) {
    return text.capacity() > 15 ? text.capacity() + 1 : 0;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // A fault at the byte under the cursor reports that byte's column; at the end, the last one.
  [[noreturn]] void fail_here(const char* description) const {
    throw ParseFailure{description, std::min(pos_ + 1, text_.size())};
  }

  void skip_space() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  JsonValue value() {
    skip_space();
    if (at_end()) fail_here("EOF while parsing a value");
    count(0, 0);
    switch (peek()) {
      case 'n':
        ident("null");
        return JsonValue{};
      case 't':
        ident("true");
        return JsonValue{true};
      case 'f':
        ident("false");
        return JsonValue{false};
      case '"': {
        ++pos_;
        std::string text = string();
        if (allowance_ != nullptr) count_text(text);
        return JsonValue{std::move(text)};
      }
      case '[':
        return nested(&Reader::array);
      case '{':
        return nested(&Reader::object);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        fail_here("expected value");
    }
  }

  JsonValue nested(JsonValue (Reader::*body)()) {
    if (--budget_ == 0) fail_here("recursion limit exceeded");
    ++pos_;
    JsonValue v = (this->*body)();
    ++budget_;
    return v;
  }

  void ident(std::string_view word) {
    for (char expected : word) {
      if (at_end()) fail_here("EOF while parsing a value");
      if (peek() != expected) fail_here("expected ident");
      ++pos_;
    }
  }

  JsonValue array() {
    JsonArray items;
    bool first = true;
    while (true) {
      skip_space();
      if (at_end()) fail_here("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return JsonValue{std::move(items)};
      }
      if (!first) {
        if (peek() != ',') fail_here("expected `,` or `]`");
        ++pos_;
        skip_space();
        if (at_end()) fail_here("EOF while parsing a value");
        if (peek() == ']') fail_here("trailing comma");
      }
      first = false;
      items.push_back(value());
    }
  }

  JsonValue object() {
    JsonObject members;
    bool first = true;
    while (true) {
      skip_space();
      if (at_end()) fail_here("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return JsonValue{std::move(members)};
      }
      if (!first) {
        if (peek() != ',') fail_here("expected `,` or `}`");
        ++pos_;
        skip_space();
        if (at_end()) fail_here("EOF while parsing a value");
        if (peek() == '}') fail_here("trailing comma");
      }
      first = false;
      if (peek() != '"') fail_here("key must be a string");
      ++pos_;
      std::string key = string();
      if (allowance_ != nullptr) {
        count_text(key);
        ++cost_.members;
      }
      skip_space();
      if (at_end()) fail_here("EOF while parsing an object");
      if (peek() != ':') fail_here("expected `:`");
      ++pos_;
      JsonValue v = value();
      members.insert_or_assign(std::move(key), std::move(v));
    }
  }

  // After the opening quote; leaves the cursor after the closing one.
  // Bytes that need no change are copied in runs, once a quote or an escape ends the run.
  std::string string() {
    std::string out;
    std::size_t run = pos_;
    while (true) {
      if (at_end()) fail_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        out.append(text_.substr(run, pos_ - run));
        ++pos_;
        return out;
      }
      if (c < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        out.append(text_.substr(run, pos_ - run));
        ++pos_;
        escape(out);
        run = pos_;
        continue;
      }
      if (c < 0x80) {
        // The rest of a run of plain ASCII: eight bytes at a time while none of them needs a
        // look, then byte by byte up to the one that does.
        const char* at = text_.data() + pos_ + 1;
        const char* const end = text_.data() + text_.size();
        while (end - at >= 8 && !needs_look(at)) at += 8;
        while (at < end) {
          const auto b = static_cast<unsigned char>(*at);
          if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
          ++at;
        }
        pos_ = static_cast<std::size_t>(at - text_.data());
        continue;
      }
      const Utf8Char decoded = decode_utf8(text_, pos_);
      if (!decoded.valid) fail_here("invalid unicode code point");
      pos_ += decoded.length;
    }
  }

  void escape(std::string& out) {
    if (at_end()) fail_here("EOF while parsing a string");
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"':
        out.push_back('"');
        return;
      case '\\':
        out.push_back('\\');
        return;
      case '/':
        out.push_back('/');
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u':
        break;
      default:
        --pos_;
        fail_here("invalid escape");
    }
    char32_t cp = hex4();
    // Surrogate faults are found once the four digits are read: the last digit is the place.
    if (cp >= 0xDC00 && cp <= 0xDFFF)
      throw ParseFailure{"lone leading surrogate in hex escape", pos_};
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at_end()) fail_here("EOF while parsing a string");
      if (peek() != '\\') fail_here("unexpected end of hex escape");
      ++pos_;
      if (at_end()) fail_here("EOF while parsing a string");
      if (peek() != 'u') fail_here("unexpected end of hex escape");
      ++pos_;
      const char32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) {
        throw ParseFailure{"lone leading surrogate in hex escape", pos_};
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
  }

  char32_t hex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail_here("EOF while parsing a string");
      const char c = peek();
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) fail_here("invalid escape");
      v = v * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    return v;
  }

  void digits_after(const char* what_if_missing) {
    if (at_end()) fail_here(what_if_missing);
    if (peek() < '0' || peek() > '9') fail_here("invalid number");
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
  }

  JsonValue number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) fail_here("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') fail_here("invalid number");
    } else {
      digits_after("EOF while parsing a value");
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      digits_after("EOF while parsing a value");
      integral = false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      digits_after("EOF while parsing a value");
      integral = false;
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (integral && !(negative && digits == "-0")) {
      if (negative) {
        std::int64_t i = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (ec == std::errc() && end == digits.data() + digits.size()) return JsonValue{i};
      } else {
        std::uint64_t u = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        if (ec == std::errc() && end == digits.data() + digits.size()) return JsonValue{u};
      }
    }
    double d = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; only a magnitude beyond the largest double is refused.
      const std::string copy(digits);
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) throw ParseFailure{"number out of range", pos_};
    } else if (ec != std::errc() || std::isinf(d)) {
      throw ParseFailure{"number out of range", pos_};
    }
    return JsonValue{d};
  }

  void count_text(const std::string& text) { cost_.bytes += outside(text); }

  std::string_view text_;
  std::size_t pos_ = 0;
  int budget_ = kDepthBudget;
  JsonAllowance* allowance_;
  JsonCost cost_;
};

JsonError error_at(std::string_view text, const ParseFailure& failure) {
  JsonError e{failure.description, 1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < failure.index; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = failure.index - line_start;
  return e;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied: plain bytes go over in runs
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

namespace {

template <class J>
CypherValue convert(J&& json) {
  return std::visit(
      [](auto&& v) -> CypherValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return CypherValue::null();
        } else if constexpr (std::is_same_v<T, bool>) {
          return CypherValue::boolean(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return CypherValue::integer(static_cast<std::int64_t>(v));
          }
          return CypherValue::floating(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return CypherValue::integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return CypherValue::floating(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return CypherValue::string(std::forward<decltype(v)>(v));
        } else if constexpr (std::is_same_v<T, JsonArray>) {
          CypherValue::List list;
          list.reserve(v.size());
          for (auto&& item : v) list.push_back(convert(std::forward<decltype(item)>(item)));
          return CypherValue::list(std::move(list));
        } else {
          CypherValue::Map map;
          for (auto&& [key, item] : v) {
            map.emplace_hint(map.end(), key, convert(std::forward<decltype(item)>(item)));
          }
          return CypherValue::map(std::move(map));
        }
      },
      std::forward<J>(json).data);
}

}  // namespace

std::string JsonError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonParse parse_json(std::string_view text, JsonAllowance* allowance) {
  JsonParse result;
  try {
    result.value = Reader(text, allowance).document();
  } catch (const ParseFailure& failure) {
    result.error = error_at(text, failure);
  } catch (const ParseRefused&) {
    result.refused = true;
  }
  return result;
}

CypherValue value_from_json(const JsonValue& json) { return convert(json); }
CypherValue value_from_json(JsonValue&& json) { return convert(std::move(json)); }

void write_json_float(std::string& out, double value, JsonExponent exponent) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const DecimalDigits decimal = shortest_digits(value);
  const std::string& digits = decimal.digits;
  if (decimal.negative) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const int point = decimal.exponent + 1;  // digits before the decimal point
    append_positional(out, digits, point);
    if (point >= static_cast<int>(digits.size())) out += ".0";
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  if (decimal.exponent < 0) {
    out.push_back('-');
  } else if (exponent == JsonExponent::Signed) {
    out.push_back('+');
  }
  out += std::to_string(decimal.exponent < 0 ? -decimal.exponent : decimal.exponent);
}

namespace {

void write_json_indented_at(std::string& out, const JsonValue& json, std::size_t depth) {
  auto line = [&](std::size_t level) {
    out.push_back('\n');
    out.append(2 * level, ' ');
  };
  if (const auto* array = std::get_if<JsonArray>(&json.data)) {
    if (array->empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out.push_back(',');
      line(depth + 1);
      write_json_indented_at(out, (*array)[i], depth + 1);
    }
    line(depth);
    out.push_back(']');
  } else if (const auto* object = std::get_if<JsonObject>(&json.data)) {
    if (object->empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : *object) {
      if (!first) out.push_back(',');
      first = false;
      line(depth + 1);
      write_json_string(out, key);
      out += ": ";
      write_json_indented_at(out, item, depth + 1);
    }
    line(depth);
    out.push_back('}');
  } else {
    write_json(out, json);
  }
}

}  // namespace

void write_json_indented(std::string& out, const JsonValue& json) {
  write_json_indented_at(out, json, 0);
}

void write_json(std::string& out, const JsonValue& json, JsonExponent exponent) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(v)) {
            write_json_float(out, v, exponent);
          } else {
            out += "null";
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_json_string(out, v);
        } else if constexpr (std::is_same_v<T, JsonArray>) {
          out.push_back('[');
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out.push_back(',');
            write_json(out, v[i], exponent);
          }
          out.push_back(']');
        } else {
          out.push_back('{');
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out.push_back(',');
            first = false;
            write_json_string(out, key);
            out.push_back(':');
            write_json(out, item, exponent);
          }
          out.push_back('}');
        }
      },
      json.data);
}

CypherValue json_path_get(const CypherValue& value, std::string_view path) {
  std::string_view rest = trim_white_space(path);
  while (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
  const CypherValue* current = &value;
  static const CypherValue kNull;
  // A step that finds nothing makes the whole answer Null, whatever follows.
  while (!rest.empty() && current != &kNull) {
    if (rest.front() == '[') {
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) return CypherValue::null();
      std::string_view index = trim_white_space(rest.substr(1, close - 1));
      if (!index.empty() && index.front() == '+') index.remove_prefix(1);
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
      if (index.empty() || ec != std::errc() || end != index.data() + index.size()) {
        return CypherValue::null();
      }
      if (current->is(ValueKind::List) && n < current->as_list().size()) {
        current = &current->as_list()[n];
      } else {
        current = &kNull;
      }
      rest.remove_prefix(close + 1);
    } else if (rest.front() == '.') {
      rest.remove_prefix(1);
      const std::string_view key = rest.substr(0, rest.find_first_of(".["));
      const CypherValue* next = &kNull;
      if (current->is(ValueKind::Map)) {
        auto it = current->as_map().find(key);
        if (it != current->as_map().end()) next = &it->second;
      }
      current = next;
      rest.remove_prefix(key.size());
    } else {
      return CypherValue::null();
    }
  }
  return current == &kNull ? CypherValue::null() : current->clone();
}

}  // namespace lumivale::cypher::functions
