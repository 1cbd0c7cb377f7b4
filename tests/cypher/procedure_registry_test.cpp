#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/procedure/registry.h"
#include "cypher/session/session.h"

namespace lumivale::cypher::procedure {
namespace {

ProcedureEntry my_proc() {
  ProcedureEntry e;
  e.text = "test.my.proc(in :: INTEGER?) :: (out :: STRING?)";
  e.parameters = {{"in", ProcedureType::Integer}};
  e.outputs = {{"out", ProcedureType::String}};
  e.rows.push_back({{"in", CypherValue::null()}, {"out", CypherValue::string("nix")}});
  return e;
}

class ProcedureRegistry : public ::testing::Test {
 protected:
  void TearDown() override { clear_procedures(); }
};

TEST_F(ProcedureRegistry, EmptyRegistryKnowsNoName) {
  EXPECT_FALSE(lookup_procedure("db.labels").has_value());
  EXPECT_FALSE(lookup_procedure("").has_value());
}

TEST_F(ProcedureRegistry, LookupAnswersACopyUnderTheExactName) {
  register_procedure("test.my.proc", my_proc());
  auto found = lookup_procedure("test.my.proc");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->text, "test.my.proc(in :: INTEGER?) :: (out :: STRING?)");
  ASSERT_EQ(found->outputs.size(), 1u);
  EXPECT_EQ(found->outputs[0].first, "out");
  EXPECT_EQ(found->outputs[0].second, ProcedureType::String);
  ASSERT_EQ(found->rows.size(), 1u);
  EXPECT_EQ(found->rows[0].at("out").as_string(), "nix");

  // Changing the copy leaves the registered entry as it was.
  found->rows[0]["out"] = CypherValue::string("changed");
  found->outputs.clear();
  auto again = lookup_procedure("test.my.proc");
  EXPECT_EQ(again->rows[0].at("out").as_string(), "nix");
  EXPECT_EQ(again->outputs.size(), 1u);

  // Names compare byte for byte.
  for (const char* other : {"Test.my.proc", "test.my.proc ", "test.my", "test.my.proc2"}) {
    EXPECT_FALSE(lookup_procedure(other).has_value()) << other;
  }
}

TEST_F(ProcedureRegistry, RegistrationIsPerThread) {
  register_procedure("test.my.proc", my_proc());
  bool seen_elsewhere = true;
  bool own_seen = false;
  std::thread other([&] {
    seen_elsewhere = lookup_procedure("test.my.proc").has_value();
    register_procedure("test.other", my_proc());
    own_seen = lookup_procedure("test.other").has_value();
  });
  other.join();
  EXPECT_FALSE(seen_elsewhere);
  EXPECT_TRUE(own_seen);
  EXPECT_FALSE(lookup_procedure("test.other").has_value());
  EXPECT_TRUE(lookup_procedure("test.my.proc").has_value());
}

// Whether `kind` is among the plan's nodes.
bool plan_contains(const planner::LogicalPlan& plan, planner::LogicalPlan::Kind kind) {
  if (plan.kind() == kind) return true;
  const planner::PlanBox* children[2];
  const int n = plan.children(children);
  for (int i = 0; i < n; ++i) {
    if (*children[i] && plan_contains(**children[i], kind)) return true;
  }
  return false;
}

std::string compile_error(const std::string& query) {
  core::GraphStore g;
  try {
    session::prepare_query(g, query, {});
  } catch (const CypherError& e) {
    return e.what();
  }
  return "ok";
}

TEST_F(ProcedureRegistry, TheChecksAndThePlannerSeeTheThreadsProcedures) {
  const std::string call = "CALL test.my.proc(1) YIELD out RETURN out";
  EXPECT_EQ(compile_error(call), "syntax error at position 0: ProcedureNotFound: test.my.proc");
  register_procedure("test.my.proc", my_proc());
  core::GraphStore g;
  const session::PreparedQuery prepared = session::prepare_query(g, call, {});
  EXPECT_EQ(prepared.columns, std::vector<std::string>{"out"});
  EXPECT_TRUE(plan_contains(prepared.plan, planner::LogicalPlan::Kind::ProcedureCall));
  EXPECT_TRUE(compile_error("CALL test.my.proc(1, 2)")
                  .starts_with("syntax error at position 0: InvalidNumberOfArguments"))
      << compile_error("CALL test.my.proc(1, 2)");
  EXPECT_EQ(compile_error("CALL test.nope()"),
            "syntax error at position 0: ProcedureNotFound: test.nope");
  std::string elsewhere;
  std::thread([&] { elsewhere = compile_error(call); }).join();
  EXPECT_EQ(elsewhere, "syntax error at position 0: ProcedureNotFound: test.my.proc");
}

TEST_F(ProcedureRegistry, DeclaredTypeNames) {
  struct Case {
    const char* text;
    std::optional<ProcedureType> type;
  };
  for (const Case& c :
       {Case{"INTEGER?", ProcedureType::Integer}, Case{"STRING", ProcedureType::String},
        Case{"float?", ProcedureType::Float}, Case{"NUMBER?", ProcedureType::Number},
        Case{"ANY?", ProcedureType::Any}, Case{"BOOLEAN?", ProcedureType::Boolean},
        Case{"NODE?", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(parse_procedure_type(c.text), c.type) << c.text;
    if (c.type) {
      EXPECT_EQ(parse_procedure_type(procedure_type_name(*c.type)), c.type);
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher::procedure
