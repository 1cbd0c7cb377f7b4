// The pieces of the HTTP CSV imports on their own: the in-memory reader (line ends, quotes, the
// strict field count and its positions), the delimiter, column resolution, field typing and the
// key texts of node properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/csv/csv_reader.h"
#include "server/http/routes/csv_edge_import.h"
#include "server/http/routes/csv_import.h"

namespace lumivale::server::http {
namespace {

using core::PropertyValue;

// Every record of `text` as fields, a failed record as "!" followed by the reader's text.
std::vector<std::vector<std::string>> read_all(std::string_view text, char delimiter = ',') {
  cypher::csv::CsvViewReader reader(text, delimiter, true);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string_view> fields;
  for (;;) {
    try {
      if (!reader.next_record(fields)) break;
      out.emplace_back(fields.begin(), fields.end());
    } catch (const cypher::csv::CsvReadError& e) {
      out.push_back({std::string("!") + e.what()});
    }
  }
  return out;
}

using Records = std::vector<std::vector<std::string>>;

TEST(http_csv_reader, RecordsFieldsAndLineEnds) {
  struct Case {
    std::string text;
    Records records;
  };
  const Case cases[] = {
      {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"\xEF\xBB\xBFid,x\n1,2", {{"id", "x"}, {"1", "2"}}},
      {"a\n\n\r\n\rb", {{"a"}, {"b"}}},
      {"\"a\"\"b\",\"x,y\"\n\"\",z", {{"a\"b", "x,y"}, {"", "z"}}},
      // Two built fields in one record keep their own text while the scratch buffer grows.
      {"\"" + std::string(40, 'p') + "\"\"\",\"q\"\"" + std::string(300, 'r') + "\"",
       {{std::string(40, 'p') + "\"", "q\"" + std::string(300, 'r')}}},
      {"\"two\nlines\",x\ny,z", {{"two\nlines", "x"}, {"y", "z"}}},
      {"\"ab\"cd,e", {{"abcd", "e"}}},
      {"a, b ,", {{"a", " b ", ""}}},
      {"", {}},
      {"\"open,x\ny",
       {{"!a quoted field is not closed before the end of the text (the quote opened on line 1)"}}},
      {"a,b\r\nc,\"cr\r\nlf\"\r\n\"\",\n", {{"a", "b"}, {"c", "cr\r\nlf"}, {"", ""}}},
      {"a,b\nc,\"open\nd,e\r\nf,g\n",
       {{"a", "b"},
        {"!a quoted field is not closed before the end of the text (the quote opened on line 2)"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.text), c.records) << c.text;
  EXPECT_EQ(read_all("a\tb;c\n", '\t'), (Records{{"a", "b;c"}}));
}

TEST(http_csv_reader, AFieldCountOtherThanTheFirstRecordsIsAnErrorWithItsPosition) {
  struct Case {
    std::string text;
    Records records;
  };
  const auto wrong = [](int record, int line, int byte, int found, int first) {
    return std::vector<std::string>{
        "!CSV error: record " + std::to_string(record) + " (line: " + std::to_string(line) +
        ", byte: " + std::to_string(byte) + "): found record with " + std::to_string(found) +
        " fields, but the previous record has " + std::to_string(first) + " fields"};
  };
  const Case cases[] = {
      {"id,name\n1,a\n2,b,c\n3,d", {{"id", "name"}, {"1", "a"}, wrong(2, 3, 12, 3, 2), {"3", "d"}}},
      // Empty lines and CR LF advance the line, not the record.
      {"a,b\r\n\r\nc\r\nd,e", {{"a", "b"}, wrong(1, 3, 7, 1, 2), {"d", "e"}}},
      // A line break inside quotes is a line of its own; the byte-order mark counts as bytes.
      {"\xEF\xBB\xBF\"x\ny\",1\n2", {{"x\ny", "1"}, wrong(1, 3, 11, 1, 2)}},
      // The first record sets the count, later ones do not.
      {"a\nb,c\nd,e\nf", {{"a"}, wrong(1, 2, 2, 2, 1), wrong(2, 3, 6, 2, 1), {"f"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.text), c.records) << c.text;
}

TEST(http_csv, DelimiterChoice) {
  const auto text = [](const char* s) {
    JsonValue v;
    v.data = std::string(s);
    return v;
  };
  JsonValue number;
  number.data = std::uint64_t{59};
  struct Case {
    std::optional<JsonValue> value;
    char expected;
  };
  const Case cases[] = {
      {std::nullopt, ','}, {text("tab"), '\t'}, {text("\t"), '\t'}, {text(";"), ';'},
      {text("|"), '|'},    {text(","), ','},    {text(":"), ','},   {text("::"), ','},
      {text("TAB"), ','},  {text(""), ','},     {number, ','},      {text(";;"), ','},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_csv_delimiter(c.value ? &*c.value : nullptr), c.expected);
  }
}

TEST(http_csv, ColumnResolution) {
  const CsvHeaderIndex header{{"id", 0}, {"2", 1}, {"name", 2}, {" x", 3}};
  struct Case {
    const char* name;
    std::optional<std::uint64_t> position;
  };
  const Case cases[] = {
      {"id", 0},
      {"2", 1},  // a header text wins over the position
      {"name", 2},
      {" x", 3},
      {"x", std::nullopt},
      {"ID", std::nullopt},
      {"+3", 3},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_csv_column(header, c.name), c.position) << c.name;
}

TEST(http_csv, RepeatedHeadersKeepTheLaterPosition) {
  cypher::csv::CsvViewReader reader("id,name,id\n", ',', true);
  const CsvHeaderIndex header = read_header_index(reader);
  EXPECT_EQ(header.at("id"), 2u);
  EXPECT_EQ(header.at("name"), 1u);
}

TEST(http_csv, FieldTyping) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* field;
    const char* type;
    std::optional<PropertyValue> value;
  };
  const Case cases[] = {
      {"", "string", std::nullopt},
      {"", "integer", std::nullopt},
      {"", "boolean", std::nullopt},
      {"12", "integer", PropertyValue(12)},
      {"+7", "integer", PropertyValue(7)},
      {"-7", "integer", PropertyValue(-7)},
      {"9223372036854775807", "integer", PropertyValue(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", "integer", PropertyValue(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", "integer", std::nullopt},
      {"12.5", "integer", std::nullopt},
      {" 1", "integer", std::nullopt},
      {"1 ", "integer", std::nullopt},
      {"0x1A", "integer", std::nullopt},
      {"+-1", "integer", std::nullopt},
      {"-", "integer", std::nullopt},
      {".5", "float", PropertyValue(0.5)},
      {"5.", "float", PropertyValue(5.0)},
      {"-.5", "float", PropertyValue(-0.5)},
      {"1e3", "float", PropertyValue(1000.0)},
      {"+1.5E-2", "float", PropertyValue(0.015)},
      {"7", "float", PropertyValue(7.0)},
      {"-Inf", "float", PropertyValue(-inf)},
      {"INFINITY", "float", PropertyValue(inf)},
      {"+inf", "float", PropertyValue(inf)},
      {"1e400", "float", PropertyValue(inf)},
      {"1e-400", "float", PropertyValue(0.0)},
      {" 1", "float", std::nullopt},
      {"0x1A", "float", std::nullopt},
      {"1e", "float", std::nullopt},
      {".", "float", std::nullopt},
      {"e5", "float", std::nullopt},
      {"--1", "float", std::nullopt},
      {"nan(1)", "float", std::nullopt},
      {"infinit", "float", std::nullopt},
      {"1,5", "float", std::nullopt},
      {"yes", "boolean", PropertyValue(true)},
      {"TRUE", "boolean", PropertyValue(true)},
      {"1", "boolean", PropertyValue(true)},
      {"No", "boolean", PropertyValue(false)},
      {"false", "boolean", PropertyValue(false)},
      {"0", "boolean", PropertyValue(false)},
      {"y", "boolean", std::nullopt},
      {"2", "boolean", std::nullopt},
      {"true ", "boolean", std::nullopt},
      {"x", "string", PropertyValue("x")},
      {"12", "Integer", PropertyValue("12")},
      {"  pad ", "text", PropertyValue("  pad ")},
  };
  for (const Case& c : cases) {
    const std::optional<PropertyValue> got = convert_csv_field(c.field, std::string_view(c.type));
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.field << " as " << c.type;
    if (got) {
      EXPECT_EQ(property_value_text(*got), property_value_text(*c.value))
          << c.field << " as " << c.type;
    }
  }
  const std::optional<PropertyValue> nan = convert_csv_field("nan", std::string_view("float"));
  ASSERT_TRUE(nan && std::holds_alternative<double>(nan->data()));
  EXPECT_TRUE(std::isnan(std::get<double>(nan->data())));
}

// The estimate an import reserves for: one record per LF (per CR without any LF) and one more,
// counted right on either side of the eight-byte words and the 255-word runs the count uses.
TEST(http_csv, RecordEstimateCountsLineEnds) {
  struct Case {
    std::string text;
    std::uint64_t records;
  };
  std::vector<Case> cases = {
      {"", 1},
      {"a", 1},
      {"a\n", 2},
      {"a\r\nb\r\n", 3},
      {"a\rb\rc", 3},
      {"a\rb\nc", 2},
      {"\n\n\n\n\n\n\n\n\n", 10},
  };
  for (const std::size_t size : {7u, 8u, 9u, 2039u, 2040u, 2041u, 4100u}) {
    // Line ends at every seventh byte and the last one; a few 0x8A bytes that share the low
    // seven bits of an LF must not count.
    std::string text(size, 'x');
    for (std::size_t i = 3; i < size; i += 7) text[i] = '\n';
    for (std::size_t i = 5; i < size; i += 11) text[i] = static_cast<char>(0x8A);
    text.back() = '\n';
    cases.push_back(
        {text, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(csv_record_bound(c.text), c.records) << c.text.size();
  }
}

TEST(http_csv, KeyTextsOfNodeProperties) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    PropertyValue value;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {PropertyValue(3.0), "3"},
      {PropertyValue(2.5), "2.5"},
      {PropertyValue(1e20), "100000000000000000000"},
      {PropertyValue(1e-7), "0.0000001"},
      {PropertyValue(0.1), "0.1"},
      {PropertyValue(-0.0), "-0"},
      {PropertyValue(std::nan("")), "NaN"},
      {PropertyValue(inf), "inf"},
      {PropertyValue(-inf), "-inf"},
      {PropertyValue(-42), "-42"},
      {PropertyValue(true), "true"},
      {PropertyValue(false), "false"},
      {PropertyValue("x y"), "x y"},
      {PropertyValue(""), ""},
      {PropertyValue(), std::nullopt},
      {PropertyValue(PropertyValue::List{PropertyValue(1)}), std::nullopt},
      {PropertyValue(PropertyValue::Bytes{1, 2}), std::nullopt},
      {PropertyValue(PropertyValue::Map{}), std::nullopt},
  };
  for (const Case& c : cases) {
    std::string text = "prefix:";
    const bool has = append_key_text(c.value, text);
    EXPECT_EQ(has, c.text.has_value()) << property_value_text(c.value);
    if (has && c.text) {
      EXPECT_EQ(text, "prefix:" + *c.text) << property_value_text(c.value);
    }
  }
}

TEST(http_csv, ShortestIntegerTexts) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"-12", -12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-0", std::nullopt},
      {"07", std::nullopt},
      {"+7", std::nullopt},
      {"7.0", std::nullopt},
      {" 7", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"00000000000000000001", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_integer(c.text), c.value) << c.text;
}

TEST(http_csv, KeyIndexFindsExactTextsOnly) {
  NodeKeyIndex index(6);
  EXPECT_TRUE(index.insert("7", 1));
  EXPECT_TRUE(index.insert("", 2));
  EXPECT_TRUE(index.insert("a b", 3));
  EXPECT_TRUE(index.insert_integer(-5, 4));
  EXPECT_TRUE(index.insert("-0", 5));
  EXPECT_TRUE(index.insert_integer(0, 6));
  // A text and a number with that text are one key, whichever comes first.
  EXPECT_FALSE(index.insert("7", 9));
  EXPECT_FALSE(index.insert_integer(7, 9));
  EXPECT_FALSE(index.insert("-5", 9));
  EXPECT_EQ(index.size(), 6u);
  const std::pair<const char*, std::uint64_t> hits[] = {{"7", 1},  {"", 2},   {"a b", 3},
                                                        {"-5", 4}, {"-0", 5}, {"0", 6}};
  for (const auto& [text, id] : hits) {
    EXPECT_EQ(index.find(text), std::optional<std::uint64_t>(id)) << text;
  }
  for (const char* miss : {"07", "+7", "7.0", " 7", "a", "00", "-00", "5"}) {
    EXPECT_FALSE(index.find(miss)) << miss;
  }
  // Nothing of a kind inserted: both tables answer none.
  const NodeKeyIndex empty(0);
  EXPECT_FALSE(empty.find("1"));
  EXPECT_FALSE(empty.find("x"));
}

}  // namespace
}  // namespace lumivale::server::http
