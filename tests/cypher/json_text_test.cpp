// The JSON reader (values, messages and positions), the compact writer, the path walk, and the
// named-group matches of the regular-expression cache.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cypher/debug_text.h"
#include "cypher/eval/regex_match.h"
#include "cypher/functions/json.h"

using namespace lumivale::cypher;
using functions::JsonValue;

namespace {

std::string read_outcome(std::string_view text) {
  functions::JsonParse parsed = functions::parse_json(text);
  if (!parsed.value) return "error: " + parsed.error.text();
  return fmt_debug_cypher_value(functions::value_from_json(std::move(*parsed.value)));
}

TEST(JsonText, ReaderMessagesCarryLineAndColumn) {
  struct Case {
    std::string text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_outcome(c.text), std::string("error: ") + c.expected) << c.text;
  }
}

// Strings are read in runs of plain bytes: whatever ends a run (an escape, the closing quote, a
// control character, a multi-byte character) is met at every place in and after an eight-byte word.
TEST(JsonText, StringEscapesAndRunEndsAtEveryOffset) {
  struct Escape {
    const char* written;
    std::string read;
  };
  const Escape escapes[] = {
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\/", "/"},
      {"\\b", "\b"},
      {"\\f", "\f"},
      {"\\n", "\n"},
      {"\\r", "\r"},
      {"\\t", "\t"},
      {"\\u0041", "A"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u20AC", "\xe2\x82\xac"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\u0000", std::string(1, '\0')},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"~", "~"},
  };
  for (std::size_t before = 0; before <= 17; ++before) {
    const std::string lead(before, 'a');
    const std::string tail(before % 5 + 7, 'z');
    for (const Escape& e : escapes) {
      const std::string text = "\"" + lead + e.written + tail + "\"";
      functions::JsonParse parsed = functions::parse_json(text);
      ASSERT_TRUE(parsed.value.has_value()) << text << ": " << parsed.error.text();
      const auto* got = std::get_if<std::string>(&parsed.value->data);
      ASSERT_NE(got, nullptr) << text;
      EXPECT_EQ(*got, lead + e.read + tail) << text;
    }
    // Faults inside a long string keep their own place: the column of the offending byte.
    const std::string column = std::to_string(before + 2);
    const std::pair<std::string, std::string> faults[] = {
        {"\x01", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\x1f", "control character (\\u0000-\\u001F) found while parsing a string"},
        {"\xff", "invalid unicode code point"},
        {"\xc3(", "invalid unicode code point"},
        {"\xed\xa0\x80", "invalid unicode code point"},
        {"\\q", "invalid escape"},
    };
    for (const auto& [bad, description] : faults) {
      const std::string text = "\"" + lead + bad + tail + "\"";
      EXPECT_EQ(read_outcome(text), "error: " + description + " at line 1 column " +
                                        (bad == "\\q" ? std::to_string(before + 3) : column))
          << before << " " << description;
    }
    // A string left open after a long run ends at the last byte.
    EXPECT_EQ(read_outcome("\"" + lead + tail),
              "error: EOF while parsing a string at line 1 column " +
                  std::to_string(1 + lead.size() + tail.size()));
  }
}

TEST(JsonText, NestingBudgetAllows127Levels) {
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(functions::parse_json(deepest).value.has_value());
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_outcome(too_deep), "error: recursion limit exceeded at line 1 column 128");
  // Objects spend the same budget, and closing a level gives its unit back.
  std::string mixed;
  for (int i = 0; i < 127; ++i) mixed += i % 2 ? "[" : "{\"k\":";
  EXPECT_EQ(read_outcome(mixed).rfind("error: EOF while parsing a value", 0), 0u);
  std::string siblings = "[";
  for (int i = 0; i < 200; ++i)
    siblings += std::string(i ? "," : "") + std::string(100, '[') + std::string(100, ']');
  siblings += "]";
  EXPECT_TRUE(functions::parse_json(siblings).value.has_value());
}

// An allowance that records what it is told and refuses past `limit` values.
class CountingAllowance final : public functions::JsonAllowance {
 public:
  explicit CountingAllowance(std::uint64_t limit) : limit_(limit) {}
  bool take(const functions::JsonCost& more) override {
    ++calls;
    if (told.values + more.values > limit_) return false;
    told.values += more.values;
    told.members += more.members;
    told.bytes += more.bytes;
    return true;
  }
  functions::JsonCost told;
  int calls = 0;

 private:
  std::uint64_t limit_;
};

TEST(JsonText, AllowanceIsToldWhatTheTreeHoldsAndMayStopIt) {
  const std::string long_text(40, 'x');
  struct Case {
    std::string text;
    std::uint64_t values;
    std::uint64_t members;
    bool has_bytes;
  };
  const Case cases[] = {
      {"7", 1, 0, false},
      {"[1,2,[3]]", 5, 0, false},
      {R"({"a":1,"b":{"c":null}})", 4, 3, false},
      {"\"" + long_text + "\"", 1, 0, true},      // text past the short-string room
      {"{\"" + long_text + "\":0}", 2, 1, true},  // keys count too
  };
  for (const Case& c : cases) {
    CountingAllowance allowance(1000);
    const functions::JsonParse parsed = functions::parse_json(c.text, &allowance);
    ASSERT_TRUE(parsed.value.has_value()) << c.text;
    EXPECT_FALSE(parsed.refused);
    EXPECT_EQ(allowance.told.values, c.values) << c.text;
    EXPECT_EQ(allowance.told.members, c.members) << c.text;
    EXPECT_EQ(allowance.told.bytes > 0, c.has_bytes) << c.text;
  }
  // Many small values are told as they come, and a refusal stops the reading.
  std::string many = "[0";
  for (int i = 1; i < 100000; ++i) many += ",0";
  many += "]";
  CountingAllowance all(1000000);
  ASSERT_TRUE(functions::parse_json(many, &all).value.has_value());
  EXPECT_EQ(all.told.values, 100001u);
  EXPECT_GE(all.calls, 100001 / static_cast<int>(functions::kJsonTellEvery));
  CountingAllowance few(50000);
  const functions::JsonParse refused = functions::parse_json(many, &few);
  EXPECT_TRUE(refused.refused);
  EXPECT_FALSE(refused.value.has_value());
  EXPECT_LE(few.told.values, 50000u);
  // Without an allowance nothing changes.
  EXPECT_FALSE(functions::parse_json(many).refused);
}

TEST(JsonText, DocumentsBecomeRuntimeValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" null ", "Null"},
      {"true", "Bool(true)"},
      {"[1, 2.0, null, 18446744073709551615]",
       "List([Integer(1), Float(2.0), Null, Float(1.8446744073709552e19)])"},
      {"9223372036854775807", "Integer(9223372036854775807)"},
      {"9223372036854775808", "Float(9.223372036854776e18)"},
      {"-9223372036854775808", "Integer(-9223372036854775808)"},
      {"-9223372036854775809", "Float(-9.223372036854776e18)"},
      {"-0", "Float(-0.0)"},
      {"1e-400", "Float(0.0)"},
      {"2.5E+2", "Float(250.0)"},
      {"{\"b\": 1, \"a\": 2, \"b\": 3}", "Map({\"a\": Integer(2), \"b\": Integer(3)})"},
      {"\"\\u00e9\\ud83d\\ude00\\n\\/\"", "String(\"é😀\\n/\")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_outcome(text), expected) << text;
}

TEST(JsonText, WriterIsCompactWithShortestFloats) {
  const std::vector<std::pair<double, const char*>> floats = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1234.5, "1234.5"},
      {-123456789.0, "-123456789.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-2.5e20, "-2.5e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, expected] : floats) {
    std::string out;
    functions::write_json_float(out, value);
    EXPECT_EQ(out, expected) << value;
  }

  functions::JsonObject object;
  object["b"] = JsonValue{std::uint64_t{1}};
  object["a"] = JsonValue{
      functions::JsonArray{JsonValue{2.0}, JsonValue{std::string("x\"\\\b\t\n\f\r\x01/é")},
                           JsonValue{std::numeric_limits<double>::quiet_NaN()},
                           JsonValue{std::int64_t{-3}}, JsonValue{true}, JsonValue{}}};
  std::string out;
  functions::write_json(out, JsonValue{std::move(object)});
  EXPECT_EQ(out, "{\"a\":[2.0,\"x\\\"\\\\\\b\\t\\n\\f\\r\\u0001/é\",null,-3,true,null],\"b\":1}");

  // What the writer produces reads back as the same document.
  functions::JsonParse again = functions::parse_json(out);
  ASSERT_TRUE(again.value);
  std::string twice;
  functions::write_json(twice, *again.value);
  EXPECT_EQ(twice, out);
}

TEST(JsonText, PathWalk) {
  functions::JsonParse parsed = functions::parse_json(R"({"a": {"b": [10, 20]}, "": 5})");
  ASSERT_TRUE(parsed.value);
  const CypherValue doc = functions::value_from_json(*parsed.value);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"$.a.b[1]", "Integer(20)"},
      {"$.a.b[+0]", "Integer(10)"},
      {"$$.a.b[ 1 ]", "Integer(20)"},
      {" $.a ", "Map({\"b\": List([Integer(10), Integer(20)])})"},
      {"$.a.b[2]", "Null"},
      {"$.a.x", "Null"},
      {"$.a.b[-1]", "Null"},
      {"$.a.b[*]", "Null"},
      {"$.a.b[]", "Null"},
      {"$.a.b[1", "Null"},
      {"$.a.b[18446744073709551616]", "Null"},
      {"$.a.b[1].c", "Null"},
      {"$.x[0]", "Null"},
      {"a.b", "Null"},
      {"$.", "Integer(5)"},
      {"$.a..b", "Null"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(fmt_debug_cypher_value(functions::json_path_get(doc, path)), expected) << path;
  }
  EXPECT_EQ(fmt_debug_cypher_value(functions::json_path_get(doc, "")), fmt_debug_cypher_value(doc));
  EXPECT_EQ(fmt_debug_cypher_value(functions::json_path_get(doc, "$")),
            fmt_debug_cypher_value(doc));
}

std::vector<std::string> all_group_maps(std::string_view pattern, std::string_view subject) {
  const re2::RE2& re = eval::cached_regex(pattern);
  std::vector<std::string> out;
  std::size_t position = 0;
  while (auto m = eval::regex_group_map(re, subject, position))
    out.push_back(fmt_debug_cypher_value(*m));
  return out;
}

TEST(JsonText, RegexGroupMapsWalkEveryMatch) {
  EXPECT_EQ(
      all_group_maps("(?<k>\\w)=(?P<v>\\d)?", "a=1 b= c=3"),
      (std::vector<std::string>{
          R"(Map({"group": String("a=1"), "matches": Map({"k": String("a"), "v": String("1")})}))",
          R"(Map({"group": String("b="), "matches": Map({"k": String("b")})}))",
          R"(Map({"group": String("c=3"), "matches": Map({"k": String("c"), "v": String("3")})}))"}));
  // Empty matches advance by one character, a multi-byte one included.
  EXPECT_EQ(all_group_maps("x*", "éb").size(), 3u);
  EXPECT_TRUE(all_group_maps("z", "abc").empty());
}

}  // namespace
