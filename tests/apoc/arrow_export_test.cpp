// The Arrow writer's parts: the column kind a sequence of values settles on, the cells each kind
// writes, the property columns of the graph exports, and the bytes of a small file.
#include "apoc/arrow/arrow_export.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/property_value.h"
#include "apoc/arrow/columns.h"
#include "apoc/arrow/ipc_writer.h"
#include "cypher/cypher_error.h"

using namespace lumivale;
using namespace lumivale::apoc::arrow;
using core::PropertyValue;

namespace {

using Values = std::vector<std::optional<PropertyValue>>;

std::vector<std::int64_t> int_cells(const ArrowColumn& column) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(column.length));
  std::memcpy(out.data(), column.values.data(), out.size() * 8);
  return out;
}

std::vector<double> float_cells(const ArrowColumn& column) {
  std::vector<double> out(static_cast<std::size_t>(column.length));
  std::memcpy(out.data(), column.values.data(), out.size() * 8);
  return out;
}

std::vector<std::string> text_cells(const ArrowColumn& column) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < column.offsets.size(); ++i) {
    const auto from = static_cast<std::size_t>(column.offsets[i]);
    const auto to = static_cast<std::size_t>(column.offsets[i + 1]);
    out.emplace_back(reinterpret_cast<const char*>(column.values.data()) + from, to - from);
  }
  return out;
}

TEST(ArrowColumns, KindLatticeSettlesOnTheNarrowestCommonType) {
  struct Case {
    const char* what;
    Values values;
    ArrowType type;
  };
  const std::vector<Case> cases = {
      {"no values", {}, ArrowType::Utf8},
      {"only absent", {std::nullopt, std::nullopt}, ArrowType::Utf8},
      {"integers", {PropertyValue(1), std::nullopt, PropertyValue(-3)}, ArrowType::Int64},
      {"integers then a float", {PropertyValue(1), PropertyValue(2.5)}, ArrowType::Float64},
      {"a float then integers", {PropertyValue(2.5), PropertyValue(1)}, ArrowType::Float64},
      {"booleans", {PropertyValue(true), std::nullopt, PropertyValue(false)}, ArrowType::Boolean},
      {"integer and boolean", {PropertyValue(1), PropertyValue(true)}, ArrowType::Utf8},
      {"boolean and float", {PropertyValue(false), PropertyValue(1.5)}, ArrowType::Utf8},
      {"strings", {PropertyValue("a"), PropertyValue("b")}, ArrowType::Utf8},
      {"a string then integers", {PropertyValue("a"), PropertyValue(1)}, ArrowType::Utf8},
      {"integer, float, string",
       {PropertyValue(1), PropertyValue(0.5), PropertyValue("x")},
       ArrowType::Utf8},
      {"a stored null", {PropertyValue()}, ArrowType::Utf8},
      {"a list", {PropertyValue(PropertyValue::List{PropertyValue(1)})}, ArrowType::Utf8},
  };
  for (const Case& c : cases) {
    const ArrowColumn column = build_arrow_column("k", c.values);
    EXPECT_EQ(column.type, c.type) << c.what;
    EXPECT_EQ(column.length, static_cast<std::int64_t>(c.values.size())) << c.what;
  }
}

TEST(ArrowColumns, CellsOfEachKindWithNulls) {
  const ArrowColumn widened =
      build_arrow_column("v", {PropertyValue(1), std::nullopt, PropertyValue(2.5)});
  EXPECT_EQ(float_cells(widened), (std::vector<double>{1.0, 0.0, 2.5}));
  EXPECT_EQ(widened.null_count, 1);
  EXPECT_EQ(widened.validity, (std::vector<std::uint8_t>{0b101}));

  // Text: strings as they are, other kinds in their stored-value text, temporal values as their
  // ISO text (never the stored prefix); a column without nulls carries no bitmap.
  const ArrowColumn text = build_arrow_column(
      "t", {PropertyValue(42), PropertyValue("x \"q\""), PropertyValue(true),
            PropertyValue(PropertyValue::List{PropertyValue("a"), PropertyValue("b")}),
            PropertyValue("__cypher_date:2020-01-02"), PropertyValue(1.0)});
  EXPECT_EQ(text.type, ArrowType::Utf8);
  EXPECT_EQ(text_cells(text), (std::vector<std::string>{"42", "x \"q\"", "true", "[\"a\", \"b\"]",
                                                        "2020-01-02", "1.0"}));
  EXPECT_TRUE(text.validity.empty());
  EXPECT_EQ(text.null_count, 0);

  // Booleans bit-packed, least-significant bit first, over more than one byte.
  Values flags;
  for (int i = 0; i < 10; ++i) {
    flags.push_back(i == 4 ? std::nullopt
                           : std::optional<PropertyValue>(PropertyValue(i % 3 == 0)));
  }
  const ArrowColumn booleans = build_arrow_column("b", flags);
  EXPECT_EQ(booleans.type, ArrowType::Boolean);
  EXPECT_EQ(booleans.values, (std::vector<std::uint8_t>{0b01001001, 0b10}));
  EXPECT_EQ(booleans.validity, (std::vector<std::uint8_t>{0b11101111, 0b11}));

  // An empty text column still has its single zero offset.
  const ArrowColumn none = build_arrow_column("e", {});
  EXPECT_EQ(none.offsets, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(int_cells(build_arrow_column("i", {PropertyValue(-7), PropertyValue(9)})),
            (std::vector<std::int64_t>{-7, 9}));
}

TEST(ArrowColumns, PropertyColumnsInFirstMetOrder) {
  std::vector<std::string> keys;
  const auto first =
      assign_property_columns({{"a", PropertyValue(1)}, {"b", PropertyValue(2)}}, keys);
  const auto second =
      assign_property_columns({{"b", PropertyValue(3)}, {"c", PropertyValue(4)}}, keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[1].first, 1u);
  EXPECT_EQ(second[0].first, 1u);
  EXPECT_EQ(second[1].first, 2u);
  EXPECT_EQ(second[1].second, PropertyValue(4));
}

// The index of `needle` in `haystack`, or npos.
std::size_t find_bytes(const std::vector<std::uint8_t>& haystack,
                       const std::vector<std::uint8_t>& needle) {
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (std::memcmp(haystack.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  return std::string::npos;
}

std::vector<std::uint8_t> le64(std::initializer_list<std::int64_t> values) {
  std::vector<std::uint8_t> out;
  for (std::int64_t v : values) {
    for (int b = 0; b < 8; ++b)
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * b)));
  }
  return out;
}

// A column of one temporal kind takes that kind's Arrow type with exact cells; a value the type
// cannot hold exactly, or a mix, makes the whole column text.
TEST(ArrowColumns, TemporalColumnsTakeTheirArrowTypes) {
  const auto stored = [](const char* text) {
    return std::optional<PropertyValue>(PropertyValue(text));
  };
  struct Case {
    const char* what;
    Values values;
    ArrowType type;
    std::string timezone;
    std::vector<std::uint8_t> cells;  // the value bytes, when typed
  };
  std::vector<std::uint8_t> interval(16, 0);
  {
    const std::int32_t months = 14;
    const std::int32_t days = 3;
    const std::int64_t nanos = 4 * 3600 * 1'000'000'000LL + 500'000'000;
    std::memcpy(interval.data(), &months, 4);
    std::memcpy(interval.data() + 4, &days, 4);
    std::memcpy(interval.data() + 8, &nanos, 8);
  }
  const Case cases[] = {
      {"dates with a null",
       {stored("__cypher_date:1970-01-02"), std::nullopt, stored("__cypher_date:1969-12-31")},
       ArrowType::Date32,
       "",
       {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"local date-times",
       {stored("__cypher_localdatetime:1970-01-01T00:00:01")},
       ArrowType::TimestampNanos,
       "",
       le64({1'000'000'000})},
      {"date-times at one offset",
       {stored("__cypher_datetime:1970-01-01T01:00+01:00"),
        stored("__cypher_datetime:1970-01-01T01:00:00.000000001+01:00")},
       ArrowType::TimestampNanos,
       "+01:00",
       le64({0, 1})},
      {"date-times at UTC",
       {stored("__cypher_datetime:1970-01-01T00:00:02Z")},
       ArrowType::TimestampNanos,
       "UTC",
       le64({2'000'000'000})},
      {"local times",
       {stored("__cypher_localtime:00:00:00.000001")},
       ArrowType::Time64Nanos,
       "",
       le64({1000})},
      {"durations",
       {stored("__cypher_duration:P1Y2M3DT4H0.5S")},
       ArrowType::IntervalMonthDayNano,
       "",
       interval},
      // Text: what the types cannot hold.
      {"two offsets",
       {stored("__cypher_datetime:2020-01-01T00:00+01:00"),
        stored("__cypher_datetime:2020-01-01T00:00+02:00")},
       ArrowType::Utf8,
       "",
       {}},
      {"a zone name",
       {stored("__cypher_datetime:2020-06-01T08:00+02:00[Europe/Berlin]")},
       ArrowType::Utf8,
       "",
       {}},
      {"times with an offset", {stored("__cypher_time:10:00+01:00")}, ArrowType::Utf8, "", {}},
      {"a date and a local date-time",
       {stored("__cypher_date:2020-01-01"), stored("__cypher_localdatetime:2020-01-01T00:00")},
       ArrowType::Utf8,
       "",
       {}},
      {"a date and a string",
       {stored("__cypher_date:2020-01-01"), stored("2020-01-02")},
       ArrowType::Utf8,
       "",
       {}},
      {"a date beyond the 64-bit nanoseconds of a timestamp",
       {stored("__cypher_localdatetime:+99999-01-01T00:00")},
       ArrowType::Utf8,
       "",
       {}},
  };
  for (const Case& c : cases) {
    const ArrowColumn column = build_arrow_column("t", c.values);
    EXPECT_EQ(column.type, c.type) << c.what;
    EXPECT_EQ(column.timezone, c.timezone) << c.what;
    if (c.type != ArrowType::Utf8) {
      EXPECT_EQ(column.values, c.cells) << c.what;
    } else {
      // The text column holds the ISO text, never the stored prefix.
      for (const std::string& cell : text_cells(column)) {
        EXPECT_EQ(cell.find("__cypher_"), std::string::npos) << c.what;
      }
    }
  }
}

TEST(ArrowFileLayout, FramingAndAlignedBuffers) {
  std::vector<ArrowColumn> columns;
  columns.push_back(build_arrow_column("n", {PropertyValue(1), std::nullopt, PropertyValue(3)}));
  columns.push_back(
      build_arrow_column("s", {PropertyValue("ab"), std::nullopt, PropertyValue("c")}));
  cypher::eval::MemoryCharge charge;
  const std::vector<std::uint8_t> file = write_arrow_file(columns, 3, charge);

  ASSERT_GT(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), std::string("ARROW1\0\0", 8));
  EXPECT_EQ(std::string(file.end() - 6, file.end()), "ARROW1");
  // The schema message: continuation mark, then a metadata length that keeps the body aligned.
  std::uint32_t mark = 0;
  std::int32_t metadata = 0;
  std::memcpy(&mark, file.data() + 8, 4);
  std::memcpy(&metadata, file.data() + 12, 4);
  EXPECT_EQ(mark, 0xFFFFFFFFu);
  EXPECT_EQ(metadata % 8, 0);
  // The batch message follows at once, aligned too.
  std::memcpy(&mark, file.data() + 16 + metadata, 4);
  EXPECT_EQ(mark, 0xFFFFFFFFu);
  // The footer's length precedes the closing magic, and the end-of-stream mark precedes the
  // footer.
  std::int32_t footer = 0;
  std::memcpy(&footer, file.data() + file.size() - 10, 4);
  ASSERT_GT(footer, 0);
  const std::size_t footer_at = file.size() - 10 - static_cast<std::size_t>(footer);
  EXPECT_EQ(footer_at % 8, 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(footer_at) - 8,
                                      file.begin() + static_cast<std::ptrdiff_t>(footer_at)),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));

  // The body: each column's bitmap padded to 8 bytes, then its values (or offsets, then text).
  std::vector<std::uint8_t> ints = {0b101, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> values = le64({1, 0, 3});
  ints.insert(ints.end(), values.begin(), values.end());
  std::vector<std::uint8_t> texts = {0b101, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0, 2, 0, 0, 0,
                                     2,     0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0};
  const std::size_t at = find_bytes(file, ints);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % 8, 0u);
  EXPECT_EQ(find_bytes(file, texts), at + ints.size());
}

}  // namespace
