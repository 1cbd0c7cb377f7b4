// Constraint kinds, their stored text, declared property types and the registry's rules.
#include "core/graph/constraints.h"

#include <gtest/gtest.h>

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
