// The bytecode compiler's output and give-ups, and the differential harness: every predicate runs
// through eval_expr and through its compiled program over a fixture graph, and both must give the
// same value or the same error text on every row.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cypher/bytecode/program.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/query_context.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::bytecode;
using core::PropertyValue;
using cypher::testing::outcome_text;
using cypher::testing::parse_expr;

namespace {

frame::FrameLayout small_layout() {
  frame::FrameLayout layout;
  layout.add_variable("n", 0);
  layout.add_variable("m", 0);
  return layout;
}

std::optional<Program> compile_text(std::string_view text, const frame::FrameLayout& layout) {
  ast::Expr e = parse_expr(text);
  return Program::compile(e, layout);
}

TEST(BytecodeCompiler, CompilesTheExampleAsDocumented) {
  frame::FrameLayout layout;
  layout.add_variable("a", 0);
  layout.add_variable("b", 0);
  layout.add_variable("n", 0);
  auto p = compile_text("n.age > 30 AND n.name STARTS WITH 'A'", layout);
  ASSERT_TRUE(p);
  using O = Opcode;
  auto I = [](O op, std::uint16_t a = 0) { return Instr{static_cast<std::uint16_t>(op), a, 0, 0}; };
  const std::vector<Instr> expected = {I(O::LoadSlot, 2),     I(O::GetProperty, 0),
                                       I(O::LoadConst, 0),    I(O::Gt),
                                       I(O::JumpIfFalse, 10), I(O::LoadSlot, 2),
                                       I(O::GetProperty, 1),  I(O::LoadConst, 1),
                                       I(O::StartsWith),      I(O::And)};
  EXPECT_EQ(p->instructions(), expected);
  EXPECT_EQ(p->key_names(), (std::vector<std::string>{"age", "name"}));
  ASSERT_EQ(p->constants().size(), 2u);
  EXPECT_EQ(p->constants()[0].as_int(), 30);
  EXPECT_EQ(p->constants()[1].as_string(), "A");
}

TEST(BytecodeCompiler, GivesUpOutsideTheCompiledForms) {
  const auto layout = small_layout();
  struct Case {
    std::string expr;
    bool compiles;
  };
  const std::vector<Case> cases = {
      {"n.x = 1 AND m.y = 2", true},
      {"n.x = 1 AND f(m) = 2", false},
      {"1 < n.x < 10", false},
      {"n.x < 10", true},
      {"n.x IN [1, 2, 3]", true},
      {"n.x IN [1, $p]", false},
      {"n.x IN [1, [2]]", false},
      {"n.x IN $list", true},
      {"n.address.city", false},
      {"x.prop", false},
      {"$map.key", false},
      {"n =~ 'a.*'", false},
      {"n.x ^ 2", false},
      {"n.a || n.b", false},
      {"n.a XOR n.b", false},
      {"CASE WHEN n.a THEN 1 END", false},
      {"n.a IS :: INTEGER", false},
      {"NOT n.name IN ['a']", true},
      {"NOT q.name IN ['a']", false},
      {"-n.x IS NULL", true},
      {"n.a + (n.b + (n.c + (n.d + (n.e + (n.f + (n.g + (n.h + n.i)))))))", false},
      {"n.a + (n.b + (n.c + (n.d + (n.e + (n.f + (n.g + n.h))))))", true},
      {"((((((((n.a + n.b) + n.c) + n.d) + n.e) + n.f) + n.g) + n.h) + n.i)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compile_text(c.expr, layout).has_value(), c.compiles) << c.expr;
  }
}

TEST(BytecodeCompiler, TablesAndJumps) {
  const auto layout = small_layout();
  auto p = compile_text("n.x = 1 AND n.x = 1 AND $p = $p", layout);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->constants().size(), 2u);  // literals are not shared
  EXPECT_EQ(p->key_names().size(), 1u);
  EXPECT_EQ(p->param_names(), std::vector<std::string>{"p"});
  // (a AND b) AND c: the inner jump lands inside the outer code, the outer one at the end.
  const auto& code = p->instructions();
  std::vector<std::size_t> jumps;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i].op() == Opcode::JumpIfFalse) jumps.push_back(i);
  }
  ASSERT_EQ(jumps.size(), 2u);
  EXPECT_EQ(code[code[jumps[0]].a - 1].op(), Opcode::And);
  EXPECT_LT(code[jumps[0]].a, code.size());
  EXPECT_EQ(code[jumps[1]].a, code.size());

  auto fused = compile_text("NOT n.name IN ['a', 'b']", layout);
  ASSERT_TRUE(fused);
  ASSERT_EQ(fused->instructions().size(), 1u);
  EXPECT_EQ(fused->instructions()[0].op(), Opcode::NotInStrings);
  EXPECT_EQ(fused->string_lists()[0], (std::vector<std::string>{"a", "b"}));
  auto general = compile_text("NOT n.name IN ['a', 1]", layout);
  ASSERT_TRUE(general);
  EXPECT_EQ(general->instructions().back().op(), Opcode::Not);
}

// A sum of ones whose right operands nest at most `right` deep: the stack never needs more than
// right + 1 entries, while the number of leaves grows with the height.
ast::Expr sum_tree(int height, int right) {
  if (height == 0 || right == 0) return ast::Literal::integer(1);
  return ast::BinaryOp{ast::box(sum_tree(height - 1, right)), ast::BinaryOperator::Add,
                       ast::box(sum_tree(height - 1, right - 1))};
}

TEST(BytecodeCompiler, RefusesProgramsBeyondSixteenBitOperands) {
  const frame::FrameLayout layout;
  core::GraphStore graph;
  frame::Row row;
  // 26,333 leaves: 52,665 instructions fit the 16-bit jump and index words.
  ast::Expr fits = sum_tree(16, 7);
  auto program = Program::compile(fits, layout);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->constants().size(), 26333u);
  EXPECT_EQ(program->eval_value(row, graph).as_int(), 26333);
  // 41,226 leaves need 82,451 instructions: the tree walker evaluates it instead.
  ast::Expr too_long = sum_tree(17, 7);
  EXPECT_FALSE(Program::compile(too_long, layout));
  EXPECT_EQ(eval::eval_expr(too_long, row, graph, layout).as_int(), 41226);
}

// ---- Differential harness ----------------------------------------------------------------

// The parser spells has_label as written; the engine's own label test carries the generated-name
// mark. Marks the calls of the forms the label cases use.
void mark_label_tests(ast::Expr& e) {
  if (auto* call = e.as<ast::FunctionCall>()) {
    if (call->name == "has_label") call->name = ast::generated_name(call->name);
  } else if (auto* b = e.as<ast::BinaryOp>()) {
    mark_label_tests(*b->left);
    mark_label_tests(*b->right);
  } else if (auto* u = e.as<ast::UnaryOp>()) {
    mark_label_tests(*u->operand);
  }
}

class BytecodeDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    using PM = core::PropertyMap;
    nodes = {
        graph.create_node({"P"}, PM{{"name", PropertyValue("Ann")}, {"age", 30}}),
        graph.create_node({"P"}, PM{{"age", 41}}),
        graph.create_node({}, PM{{"name", PropertyValue("a")}, {"age", PropertyValue(2.5)}}),
        graph.create_node({}, PM{{"name", 7}, {"age", PropertyValue()}}),
        graph.create_node({}, PM{{"name", PropertyValue("b")},
                                 {"age", std::numeric_limits<std::int64_t>::max()}}),
        graph.create_node({}, PM{{"name", PropertyValue("")}, {"age", -9}}),
    };
    friend_id = graph.create_edge(nodes[0], nodes[1], "KNOWS", PM{{"w", 3}});
    gone_id = graph.create_edge(nodes[1], nodes[0], "GONE", PM{{"w", 4}});
    gone = eval::materialize_edge(*graph.get_edge(gone_id), graph);
    graph.delete_edge(gone_id);

    for (const char* name : {"n", "m", "r", "i", "s", "l", "z", "g"}) layout.add_variable(name, 8);
    const auto knows = graph.interner().lookup("KNOWS").value();
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      frame::Row row = frame::acquire_row(layout.size());
      row[0] = frame::SlotValue::node_ref(nodes[k]);
      row[1] = frame::SlotValue::node_ref(nodes[(k + 1) % nodes.size()]);
      row[2] = frame::SlotValue::edge_ref({friend_id, knows, nodes[0], nodes[1]});
      row[3] = frame::SlotValue::integer(static_cast<std::int64_t>(k) - 2);
      row[4] = frame::SlotValue::boxed(CypherValue::string(k % 2 ? "Ann" : "x"));
      row[5] = frame::SlotValue::boxed(
          CypherValue::list({CypherValue::integer(1), CypherValue::null()}));
      row[6] = frame::SlotValue::null();
      row[7] = frame::slot_from_value(gone.clone());
      rows.push_back(std::move(row));
    }
    // A row whose node variable holds a materialised node, a float and a deleted reference.
    frame::Row odd = frame::clone_row(rows[0].slots());
    odd[0] = frame::slot_from_value(eval::materialize_node(*graph.get_node(nodes[0]), graph));
    odd[3] = frame::SlotValue::floating(0.5);
    odd[1] = frame::SlotValue::node_ref(999999);
    rows.push_back(std::move(odd));
    frame::Row nulls = frame::acquire_row(layout.size());
    rows.push_back(std::move(nulls));
  }

  // Runs one predicate both ways on every row; returns whether it compiled.
  bool agree(const std::string& text) { return agree(parse_expr(text), text); }
  bool agree(const ast::Expr& e, const std::string& text) {
    auto program = Program::compile(e, layout);
    if (!program) return false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const auto& row = rows[k];
      const std::string walked =
          outcome_text([&] { return eval::eval_expr(e, row, graph, layout); });
      const std::string compiled = outcome_text([&] { return program->eval_value(row, graph); });
      EXPECT_EQ(compiled, walked) << text << " on row " << k;
      try {
        auto truth = eval::condition_truth(eval::eval_expr(e, row, graph, layout));
        EXPECT_EQ(program->eval(row, graph), truth.value_or(false)) << text;
        const TriBool t = program->eval_ternary(row, graph);
        EXPECT_EQ(t, !truth ? TriBool::Null : *truth ? TriBool::True : TriBool::False) << text;
      } catch (const CypherError&) {
        EXPECT_THROW(program->eval(row, graph), CypherError) << text;
      }
    }
    return true;
  }

  core::GraphStore graph;
  std::vector<std::uint64_t> nodes;
  std::uint64_t friend_id = 0, gone_id = 0;
  CypherValue gone;
  frame::FrameLayout layout;
  std::vector<frame::Row> rows;
};

TEST_F(BytecodeDifferential, TablePredicates) {
  eval::QueryContext ctx;
  ctx.parameters.emplace("p", CypherValue::integer(2));
  ctx.parameters.emplace("x", CypherValue::null());
  ctx.parameters.emplace("list", CypherValue::list({CypherValue::string("Ann")}));
  ctx.parameters.emplace("zero", CypherValue::integer(0));
  eval::QueryContextGuard guard(ctx);
  const std::vector<std::string> predicates = {
      "n.age > 30 AND n.name STARTS WITH 'A'",
      "NOT n.name IN ['a', 'b']",
      "NOT n.name IN ['a', 1]",
      "NOT n.name IN []",
      "NOT m.name IN ['Ann']",
      "NOT r.w IN ['3']",
      "NOT s.name IN ['a']",
      "NOT z.name IN ['a']",
      "NOT i.name IN ['a']",
      "g.w = 4",
      "g.w IS NULL",
      "(5 OR $x) = 5",
      "(n.age OR i) = 5",
      "5 AND null",
      "null OR 5",
      "NOT 5",
      "n.age + 1 > 30",
      "n.age * 2 > i",
      "n.age / $zero > 1",
      "n.age % $zero > 1",
      "-n.age < 0",
      "i + 'a' = 'a'",
      "s + 1 = 'x1'",
      "1.0 + 'a' = '1a'",
      "true + 'x' = 'truex'",
      "s + [1] = ['x', 1]",
      "l + l = [1, null, 1, null]",
      "[1] + [2] = [1, 2]",
      "null + [1] IS NULL",
      "n.age + l",
      "$list + $list",
      "9223372036854775807 + i > 0",
      "7 / 0 > 1",
      "7.0 / 0 > 1",
      "-7 % 2 = -1",
      "-7.5 % 2 = -1.5",
      "z IN []",
      "null IN [1]",
      "2 IN [1, null]",
      "1 IN [1, null]",
      "1 IN 'abc'",
      "n.name IN $list",
      "n.name IN i",
      "'abc' STARTS WITH ''",
      "1 STARTS WITH 'a'",
      "'ab' ENDS WITH 'abc'",
      "s CONTAINS 'n'",
      "n.name CONTAINS ''",
      "n.p",
      "m.age >= n.age",
      "m.age <> n.age",
      "n.name = s",
      "n.missing IS NULL AND n IS NOT NULL",
      "r.w = 3 OR $x",
      "z.age > 1 OR z IS NULL",
      "i < 0 AND i > -2",
      "l = [1, null]",
      "l < [1, 2]",
      "$missing = 1 AND false",
      "false AND $missing = 1",
      "true OR $missing",
      "-s",
      "n.age - i < 100",
  };
  for (const auto& p : predicates) EXPECT_TRUE(agree(p)) << "did not compile: " << p;
}

// The engine's label test, compiled, on every kind of value a row holds: labelled and unlabelled
// node references, a materialised node, a reference to a node that is gone, relationships (their
// type), a deleted materialised relationship, null, numbers and texts; alone and inside a
// conjunction, and for a label the graph has never seen.
TEST_F(BytecodeDifferential, LabelTests) {
  for (const char* variable : {"n", "m", "r", "i", "s", "z", "g"}) {
    for (const char* label : {"P", "KNOWS", "GONE", "Never"}) {
      for (const char* form : {"has_label(%s, '%s')", "has_label(%s, '%s') AND n.age > 1",
                               "NOT has_label(%s, '%s') OR n.name = 'a'"}) {
        char text[160];
        std::snprintf(text, sizeof text, form, variable, label);
        ast::Expr e = parse_expr(text);
        mark_label_tests(e);
        // The second round evaluates the same tree, now answering from remembered ids.
        for (int round = 0; round < 2; ++round) {
          EXPECT_TRUE(agree(e, text)) << "did not compile: " << text;
        }
      }
    }
  }
}

TEST_F(BytecodeDifferential, SpecialRows) {
  // A node without `name`: the fused NOT IN gives null like the general code, so the row is
  // dropped; a materialised relationship deleted after its row was built fails both ways.
  auto e = parse_expr("NOT n.name IN ['a', 'b']");
  auto p = Program::compile(e, layout);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->instructions().size(), 1u);
  EXPECT_EQ(p->eval_ternary(rows[1], graph), TriBool::Null);
  EXPECT_FALSE(p->eval(rows[1], graph));
  EXPECT_TRUE(eval::eval_expr(e, rows[1], graph, layout).is_null());

  auto g = parse_expr("g.w = 4");
  auto gp = Program::compile(g, layout);
  ASSERT_TRUE(gp);
  EXPECT_EQ(outcome_text([&] { return gp->eval_value(rows[0], graph); }),
            "semantic error: deleted entity access");
  EXPECT_EQ(outcome_text([&] { return eval::eval_expr(g, rows[0], graph, layout); }),
            "semantic error: deleted entity access");
}

TEST_F(BytecodeDifferential, GeneratedPredicates) {
  eval::QueryContext ctx;
  ctx.parameters.emplace("p", CypherValue::integer(3));
  ctx.parameters.emplace("q", CypherValue::string("Ann"));
  ctx.parameters.emplace("nul", CypherValue::null());
  eval::QueryContextGuard guard(ctx);
  std::mt19937 rng(20261217);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> atoms = {"n.age",
                                          "n.name",
                                          "m.age",
                                          "m.name",
                                          "r.w",
                                          "i",
                                          "s",
                                          "z",
                                          "l",
                                          "$p",
                                          "$q",
                                          "$nul",
                                          "1",
                                          "0",
                                          "-1",
                                          "2.5",
                                          "'A'",
                                          "''",
                                          "null",
                                          "true",
                                          "false",
                                          "[1, 2]",
                                          "9223372036854775807",
                                          "g.w",
                                          "n.missing"};
  const std::vector<std::string> binary = {"+",        "-",   "*",  "/",           "%",
                                           "=",        "<>",  "<",  "<=",          ">",
                                           ">=",       "AND", "OR", "STARTS WITH", "ENDS WITH",
                                           "CONTAINS", "IN"};
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    const unsigned r = rng() % 10;
    if (depth == 0 || r < 3) return pick(atoms);
    if (r == 3) return "NOT (" + gen(depth - 1) + ")";
    if (r == 4) return "-(" + gen(depth - 1) + ")";
    if (r == 5) return "(" + gen(depth - 1) + ") IS NULL";
    if (r == 6) return "NOT n.name IN ['Ann', 'a', 'b']";
    return "(" + gen(depth - 1) + ") " + pick(binary) + " (" + gen(depth - 1) + ")";
  };
  int compiled = 0;
  for (int i = 0; i < 400; ++i) {
    if (agree(gen(3))) ++compiled;
  }
  EXPECT_GT(compiled, 300);
}

}  // namespace
