// Recursive-descent reader for the scenarios' value syntax, its renderer, and the comparison.
#include "tests/tck/tck_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/utf8.h"

namespace lumivale::tck {
namespace {

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class ValueReader {
 public:
  explicit ValueReader(std::string_view text) : text_(text) {}

  TckValue read_all() {
    TckValue value = read_value();
    skip_space();
    if (pos_ != text_.size()) fail("unexpected text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw TckParseError("at offset " + std::to_string(pos_) + ": " + what);
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  char peek() {
    skip_space();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool accept(std::string_view token) {
    skip_space();
    if (text_.substr(pos_).starts_with(token)) {
      pos_ += token.size();
      return true;
    }
    return false;
  }
  void expect(std::string_view token) {
    if (!accept(token)) fail("expected '" + std::string(token) + "'");
  }
  // A keyword such as null or NaN, not followed by more identifier characters.
  bool accept_word(std::string_view word) {
    skip_space();
    if (!text_.substr(pos_).starts_with(word)) return false;
    const std::size_t end = pos_ + word.size();
    if (end < text_.size() && is_identifier_char(text_[end])) return false;
    pos_ = end;
    return true;
  }

  TckValue read_value() {
    if (++depth_ > kMaxDepth) fail("values nested too deeply");
    TckValue value = read_value_inner();
    --depth_;
    return value;
  }

  TckValue read_value_inner() {
    const char c = peek();
    switch (c) {
      case '\0':
        fail("expected a value");
      case '\'':
      case '"':
        return read_string();
      case '[': {
        ++pos_;
        if (peek() == ':') return read_relationship_body();
        return read_list();
      }
      case '{':
        ++pos_;
        return read_map_body();
      case '(':
        return read_node();
      case '<':
        return read_path();
      default:
        break;
    }
    if (accept_word("null")) return TckNull{};
    if (accept_word("true")) return true;
    if (accept_word("false")) return false;
    if (accept_word("NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (accept_word("Infinity")) return std::numeric_limits<double>::infinity();
    if (accept_word("-Infinity")) return -std::numeric_limits<double>::infinity();
    if (is_digit(c) || c == '-' || c == '+' || c == '.') return read_number();
    fail("expected a value");
  }

  TckValue read_number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    bool is_float = false;
    std::size_t digits = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_, ++digits;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_, ++digits;
    }
    if (digits == 0) fail("expected a number");
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("expected an exponent");
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && is_identifier_char(text_[pos_])) fail("malformed number");
    std::string_view number = text_.substr(start, pos_ - start);
    if (number.front() == '+') number.remove_prefix(1);
    if (is_float) {
      // from_chars rounds to the nearest double, as the comparison requires.
      double d = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
      if (ec == std::errc::result_out_of_range) {
        // Overflow goes to infinity, underflow to zero, keeping the sign.
        const bool negative = number.front() == '-';
        const bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                          number[number.find_first_of("eE") + 1] == '-';
        d = tiny ? (negative ? -0.0 : 0.0)
                 : (negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity());
      } else if (ec != std::errc{} || end != number.data() + number.size()) {
        fail("malformed float");
      }
      return d;
    }
    std::int64_t i = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), i);
    if (ec != std::errc{} || end != number.data() + number.size()) fail("integer out of range");
    return i;
  }

  TckValue read_string() { return read_quoted(text_[pos_]); }

  std::string read_quoted(char quote) {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const char c = text_[pos_++];
      if (c == quote) return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '\'':
          out.push_back('\'');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'u':
        case 'U': {
          const std::size_t n = e == 'u' ? 4 : 8;
          if (pos_ + n > text_.size()) fail("short unicode escape");
          std::uint32_t cp = 0;
          const auto [end, ec] =
              std::from_chars(text_.data() + pos_, text_.data() + pos_ + n, cp, 16);
          if (ec != std::errc{} || end != text_.data() + pos_ + n || cp > 0x10FFFF)
            fail("bad unicode escape");
          pos_ += n;
          platform::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          fail(std::string("unknown escape \\") + e);
      }
    }
  }

  std::string read_name() {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '`') {
      const std::size_t end = text_.find('`', pos_ + 1);
      if (end == std::string_view::npos) fail("unterminated `name`");
      std::string name(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
      return name;
    }
    if (pos_ >= text_.size() || !is_identifier_start(text_[pos_])) fail("expected a name");
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  TckValue read_list() {
    TckList list;
    if (accept("]")) return list;
    do {
      list.push_back(read_value());
    } while (accept(","));
    expect("]");
    return list;
  }

  // After the opening brace.
  TckMap read_map_body() {
    std::vector<std::pair<std::string, TckValue>> entries;
    if (accept("}")) return {};
    do {
      std::string key = read_name();
      expect(":");
      entries.emplace_back(std::move(key), read_value());
    } while (accept(","));
    expect("}");
    std::vector<std::string> keys;
    for (const auto& e : entries) keys.push_back(e.first);
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) fail("repeated map key");
    return make_tck_map(std::move(entries));
  }

  TckMap read_optional_properties() {
    if (peek() != '{') return {};
    ++pos_;
    return read_map_body();
  }

  TckNode read_node() {
    expect("(");
    std::vector<std::string> labels;
    while (accept(":")) labels.push_back(read_name());
    TckMap properties = read_optional_properties();
    expect(")");
    return make_tck_node(std::move(labels), std::move(properties));
  }

  // After the opening bracket.
  TckRelationship read_relationship_body() {
    TckRelationship rel;
    expect(":");
    rel.type = read_name();
    rel.properties = read_optional_properties();
    expect("]");
    return rel;
  }

  TckPath read_path() {
    expect("<");
    TckPath path;
    path.start = read_node();
    while (!accept(">")) {
      TckPathStep step;
      if (accept("<-")) {
        step.forward = false;
        expect("[");
        step.relationship = read_relationship_body();
        expect("-");
      } else {
        expect("-");
        expect("[");
        step.relationship = read_relationship_body();
        expect("->");
      }
      step.node = read_node();
      path.steps.push_back(std::move(step));
    }
    return path;
  }

  static constexpr int kMaxDepth = 200;
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

void render_name(std::string& out, const std::string& name) {
  const bool plain = !name.empty() && is_identifier_start(name[0]) &&
                     std::all_of(name.begin(), name.end(), is_identifier_char);
  if (plain) {
    out += name;
  } else {
    out += '`' + name + '`';
  }
}

void render(std::string& out, const TckValue& value);

void render_map(std::string& out, const TckMap& map) {
  out += '{';
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (i) out += ", ";
    render_name(out, map[i].first);
    out += ": ";
    render(out, map[i].second);
  }
  out += '}';
}

void render_node(std::string& out, const TckNode& node) {
  out += '(';
  for (const std::string& label : node.labels) {
    out += ':';
    render_name(out, label);
  }
  if (!node.properties.empty()) {
    if (!node.labels.empty()) out += ' ';
    render_map(out, node.properties);
  }
  out += ')';
}

void render_relationship(std::string& out, const TckRelationship& rel) {
  out += "[:";
  render_name(out, rel.type);
  if (!rel.properties.empty()) {
    out += ' ';
    render_map(out, rel.properties);
  }
  out += ']';
}

void render_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
  } else {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, end - buf);
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  }
}

void render(std::string& out, const TckValue& value) {
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, TckNull>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          render_float(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '\'';
          for (char c : x) {
            switch (c) {
              case '\'':
                out += "\\'";
                break;
              case '\\':
                out += "\\\\";
                break;
              case '\n':
                out += "\\n";
                break;
              case '\r':
                out += "\\r";
                break;
              case '\t':
                out += "\\t";
                break;
              default:
                out += c;
            }
          }
          out += '\'';
        } else if constexpr (std::is_same_v<T, TckList>) {
          out += '[';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ", ";
            render(out, x[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, TckMap>) {
          render_map(out, x);
        } else if constexpr (std::is_same_v<T, TckNode>) {
          render_node(out, x);
        } else if constexpr (std::is_same_v<T, TckRelationship>) {
          render_relationship(out, x);
        } else {
          out += '<';
          render_node(out, x.start);
          for (const TckPathStep& step : x.steps) {
            out += step.forward ? "-" : "<-";
            render_relationship(out, step.relationship);
            out += step.forward ? "->" : "-";
            render_node(out, step.node);
          }
          out += '>';
        }
      },
      value.v);
}

bool maps_equal(const TckMap& expected, const TckMap& actual, ListOrder order) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].first != actual[i].first) return false;
    if (!tck_equal(expected[i].second, actual[i].second, order)) return false;
  }
  return true;
}

bool nodes_equal(const TckNode& expected, const TckNode& actual, ListOrder order) {
  return expected.labels == actual.labels &&
         maps_equal(expected.properties, actual.properties, order);
}

bool relationships_equal(const TckRelationship& expected, const TckRelationship& actual,
                         ListOrder order) {
  return expected.type == actual.type && maps_equal(expected.properties, actual.properties, order);
}

// Equality is an equivalence in both modes, so matching each expected element with the first
// unused equal actual element finds a pairing whenever one exists.
bool lists_equal_unordered(const TckList& expected, const TckList& actual) {
  if (expected.size() != actual.size()) return false;
  std::vector<bool> used(actual.size(), false);
  for (const TckValue& e : expected) {
    bool found = false;
    for (std::size_t i = 0; i < actual.size() && !found; ++i) {
      if (!used[i] && tck_equal(e, actual[i], ListOrder::kIgnore)) used[i] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

TckMap make_tck_map(std::vector<std::pair<std::string, TckValue>> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  TckMap map;
  for (auto& entry : entries) {
    if (!map.empty() && map.back().first == entry.first) {
      map.back().second = std::move(entry.second);
    } else {
      map.push_back(std::move(entry));
    }
  }
  return map;
}

TckNode make_tck_node(std::vector<std::string> labels, TckMap properties) {
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return TckNode{std::move(labels), std::move(properties)};
}

TckValue parse_tck_value(std::string_view text) { return ValueReader(text).read_all(); }

std::string to_string(const TckValue& value) {
  std::string out;
  render(out, value);
  return out;
}

bool tck_equal(const TckValue& expected, const TckValue& actual, ListOrder order) {
  if (expected.v.index() != actual.v.index()) return false;
  return std::visit(
      [&](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        const T& a = std::get<T>(actual.v);
        if constexpr (std::is_same_v<T, double>) {
          return (std::isnan(e) && std::isnan(a)) || e == a;
        } else if constexpr (std::is_same_v<T, TckList>) {
          if (order == ListOrder::kIgnore) return lists_equal_unordered(e, a);
          if (e.size() != a.size()) return false;
          for (std::size_t i = 0; i < e.size(); ++i)
            if (!tck_equal(e[i], a[i], order)) return false;
          return true;
        } else if constexpr (std::is_same_v<T, TckMap>) {
          return maps_equal(e, a, order);
        } else if constexpr (std::is_same_v<T, TckNode>) {
          return nodes_equal(e, a, order);
        } else if constexpr (std::is_same_v<T, TckRelationship>) {
          return relationships_equal(e, a, order);
        } else if constexpr (std::is_same_v<T, TckPath>) {
          if (!nodes_equal(e.start, a.start, order) || e.steps.size() != a.steps.size())
            return false;
          for (std::size_t i = 0; i < e.steps.size(); ++i) {
            if (e.steps[i].forward != a.steps[i].forward ||
                !relationships_equal(e.steps[i].relationship, a.steps[i].relationship, order) ||
                !nodes_equal(e.steps[i].node, a.steps[i].node, order))
              return false;
          }
          return true;
        } else {
          return e == a;
        }
      },
      expected.v);
}

}  // namespace lumivale::tck
