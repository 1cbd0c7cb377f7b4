// The schema generation: every creation and drop of an index or constraint, and every analysis
// (plans weigh range seeks by the statistics), advances it and marks the schema dirty; data writes
// and failed creations leave it alone.
#include <gtest/gtest.h>

#include <functional>

#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

TEST(schema_generation, EverySchemaChangeAdvancesIt) {
  GraphStore s;
  const std::vector<std::string> ab{"a", "b"};
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"create index", [&] { s.create_index("i", "L", "p"); }},
      {"drop index", [&] { s.drop_index("i"); }},
      {"create composite", [&] { s.create_composite_index("c", "L", ab, false); }},
      {"create composite edge", [&] { s.create_composite_index("c", "R", ab, true); }},
      {"drop composite", [&] { s.drop_index("c"); }},
      {"create edge index", [&] { s.create_edge_index("e", "R", std::string_view("w")); }},
      {"create type-only", [&] { s.create_edge_index("t", "R", std::nullopt); }},
      {"drop edge index", [&] { s.drop_edge_index("e"); }},
      {"drop type-only", [&] { s.drop_edge_index("t"); }},
      {"unique", [&] { s.create_node_constraint("u", "L", "p", ConstraintKind::unique()); }},
      {"exists", [&] { s.create_node_constraint("x", "L", "p", ConstraintKind::exists()); }},
      {"type",
       [&] {
         s.create_node_constraint("y", "L", "p", ConstraintKind::of_type(PropertyType::Date));
       }},
      {"key", [&] { s.create_edge_constraint("k", "R", "p", ConstraintKind::key()); }},
      {"composite constraint",
       [&] { s.create_composite_constraint("cc", "L", ab, ConstraintKind::key(), false); }},
      {"drop unique", [&] { s.drop_constraint("u"); }},
      {"drop key", [&] { s.drop_constraint("k"); }},
      {"analysis", [&] { s.analyze_statistics({}); }},
  };
  for (const Step& step : steps) {
    const auto before = s.schema_generation();
    s.clear_dirty();
    step.change();
    EXPECT_GT(s.schema_generation(), before) << step.what;
    EXPECT_TRUE(s.schema_dirty()) << step.what;
  }
}

TEST(schema_generation, DataWritesAndFailuresLeaveItAlone) {
  GraphStore s;
  s.create_index("i", "L", "p");
  s.create_edge_index("e", "R", std::string_view("w"));
  const auto gen = s.schema_generation();
  const auto a = node(s, {"L"}, {{"p", PropertyValue(1)}});
  const auto b = node(s, {"L"}, {{"p", PropertyValue(1)}});
  const auto e = s.create_edge(a, b, "R", {{"w", PropertyValue(2)}});
  s.set_node_properties(a, {{"p", PropertyValue(3)}});
  s.set_edge_properties(e, {});
  s.add_label(b, "M");
  s.remove_label(b, "M");
  s.delete_edge(e);
  s.delete_node(b);
  EXPECT_NE(error_text([&] { s.create_index("i", "X", "y"); }), "no error");
  EXPECT_NE(error_text([&] { s.create_node_constraint("u", "L", "q", ConstraintKind::exists()); }),
            "no error");
  node(s, {"L"}, {{"p", PropertyValue(3)}});
  EXPECT_NE(error_text([&] { s.create_node_constraint("u", "L", "p", ConstraintKind::unique()); }),
            "no error");
  EXPECT_EQ(s.schema_generation(), gen);
}

}  // namespace
}  // namespace lumivale::core
