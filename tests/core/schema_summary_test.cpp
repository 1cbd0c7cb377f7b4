// The schema summary: byte order of names, first-met kinds, the sampling limits per label and
// per relationship type.
#include "core/graph/schema_summary.h"

#include <gtest/gtest.h>

#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

TEST(schema_summary, EmptyStore) {
  GraphStore s;
  EXPECT_EQ(schema_overview(s), SchemaOverview{});
  EXPECT_EQ(schema_property_samples(s), SchemaSamples{});
}

TEST(schema_summary, OverviewListsNamesByBytesWithFirstKinds) {
  GraphStore s;
  const auto a = node(s, {"apple"}, {{"n", PropertyValue(1)}, {"b", PropertyValue(true)}});
  const auto z = node(s, {"Zebra"}, {{"p", PropertyValue(Point2D{1, 2, 7203})}});
  s.create_edge(a, z, "b_rel", {{"w", PropertyValue(PropertyValue::Vector{1.0f})}});
  s.create_edge(a, z, "A_REL", {});
  s.create_index("i", "Unused", "neverset");  // interned, not a key in use
  const SchemaOverview o = schema_overview(s);
  EXPECT_EQ(o.labels, (std::vector<std::string>{"Zebra", "apple"}));
  EXPECT_EQ(o.relationship_types, (std::vector<std::string>{"A_REL", "b_rel"}));
  EXPECT_EQ(o.property_keys,
            (NamedKinds{{"b", "Boolean"}, {"n", "Integer"}, {"p", "Point2D"}, {"w", "Vector"}}));
  const SchemaSamples samples = schema_property_samples(s);
  ASSERT_EQ(samples.labels.size(), 2u);
  EXPECT_EQ(samples.labels[0].first, "Zebra");
  EXPECT_EQ(samples.labels[1].second, (NamedKinds{{"b", "Boolean"}, {"n", "Integer"}}));
  ASSERT_EQ(samples.relationship_types.size(), 2u);
  EXPECT_EQ(samples.relationship_types[0], (std::pair<std::string, NamedKinds>{"A_REL", {}}));
  EXPECT_EQ(samples.relationship_types[1].second, (NamedKinds{{"w", "Vector"}}));
}

TEST(schema_summary, LabelSamplingStopsAfterTwoHundredMembers) {
  GraphStore s;
  for (int i = 0; i < 1000; ++i) node(s, {"L"});
  std::size_t position = 0;
  for (std::uint64_t id : *s.label_nodes().find(*s.interner().lookup("L"))) {
    if (position++ >= 200) s.set_node_properties(id, {{"x", PropertyValue(1)}});
  }
  const SchemaSamples samples = schema_property_samples(s);
  ASSERT_EQ(samples.labels.size(), 1u);
  EXPECT_EQ(samples.labels[0], (std::pair<std::string, NamedKinds>{"L", {}}));
  // The overview still finds x.
  EXPECT_EQ(schema_overview(s).property_keys, (NamedKinds{{"x", "Integer"}}));
}

TEST(schema_summary, PropertyLessRelationshipsDoNotCount) {
  GraphStore s;
  const auto a = node(s, {"N"});
  for (int i = 0; i < 1000; ++i) s.create_edge(a, a, "T", {});
  for (int i = 0; i < 5; ++i) s.create_edge(a, a, "T", {{"w", PropertyValue("s")}});
  const SchemaSamples samples = schema_property_samples(s);
  ASSERT_EQ(samples.relationship_types.size(), 1u);
  EXPECT_EQ(samples.relationship_types[0].second, (NamedKinds{{"w", "String"}}));
  EXPECT_EQ(schema_overview(s).property_keys, (NamedKinds{{"w", "String"}}));
}

}  // namespace
}  // namespace lumivale::core
