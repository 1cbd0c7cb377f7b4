// The scalar function families, one table each: the expression and its value or exact error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/checks/function_catalogue.h"
#include "cypher/functions/builtin_table.h"
#include "cypher/functions/call_builtin.h"
#include "cypher/functions/conversion.h"
#include "cypher/functions/lists.h"
#include "cypher/functions/numeric.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

struct Case {
  const char* expression;
  const char* expected;
};

class ScalarFunctions : public ::testing::Test {
 protected:
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(cypher::testing::eval_text(c.expression, row, graph, layout), c.expected)
          << c.expression;
    }
  }

  core::GraphStore graph;
  frame::FrameLayout layout;
  frame::Row row = frame::acquire_row(0);
};

TEST_F(ScalarFunctions, Numeric) {
  check({
      {"abs(-3)", "3"},
      {"abs(-0.0)", "0.0"},
      {"abs(-9223372036854775807 - 1)", "type error: long overflow"},
      {"abs('x')", "type error: abs() requires a numeric value"},
      {"sign(-0.5)", "-1"},
      {"sign(0.0 / 0.0)", "0"},
      {"ceil(3)", "3"},
      {"ceil(3.2)", "4.0"},
      {"ceiling('x')", "type error: ceil() requires a numeric value"},
      {"floor(-3.2)", "-4.0"},
      {"round(2.5)", "3.0"},
      {"round(-2.5)", "-3.0"},
      {"round(7)", "7"},
      {"round(7, 0)", "7.0"},
      {"round(3.14159, 2)", "3.14"},
      {"round(1234.5, -2)", "1200.0"},
      {"round(2.5, 0, 'HALF_EVEN')", "2.0"},
      {"round(3.5, 0, 'HALF_EVEN')", "4.0"},
      {"round(-2.5, 0, 'HALF_DOWN')", "-2.0"},
      {"round(-2.6, 0, 'HALF_DOWN')", "-3.0"},
      {"round(2.1, 0, 'up')", "3.0"},
      {"round(-2.1, 0, 'UP')", "-3.0"},
      {"round(-2.1, 0, 'CEILING')", "-2.0"},
      {"round(-2.9, 0, 'DOWN')", "-2.0"},
      {"round(-2.1, 0, 'FLOOR')", "-3.0"},
      {"round(1.5, 0, 'NEAREST')",
       "type error: Unknown rounding mode 'NEAREST'. Valid values are: CEILING, FLOOR, UP, DOWN, "
       "HALF_UP, HALF_DOWN, HALF_EVEN"},
      {"round(1.5, 0, 1)", "type error: round() mode must be a string, got INTEGER"},
      {"round(1.5, null)", "null"},
      {"round(1.5, 'a')", "type error: round() precision must be numeric"},
      {"round(1, 2, 3, 4)", "type error: round() expected 1 to 3 arguments, got 4"},
      // Only the low 32 bits of the precision count: 2^32 + 1 is 1.
      {"round(1.25, 4294967297)", "1.3"},
      {"sqrt(-1)", "NaN"},
      {"log(0)", "-inf"},
      {"ln('x')", "type error: log()/ln() requires a numeric argument, got STRING"},
      {"log10(1000)", "3.0"},
      {"exp(0)", "1.0"},
      {"e()", "2.718281828459045"},
      {"pi()", "3.141592653589793"},
      {"atan2(1, 0)", "1.5707963267948966"},
      {"atan2('a', 1)", "type error: atan2() requires numeric arguments, got STRING"},
      {"power(2, -1)", "0.5"},
      {"power(null, 'x')", "null"},
      {"power('x', null)", "type error: power() requires numeric base"},
      {"power(2, 'x')", "type error: power() requires numeric exponent"},
      {"mod(-7, 3)", "-1"},
      {"mod(7, 0)", "type error: mod() divisor cannot be zero"},
      {"mod(7.0, 0)", "NaN"},
      {"mod(5.5, 2)", "1.5"},
      {"mod(-9223372036854775807 - 1, -1)", "0"},
      {"mod('a', null)", "null"},
      {"mod('a', 1)", "type error: mod() requires numeric arguments"},
      {"isNaN(1)", "false"},
      {"isNaN(0.0 / 0.0)", "true"},
      {"isNaN('a')", "type error: isNaN() requires INTEGER or FLOAT, got STRING"},
  });
}

TEST(RandomSources, RandReplaysTheKnownSequenceFromTheHook) {
  functions::set_rand_counter_for_testing(42);
  EXPECT_EQ(functions::call_builtin("rand", {}).as_float(), 0.5682303262874484);
  EXPECT_EQ(functions::call_builtin("rand", {}).as_float(), 0.9132308424450457);
}

TEST_F(ScalarFunctions, Conversions) {
  check({
      {"toInteger('42')", "42"},
      {"toInteger('+7')", "7"},
      {"toInteger(' 42')", "null"},
      {"toInteger('4.7')", "4"},
      {"toInteger('-4.7')", "-4"},
      {"toInteger('1e3')", "1000"},
      {"toInteger('9223372036854775808')", "9223372036854775807"},
      {"toInteger('-9223372036854775808')", "-9223372036854775808"},
      {"toInteger('abc')", "null"},
      {"toInteger('1.')", "1"},
      {"toInteger('.5e1')", "5"},
      {"toInteger('1e')", "null"},
      {"toInteger(true)", "1"},
      {"toInteger(1.0e30)", "9223372036854775807"},
      {"toInteger(0.0 / 0.0)", "0"},
      {"toInteger([1])", "type error: cannot convert LIST to INTEGER"},
      {"toint(1, 2)", "type error: toint() expected 1 arguments, got 2"},
      {"toFloat('1.5')", "1.5"},
      {"toFloat('x')", "null"},
      {"toFloat('-Infinity')", "-inf"},
      {"toFloat('0x10')", "null"},
      {"toFloat(true)", "type error: cannot convert BOOLEAN to FLOAT"},
      {"toFloat(3)", "3.0"},
      {"toBoolean('TRUE')", "true"},
      {"toBoolean(' true')", "null"},
      {"toBoolean(0)", "false"},
      {"toBoolean(2)", "true"},
      {"toBoolean(1.0)", "type error: cannot convert FLOAT to BOOLEAN"},
      {"toString(1.0)", "'1'"},
      {"toString(0.1 + 0.2)", "'0.30000000000000004'"},
      {"toString(1.5e20)", "'150000000000000000000'"},
      {"toString(1e-7)", "'0.0000001'"},
      {"toString(-0.0)", "'-0'"},
      {"toString(0.0 / 0.0)", "'NaN'"},
      {"toString(-5)", "'-5'"},
      {"toString(true)", "'true'"},
      {"toString([1])", "type error: cannot convert LIST to STRING"},
      {"toStringOrNull([1])", "null"},
      {"toIntegerOrNull('x')", "null"},
      {"toFloatOrNull(true)", "null"},
      {"toBooleanOrNull('true')", "true"},
      {"toIntegerList(['12', '7.9', 'x', 3.5, true, null])", "[12, 7, null, 3, 1, null]"},
      {"toIntegerList(['99999999999999999999'])", "[9223372036854775807]"},
      {"toFloatList(['1.5', 2, true])", "[1.5, 2.0, null]"},
      {"toBooleanList(['TRUE', 'no', 0, 2.0])", "[true, null, false, null]"},
      {"toStringList([1.0, 2, false, {a: 1}])", "['1', '2', 'false', null]"},
      {"toStringList(5)", "type error: tostringlist() requires a LIST, got INTEGER"},
      {"typename(null)", "'NULL'"},
      {"typename(1.5)", "'FLOAT'"},
      {"exists(null)", "false"},
      {"exists(0)", "true"},
      {"coalesce(null, null)", "null"},
      {"coalesce(null, 1, 2)", "1"},
      {"nullIf(1, 1.0)", "null"},
      {"nullIf(1, null)", "1"},
      {"nullIf(null, 1)", "null"},
      {"nullIf(1, 2)", "1"},
      {"property_exists({a: null}, 'a')", "false"},
      {"property_exists({a: 1}, 'a')", "true"},
      {"property_exists({a: 1}, null)", "null"},
      {"property_exists(1, 'a')",
       "type error: property_exists() requires a node, edge, or map, got INTEGER"},
      {"property_exists({}, 1)",
       "type error: property_exists() requires a string property name, got INTEGER"},
      {"id('x')", "type error: id() requires a node or relationship, got STRING"},
      {"labels(1)", "type error: labels() requires a node, got INTEGER"},
      {"properties({b: 1})", "{b: 1}"},
      {"properties(1)",
       "type error: properties() requires a node, relationship, or map, got INTEGER"},
      {"type(null)", "null"},
      {"startNode(1)", "type error: startNode() requires a relationship, got INTEGER"},
  });
}

TEST_F(ScalarFunctions, EntityFunctionsReadMaterialisedValues) {
  const auto n = graph.create_node({"B", "A"}, {{"k", core::PropertyValue(std::int64_t{1})}});
  const auto m = graph.create_node({}, {});
  const auto r = graph.create_edge(n, m, "T", {{"w", core::PropertyValue(2.5)}});
  std::vector<CypherValue> args{CypherValue::node_ref(n)};
  functions::materialize_call_arguments(args, graph);
  EXPECT_EQ(debug_value_text(functions::call_builtin("labels", args)), "['B', 'A']");
  EXPECT_EQ(debug_value_text(functions::call_builtin("properties", args)), "{k: 1}");
  EXPECT_EQ(functions::call_builtin("elementid", args).as_string(), std::to_string(n));
  EXPECT_TRUE(functions::call_builtin("property_exists",
                                      std::vector<CypherValue>{args[0], CypherValue::string("k")})
                  .as_bool());
  std::vector<CypherValue> edge{
      CypherValue::edge_ref({r, graph.interner().lookup("T").value(), n, m})};
  functions::materialize_call_arguments(edge, graph);
  EXPECT_EQ(functions::call_builtin("type", edge).as_string(), "T");
  EXPECT_EQ(functions::call_builtin("endnode", edge).as_node().id, m);
  EXPECT_TRUE(functions::call_builtin("startnode", edge).as_node().labels.empty());
  EXPECT_EQ(debug_value_text(functions::call_builtin("keys", edge)), "['w']");
}

TEST_F(ScalarFunctions, FloatTextReadsBackAsTheSameFloat) {
  for (double d : {1.0, 0.1, 123.456, 1e300, 5e-324, -2.5e-10, 9007199254740993.0, 1.0 / 3}) {
    const std::string text = functions::float_shortest_text(d);
    EXPECT_EQ(functions::parse_float_text(text).value(), d) << text;
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
  }
}

TEST_F(ScalarFunctions, Strings) {
  check({
      {"left('héllo', 2)", "'hé'"},
      {"left('abc', 10)", "'abc'"},
      // Runs of eight ASCII bytes are skipped at once: characters on both sides of a run.
      {"left('abcdefghéijklmnopq', 10)", "'abcdefghéi'"},
      {"substring('ééééééééabcdefghij', 9, 3)", "'bcd'"},
      {"substring('abcdefghijklmnopéxyz', 16, 2)", "'éx'"},
      {"right('abcdefghijklmnopé', 2)", "'pé'"},
      {"size('abcdefghijklmnopé')", "17"},
      {"left('abc', -1)", "type error: left() length cannot be negative"},
      {"left(null, -1)", "null"},
      {"left(1, 2)", "type error: left() requires string and integer"},
      {"left('abc', null)", "null"},
      {"right('héllo', 3)", "'llo'"},
      {"right('héllo', 4)", "'éllo'"},
      {"right('abc', 0)", "''"},
      {"right('abc', -2)", "type error: right() length cannot be negative"},
      {"substring('hello', 1)", "'ello'"},
      {"substring('hello', 1, 3)", "'ell'"},
      {"substring('héllo', 1, 2)", "'él'"},
      {"substring('hello', 10)", "''"},
      {"substring('hello', -1)", "''"},
      {"substring('hello', 1, -1)", "type error: substring() length cannot be negative"},
      {"substring('hello', null)", "type error: substring() requires integer start"},
      {"substring('hello', 1, null)", "type error: substring() requires integer length"},
      {"substring(null, 1)", "null"},
      {"substring(5, 1)", "type error: substring() requires a string"},
      {"replace('aaa', 'a', 'b')", "'bbb'"},
      {"replace('aaa', 'a', 'b', 2)", "'bba'"},
      {"replace('aaa', 'a', 'b', 0)", "'aaa'"},
      {"replace('aaa', 'a', 'b', -1)",
       "type error: replace() limit must be a non-negative integer"},
      {"replace('abc', '', '-')", "'-a-b-c-'"},
      {"replace('héé', '', '-', 2)", "'-h-éé'"},
      {"replace('abc', null, 'x')", "null"},
      {"replace('abc', 'a', 'x', null)", "null"},
      {"replace('abc', 1, 'x')", "type error: replace() requires string arguments"},
      {"split('a,,b', ',')", "['a', '', 'b']"},
      {"split(',a,', ',')", "['', 'a', '']"},
      {"split('aé', '')", "['', 'a', 'é', '']"},
      {"split(null, 1)", "null"},
      {"split('a', 1)", "type error: split() requires string arguments"},
      {"reverse('abé')", "'éba'"},
      {"reverse([1, [2, 3]])", "[[2, 3], 1]"},
      {"reverse(1)", "type error: reverse() requires string or list"},
      {"string.join(['a', null, 'b'], '-')", "'a-b'"},
      {"string.join(['a', 1])",
       "type error: string.join() requires a list of strings, got INTEGER"},
      {"string.join('a')", "type error: string.join() requires a list, got STRING"},
      {"string.join(['a'], 1)", "type error: string.join() delimiter must be a string"},
      {"string.join([])", "''"},
      {"string.join(['a', 'b'], null)", "'ab'"},
      {"string.indexOf('hello', 'l')", "2"},
      {"string.indexOf('hello', 'l', 3)", "3"},
      {"string.indexOf('hello', '')", "0"},
      {"string.indexOf('hello', '', 99)", "5"},
      {"string.indexOf('hello', 'l', -4)", "2"},
      {"string.indexOf('hello', 'z')", "-1"},
      {"string.indexOf('héllo', 'l')", "2"},
      {"string.indexOf('ab', 'abc')", "-1"},
      {"string.indexOf(1, null)", "null"},
      {"string.indexOf(1, 'a')", "type error: string.indexOf() requires string arguments"},
      {"char_length('héllo')", "5"},
      {"character_length(1)", "type error: character_length() requires a string, got INTEGER"},
      {"gql_is_normalized(null)", "false"},
      {"gql_is_normalized(5)", "false"},
      {"gql_is_normalized('abc')", "true"},
      {"gql_is_normalized('e\\u0301')", "false"},
      {"gql_is_normalized('e\\u0301', 'NFD')", "true"},
      {"gql_is_normalized('a', 'x')",
       "type error: unknown normalization form `X`; expected NFC, NFD, NFKC, or NFKD"},
  });
}

TEST_F(ScalarFunctions, StringBodies) {
  check({
      {"trim('\\t a b\\u00A0')", "'a b'"},
      {"btrim('  x ')", "'x'"},
      {"ltrim('\\u3000x ')", "'x '"},
      {"rtrim(' x\\u2029')", "' x'"},
      {"gql_trim(' \\ta\\u00A0 ')", "'\ta\xC2\xA0'"},
      {"gql_trim('   ')", "''"},
      {"trim(42)", "type error: expected string, got INTEGER"},
      {"trim(null)", "null"},
      {"upper('straße')", "'STRASSE'"},
      {"toUpper('ábc')", "'ÁBC'"},
      {"lower('ΟΔΟΣ')", "'οδος'"},
      {"toLowerCase('ABC')", "'abc'"},
      {"normalize('e\\u0301') = '\\u00E9'", "true"},
      {"normalize('\\u00E9', 'nfd') = 'e\\u0301'", "true"},
      {"normalize('\\uFB01', 'NFKC')", "'fi'"},
      {"normalize('a', 'NFX')",
       "type error: unknown normalization form `NFX`; expected NFC, NFD, NFKC, or NFKD"},
      {"normalize('a', null)", "null"},
      {"normalize(1)", "type error: normalize() requires a string, got INTEGER"},
      {"normalize('a', 1)", "type error: normalize() form must be a string, got INTEGER"},
  });
}

TEST_F(ScalarFunctions, Lists) {
  check({
      {"size('héllo')", "5"},
      {"size([])", "0"},
      {"length('abc')", "3"},
      {"size(1)", "type error: size()/length() requires a string, list, or path, got INTEGER"},
      {"path_length(null)", "null"},
      {"isEmpty('')", "true"},
      {"isEmpty({})", "true"},
      {"isEmpty([null])", "false"},
      {"isEmpty(1)", "type error: isEmpty() requires STRING / LIST / MAP, got INTEGER"},
      {"head([])", "null"},
      {"last([])", "null"},
      {"head([1, 2])", "1"},
      {"last([1, 2])", "2"},
      {"tail([])", "[]"},
      {"tail([1])", "[]"},
      {"tail([1, 2, 3])", "[2, 3]"},
      {"head('abc')", "type error: head() requires a list"},
      {"nodes(1)", "type error: nodes() requires a path"},
      {"rels(1)", "type error: relationships() requires a path"},
      {"range(1, 5)", "[1, 2, 3, 4, 5]"},
      {"range(5, 1)", "[]"},
      {"range(5, 1, -2)", "[5, 3, 1]"},
      {"range(0, 10, 4)", "[0, 4, 8]"},
      {"range(9223372036854775806, 9223372036854775807, 2)", "[9223372036854775806]"},
      {"range(-9223372036854775807 - 1, -9223372036854775807 - 1, -1)", "[-9223372036854775808]"},
      {"range(1, 5, 0)", "type error: range() step cannot be zero"},
      {"range(1, null)", "type error: range() requires integer arguments"},
      {"range(1)", "type error: range() requires 2 or 3 arguments"},
      {"range(0, 9223372036854775807)",
       "runtime error: query exceeded server memory limit \u2014 try adding a more selective "
       "WHERE clause, a LIMIT, or rewriting the query so the planner can avoid a full scan"},
      {"keys({b: 1, a: null})", "['a', 'b']"},
      {"keys(1)", "type error: keys() requires a node, relationship, or map, got INTEGER"},
      {"coll.sort([3, 1, 2])", "[1, 2, 3]"},
      {"coll.sort('x')", "type error: coll.sort() requires a list, got STRING"},
      {"coll.distinct([1, 1.0, 2, 1])", "[1, 2]"},
      {"coll.flatten([[1, [2]], 3, null])", "[1, [2], 3, null]"},
      {"coll.min([null, 3, 1])", "1"},
      {"coll.max([])", "null"},
      {"coll.min([null])", "null"},
      {"coll.max(1)", "type error: coll.max() requires a list, got INTEGER"},
      {"coll.indexOf([1, 2, 3], 2)", "1"},
      {"coll.indexOf([1], 5)", "-1"},
      {"coll.indexOf(1, 5)", "type error: coll.indexOf() requires a list, got INTEGER"},
      {"coll.insert([1, 2], -5, 0)", "[0, 1, 2]"},
      {"coll.insert([1, 2], 9, 3)", "[1, 2, 3]"},
      {"coll.insert([1, 2], 'a', 3)", "type error: coll.insert() requires (list, integer, value)"},
      {"coll.remove([1, 2, 3, 4], 1, 2)", "[1, 4]"},
      {"coll.remove([1, 2], 5)", "[1, 2]"},
      {"coll.remove([1, 2], -1)", "[1, 2]"},
      {"coll.remove([1, 2, 3], 0, -1)", "[1, 2, 3]"},
      {"coll.remove([1, 2, 3], 1, 9223372036854775807)", "[1]"},
      {"coll.remove(1, 1)", "type error: coll.remove() requires (list, integer [, integer])"},
  });
}

TEST_F(ScalarFunctions, RegexReplace) {
  check({
      {"string.regexReplace('a1b22c333', '\\\\d+', '#')", "'a#b#c#'"},
      {"string.regexReplace('x-y', '(\\\\w+)-(\\\\w+)', '$2 and $1')", "'y and x'"},
      {"string.regexReplace('x-y', '(\\\\w+)-(\\\\w+)', '${2}s')", "'ys'"},
      {"string.regexReplace('x-y', '(\\\\w+)-(\\\\w+)', '$2s')", "''"},
      {"string.regexReplace('x-y', '(?<a>\\\\w+)-(?P<b>\\\\w+)', '$b$a')", "'yx'"},
      {"string.regexReplace('ab', 'a', '$$1')", "'$1b'"},
      {"string.regexReplace('ab', 'a', '$')", "'$b'"},
      {"string.regexReplace('ab', 'a', '${1')", "'${1b'"},
      {"string.regexReplace('ab', 'a|(c)', '[$1]')", "'[]b'"},
      {"string.regexReplace('ab', '', '-')", "'-a-b-'"},
      {"string.regexReplace('éa', '', '-')", "'-é-a-'"},
      {"string.regexReplace('ab', '(', '-')",
       "type error: string.regexReplace() invalid regex: missing ): ("},
      {"string.regexReplace(null, 1, 'x')", "null"},
      {"string.regexReplace('a', 1, 'x')",
       "type error: string.regexReplace() requires string arguments"},
      {"'ab' =~ '(?<x>a)b'", "true"},
      {"'a<b' =~ 'a[(?<]b'", "true"},
  });
}

TEST_F(ScalarFunctions, Vectors) {
  check({
      {"vector([1, 2.5])", "[1.0, 2.5]"},
      {"vector([1, 2], 3)", "type error: vector(): declared dimension 3 != list length 2"},
      {"vector([1, 2], -1)", "[1.0, 2.0]"},
      {"vector([1, 2], 'x')", "[1.0, 2.0]"},
      {"vector([1, null])", "type error: vector() elements must be numbers, got NULL"},
      {"vector(null)", "null"},
      {"vector('a')", "type error: vector() requires a list, got STRING"},
      {"vector([1], 1, 'ANY TEXT')", "[1.0]"},
      {"vector_distance([0, 0], [3, 4], 'euclidean')", "5.0"},
      {"vector_distance([0, 0], [3, 4], 'l2')", "5.0"},
      {"vector_distance([1, 0], [0, 1], 'COSINE')", "1.0"},
      {"vector_distance([0, 0], [1, 1], 'cosine')", "null"},
      {"vector_distance([1, 2], [3, 4], 'dot')", "-11.0"},
      {"vector_distance([1], [1, 2], 'L2')",
       "type error: vector_distance(): dimension mismatch (1 vs 2)"},
      {"vector_distance([1], [1], null)", "type error: vector_distance() metric must be a string"},
      {"vector_distance([1], [1], 'manhattan')",
       "type error: vector_distance(): unknown metric 'MANHATTAN' (expected EUCLIDEAN, COSINE, or "
       "DOT_PRODUCT)"},
      {"vector_distance(null, 'x', 'l2')", "null"},
      {"vector_distance([], [], 'EUCLIDEAN')", "-0.0"},
      {"vector_distance([], [], 'DOT')", "0.0"},
      {"vector_norm([3, 4])", "5.0"},
      {"vector_norm([])", "-0.0"},
      {"vector_norm(['a'])",
       "type error: vector_norm() requires a numeric vector, got element STRING"},
      {"vector_dimension_count(['a', null])", "2"},
      {"vector_dimension_count(5)",
       "type error: vector_dimension_count() requires a vector, got INTEGER"},
  });
}

TEST_F(ScalarFunctions, Points) {
  check({
      {"point({x: 1, y: 2})", "{crs: 'cartesian', srid: 7203, x: 1.0, y: 2.0}"},
      {"point({x: 1, y: 2, z: 3})", "{crs: 'cartesian-3d', srid: 9157, x: 1.0, y: 2.0, z: 3.0}"},
      {"point({longitude: 13.4, latitude: 52.5})", "{crs: 'wgs-84', srid: 4326, x: 13.4, y: 52.5}"},
      {"point({longitude: 1, latitude: 2, height: 100})",
       "{crs: 'wgs-84-3d', srid: 4979, x: 1.0, y: 2.0, z: 100.0}"},
      {"point({x: 1, y: 2, crs: 'WGS-84-3D'})", "{crs: 'wgs-84', srid: 4326, x: 1.0, y: 2.0}"},
      {"point({x: 1, y: 2, srid: 4326})", "{crs: 'cartesian', srid: 7203, x: 1.0, y: 2.0}"},
      {"point({longitude: 1, latitude: '2', x: 3, y: 4})",
       "{crs: 'cartesian', srid: 7203, x: 3.0, y: 4.0}"},
      {"point({x: 1, y: '2'})",
       "type error: point() requires a map with x/y or longitude/latitude"},
      {"point(5)", "type error: point() requires a MAP argument, got INTEGER"},
      {"point(null)", "null"},
      {"point.distance(point({x: 0, y: 0}), point({x: 3, y: 4}))", "5.0"},
      {"point.distance({x: 1, y: 2}, point({x: 4, y: 6}))", "5.0"},
      {"round(point.distance(point({longitude: 0, latitude: 0}), point({longitude: 0, latitude: "
       "1})), 2)",
       "111319.54"},
      {"point.distance(point({longitude: 0, latitude: 0, height: 0}), point({longitude: 0, "
       "latitude: 0, height: 5}))",
       "5.0"},
      {"point.distance(point({longitude: 1, latitude: 2}), point({x: 1, y: 2}))",
       "type error: point.distance() requires both points to use the same CRS (got SRIDs 4326 and "
       "7203)"},
      {"point.distance(null, 'x')", "null"},
      {"point.distance('x', point({x: 1, y: 2}))",
       "type error: point.distance() requires point arguments"},
      {"point.withinBBox(point({x: 1, y: 1}), point({x: 0, y: 0}), point({x: 2, y: 2}))", "true"},
      {"point.withinBBox(point({x: 1, y: 1}), point({x: 2, y: 2}), point({x: 0, y: 0}))", "false"},
      {"point.withinBBox(point({x: 1, y: 1, z: 1}), point({x: 0, y: 0, z: 0, srid: 9157}), "
       "point({x: 2, y: 2, z: 2}))",
       "true"},
      {"point.withinBBox({x: 1, y: 1, z: 1, srid: 7203}, point({x: 0, y: 0}), point({x: "
       "2, y: 2}))",
       "false"},
      {"point.withinBBox(point({x: 1, y: 1}), point({x: 0, y: 0, z: 0}), point({x: 2, y: 2}))",
       "type error: point.withinBBox() requires all points to share a CRS"},
      {"point.withinBBox(point({x: 1, y: 1}), 1, null)", "null"},
      {"point.withinBBox(point({x: 1, y: 1}), 1, 2)",
       "type error: point.withinBBox() requires point arguments"},
      {"point.distance(point({x: 1, y: 2}))",
       "type error: point.distance() expected 2 arguments, got 1"},
  });
}

// A list is measured before it is built: against the limit, or without one against the machine's
// memory (a list beyond it would otherwise end the process once its pages are touched).
TEST(ScalarFunctionTable, ListLengthMeasuredAgainstMemory) {
  constexpr std::uint64_t kGiB = 1ULL << 30;
  const std::uint64_t per = sizeof(CypherValue);
  struct Row {
    unsigned __int128 count;
    std::uint64_t limit, physical;
    bool fits;
  };
  const std::vector<Row> rows = {
      {kGiB / per, kGiB, 0, true},
      {kGiB / per + 1, kGiB, 64 * kGiB, false},  // the limit wins over the machine
      {64 * kGiB / per, 0, 64 * kGiB, true},
      {64 * kGiB / per + 1, 0, 64 * kGiB, false},  // no limit: the machine bounds
      {1ULL << 62, 0, 0, false},                   // beyond what a vector can hold at all
      {1'000'000, 0, 0, true},                     // nothing known: nothing refused
  };
  for (const Row& r : rows) {
    EXPECT_EQ(functions::list_fits_memory(r.count, r.limit, r.physical), r.fits)
        << static_cast<std::uint64_t>(r.count) << " " << r.limit << " " << r.physical;
  }
}

TEST(ScalarFunctionTable, EveryNameIsCataloguedAndOnlyTemporalArmsWait) {
  using functions::Arm;
  for (const functions::Builtin& f : functions::all_builtins()) {
    EXPECT_TRUE(checks::is_known_function(f.name)) << f.name;
    if (f.arm != Arm::Later) continue;
    // What still waits: the temporal bodies.
    static const std::vector<std::string_view> kWaiting = {"duration",
                                                           "datetime.fromepoch",
                                                           "datetime.fromepochmillis",
                                                           "duration.between",
                                                           "duration_between",
                                                           "duration.inmonths",
                                                           "duration.indays",
                                                           "duration.inseconds",
                                                           "format",
                                                           "date.truncate",
                                                           "time.truncate",
                                                           "localtime.truncate",
                                                           "localdatetime.truncate",
                                                           "datetime.truncate"};
    EXPECT_NE(std::find(kWaiting.begin(), kWaiting.end(), f.name), kWaiting.end()) << f.name;
  }
}

}  // namespace
