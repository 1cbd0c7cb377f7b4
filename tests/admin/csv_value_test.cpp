// Field typing: what becomes a Bool, an Int, a Float or stays a String.
#include "admin/csv_input/csv_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lumivale::admin {
namespace {

using core::PropertyKind;
using core::PropertyValue;

TEST(CsvValue, TypingTable) {
  struct Case {
    std::string text;
    PropertyValue expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"", PropertyValue()},
      {"true", true},
      {"TRUE", true},
      {"True", true},
      {"false", false},
      {"FALSE", false},
      {"False", false},
      {"tRUE", "tRUE"},
      {"yes", "yes"},
      {"007", std::int64_t{7}},
      {"+5", std::int64_t{5}},
      {"-0", std::int64_t{0}},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 9223372036854775808.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"+2.5e-1", 0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.5", -0.5},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-999", 0.0},
      {" 5", " 5"},
      {"5 ", "5 "},
      {"+", "+"},
      {"-", "-"},
      {".", "."},
      {"e5", "e5"},
      {"1e", "1e"},
      {"1e+", "1e+"},
      {"0x10", "0x10"},
      {"1_000", "1_000"},
      {"nan(1)", "nan(1)"},
      {"infinit", "infinit"},
      {"--1", "--1"},
      {"1.2.3", "1.2.3"},
  };
  for (const Case& c : cases) {
    const PropertyValue got = parse_csv_value(c.text);
    EXPECT_EQ(got.kind(), c.expected.kind()) << "'" << c.text << "'";
    EXPECT_TRUE(got == c.expected) << "'" << c.text << "' gave " << core::property_value_text(got);
  }
}

TEST(CsvValue, NotANumber) {
  for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
    const PropertyValue v = parse_csv_value(text);
    ASSERT_EQ(v.kind(), PropertyKind::Float) << text;
    EXPECT_TRUE(std::isnan(v.as_float())) << text;
  }
}

}  // namespace
}  // namespace lumivale::admin
