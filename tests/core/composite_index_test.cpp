// Composite node and relationship indexes in the store: back-fill, maintenance, seeks with the
// encoded key, argument checks and re-creation from a joined name.
#include <gtest/gtest.h>

#include "core/graph/composite_key.h"
#include "core/graph/joined_names.h"
#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

IndexKey key_of(std::vector<IndexKey> parts) { return S(encode_composite_key(parts)); }

TEST(composite_index, KeyTextOfTheDoneExample) {
  EXPECT_EQ(encode_composite_key(std::vector<IndexKey>{B(true), I(42), F(1.5), S("ab")}),
            "b:1\x1Fi:42\x1F"
            "f:3ff8000000000000\x1Fs:2:ab");
}

TEST(composite_index, EntryAppearsOnceEveryComponentIsSet) {
  GraphStore s;
  const std::vector<std::string> props{"a", "b"};
  const auto full = node(s, {"L"}, {{"a", PropertyValue(1)}, {"b", PropertyValue("x")}});
  const auto partial = node(s, {"L"}, {{"a", PropertyValue(1)}});
  const auto listy =
      node(s, {"L"}, {{"a", PropertyValue(1)}, {"b", PropertyValue(PropertyValue::List{})}});
  s.create_composite_index("c", "L", props, false);
  EXPECT_TRUE(s.has_composite_indexes());
  const std::string joined = join_names(props);
  const IndexKey k = key_of({I(1), S("x")});
  EXPECT_EQ(s.index_seek("L", joined, k), (IdList{full}));
  s.set_node_properties(partial, {{"a", PropertyValue(1)}, {"b", PropertyValue("x")}});
  EXPECT_EQ(s.index_seek("L", joined, k), (IdList{full, partial}));
  s.set_node_properties(listy, {{"a", PropertyValue(1.0)}, {"b", PropertyValue("x")}});
  EXPECT_EQ(s.index_seek("L", joined, k), (IdList{full, partial}));  // 1.0 encodes differently
  EXPECT_EQ(s.index_seek("L", joined, key_of({F(1.0), S("x")})), (IdList{listy}));
  // In-place change through the single-property hooks takes the whole-node path.
  s.unindex_node_property(full, "b");
  s.node_mut(full).properties.remove(*s.interner().lookup("b"));
  s.index_node_property(full, "b");
  EXPECT_EQ(s.index_seek("L", joined, k), (IdList{partial}));
  s.remove_label(partial, "L");
  EXPECT_EQ(s.index_seek("L", joined, k), IdList{});
  // The components were never added as property keys by the creation.
  EXPECT_TRUE(
      s.interner().lookup("a\x1F"
                          "b"));
}

TEST(composite_index, ArgumentChecksComeFirstAndInternNothing) {
  GraphStore s;
  const std::vector<std::string> one{
      "a\x1F"
      "b"};
  const std::vector<std::string> sep{"a",
                                     "b\x1F"
                                     "c"};
  EXPECT_EQ(error_text([&] { s.create_composite_index("c", "L", one, false); }),
            "index error: composite indexes need at least two properties");
  EXPECT_EQ(error_text([&] { s.create_composite_index("c", "L", sep, true); }),
            "index error: property names may not contain the reserved separator");
  EXPECT_EQ(s.interner().size(), 0u);
  const std::vector<std::string> ab{"a", "b"}, ba{"b", "a"};
  s.create_composite_index("c", "L", ab, false);
  s.create_composite_index("d", "L", ba, false);  // another order, another index
  EXPECT_EQ(error_text([&] { s.create_composite_index("c", "M", ba, false); }),
            "index error: index 'c' already exists");
  EXPECT_EQ(error_text([&] { s.create_composite_index("e", "L", ab, false); }),
            "index error: an index already exists for that label/property combination");
  s.drop_index("c");
  EXPECT_FALSE(s.has_composite_indexes() && s.indexes()->size() != 1);
}

TEST(composite_index, RecreatedFromTheJoinedNameAndOnRelationships) {
  GraphStore s;
  const auto n = node(s, {"L"}, {{"a", PropertyValue(true)}, {"b", PropertyValue(2)}});
  // Loading re-creates a composite index through the plain creation with the joined name.
  s.create_index("c", "L",
                 "a\x1F"
                 "b");
  EXPECT_EQ(s.index_seek("L",
                         "a\x1F"
                         "b",
                         key_of({B(true), I(2)})),
            (IdList{n}));
  // A joined name whose parts were never interned gives an empty index.
  s.create_index("d", "L",
                 "zz\x1F"
                 "b");
  EXPECT_EQ(s.index_seek("L",
                         "zz\x1F"
                         "b",
                         key_of({I(1), I(2)})),
            IdList{});
  const auto m = node(s, {"L"}, {{"zz", PropertyValue(1)}, {"b", PropertyValue(2)}});
  EXPECT_EQ(s.index_seek("L",
                         "zz\x1F"
                         "b",
                         key_of({I(1), I(2)})),
            (IdList{m}));

  const auto e = s.create_edge(n, m, "R", {{"x", PropertyValue(1)}, {"y", PropertyValue(2)}});
  const std::vector<std::string> xy{"x", "y"};
  s.create_composite_index("c", "R", xy, true);
  EXPECT_TRUE(s.has_composite_edge_indexes());
  const IndexKey k = key_of({I(1), I(2)});
  EXPECT_EQ(s.edge_index_seek("R", "x\x1Fy", k), (IdList{e}));
  const auto e2 = s.create_edge(m, n, "R", {{"x", PropertyValue(1)}, {"y", PropertyValue(2)}});
  EXPECT_EQ(s.edge_index_seek("R", "x\x1Fy", k), (IdList{e, e2}));
  EXPECT_EQ(
      s.edge_composite_keys(*s.interner().lookup("R"), s.find_full_edge(e)->properties).size(), 1u);
  s.set_edge_properties(e, {{"x", PropertyValue(1)}});
  EXPECT_EQ(s.edge_index_seek("R", "x\x1Fy", k), (IdList{e2}));
  EXPECT_EQ(error_text([&] { s.create_composite_index("c", "R", xy, true); }),
            "index error: edge index 'c' already exists");
}

}  // namespace
}  // namespace lumivale::core
