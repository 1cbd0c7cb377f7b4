// Case styles, padding, characters, bytes, slugs, the formatter, random texts, Base64 and URL
// encodings.
#include <set>
#include <string>

#include "apoc/scalar_functions/random_draw.h"
#include "apoc_text_cases.h"
#include "cypher/unicode_text.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

class ApocTextCase : public cypher::testing::ApocTextTable {};

TEST_F(ApocTextCase, CapitalisationAndSwapping) {
  check({
      {"apoc.text.capitalize('éte')", "'Éte'"},
      {"apoc.text.capitalize('ßx')", "'SSx'"},
      {"apoc.text.capitalize(' a')", "' a'"},
      {"apoc.text.decapitalize('ÉTÉ')", "'éTÉ'"},
      {"apoc.text.capitalizeall('hello world-wide')", "'Hello World-wide'"},
      {"apoc.text.capitalizeall('  two  spaces ')", "'  Two  Spaces '"},
      {"apoc.text.capitalizeall('a\\tb')", "'A\tb'"},
      {"apoc.text.decapitalizeall('Hello World')", "'hello world'"},
      {"apoc.text.swapcase('Hello')", "'hELLO'"},
      {"apoc.text.swapcase('ß')", "'S'"},
      // A title-case letter is not upper case, so it is upper-cased.
      {"apoc.text.swapcase('ǅ1')", "'Ǆ1'"},
      {"apoc.text.swapcase('İi')", "'iI'"},
  });
  for (const char* f : {"capitalize", "decapitalize", "capitalizeall", "decapitalizeall",
                        "swapcase", "camelcase", "uppercamelcase", "snakecase", "touppercase",
                        "slug", "urlencode", "urldecode", "base64encode", "base64decode"}) {
    const std::string call = std::string("apoc.text.") + f;
    EXPECT_EQ(eval(call + "('')"), "''") << f;
    EXPECT_EQ(eval(call + "(null)"), "null") << f;
    EXPECT_EQ(eval(call + "()"), "null") << f;
  }
  for (const char* f : {"capitalize", "swapcase", "camelcase", "snakecase", "touppercase", "lpad",
                        "rpad", "repeat", "charat", "hexcharat", "bytecount", "bytes", "slug",
                        "urlencode", "urldecode", "base64encode", "base64urlencode"}) {
    EXPECT_EQ(eval(std::string("apoc.text.") + f + "(1)"),
              "type error: expected a STRING argument, got INTEGER")
        << f;
  }
}

TEST_F(ApocTextCase, WordStyles) {
  check({
      {"apoc.text.camelcase('hello world')", "'helloWorld'"},
      {"apoc.text.camelcase('Hello World')", "'helloWorld'"},
      {"apoc.text.camelcase('HELLO_WORLD')", "'helloWorld'"},
      {"apoc.text.camelcase('helloWorld')", "'helloworld'"},
      {"apoc.text.camelcase('--- !')", "''"},
      {"apoc.text.camelcase('straße ÉTÉ 2nd')", "'straßeÉté2nd'"},
      {"apoc.text.camelcase('x ßa')", "'xSSa'"},
      {"apoc.text.camelcase('ΟΔΟΣ ΟΔΟΣ')", "'οδοςΟδος'"},
      {"apoc.text.camelcase('a½b ⅻ')", "'a½bⅫ'"},
      {"apoc.text.uppercamelcase('hello world')", "'HelloWorld'"},
      {"apoc.text.snakecase('helloWorld')", "'hello-world'"},
      {"apoc.text.snakecase('helloWorld foo_bar')", "'hello-world-foo-bar'"},
      {"apoc.text.snakecase('ABCService')", "'abcservice'"},
      {"apoc.text.snakecase('XMLParserTask')", "'xmlparser-task'"},
      {"apoc.text.snakecase('hello2World')", "'hello2world'"},
      {"apoc.text.snakecase('foo_bar')", "'foo-bar'"},
      {"apoc.text.snakecase('   ')", "''"},
      {"apoc.text.snakecase('éÉ')", "'é-é'"},
      {"apoc.text.snakecase('aİ')", "'a-i'"},
      {"apoc.text.touppercase('helloWorld')", "'HELLO_WORLD'"},
      {"apoc.text.touppercase('test upper case')", "'TEST_UPPER_CASE'"},
      {"apoc.text.touppercase('straße')", "'STRASSE'"},
  });
}

TEST_F(ApocTextCase, PaddingAndRepetition) {
  check({
      {"apoc.text.lpad('5', 3, '0')", "'005'"},
      {"apoc.text.rpad('abc', 2)", "'abc'"},
      {"apoc.text.lpad('ab', 4, '')", "'  ab'"},
      {"apoc.text.lpad('ab', 4)", "'  ab'"},
      {"apoc.text.lpad('ab', 4, 1)", "'  ab'"},
      {"apoc.text.lpad('ab', 3.9, 'xy')", "'xab'"},
      {"apoc.text.rpad('é', 3, 'ü')", "'éüü'"},
      {"apoc.text.lpad('日本', 3, '*')", "'*日本'"},
      {"apoc.text.lpad('ab', -4, '*')", "'ab'"},
      {"apoc.text.lpad('ab', null, '*')", "'ab'"},
      {"apoc.text.repeat('ab', 3)", "'ababab'"},
      {"apoc.text.repeat('ab', 0)", "''"},
      {"apoc.text.repeat('ab', -1)", "''"},
      {"apoc.text.repeat('ab')", "''"},
      {"apoc.text.repeat('', 9223372036854775807)", "''"},
      {"apoc.text.repeat('é', 2.7)", "'éé'"},
  });
  // Sized before anything is built.
  for (const char* huge :
       {"apoc.text.repeat('x', 9223372036854775807)",
        "apoc.text.lpad('x', 9223372036854775807, 'é')", "apoc.text.rpad('x', 9223372036854775807)",
        "apoc.text.random(9223372036854775807)"}) {
    EXPECT_EQ(eval(huge).rfind("runtime error: query exceeded server memory limit", 0), 0u)
        << huge << ": " << eval(huge);
  }
}

TEST_F(ApocTextCase, CharactersCodePointsAndBytes) {
  check({
      {"apoc.text.charat('abc', -1)", "null"},
      {"apoc.text.charat('é', 0)", "233"},
      {"apoc.text.charat('aé😀', 2)", "128512"},
      {"apoc.text.charat('abc', 3)", "null"},
      {"apoc.text.charat('abc')", "97"},
      {"apoc.text.charat('', 0)", "null"},
      {"apoc.text.hexcharat('abc', -1)", "'0061'"},
      {"apoc.text.hexcharat('a😀', 1)", "'1F600'"},
      {"apoc.text.hexcharat('abc', 3)", "null"},
      {"apoc.text.hexcharat('', 0)", "null"},
      {"apoc.text.code(65)", "'A'"},
      {"apoc.text.code(233)", "'é'"},
      {"apoc.text.code(1114111)", "'\xf4\x8f\xbf\xbf'"},
      {"apoc.text.code(55296)", "null"},
      {"apoc.text.code(-1)", "null"},
      {"apoc.text.code(1114112)", "null"},
      {"apoc.text.code(4294967361)", "null"},
      {"apoc.text.code(65.0)", "null"},
      {"apoc.text.code('A')", "null"},
      {"apoc.text.code()", "null"},
      {"apoc.text.hexvalue(10)", "'000A'"},
      {"apoc.text.hexvalue(255)", "'00FF'"},
      {"apoc.text.hexvalue(65536)", "'10000'"},
      {"apoc.text.hexvalue(-1)", "'FFFFFFFFFFFFFFFF'"},
      {"apoc.text.hexvalue('10')", "null"},
      {"apoc.text.hexvalue(10.0)", "null"},
      {"apoc.text.bytecount('é')", "2"},
      {"apoc.text.bytecount('')", "0"},
      {"apoc.text.bytes('é')", "[195, 169]"},
      {"apoc.text.bytes('a😀')", "[97, 240, 159, 152, 128]"},
      {"apoc.text.bytes('')", "[]"},
  });
}

TEST_F(ApocTextCase, SlugAndFormat) {
  check({
      {"apoc.text.slug('  Hello, World!  ')", "'-Hello-World-'"},
      {"apoc.text.slug('Hello World', '')", "'HelloWorld'"},
      {"apoc.text.slug('a__b')", "'a__b'"},
      {"apoc.text.slug('Crème brûlée', '_')", "'Crème_brûlée'"},
      {"apoc.text.slug('a b', null)", "'a-b'"},
      {"apoc.text.slug('a b', '->')", "'a->b'"},
      {"apoc.text.format('%s is %d years, %f%%', ['Ann', 41.9, 1])",
       "'Ann is 41 years, 1.000000%'"},
      {"apoc.text.format('%x %', [])", "'%x %'"},
      {"apoc.text.format(5)", "null"},
      {"apoc.text.format(null, [1])", "null"},
      {"apoc.text.format()", "null"},
      {"apoc.text.format('%5d|%d', [7])", "'%5d|7'"},
      {"apoc.text.format('%d %d %d', [9007199254740993, -2.9, 'x'])", "'9007199254740993 -2 0'"},
      {"apoc.text.format('%d', [1e300])", "'9223372036854775807'"},
      {"apoc.text.format('%f|%f|%f', [3.14159265, 2, 0.0000015])", "'3.141593|2.000000|0.000002'"},
      {"apoc.text.format('%f %f %f', [0.0 / 0.0, 1.0 / 0.0, -1.0 / 0.0])", "'NaN inf -inf'"},
      {"apoc.text.format('%f', [0.125])", "'0.125000'"},
      // 5e-7 is a little below its decimal text as a double.
      {"apoc.text.format('%f', [0.0000005])", "'0.000000'"},
      {"apoc.text.format('%s|%s|%s|%s', [null, ['a', 1], {k: 'v'}])",
       "'null|[\"a\", 1]|{k: \"v\"}|null'"},
      {"apoc.text.format('%d%%%s', [1, 'x', 'extra'])", "'1%x'"},
      {"apoc.text.format('%s', 'not a list')", "'null'"},
      {"apoc.text.format('é%sü', ['ß'])", "'éßü'"},
  });
}

TEST_F(ApocTextCase, RandomTextsDrawFromThePattern) {
  lumivale::apoc::functions::seed_random_draws_for_testing(7);
  check({
      {"apoc.text.random(3, '')", "''"},
      {"apoc.text.random(-2)", "''"},
      {"apoc.text.random()", "''"},
      {"apoc.text.random(4, 'x')", "'xxxx'"},
      {"apoc.text.random(3, 'c-a')", "''"},
  });
  const auto drawn = [&](const char* call) {
    const CypherValue v = value(call);
    std::set<std::string> seen;
    const std::string& s = v.as_string();
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t n = decode_utf8(s, i).length;
      seen.insert(s.substr(i, n));
      i += n;
    }
    return seen;
  };
  EXPECT_EQ(drawn("apoc.text.random(400, 'a-c')"), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(drawn("apoc.text.random(400, 'a-')"), (std::set<std::string>{"a", "-"}));
  EXPECT_EQ(drawn("apoc.text.random(400, '-é')"), (std::set<std::string>{"-", "é"}));
  EXPECT_EQ(drawn("apoc.text.random(400, 'α-γ1')"), (std::set<std::string>{"α", "β", "γ", "1"}));
  // Surrogates are no characters: the range around them leaves them out.
  const std::set<std::string> around = drawn("apoc.text.random(2000, '\xed\x9f\xbf-\xee\x80\x80')");
  EXPECT_EQ(around, (std::set<std::string>{"\xed\x9f\xbf", "\xee\x80\x80"}));
  EXPECT_EQ(value("size(apoc.text.random(50))").as_int(), 50);
  EXPECT_EQ(value("apoc.text.random(50) =~ '[A-Za-z0-9]{50}'").as_bool(), true);
  // Characters drawn within one clock tick differ.
  EXPECT_GT(drawn("apoc.text.random(64)").size(), 10u);
}

TEST_F(ApocTextCase, Base64) {
  check({
      {"apoc.text.base64encode('hi')", "'aGk='"},
      {"apoc.text.base64encode('h')", "'aA=='"},
      {"apoc.text.base64encode('hey')", "'aGV5'"},
      {"apoc.text.base64encode('é')", "'w6k='"},
      {"apoc.text.base64encode('>>>???')", "'Pj4+Pz8/'"},
      {"apoc.text.base64urlencode('>>>???')", "'Pj4-Pz8_'"},
      {"apoc.text.base64decode('aGk=')", "'hi'"},
      {"apoc.text.base64decode('w6k=')", "'é'"},
      {"apoc.text.base64decode('Pj4+Pz8/')", "'>>>???'"},
      {"apoc.text.base64urldecode('Pj4-Pz8_')", "'>>>???'"},
      {"apoc.text.base64decode('/w==')", "'\xef\xbf\xbd'"},
      {"apoc.text.base64decode('4oI=')", "'\xef\xbf\xbd'"},
      {"apoc.text.base64decode(1)", "null"},
      {"apoc.text.base64urldecode(null)", "null"},
      {"apoc.text.base64decode('aGk')", "semantic error: invalid base64: Invalid padding"},
      {"apoc.text.base64decode('aGk==')", "semantic error: invalid base64: Invalid padding"},
      {"apoc.text.base64decode('aGV5=')", "semantic error: invalid base64: Invalid padding"},
      {"apoc.text.base64decode('aA')", "semantic error: invalid base64: Invalid padding"},
      {"apoc.text.base64decode('a')", "semantic error: invalid base64: Invalid input length: 1"},
      {"apoc.text.base64decode('aGV5a===')",
       "semantic error: invalid base64: Invalid input length: 5"},
      {"apoc.text.base64decode('aG k=')",
       "semantic error: invalid base64: Invalid symbol 32, offset 2."},
      {"apoc.text.base64decode('Pj4-Pz8_')",
       "semantic error: invalid base64: Invalid symbol 45, offset 3."},
      {"apoc.text.base64urldecode('Pj4+Pz8/')",
       "semantic error: invalid base64: Invalid symbol 43, offset 3."},
      {"apoc.text.base64decode('a=Gk')",
       "semantic error: invalid base64: Invalid symbol 61, offset 1."},
      {"apoc.text.base64decode('aGk=\\n')",
       "semantic error: invalid base64: Invalid symbol 61, offset 3."},
      {"apoc.text.base64decode('é===')",
       "semantic error: invalid base64: Invalid symbol 195, offset 0."},
      {"apoc.text.base64decode('aGl=')",
       "semantic error: invalid base64: Invalid last symbol 108, offset 2."},
      {"apoc.text.base64decode('aB==')",
       "semantic error: invalid base64: Invalid last symbol 66, offset 1."},
  });
}

TEST_F(ApocTextCase, UrlEncoding) {
  check({
      {"apoc.text.urlencode('é/ x')", "'%C3%A9%2F+x'"},
      {"apoc.text.urlencode('a b&c~*')", "'a+b%26c~*'"},
      {"apoc.text.urlencode('-._AZaz09+%')", "'-._AZaz09%2B%25'"},
      {"apoc.text.urldecode('a+b%26c')", "'a b&c'"},
      {"apoc.text.urldecode('%C3%A9%2f')", "'é/'"},
      {"apoc.text.urldecode('100%')", "'100%'"},
      {"apoc.text.urldecode('%zz')", "'%zz'"},
      {"apoc.text.urldecode('%+A')", "'\n'"},
      {"apoc.text.urldecode('x%A')", "'x\n'"},
      {"apoc.text.urldecode('%4')", "'\x04'"},
      {"apoc.text.urldecode('%+')", "'% '"},
      {"apoc.text.urldecode('%-1')", "'%-1'"},
      {"apoc.text.urldecode('%é')", "'%é'"},
      {"apoc.text.urldecode('%4g')", "'%4g'"},
      {"apoc.text.urldecode('%FF')", "'\xef\xbf\xbd'"},
      {"apoc.text.urldecode('%E2%82')", "'\xef\xbf\xbd'"},
      {"apoc.text.urldecode('%E2%82x%C3')", "'\xef\xbf\xbdx\xef\xbf\xbd'"},
      {"apoc.text.urldecode('%%41')", "'%A'"},
  });
}

}  // namespace
