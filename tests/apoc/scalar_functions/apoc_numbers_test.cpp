// Number formatting and parsing, Roman numerals, constants, hyperbolic functions, bitwise
// operations and scores; exact arithmetic on decimal texts.
#include "apoc_text_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

class ApocNumbers : public cypher::testing::ApocTextTable {};

TEST_F(ApocNumbers, FormatRoundsTheExactValueAndGroups) {
  check({
      {"apoc.number.format(1234567.891)", "'1,234,568'"},
      {"apoc.number.format(-1234567.891, '#,##0.00')", "'-1,234,567.89'"},
      {"apoc.number.format(1234.5, '0.000')", "'1234.500'"},
      {"apoc.number.format(1234.5, '')", "'1234'"},
      {"apoc.number.format(1235.5, '0')", "'1236'"},
      {"apoc.number.format(0.5)", "'0'"},
      {"apoc.number.format(1.5)", "'2'"},
      {"apoc.number.format(0.125, '0.00')", "'0.12'"},
      {"apoc.number.format(-0.001, '#,##0.00')", "'-0.00'"},
      {"apoc.number.format(123, '#,##0.00', 'de')", "'123.00'"},
      {"apoc.number.format(100, '#.## %')", "'100.0000'"},
      {"apoc.number.format(1000, '0.xy')", "'1000.00'"},
      {"apoc.number.format(123456, 'x,x')", "'123,456'"},
      {"apoc.number.format(12345, 12)", "'12,345'"},
      {"apoc.number.format(-123456789)", "'-123,456,789'"},
      // An Integer keeps its own digits beyond 2^53.
      {"apoc.number.format(9007199254740993, '#,##0')", "'9,007,199,254,740,993'"},
      {"apoc.number.format(-9223372036854775808)", "'-9,223,372,036,854,775,808'"},
      {"apoc.number.format(1e300, '0')",
       "'100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
       "508044786404370444383288387817694252323536043057564479218478"
       "6706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742"
       "780142494579258788820056842838115669472196386865459400540160'"},
      {"apoc.number.format(0.0 / 0.0)", "'NaN'"},
      {"apoc.number.format(-1.0 / 0.0, '#,##0.0')", "'-inf'"},
      {"apoc.number.format('12')", "null"},
      {"apoc.number.format(null)", "null"},
  });
  // A decimal part beyond the writer's reach is capped.
  const std::string many = eval("apoc.number.format(1.5, '0.' + apoc.text.repeat('0', 70000))");
  EXPECT_EQ(many.size(), 2 + 2 + 65535U) << many.substr(0, 20);
}

TEST_F(ApocNumbers, Parsing) {
  check({
      {"apoc.number.parseint(' 42 ')", "42"},
      {"apoc.number.parseint('\\u00a042\\u2003')", "42"},
      {"apoc.number.parseint('ff', 16)", "255"},
      {"apoc.number.parseint('FF', 16)", "255"},
      {"apoc.number.parseint('-ff', 16)", "-255"},
      {"apoc.number.parseint('+7', 8)", "7"},
      {"apoc.number.parseint('z', 99)", "35"},
      {"apoc.number.parseint('10', 1)", "2"},
      {"apoc.number.parseint('12', '16')", "12"},
      {"apoc.number.parseint('11', 2.9)", "3"},
      {"apoc.number.parseint('-9223372036854775808')", "-9223372036854775808"},
      {"apoc.number.parseint('9223372036854775807')", "9223372036854775807"},
      {"apoc.number.parseint('9223372036854775808')", "null"},
      {"apoc.number.parseint('-9223372036854775809')", "null"},
      {"apoc.number.parseint('1.5')", "null"},
      {"apoc.number.parseint('')", "null"},
      {"apoc.number.parseint('-')", "null"},
      {"apoc.number.parseint('+-1')", "null"},
      {"apoc.number.parseint('8', 8)", "null"},
      {"apoc.number.parseint('1 2')", "null"},
      {"apoc.number.parseint(null)", "null"},
      {"apoc.number.parseint()", "null"},
      {"apoc.number.parseint(12)", "type error: expected a STRING argument, got INTEGER"},
      {"apoc.number.parsefloat(' 1.5e3 ')", "1500.0"},
      {"apoc.number.parsefloat('-Infinity')", "-inf"},
      {"apoc.number.parsefloat('.5')", "0.5"},
      {"apoc.number.parsefloat('5.')", "5.0"},
      {"apoc.number.parsefloat('1,5')", "null"},
      {"apoc.number.parsefloat('0x10')", "null"},
      {"apoc.number.parsefloat('1 5')", "null"},
      {"apoc.number.parsefloat(true)", "type error: expected a STRING argument, got BOOLEAN"},
  });
  EXPECT_EQ(eval("apoc.number.parsefloat('nAn') <> apoc.number.parsefloat('nAn')"), "true");
}

TEST_F(ApocNumbers, RomanNumerals) {
  check({
      {"apoc.number.arabictoroman(1994)", "'MCMXCIV'"},
      {"apoc.number.arabictoroman(3999)", "'MMMCMXCIX'"},
      {"apoc.number.arabictoroman(3999.9)", "'MMMCMXCIX'"},
      {"apoc.number.arabictoroman(4.7)", "'IV'"},
      {"apoc.number.arabictoroman(1)", "'I'"},
      {"apoc.number.arabictoroman(0)", "null"},
      {"apoc.number.arabictoroman(4000)", "null"},
      {"apoc.number.arabictoroman('5')", "null"},
      {"apoc.number.romantoarabic('mcmxciv')", "1994"},
      {"apoc.number.romantoarabic('MMMCMXCIX')", "3999"},
      {"apoc.number.romantoarabic('')", "0"},
      {"apoc.number.romantoarabic('IIII')", "4"},
      {"apoc.number.romantoarabic('IC')", "99"},
      {"apoc.number.romantoarabic('VX')", "5"},
      {"apoc.number.romantoarabic('MMMM')", "4000"},
      {"apoc.number.romantoarabic('X ')", "null"},
      {"apoc.number.romantoarabic('ABC')", "null"},
      {"apoc.number.romantoarabic('Ⅻ')", "null"},
      {"apoc.number.romantoarabic(10)", "null"},
  });
}

TEST_F(ApocNumbers, ConstantsAndRealFunctions) {
  check({
      {"apoc.math.maxlong('anything')", "9223372036854775807"},
      {"apoc.math.minlong()", "-9223372036854775808"},
      {"apoc.math.maxint()", "2147483647"},
      {"apoc.math.minint()", "-2147483648"},
      {"apoc.math.maxbyte()", "127"},
      {"apoc.math.minbyte()", "-128"},
      {"apoc.math.maxdouble() = 1.7976931348623157e308", "true"},
      {"apoc.math.mindouble() = 2.2250738585072014e-308", "true"},
      {"apoc.math.sech(0)", "1.0"},
      {"apoc.math.coth(0)", "inf"},
      {"apoc.math.coth(-0.0)", "-inf"},
      {"apoc.math.csch(0)", "inf"},
      {"apoc.math.sinh(0)", "0.0"},
      {"apoc.math.cosh(0)", "1.0"},
      {"apoc.math.tanh(1000)", "1.0"},
      {"apoc.math.sinh('1')", "null"},
      {"apoc.math.cosh(null)", "null"},
      {"apoc.math.sigmoid(0)", "0.5"},
      {"apoc.math.sigmoidprime(0)", "0.25"},
      {"apoc.math.sigmoid(-1000)", "0.0"},
  });
}

TEST_F(ApocNumbers, BitwiseOperations) {
  check({
      {"apoc.bitwise.op(6, '&', 3)", "2"},
      {"apoc.bitwise.op(6, 'AND', 3)", "2"},
      {"apoc.bitwise.op(6, 'and', 3)", "2"},
      {"apoc.bitwise.op(6, '|', 3)", "7"},
      {"apoc.bitwise.op(6, 'OR', 3)", "7"},
      {"apoc.bitwise.op(6, '^', 3)", "5"},
      {"apoc.bitwise.op(6, 'xor', 3)", "5"},
      {"apoc.bitwise.op(5, '~', 0)", "-6"},
      {"apoc.bitwise.op(5, 'not', 0)", "-6"},
      {"apoc.bitwise.op(1, '<<', 65)", "2"},
      {"apoc.bitwise.op(1, 'left shift', 63)", "-9223372036854775808"},
      {"apoc.bitwise.op(1, '<<', -1)", "-9223372036854775808"},
      {"apoc.bitwise.op(-16, '>>', 2)", "-4"},
      {"apoc.bitwise.op(-16, 'right shift', 64)", "-16"},
      {"apoc.bitwise.op(-16, '>>>', 60)", "15"},
      {"apoc.bitwise.op(-1, 'right shift unsigned', 1)", "9223372036854775807"},
      {"apoc.bitwise.op(1.9, '|', 2)", "3"},
      {"apoc.bitwise.op(5, 'NOT', null)", "null"},
      {"apoc.bitwise.op(5, 'NOT')", "null"},
      {"apoc.bitwise.op('5', '&', 1)", "null"},
      {"apoc.bitwise.op(5, 1, 1)", "null"},
      // The operator is judged only once all three arguments are of the right kinds.
      {"apoc.bitwise.op(1, 'And', null)", "null"},
      {"apoc.bitwise.op(1, 'And', 1)", "semantic error: invalid bitwise operator `And`"},
      {"apoc.bitwise.op(1, ' & ', 1)", "semantic error: invalid bitwise operator ` & `"},
  });
}

TEST_F(ApocNumbers, Scores) {
  check({
      {"apoc.scoring.existence(5, true)", "5.0"},
      {"apoc.scoring.existence(5.9, true)", "5.0"},
      {"apoc.scoring.existence(5, 'true')", "0.0"},
      {"apoc.scoring.existence(5, false)", "0.0"},
      {"apoc.scoring.existence('x', true)", "0.0"},
      {"apoc.scoring.existence()", "0.0"},
      {"round(apoc.scoring.pareto(10, 20, 100, 20), 9)", "80.0"},
      {"apoc.scoring.pareto(10, 20, 100, 9)", "0.0"},
      {"apoc.scoring.pareto(10, 20, 100, 20.9) = apoc.scoring.pareto(10, 20, 100, 20)", "true"},
      {"apoc.scoring.pareto(10, 20, 100)", "null"},
      {"apoc.scoring.pareto(10, 20, 100, '20')", "null"},
      {"apoc.scoring.pareto(0, 0, 100, 5)", "100.0"},
  });
  EXPECT_EQ(eval("isNaN(apoc.scoring.pareto(0, 0, 100, 0))"), "true");
}

// The decimal texts through the four operations and the conversions.
class ApocExactFunctions : public cypher::testing::ApocTextTable {};

TEST_F(ApocExactFunctions, Arithmetic) {
  check({
      {"apoc.number.exact.add('0.1', '0.2')", "'0.3'"},
      {"apoc.number.exact.sub('10', '10.00')", "'0'"},
      {"apoc.number.exact.mul('2.50', '2')", "'5'"},
      {"apoc.number.exact.add('1.20', '2.30')", "'3.5'"},
      {"apoc.number.exact.sub('1', '3.25')", "'-2.25'"},
      {"apoc.number.exact.mul('-0.5', '0')", "'0'"},
      {"apoc.number.exact.div('1', '3')", "'0.3333333333333333333333333333'"},
      {"apoc.number.exact.div('2', '3')", "'0.6666666666666666666666666667'"},
      {"apoc.number.exact.div('1', '4')", "'0.25'"},
      {"apoc.number.exact.div('-7', '2')", "'-3.5'"},
      {"apoc.number.exact.div('1', '0.00001')", "'100000'"},
      {"apoc.number.exact.div('100', '3')", "'33.333333333333333333333333333'"},
      {"apoc.number.exact.div('1', '0')", "semantic error: exact arithmetic overflow"},
      {"apoc.number.exact.add('79228162514264337593543950335', '1')",
       "semantic error: exact arithmetic overflow"},
      {"apoc.number.exact.add('79228162514264337593543950335', '0.4')",
       "'79228162514264337593543950335'"},
      {"apoc.number.exact.mul('79228162514264337593543950335', '10')",
       "semantic error: exact arithmetic overflow"},
      {"apoc.number.exact.div('79228162514264337593543950335', '0.1')",
       "semantic error: exact arithmetic overflow"},
      {"apoc.number.exact.add(' 1.5 ', '+2')", "'3.5'"},
      {"apoc.number.exact.add('1_000', '1')", "'1001'"},
      {"apoc.number.exact.add('1e3', '1')", "'1001'"},
      {"apoc.number.exact.add('1.5E-3', '0')", "'0.0015'"},
      {"apoc.number.exact.add('abc', '1')", "semantic error: invalid decimal string"},
      {"apoc.number.exact.add('1', '1e')", "semantic error: invalid decimal string"},
      {"apoc.number.exact.add('1', 2)", "null"},
      {"apoc.number.exact.add('1')", "null"},
      {"apoc.number.exact.add(null, 'x')", "null"},
      {"apoc.number.exact.add('1.005', '0', 2)", "'1'"},
      {"apoc.number.exact.add('1.015', '0', 2)", "'1.02'"},
      {"apoc.number.exact.add('2.345', '0', 2)", "'2.34'"},
      {"apoc.number.exact.add('2.355', '0', 2)", "'2.36'"},
      {"apoc.number.exact.add('2.345', '0', 0)", "'2.345'"},
      {"apoc.number.exact.add('2.345', '0', -3)", "'2.345'"},
      {"apoc.number.exact.add('2.345', '0', null)", "'2.345'"},
      {"apoc.number.exact.add('2.345', '0', 'two')", "'2.345'"},
      {"apoc.number.exact.add('2.345', '0', 2.9)", "'2.34'"},
      {"apoc.number.exact.div('1', '3', 5, 'HALF_UP')", "'0.33333'"},
  });
}

TEST_F(ApocExactFunctions, Conversions) {
  check({
      {"apoc.number.exact.tointeger('2.5')", "2"},
      {"apoc.number.exact.tointeger('3.5')", "4"},
      {"apoc.number.exact.tointeger('-2.5')", "-2"},
      {"apoc.number.exact.tointeger('1e3')", "1000"},
      {"apoc.number.exact.tointeger('9223372036854775807')", "9223372036854775807"},
      {"apoc.number.exact.tointeger('9223372036854775808')", "null"},
      {"apoc.number.exact.tointeger('-9223372036854775808')", "-9223372036854775808"},
      {"apoc.number.exact.tointeger(12)", "null"},
      {"apoc.number.exact.tointeger('x')", "null"},
      {"apoc.number.exact.tofloat('1e400')", "inf"},
      {"apoc.number.exact.tofloat(' 2.5 ')", "2.5"},
      {"apoc.number.exact.tofloat('1_000')", "null"},
      {"apoc.number.exact.tofloat(7)", "null"},
      {"apoc.number.exact.toexact('1.50')", "'1.50'"},
      {"apoc.number.exact.toexact(5)", "5"},
      {"apoc.number.exact.toexact(null)", "null"},
      {"apoc.number.exact.toexact()", "null"},
  });
  EXPECT_EQ(eval("isNaN(apoc.number.exact.tofloat('NaN'))"), "true");
}

}  // namespace
