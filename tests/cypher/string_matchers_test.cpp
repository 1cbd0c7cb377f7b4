// The recognisers of string-membership predicates: which written shapes they take (strings as
// literals or as string parameters of the running statement), and the values they hand back.
#include "cypher/bytecode/string_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/eval/query_context.h"
#include "parse_test_support.h"

namespace lumivale::cypher {
namespace {

// "n.k: a,b" for a match, "-" for none.
using Matcher = std::optional<bytecode::StringPredicateMatch> (*)(const ast::Expr&);

std::string match_text(Matcher matcher, const std::string& where) {
  const ast::ParsedStatement parsed = testing::parse("MATCH (n), (m) WHERE " + where + " RETURN n");
  const auto m = matcher(*testing::first_match(parsed).where_clause);
  if (!m) return "-";
  std::string out = std::string(m->variable) + "." + std::string(m->key) + ":";
  for (std::size_t i = 0; i < m->values.size(); ++i) out += (i ? "," : "") + m->values[i];
  return out;
}

TEST(StringMatchers, ShapesAndParameters) {
  eval::QueryContext context;
  context.parameters.emplace("p", CypherValue::string("c"));
  context.parameters.emplace("i", CypherValue::integer(3));
  eval::QueryContextGuard guard(context);
  struct Case {
    Matcher matcher;
    const char* where;
    const char* expected;
  };
  const Matcher eq = bytecode::match_string_equality_disjunction;
  const Matcher not_in = bytecode::match_negated_in_string_list;
  const Matcher in = bytecode::match_string_in_list;
  const Case cases[] = {
      {eq, "n.k = 'a' OR n.k = 'b' OR n.k = $p", "n.k:a,b,c"},
      {eq, "n.k = 'a' OR (n.k = 'b' OR n.k = 'c')", "n.k:a,b,c"},
      {eq, "n.k = 'a' OR n.k = 'a'", "n.k:a,a"},
      {eq, "n.k = 'a'", "-"},
      {eq, "n.k = 'a' OR n.k = $i", "-"},
      {eq, "n.k = 'a' OR n.k = $absent", "-"},
      {eq, "n.k = 'a' OR m.k = 'b'", "-"},
      {eq, "n.k = 'a' OR n.j = 'b'", "-"},
      {eq, "'a' = n.k OR 'b' = n.k", "-"},
      {eq, "n.k <> 'a' OR n.k <> 'b'", "-"},
      {eq, "n.k = 1 OR n.k = 2", "-"},
      {not_in, "NOT n.k IN ['a', $p]", "n.k:a,c"},
      {not_in, "NOT n.k IN []", "n.k:"},
      {not_in, "NOT n.k IN ['a', 1]", "-"},
      {not_in, "NOT n.k IN ['a', $i]", "-"},
      {not_in, "NOT (n.k IN ['a'] AND n.x = 1)", "-"},
      {not_in, "NOT n.k = 'a'", "-"},
      {not_in, "n.k IN ['a']", "-"},
      {in, "n.k IN ['a', $p]", "n.k:a,c"},
      {in, "n.k IN []", "n.k:"},
      {in, "n.k IN ['a', null]", "-"},
      {in, "NOT n.k IN ['a']", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(match_text(c.matcher, c.where), c.expected) << c.where;
  // The conjuncts of an AND tree, left to right whatever its nesting.
  const ast::ParsedStatement parsed =
      testing::parse("MATCH (n) WHERE n.a = 1 AND (n.b = 2 AND n.c = 3) AND n.d = 4 RETURN n");
  EXPECT_EQ(bytecode::flatten_and(*testing::first_match(parsed).where_clause).size(), 4u);
}

}  // namespace
}  // namespace lumivale::cypher
