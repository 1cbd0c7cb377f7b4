// The exact decimal type alone: reading texts at the limits of its coefficient and scale, each
// operation where it must round or overflow, and ties.
#include "apoc/scalar_functions/exact_decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lumivale::apoc::functions;

namespace {

// The rendered text of a parse ("rejected" when the text is not a decimal), unnormalised so that
// the scale shows.
std::string parsed(std::string_view text) {
  const std::optional<ExactDecimal> d = parse_decimal(text);
  return d ? render(*d) : "rejected";
}

std::string apply(ExactOp op, std::string_view a, std::string_view b) {
  const auto x = parse_decimal(a);
  const auto y = parse_decimal(b);
  if (!x || !y) return "rejected";
  const auto r = exact_apply(op, *x, *y);
  return r ? render(normalise(*r)) : "overflow";
}

TEST(ExactDecimal, Parse) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"+12.50", "12.50"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1_000.000_1", "1000.0001"},
      {"1__0", "10"},
      {"_1", "rejected"},
      {"-_1", "rejected"},
      {"._5", "rejected"},
      {".", "rejected"},
      {"", "rejected"},
      {"+", "rejected"},
      {"1.2.3", "rejected"},
      {"1 2", "rejected"},
      {"--1", "rejected"},
      {" \t 7 \u2003", "7"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"79228162514264337593543950336", "rejected"},
      // 28 fractional digits are kept; the 29th rounds half up and nothing after it is read.
      {"0.1234567890123456789012345678", "0.1234567890123456789012345678"},
      {"0.12345678901234567890123456784", "0.1234567890123456789012345678"},
      {"0.12345678901234567890123456785", "0.1234567890123456789012345679"},
      {"0.123456789012345678901234567850x", "0.1234567890123456789012345679"},
      {"0.1234567890123456789012345678x", "rejected"},
      // An underscore where the deciding digit stands is skipped.
      {"0.1234567890123456789012345678_9", "0.1234567890123456789012345679"},
      // The coefficient limit ends the fraction early: 29 digits fit, the next one decides.
      {"7.92281625142643375935439503354", "7.9228162514264337593543950335"},
      {"7.92281625142643375935439503356", "7.922816251426433759354395034"},
      {"79228162514264337593543950335.5", "rejected"},
      {"79228162514264337593543950335.4", "79228162514264337593543950335"},
      {"1e3", "1000"},
      {"1.5E-3", "0.0015"},
      {"1.50e1", "15.0"},
      {"-2e+2", "-200"},
      {"1e28", "10000000000000000000000000000"},
      {"1e29", "rejected"},
      {"1e-28", "0.0000000000000000000000000001"},
      {"1e-29", "rejected"},
      {"0.1e-28", "rejected"},
      {"8e28", "rejected"},
      {"1e", "rejected"},
      {"1e+", "rejected"},
      {"e5", "rejected"},
      {"1e4294967296", "rejected"},
      {"1_0e1", "100"},
      {"1e1_0", "rejected"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(ExactDecimal, Operations) {
  struct Case {
    ExactOp op;
    const char* a;
    const char* b;
    const char* expected;
  };
  const Case cases[] = {
      {ExactOp::Add, "0.1", "0.2", "0.3"},
      {ExactOp::Add, "-0.1", "0.1", "0"},
      {ExactOp::Sub, "0.1", "0.3", "-0.2"},
      {ExactOp::Sub, "-1", "-1", "0"},
      {ExactOp::Add, "79228162514264337593543950335", "-1", "79228162514264337593543950334"},
      {ExactOp::Add, "79228162514264337593543950335", "1", "overflow"},
      {ExactOp::Sub, "-79228162514264337593543950335", "1", "overflow"},
      // The sum keeps the places that fit and rounds the rest half to even.
      // A tie that rounds up to 2^96 drops one more place.
      {ExactOp::Add, "7922816251426433759354395033.5", "0.05", "7922816251426433759354395034"},
      {ExactOp::Add, "7922816251426433759354395033.4", "0.05", "7922816251426433759354395033.4"},
      {ExactOp::Add, "79228162514264337593543950334", "0.5", "79228162514264337593543950334"},
      {ExactOp::Add, "79228162514264337593543950333", "0.5", "79228162514264337593543950334"},
      {ExactOp::Add, "79228162514264337593543950334", "0.6", "79228162514264337593543950335"},
      {ExactOp::Add, "79228162514264337593543950335", "0.5", "overflow"},
      {ExactOp::Add, "0.0000000000000000000000000001", "1", "1.0000000000000000000000000001"},
      {ExactOp::Add, "0.0000000000000000000000000005", "10", "10"},
      {ExactOp::Add, "0.0000000000000000000000000015", "10", "10.000000000000000000000000002"},
      {ExactOp::Mul, "0.00000000000001", "0.00000000000001", "0.0000000000000000000000000001"},
      {ExactOp::Mul, "0.00000000000001", "0.000000000000001", "0"},
      {ExactOp::Mul, "0.00000000000001", "0.000000000000005", "0"},
      {ExactOp::Mul, "0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
      {ExactOp::Mul, "-1.5", "1.5", "-2.25"},
      {ExactOp::Mul, "79228162514264337593543950335", "1", "79228162514264337593543950335"},
      {ExactOp::Mul, "39614081257132168796771975168", "2", "overflow"},
      {ExactOp::Mul, "1.1", "79228162514264337593543950335", "overflow"},
      {ExactOp::Mul, "0.9", "79228162514264337593543950335", "71305346262837903834189555302"},
      {ExactOp::Div, "1", "3", "0.3333333333333333333333333333"},
      {ExactOp::Div, "2", "3", "0.6666666666666666666666666667"},
      {ExactOp::Div, "-2", "3", "-0.6666666666666666666666666667"},
      {ExactOp::Div, "10", "4", "2.5"},
      {ExactOp::Div, "1", "8", "0.125"},
      {ExactOp::Div, "0", "-5", "0"},
      {ExactOp::Div, "1", "0", "overflow"},
      {ExactOp::Div, "1", "0.000", "overflow"},
      {ExactOp::Div, "0.5", "0.0000000000000000000000000001", "5000000000000000000000000000"},
      {ExactOp::Div, "79228162514264337593543950335", "0.5", "overflow"},
      {ExactOp::Div, "79228162514264337593543950335", "3", "26409387504754779197847983445"},
      {ExactOp::Div, "79228162514264337593543950335", "7", "11318308930609191084791992905"},
      {ExactOp::Div, "7.9228162514264337593543950335", "0.7", "11.318308930609191084791992905"},
      {ExactOp::Div, "1", "79228162514264337593543950335", "0"},
      {ExactOp::Div, "1", "-7922816251426433759354395033", "-0.0000000000000000000000000001"},
      {ExactOp::Div, "12345678901234567890", "98765432109876543210",
       "0.1249999988609375000142382812"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply(c.op, c.a, c.b), c.expected)
        << static_cast<int>(c.op) << " " << c.a << " " << c.b;
  }
}

TEST(ExactDecimal, RoundingAndConversion) {
  struct Case {
    const char* text;
    std::uint32_t places;
    const char* expected;
  };
  const Case cases[] = {
      {"2.345", 2, "2.34"},   {"2.355", 2, "2.36"},  {"2.3451", 2, "2.35"},
      {"-2.345", 2, "-2.34"}, {"-0.004", 2, "0.00"}, {"0.5", 0, "0"},
      {"1.5", 0, "2"},        {"2.345", 3, "2.345"}, {"2.345", 9, "2.345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(round_places(*parse_decimal(c.text), c.places)), c.expected) << c.text;
  }
  EXPECT_EQ(render(normalise(*parse_decimal("1.2300"))), "1.23");
  EXPECT_EQ(render(normalise(*parse_decimal("-0.000"))), "0");
  EXPECT_EQ(to_int64(*parse_decimal("-9223372036854775808.4")), INT64_MIN);
  EXPECT_EQ(to_int64(*parse_decimal("-9223372036854775808.6")), std::nullopt);
  EXPECT_EQ(to_int64(*parse_decimal("9223372036854775807.5")), std::nullopt);
  EXPECT_EQ(to_int64(*parse_decimal("0.5")), 0);
}

}  // namespace
