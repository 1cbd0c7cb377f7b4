// Constraint kinds, their stored text, declared property types and the registry's rules.
#include "core/graph/constraints.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

TEST(constraints, ParsePropertyType) {
  struct Case {
    const char* text;
    std::optional<PropertyType> expected;
  } cases[] = {
      {" local\t  time ", PropertyType::LocalTime},
      {"int", PropertyType::Integer},
      {"Vector", PropertyType::List},
      {"string", PropertyType::String},
      {"Bool", PropertyType::Boolean},
      {"zoned\xe2\x80\x83"
       "datetime",
       PropertyType::ZonedDateTime},  // EM SPACE
      {"local\xc2\xa0"
       "datetime",
       PropertyType::LocalDateTime},  // NO-BREAK SPACE
      {"\xe3\x80\x80"
       "duration\xc2\x85",
       PropertyType::Duration},                 // IDEOGRAPHIC SPACE, NEL
      {"\xc5\xbftring", PropertyType::String},  // long s upper-cases to S
      {"POINT", PropertyType::Point},
      {"date", PropertyType::Date},
      {"float", PropertyType::Float},
      {"zoned time", PropertyType::ZonedTime},
      {"LIST<INTEGER>", std::nullopt},
      {"TIMESTAMP", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"localtime", std::nullopt},
      {"\xff"
       "int",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_property_type(c.text), c.expected) << c.text;
}

TEST(constraints, KindTextsRoundTrip) {
  std::vector<ConstraintKind> kinds = {ConstraintKind::unique(), ConstraintKind::exists(),
                                       ConstraintKind::key()};
  for (int t = 0; t < kPropertyTypeCount; ++t) {
    kinds.push_back(ConstraintKind::of_type(static_cast<PropertyType>(t)));
  }
  for (bool rel : {false, true}) {
    for (const ConstraintKind& k : kinds) {
      const std::string text = constraint_kind_text(rel, k);
      const StoredConstraintKind back = parse_constraint_kind_text(text);
      EXPECT_EQ(back.on_relationships, rel) << text;
      EXPECT_EQ(back.kind, k) << text;
    }
  }
  EXPECT_EQ(constraint_kind_text(true, ConstraintKind::key()), "rel_node_key");
  EXPECT_EQ(constraint_kind_text(false, ConstraintKind::of_type(PropertyType::LocalDateTime)),
            "type:LOCAL DATETIME");
  EXPECT_EQ(constraint_kind_text(false, ConstraintKind::unique()), "unique");
  EXPECT_EQ(constraint_kind_text(true, ConstraintKind::exists()), "rel_exists");
  for (const char* other : {"", "rel_", "UNIQUE", "type:", "type:TIMESTAMP", "key"}) {
    EXPECT_EQ(parse_constraint_kind_text(other).kind, ConstraintKind::exists()) << other;
  }
}

TEST(constraints, AcceptedKinds) {
  EXPECT_TRUE(property_type_accepts(PropertyType::List, PropertyKind::Vector));
  EXPECT_TRUE(property_type_accepts(PropertyType::Point, PropertyKind::Point3D));
  EXPECT_TRUE(property_type_accepts(PropertyType::Date, PropertyKind::DateTime));
  EXPECT_FALSE(property_type_accepts(PropertyType::Date, PropertyKind::String));
  EXPECT_TRUE(property_type_accepts(PropertyType::Integer, PropertyKind::Null));
  EXPECT_FALSE(property_type_accepts(PropertyType::Integer, PropertyKind::Float));
}

TEST(constraints, RegistryRefusesNamesAndSameRule) {
  ConstraintRegistry reg;
  reg.add({"u", {}, 1, 2, false, ConstraintKind::unique()});
  reg.add({"k", {}, 1, 2, false, ConstraintKind::key()});  // unique and key coexist
  reg.add({"t1", {}, 1, 2, false, ConstraintKind::of_type(PropertyType::Integer)});
  reg.add({"t2", {}, 1, 2, false, ConstraintKind::of_type(PropertyType::String)});
  reg.add({"ru", {}, 1, 2, true, ConstraintKind::unique()});
  reg.add({"c1", {3}, 1, 2, false, ConstraintKind::unique()});
  struct Case {
    Constraint c;
    std::string message;
  } cases[] = {
      {{"u", {}, 9, 9, false, ConstraintKind::exists()}, "constraint 'u' already exists"},
      {{"x", {}, 1, 2, false, ConstraintKind::unique()},
       "a unique constraint already exists for that label/property combination"},
      {{"x", {}, 1, 2, false, ConstraintKind::of_type(PropertyType::Integer)},
       "a type (INTEGER) constraint already exists for that label/property combination"},
      {{"x", {}, 1, 2, false, ConstraintKind::key()},
       "a NODE KEY constraint already exists for that label/property combination"},
      {{"x", {3}, 1, 2, false, ConstraintKind::unique()},
       "a unique constraint already exists for that label/property combination"},
  };
  for (const Case& c : cases) {
    try {
      reg.add(c.c);
      ADD_FAILURE() << c.message;
    } catch (const GraphError& e) {
      ASSERT_EQ(e.kind(), GraphErrorKind::ConstraintError);
      EXPECT_EQ(e.get_if<GraphError::ConstraintError>()->message, c.message);
      EXPECT_EQ(e.message(), "constraint error: " + c.message);
    }
  }
  EXPECT_EQ(reg.constraints().size(), 6u);
  reg.add({"rk", {}, 1, 2, true, ConstraintKind::key()});
  EXPECT_THROW(reg.add({"rk2", {}, 1, 2, true, ConstraintKind::key()}), GraphError);
  EXPECT_TRUE(reg.remove("k"));
  EXPECT_FALSE(reg.remove("k"));
  std::vector<std::string> names;
  for (const auto& c : reg.constraints()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"u", "t1", "t2", "ru", "c1", "rk"}));
  reg.add({"k", {}, 1, 2, false, ConstraintKind::key()});
}

}  // namespace
}  // namespace lumivale::core

// ---- Creation against the store's data ---------------------------------------------------------
#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

TEST(constraints, UniqueOverDuplicatesRegistersNothing) {
  GraphStore s;
  const auto a = node(s, {"L"}, {{"p", PropertyValue(7)}});
  node(s, {"L"}, {{"p", PropertyValue(1)}});
  const auto c = node(s, {"L"}, {{"p", PropertyValue(7)}});
  const auto gen = s.schema_generation();
  EXPECT_EQ(error_text([&] { s.create_node_constraint("c", "L", "p", ConstraintKind::unique()); }),
            "constraint error: existing data violates unique constraint: node(" +
                std::to_string(a) + ") and node(" + std::to_string(c) +
                ") both have label `L` with property `p` = same value");
  EXPECT_TRUE(s.constraints()->empty());
  EXPECT_TRUE(s.indexes()->empty());
  EXPECT_EQ(s.schema_generation(), gen);
}

TEST(constraints, BackingIndexComesAndGoesWithTheConstraint) {
  GraphStore s;
  s.create_node_constraint("c", "Empty", "p", ConstraintKind::unique());
  EXPECT_TRUE(s.indexes()->find_name("__constraint_c"));
  s.drop_constraint("c");
  EXPECT_FALSE(s.indexes()->find_name("__constraint_c"));
  EXPECT_TRUE(s.constraints()->empty());

  // An existing index on the pair: no backing index, and dropping keeps the existing one.
  s.create_index("own", "L", "p");
  s.create_node_constraint("u", "L", "p", ConstraintKind::unique());
  EXPECT_EQ(s.indexes()->size(), 1u);
  s.drop_constraint("u");
  EXPECT_TRUE(s.indexes()->find_name("own"));

  // Key constraints and relationship uniqueness are backed the same way; existence is not.
  s.create_node_constraint("k", "L", "q", ConstraintKind::key());
  s.create_edge_constraint("r", "R", "q", ConstraintKind::unique());
  s.create_edge_constraint("e", "R", "z", ConstraintKind::exists());
  EXPECT_TRUE(s.indexes()->find_name("__constraint_k"));
  EXPECT_TRUE(s.edge_indexes()->find_name("__constraint_r"));
  EXPECT_FALSE(s.edge_indexes()->find_name("__constraint_e"));
  s.drop_constraint("k");
  s.drop_constraint("r");
  EXPECT_EQ(s.indexes()->size(), 1u);
  EXPECT_FALSE(s.edge_indexes()->find_name("__constraint_r"));
}

TEST(constraints, TakenBackingIndexNameLeavesNothingBehind) {
  GraphStore s;
  s.create_index("__constraint_c", "Other", "x");
  EXPECT_EQ(error_text([&] { s.create_node_constraint("c", "L", "p", ConstraintKind::unique()); }),
            "index error: index '__constraint_c' already exists");
  EXPECT_TRUE(s.constraints()->empty());
  EXPECT_EQ(s.indexes()->size(), 1u);
  EXPECT_FALSE(s.indexes()->find(*s.interner().lookup("L"), *s.interner().lookup("p")));
}

TEST(constraints, ViolationMessages) {
  GraphStore s;
  const auto n1 = node(s, {"L"}, {{"p", PropertyValue(1)}, {"s", PropertyValue("x")}});
  const auto n2 = node(s, {"L"}, {{"p", PropertyValue()}, {"s", PropertyValue("x")}});
  const auto e1 = s.create_edge(n1, n2, "R", {{"w", PropertyValue(3)}});
  const auto e2 = s.create_edge(n1, n2, "R", {{"w", PropertyValue(3)}});
  const auto bare = s.create_edge(n1, n2, "B", {});
  const std::string N1 = std::to_string(n1), N2 = std::to_string(n2);
  const std::string E1 = std::to_string(e1), E2 = std::to_string(e2), EB = std::to_string(bare);
  const std::string pre = "constraint error: existing data violates ";
  struct Case {
    std::function<void()> create;
    std::string message;
  } cases[] = {
      {[&] { s.create_node_constraint("x", "L", "p", ConstraintKind::exists()); },
       pre + "existence constraint: node(" + N2 + ") with label `L` is missing property `p`"},
      {[&] { s.create_node_constraint("x", "L", "p", ConstraintKind::key()); },
       pre + "NODE KEY constraint: node(" + N2 + ") with label `L` is missing property `p`"},
      {[&] { s.create_node_constraint("x", "L", "s", ConstraintKind::key()); },
       pre + "NODE KEY constraint: node(" + N1 + ") and node(" + N2 +
           ") share label `L` with property `s`"},
      {[&] {
         s.create_node_constraint("x", "L", "s", ConstraintKind::of_type(PropertyType::Integer));
       },
       pre + "type constraint: node(" + N1 +
           ") with label `L` has property `s` of incompatible type (expected INTEGER)"},
      {[&] { s.create_edge_constraint("x", "R", "w", ConstraintKind::unique()); },
       pre + "unique constraint: edge(" + E1 + ") and edge(" + E2 +
           ") both have type `R` with property `w` = same value"},
      {[&] { s.create_edge_constraint("x", "R", "w", ConstraintKind::key()); },
       pre + "relationship KEY constraint: edge(" + E1 + ") and edge(" + E2 +
           ") share type `R` with property `w`"},
      {[&] { s.create_edge_constraint("x", "B", "w", ConstraintKind::key()); },
       pre + "relationship KEY constraint: edge(" + EB + ") with type `B` is missing property `w`"},
      {[&] { s.create_edge_constraint("x", "B", "w", ConstraintKind::exists()); },
       pre + "existence constraint: edge(" + EB + ") with type `B` is missing property `w`"},
      {[&] {
         s.create_edge_constraint("x", "R", "w", ConstraintKind::of_type(PropertyType::String));
       },
       pre + "type constraint: edge(" + E1 +
           ") with type `R` has property `w` of incompatible type (expected STRING)"},
      {[&] {
         s.create_composite_constraint("x", "L", std::vector<std::string>{"p", "s"},
                                       ConstraintKind::key(), false);
       },
       pre + "composite KEY constraint: node(" + N2 +
           ") with `L` is missing one of the key properties (p, s)"},
      {[&] {
         s.create_composite_constraint("x", "R", std::vector<std::string>{"w", "w2"},
                                       ConstraintKind::key(), true);
       },
       pre + "composite KEY constraint: relationship(" + E1 +
           ") with `R` is missing one of the key properties (w, w2)"},
      {[&] {
         s.create_composite_constraint("x", "L", std::vector<std::string>{"s", "s2"},
                                       ConstraintKind::exists(), false);
       },
       "constraint error: composite constraints support only UNIQUE and KEY"},
      {[&] {
         s.create_composite_constraint("x", "L", std::vector<std::string>{"s"},
                                       ConstraintKind::exists(), false);
       },
       "constraint error: composite constraints need at least two properties"},
      {[&] {
         s.create_node_constraint("x", "L",
                                  "a\x1F"
                                  "b",
                                  ConstraintKind::unique());
       },
       "constraint error: property names may not contain the reserved separator"},
      {[&] { s.drop_constraint("nope"); }, "constraint error: constraint 'nope' not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.create), c.message);
  EXPECT_TRUE(s.constraints()->empty());
  EXPECT_TRUE(s.indexes()->empty());
}

TEST(constraints, WhatPassesValidation) {
  GraphStore s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  node(s, {"L"},
       {{"i", PropertyValue(1)},
        {"z", PropertyValue(0.0)},
        {"l", PropertyValue(PropertyValue::List{PropertyValue(1)})}});
  node(s, {"L"},
       {{"i", PropertyValue(1.0)},
        {"z", PropertyValue(-0.0)},
        {"l", PropertyValue(PropertyValue::List{PropertyValue(1)})}});
  node(s, {"L"}, {{"i", PropertyValue()}, {"v", PropertyValue(PropertyValue::Vector{1.0f})}});
  s.create_node_constraint("u1", "L", "i", ConstraintKind::unique());
  s.create_node_constraint("u2", "L", "z", ConstraintKind::unique());
  s.create_node_constraint("u3", "L", "l", ConstraintKind::unique());
  s.create_node_constraint("t1", "L", "v", ConstraintKind::of_type(PropertyType::List));
  s.create_node_constraint("t2", "L", "z", ConstraintKind::of_type(PropertyType::Float));
  EXPECT_EQ(error_text([&] {
              s.create_node_constraint("t3", "L", "i",
                                       ConstraintKind::of_type(PropertyType::Float));
            }),
            "constraint error: existing data violates type constraint: node(0) with label `L` has "
            "property `i` of incompatible type (expected FLOAT)");
  // Identical NaN bits do collide.
  const auto a = node(s, {"N"}, {{"f", PropertyValue(nan)}});
  const auto b = node(s, {"N"}, {{"f", PropertyValue(nan)}});
  EXPECT_NE(error_text([&] { s.create_node_constraint("n", "N", "f", ConstraintKind::unique()); }),
            "no error");
  (void)a;
  (void)b;
  // A list is present for a single-property key and takes no part in its uniqueness.
  for (int i = 0; i < 2; ++i) {
    node(s, {"K"}, {{"l", PropertyValue(PropertyValue::List{PropertyValue(1)})}});
  }
  s.create_node_constraint("k", "K", "l", ConstraintKind::key());
  EXPECT_EQ(error_text([&] { s.create_node_constraint("k", "M", "q", ConstraintKind::exists()); }),
            "constraint error: constraint 'k' already exists");
  EXPECT_EQ(error_text([&] { s.create_node_constraint("k2", "L", "l", ConstraintKind::unique()); }),
            "constraint error: a unique constraint already exists for that label/property "
            "combination");
  std::vector<std::string> names;
  for (const auto& c : s.constraints()->constraints()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"u1", "u2", "u3", "t1", "t2", "k"}));
  // Composite: (a, b) and (a, c) coexist, a second (a, b) is refused.
  s.create_composite_constraint("ab", "L", std::vector<std::string>{"a", "b"},
                                ConstraintKind::unique(), false);
  s.create_composite_constraint("ac", "L", std::vector<std::string>{"a", "c"},
                                ConstraintKind::unique(), false);
  EXPECT_NE(error_text([&] {
              s.create_composite_constraint("ab2", "L", std::vector<std::string>{"a", "b"},
                                            ConstraintKind::unique(), false);
            }),
            "no error");
}

TEST(constraints, NodeIdMissingFromTheTableFailsWithNodeNotFound) {
  // Label sets and the table agree in a well-formed store; the check still refuses a stray id
  // rather than skipping it, which a hand-assembled store shows.
  GraphStoreParts parts;
  parts.interner.intern("L");
  parts.interner.intern("p");
  parts.label_nodes[0].insert(5);
  GraphStore s = GraphStore::assemble(std::move(parts));
  EXPECT_EQ(error_text([&] { s.create_node_constraint("c", "L", "p", ConstraintKind::exists()); }),
            GraphError(GraphError::NodeNotFound{5}).what());
}

}  // namespace
}  // namespace lumivale::core

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

// Definitions written as (name, label or type, joined properties, kind text) come back as the
// same constraints.
TEST(constraints, StoredDefinitionsRecreateTheSameConstraints) {
  GraphStore original;
  original.create_node_constraint("u", "L", "p", ConstraintKind::unique());
  original.create_node_constraint("t", "L", "p", ConstraintKind::of_type(PropertyType::ZonedTime));
  original.create_edge_constraint("rk", "R", "w", ConstraintKind::key());
  original.create_composite_constraint("c", "R", std::vector<std::string>{"a", "b"},
                                       ConstraintKind::unique(), true);
  original.create_composite_constraint("n", "L", std::vector<std::string>{"a", "b"},
                                       ConstraintKind::key(), false);
  GraphStore loaded;
  for (const Constraint& c : original.constraints()->constraints()) {
    std::string props(original.interner().name(c.key));
    for (std::uint32_t k : c.extra_keys) props += "\x1F" + std::string(original.interner().name(k));
    create_constraint_from_definition(loaded, c.name, original.interner().name(c.label_or_type),
                                      props, constraint_kind_text(c.on_relationships, c.kind));
  }
  ASSERT_EQ(loaded.constraints()->constraints().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Constraint& a = original.constraints()->constraints()[i];
    const Constraint& b = loaded.constraints()->constraints()[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.on_relationships, b.on_relationships);
    EXPECT_EQ(loaded.interner().name(b.label_or_type), original.interner().name(a.label_or_type));
    EXPECT_EQ(a.extra_keys.size(), b.extra_keys.size());
  }
  EXPECT_TRUE(loaded.indexes()->find_name("__constraint_u"));
}

}  // namespace
}  // namespace lumivale::core
