// Regular-expression groups, replacement and splitting, position search in characters, cleaning,
// joining and Cypher literal text.
#include <string>

#include "apoc_text_cases.h"
#include "cypher/eval/regex_match.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

class ApocTextRegex : public cypher::testing::ApocTextTable {};

TEST_F(ApocTextRegex, GroupsAndNamedGroups) {
  check({
      {"apoc.text.regexgroups('abc abd', 'a(b)(x)?(.)')",
       "[['abc', 'b', null, 'c'], ['abd', 'b', null, 'd']]"},
      {"apoc.text.regexgroups('abc', 'z')", "[]"},
      {"apoc.text.regexgroups('ab', 'a(x*)b')", "[['ab', '']]"},
      {"apoc.text.regexgroups('é1ü2', '(\\\\pL)(\\\\d)')", "[['é1', 'é', '1'], ['ü2', 'ü', '2']]"},
      {"apoc.text.regexgroups('aXbx', '(?i)x')", "[['X'], ['x']]"},
      // Empty matches step over whole characters, so no piece splits a UTF-8 sequence.
      {"apoc.text.regexgroups('éa', 'a*')", "[[''], ['a'], ['']]"},
      // The Perl classes are ASCII; Unicode digits are written \p{Nd}.
      {"apoc.text.regexgroups('٣', '\\\\d')", "[]"},
      {"apoc.text.regexgroups('٣', '\\\\p{Nd}')", "[['٣']]"},
      {"apoc.text.regexgroupsbyname('x=1 y=2', '(?<key>\\\\w+)=(?<val>\\\\w+)')",
       "[{group: 'x=1', matches: {key: 'x', val: '1'}}, "
       "{group: 'y=2', matches: {key: 'y', val: '2'}}]"},
      {"apoc.text.regexgroupsbyname('a', 'a(?<x>z)?')", "[{group: 'a', matches: {}}]"},
      {"apoc.text.regexgroupsbyname('ab', '(a)(b)')", "[{group: 'ab', matches: {}}]"},
      {"apoc.text.regexgroupsbyname('ab', 'z')", "[]"},
      {"apoc.text.regexgroups(null, 'a')", "null"},
      {"apoc.text.regexgroups('a')", "null"},
      {"apoc.text.regexgroups(1, 'a')", "null"},
      {"apoc.text.regexgroupsbyname('a', 1)", "null"},
  });
}

TEST_F(ApocTextRegex, BadPatternsFailAndAreNotCached) {
  const std::size_t before = eval::regex_cache_size();
  for (const char* call :
       {"apoc.text.regexgroups('a', 'a(')", "apoc.text.regexgroupsbyname('a', '(')",
        "apoc.text.replace('a', '(', 'x')", "apoc.text.split('a', '(')",
        "apoc.text.regreplace('a', 'a\\\\1', 'x')", "apoc.text.split('a', '(?=a)')",
        // Beyond the engine's memory budget for one pattern.
        "apoc.text.regexgroups('a', '(\\\\pL{1000})')"}) {
    EXPECT_EQ(eval(call).rfind("semantic error: invalid regex: ", 0), 0u) << call << eval(call);
  }
  EXPECT_EQ(eval::regex_cache_size(), before);
}

TEST_F(ApocTextRegex, ReplacementReferences) {
  check({
      {"apoc.text.replace('2024-05-01', '(\\\\d+)-(\\\\d+)-(\\\\d+)', '$3/$2/$1')", "'01/05/2024'"},
      {"apoc.text.regreplace('2024-05-01', '(\\\\d+)-(\\\\d+)-(\\\\d+)', '$3/$2/$1')",
       "'01/05/2024'"},
      // A number ends with its digits: group 1, then "st".
      {"apoc.text.replace('a1', '(\\\\d)', '$1st')", "'a1st'"},
      {"apoc.text.replace('ab', '(?<first>a)', '[${first}]')", "'[a]b'"},
      {"apoc.text.replace('ab', '(?<first>a)', '[$first]')", "'[a]b'"},
      {"apoc.text.replace('ab', '(?<first>a)', '[$firstx]')", "'[]b'"},
      {"apoc.text.replace('ab', '(a)', '$9|$nosuch|${nosuch}')", "'||b'"},
      {"apoc.text.replace('ab', '(x)?a', '<$1>')", "'<>b'"},
      // "$$" stands for one "$", so the digits after it are text, not a group number.
      {"apoc.text.replace('ab', 'a', '$$1')", "'$1b'"},
      {"apoc.text.replace('ab', '(a)', '$$$1')", "'$ab'"},
      {"apoc.text.replace('ab', 'a', '\\\\\\\\x')", "'\\\\xb'"},
      {"apoc.text.replace('ab', 'a', '$')", "'$b'"},
      {"apoc.text.replace('a.b.c', '\\\\.', '')", "'abc'"},
      {"apoc.text.replace('aXbX', 'X')", "'ab'"},
      {"apoc.text.replace('aXbX', 'X', null)", "'ab'"},
      {"apoc.text.replace('aXbX', 'X', 1)", "'ab'"},
      {"apoc.text.replace('abc', 'z', 'y')", "'abc'"},
      {"apoc.text.replace('éé', '', '-')", "'-é-é-'"},
      {"apoc.text.replace(null, 'a', 'b')", "null"},
      {"apoc.text.replace('a', null, 'b')", "null"},
  });
}

TEST_F(ApocTextRegex, Split) {
  check({
      {"apoc.text.split('a,b,,c,', ',')", "['a', 'b', '', 'c', '']"},
      {"apoc.text.split('', ',')", "['']"},
      {"apoc.text.split('abc', 'x')", "['abc']"},
      {"apoc.text.split('abc', '')", "['', 'a', 'b', 'c', '']"},
      {"apoc.text.split('日本', '')", "['', '日', '本', '']"},
      {"apoc.text.split(',a', ',')", "['', 'a']"},
      {"apoc.text.split('a1b22c', '\\\\d+')", "['a', 'b', 'c']"},
      {"apoc.text.split('a', 1)", "null"},
  });
}

TEST_F(ApocTextRegex, PositionsInCharacters) {
  check({
      {"apoc.text.indexof('héllo', 'l')", "2"},
      {"apoc.text.indexof('hello', 'l', 3)", "3"},
      {"apoc.text.indexof('hello', 'l', 4)", "-1"},
      {"apoc.text.indexof('hello', '', 10)", "5"},
      {"apoc.text.indexof('hello', '', 2)", "2"},
      {"apoc.text.indexof('hello', 'h', -5)", "0"},
      {"apoc.text.indexof('hello', 'l', 2.9)", "2"},
      {"apoc.text.indexof('hello', 'l', 'x')", "2"},
      {"apoc.text.indexof('hello', 'lo', 9223372036854775807)", "-1"},
      {"apoc.text.indexof('hello', 'z')", "-1"},
      {"apoc.text.indexof('ab', 'abc')", "-1"},
      {"apoc.text.indexof('😀😀x', 'x')", "2"},
      {"apoc.text.indexof(null, 'x')", "null"},
      {"apoc.text.indexesof('aaa', 'aa')", "[0, 1]"},
      {"apoc.text.indexesof('abc', '')", "[]"},
      {"apoc.text.indexesof('ab', 'abc')", "[]"},
      {"apoc.text.indexesof('éaéa', 'a')", "[1, 3]"},
      {"apoc.text.indexesof('a', 1)", "null"},
  });
}

TEST_F(ApocTextRegex, CleanJoinAndLiterals) {
  check({
      {"apoc.text.clean('Hello, World! 123_é')", "'helloworld123'"},
      {"apoc.text.clean('')", "''"},
      {"apoc.text.clean(null)", "null"},
      {"apoc.text.clean()", "null"},
      {"apoc.text.clean(42)", "type error: expected a STRING argument, got INTEGER"},
      {"apoc.text.comparecleaned('Hello World', 'hello-world')", "true"},
      {"apoc.text.comparecleaned('école', 'cole')", "true"},
      {"apoc.text.comparecleaned('a', 'b')", "false"},
      {"apoc.text.comparecleaned('a', 1)", "null"},
      {"apoc.text.join(['a', null, 1, 2.0], '-')", "'a-null-1-2.0'"},
      {"apoc.text.join(['a', 'b'])", "'ab'"},
      {"apoc.text.join(['a', 'b'], 1)", "'ab'"},
      {"apoc.text.join([[1, 'x'], {k: 'v'}], '; ')", "'[1, \"x\"]; {k: \"v\"}'"},
      {"apoc.text.join([], ',')", "''"},
      {"apoc.text.join(null, ',')", "null"},
      {"apoc.text.join()", "null"},
      {"apoc.text.join('abc', ',')", "type error: expected a LIST argument, got STRING"},
      {"apoc.text.tocypher()", "'null'"},
      {"apoc.text.tocypher(null)", "'null'"},
      {"apoc.text.tocypher(true)", "'true'"},
      {"apoc.text.tocypher(-42)", "'-42'"},
      {"apoc.text.tocypher(1.0)", "'1'"},
      {"apoc.text.tocypher(0.5)", "'0.5'"},
      {"apoc.text.tocypher(1e21)", "'1000000000000000000000'"},
      {"apoc.text.tocypher(1e-7)", "'0.0000001'"},
      {"apoc.text.tocypher(-0.0)", "'-0'"},
      {"apoc.text.tocypher(0.0 / 0.0)", "'NaN'"},
      {"apoc.text.tocypher(1.0 / 0.0)", "'inf'"},
      {"apoc.text.tocypher(-1.0 / 0.0)", "'-inf'"},
      {"apoc.text.tocypher(\"it's\")", "''it\\'s''"},
      {"apoc.text.tocypher('a\\\\b')", "''a\\\\b''"},
      {"apoc.text.tocypher('say \"hi\"\\n')", "''say \"hi\"\n''"},
      {"apoc.text.tocypher(['a', 1, null])", "'['a',1,null]'"},
      {"apoc.text.tocypher({b: 1, a: 2})", "'{a:2,b:1}'"},
      {"apoc.text.tocypher({b: \"it's\", a: [1, null], `x y`: 1.0})",
       "'{a:[1,null],b:'it\\'s',`x y`:1}'"},
      // Keys that are not plain identifiers cannot end the literal.
      {"apoc.text.tocypher(apoc.map.fromlists(['a}', 'b`c', '1x', '_k9', 'é'], [1, 2, 3, 4, 5]))",
       "'{`1x`:3,_k9:4,`a}`:1,`b``c`:2,`é`:5}'"},
      {"apoc.text.tocypher(date('2020-01-02'))", "''2020-01-02''"},
  });
}

TEST_F(ApocTextRegex, GraphTextsAreEscapedInLiterals) {
  graph.create_node({}, {});
  const std::string text = eval("apoc.text.tocypher(apoc.convert.tonode(0))");
  EXPECT_EQ(text.substr(0, 2), "''") << text;
  EXPECT_EQ(text.substr(text.size() - 2), "''") << text;
}

}  // namespace
