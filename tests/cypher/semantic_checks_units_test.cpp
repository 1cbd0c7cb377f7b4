// The checker's building blocks on their own: the re-declaration matrix, aggregation analysis,
// the compact expression text, operand typing and the function catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cypher/ast/engine_functions.h"
#include "cypher/ast/render.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/checks/aggregation.h"
#include "cypher/checks/call_checks.h"
#include "cypher/checks/function_catalogue.h"
#include "cypher/checks/operand_types.h"
#include "cypher/checks/projection_checks.h"
#include "cypher/checks/variable_scope.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher::checks {
namespace {

// The RETURN items of a parsed "RETURN ..." statement.
std::vector<ast::ProjectionItem> items_of(const std::string& text) {
  auto parsed = parser::parse_query(text);
  auto& query = *parsed.statement.as<ast::RegularQuery>();
  return std::move(query.single.final_part.return_clause->items.items);
}

ast::Expr expr_of(const std::string& text) {
  return std::move(items_of("RETURN " + text).front().expr);
}

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CypherError& e) {
    return e.message();
  }
  return "ok";
}

TEST(SemanticChecksUnits, RedeclarationMatrix) {
  using K = BindingKind;
  const K kinds[] = {K::Node,          K::Relationship, K::Path,     K::Scalar,
                     K::LiteralScalar, K::ListScalar,   K::MapScalar};
  // Rows: existing kind; columns: requested Node, Relationship, Path. A: fail A, B: fail B,
  // '.': accepted. Scalar kinds are always accepted.
  const char* matrix[] = {".AA", "A.A", "AA.", "...", "AAA", "B..", "AAA"};
  for (int e = 0; e < 7; ++e) {
    for (int r = 0; r < 7; ++r) {
      VariableScope scope;
      scope.bind("v", kinds[e]);
      const std::string got = failure_of([&] { declare_variable(scope, "v", kinds[r]); });
      const char expect = r < 3 ? matrix[e][r] : '.';
      const std::string requested(binding_kind_name(kinds[r]));
      if (expect == '.') {
        EXPECT_EQ(got, "ok") << e << " " << r;
      } else if (expect == 'B') {
        EXPECT_EQ(got, "Variable `v` already declared as List, cannot use as " + requested);
      } else {
        EXPECT_EQ(got, "Variable `v` already declared as " +
                           std::string(binding_kind_name(kinds[e])) + ", cannot use as " +
                           requested);
      }
      // Accepting never changes the stored kind, and a failure leaves the scope as it was.
      EXPECT_EQ(string_key_map_get(scope, "v"), kinds[e]);
      EXPECT_EQ(scope.size(), 1u);
    }
  }
  VariableScope scope;
  declare_variable(scope, "n", K::Relationship);
  EXPECT_EQ(string_key_map_get(scope, "n"), K::Relationship);
  EXPECT_FALSE(string_key_map_contains(scope, "N"));
  scope.bind("n", K::Scalar);
  EXPECT_EQ(string_key_map_get(scope, "n"), K::Scalar);
}

TEST(SemanticChecksUnits, LargeScopesKeepOneEntryPerName) {
  VariableScope scope;
  for (int i = 0; i < 100; ++i) scope.bind("v" + std::to_string(i), BindingKind::Node);
  for (int i = 0; i < 100; i += 2) scope.bind("v" + std::to_string(i), BindingKind::Scalar);
  declare_variable(scope, "v1", BindingKind::Node);
  declare_variable(scope, "w", BindingKind::Path);
  EXPECT_EQ(scope.size(), 101u);
  VariableScope copy = copy_variable_scope(scope);
  copy.bind("x", BindingKind::Scalar);
  EXPECT_EQ(scope.size(), 101u);
  EXPECT_EQ(copy.size(), 102u);
  for (const VariableScope* s : {&scope, &copy}) {
    EXPECT_EQ(string_key_map_get(*s, "v0"), BindingKind::Scalar);
    EXPECT_EQ(string_key_map_get(*s, "v99"), BindingKind::Node);
    EXPECT_EQ(string_key_map_get(*s, "w"), BindingKind::Path);
    EXPECT_FALSE(string_key_map_contains(*s, "v100"));
  }
  EXPECT_EQ(failure_of([&] { declare_variable(copy, "v3", BindingKind::Path); }),
            "Variable `v3` already declared as Node, cannot use as Path");
}

TEST(SemanticChecksUnits, AggregateNamesAndWalks) {
  using checks::is_aggregate_function;
  for (const char* name :
       {"count", "collect", "percentilecont", "stdevp", "apoc.agg.nth", "apoc.agg.percentiles"}) {
    EXPECT_TRUE(is_aggregate_function(name)) << name;
  }
  for (const char* name : {"COUNT", "apoc.agg.max", "percentile_cont", "size", ""}) {
    EXPECT_FALSE(is_aggregate_function(name)) << name;
  }
  EXPECT_TRUE(expr_contains_aggregate(expr_of("count(n) + 1")));
  EXPECT_TRUE(expr_contains_aggregate(expr_of("count(n) > 3")));
  EXPECT_TRUE(expr_contains_aggregate(expr_of("toString(max(n.x)).size")));
  EXPECT_FALSE(expr_contains_aggregate(expr_of("[count(n)]")));
  EXPECT_FALSE(expr_contains_aggregate(expr_of("CASE WHEN true THEN count(n) END")));

  std::vector<std::string> names;
  non_aggregated_variables(expr_of("n.a + count(m) + m.b.c"), names);
  EXPECT_EQ(names, (std::vector<std::string>{"n.a", "m.b"}));
  names.clear();
  non_aggregated_variables(expr_of("x[i] + l[a..b] + f(y, y)"), names);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "i", "l", "a", "b", "y", "y"}));

  const auto keys = grouping_variables(items_of("RETURN n.name, count(m) AS c, k AS kk"));
  EXPECT_EQ(keys, (std::unordered_set<std::string>{"n.name", "k", "kk"}));

  names.clear();
  collect_aggregate_texts(expr_of("count(*) + sum(n.x) * 2 > 1"), names);
  EXPECT_TRUE(names.empty());  // comparison chains are not entered
  collect_aggregate_texts(expr_of("count(*) + sum(n.x) * 2"), names);
  EXPECT_EQ(names, (std::vector<std::string>{"count()", "sum(n.x)"}));

  EXPECT_TRUE(calls_nondeterministic_function(expr_of("n.x + rand()")));
  EXPECT_TRUE(calls_nondeterministic_function(expr_of("abs(timestamp())")));
  EXPECT_FALSE(calls_nondeterministic_function(expr_of("[rand()]")));
  EXPECT_FALSE(calls_nondeterministic_function(expr_of("rand")));
}

TEST(SemanticChecksUnits, CheckerExpressionText) {
  const std::pair<const char*, const char*> cases[] = {
      {"count(n.x)", "count(n.x)"},
      {"f(a, 'b', 1.5, null)", "f(a,'b',1.5,null)"},
      {"n.a + 1", "(n.aAdd1)"},
      {"-x", "Negx"},
      {"NOT x", "Notx"},
      {"1.0", "1"},
      {"-7", "Neg7"},
      {"true OR a.b.c", "(trueOra.b.c)"},
      {"count(DISTINCT n)", "count(n)"},
      {"'it''s'", "'it's'"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(checker_expr_text(expr_of(text)), expected) << text;
  }
  const auto list = expr_of("[1, 2]");
  EXPECT_EQ(checker_expr_text(list), ast::render(list));
}

TEST(SemanticChecksUnits, OperandTypeHelpers) {
  EXPECT_EQ(uniform_literal_list_type(expr_of("['a', 'b']")), "STRING");
  EXPECT_EQ(uniform_literal_list_type(expr_of("[[1], []]")), "LIST");
  EXPECT_EQ(uniform_literal_list_type(expr_of("[{a: 1}]")), "MAP");
  EXPECT_EQ(uniform_literal_list_type(expr_of("[true, false]")), "BOOLEAN");
  for (const char* text : {"[]", "[1, 2]", "['a', 1]", "['a', null]", "['a', x]", "x"}) {
    EXPECT_EQ(uniform_literal_list_type(expr_of(text)), std::nullopt) << text;
  }
  EXPECT_TRUE(uses_variable_as_arithmetic_operand(expr_of("x + 1 > 2"), "x"));
  EXPECT_TRUE(uses_variable_as_arithmetic_operand(expr_of("NOT (2 ^ x = 1)"), "x"));
  EXPECT_FALSE(uses_variable_as_arithmetic_operand(expr_of("size(x) + 1 > 2"), "x"));
  EXPECT_FALSE(uses_variable_as_arithmetic_operand(expr_of("y + 1"), "x"));
  EXPECT_FALSE(uses_variable_as_arithmetic_operand(expr_of("[x + 1]"), "x"));

  EXPECT_TRUE(is_literal_scalar(expr_of("--1")));
  EXPECT_TRUE(is_literal_scalar(expr_of("[]")));
  EXPECT_TRUE(is_literal_scalar(expr_of("['a', [1, -2.5]]")));
  EXPECT_FALSE(is_literal_scalar(expr_of("null")));
  EXPECT_FALSE(is_literal_scalar(expr_of("NOT true")));
  EXPECT_FALSE(is_literal_scalar(expr_of("[1, null]")));
  EXPECT_FALSE(is_literal_scalar(expr_of("{a: 1}")));
}

TEST(SemanticChecksUnits, FunctionCatalogue) {
  const auto names = known_function_names();
  EXPECT_EQ(names.size(), 157u);
  const std::unordered_set<std::string_view> all(names.begin(), names.end());
  EXPECT_EQ(all.size(), 157u);
  for (std::string_view name : names) {
    EXPECT_TRUE(is_known_function(name)) << name;
    // Every one-byte change of a name, at its start, middle and end, is unknown unless it
    // happens to spell another catalogued name.
    for (std::size_t at : {std::size_t{0}, name.size() / 2, name.size() - 1}) {
      std::string changed(name);
      changed[at] = changed[at] == 'q' ? 'z' : 'q';
      EXPECT_EQ(is_known_function(changed), all.count(changed) != 0) << changed;
    }
    const std::string longer = std::string(name) + "s";
    EXPECT_EQ(is_known_function(longer), all.count(longer) != 0) << longer;
  }
  for (const char* name : {"tolower", "touppercase", "upper", "e", "pi", "id", "date.truncate",
                           "localdatetime.transaction", "date.transaction",
                           "vector.similarity.euclidean", "coll.min"}) {
    EXPECT_TRUE(is_known_function(name)) << name;
  }
  for (const char* name : {"ex", "abc", "localdate.transaction", "toUpper", "count", "",
                           "vector.similarity.euclideanx", " abs", "__has_label"}) {
    EXPECT_FALSE(is_known_function(name)) << name;
  }
  EXPECT_TRUE(is_accepted_function("apoc.text.anything"));
  EXPECT_TRUE(is_accepted_function("gds.similarity.anything"));
  EXPECT_TRUE(is_accepted_function("percentilecont"));
  EXPECT_FALSE(is_accepted_function("apoc"));
  EXPECT_FALSE(is_accepted_function("my.func"));
  // The label test the parser writes passes; no name a statement can write reaches it.
  EXPECT_TRUE(is_accepted_function(ast::kHasLabelFunction));
  for (const char* name : {"__has_label", "has_label", "__rels_apart", "__composite_key"}) {
    EXPECT_FALSE(is_accepted_function(name)) << name;
  }
}

TEST(SemanticChecksUnits, StandaloneCallBindsOutputsInQueryCallDoesNot) {
  class OneProcedure : public ProcedureCatalog {
   public:
    std::optional<ProcedureDefinition> lookup_procedure(std::string_view name) const override {
      if (name != "my.p") return std::nullopt;
      return ProcedureDefinition{{}, {{"a", "INTEGER"}, {"b", "STRING"}}};
    }
    std::optional<std::vector<std::string>> procedure_output_columns(
        std::string_view) const override {
      return std::nullopt;
    }
  } catalog;
  CheckContext context;
  context.procedures = &catalog;
  ast::CallClause call{"my.p", std::vector<ast::Expr>{}, std::nullopt};

  VariableScope standalone;
  standalone.bind("a", BindingKind::Node);
  check_call_clause(call, standalone, true, context);
  EXPECT_EQ(string_key_map_get(standalone, "a"), BindingKind::Scalar);  // replaced
  EXPECT_EQ(string_key_map_get(standalone, "b"), BindingKind::Scalar);

  VariableScope in_query;
  check_call_clause(call, in_query, false, context);
  EXPECT_EQ(in_query.size(), 0u);

  call.yield_items = ast::YieldItems{true, {}};
  VariableScope star;
  star.bind("b", BindingKind::Node);
  EXPECT_EQ(failure_of([&] { check_call_clause(call, star, true, context); }),
            "VariableAlreadyBound: `b`");
}

}  // namespace
}  // namespace lumivale::cypher::checks
