// Node property indexes in the store: creation with back-filling, seeks, maintenance through
// every write, drops and the exact messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/graph/node_index_registry.h"
#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

TEST(property_index, IntAndFloatShareAKeyZerosAreOneKeyAndNaNsSortByTheTotalOrder) {
  GraphStore s;
  // Created first, so the lists hold the nodes in insertion order.
  s.create_index("i", "L", "p");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto a = node(s, {"L"}, {{"p", PropertyValue(1)}});
  const auto b = node(s, {"L"}, {{"p", PropertyValue(1.0)}});
  const auto z = node(s, {"L"}, {{"p", PropertyValue(0)}});
  const auto nz = node(s, {"L"}, {{"p", PropertyValue(-0.0)}});
  const auto pz = node(s, {"L"}, {{"p", PropertyValue(0.0)}});
  const auto n = node(s, {"L"}, {{"p", PropertyValue(std::copysign(nan, 1.0))}});
  const auto inf = node(s, {"L"}, {{"p", PropertyValue(INFINITY)}});
  EXPECT_EQ(s.index_seek("L", "p", I(1)), (IdList{a, b}));
  EXPECT_EQ(s.index_seek("L", "p", F(1.0)), (IdList{a, b}));
  EXPECT_EQ(s.index_seek("L", "p", I(0)), (IdList{z, nz, pz}));
  EXPECT_EQ(s.index_seek("L", "p", F(-0.0)), (IdList{z, nz, pz}));
  EXPECT_EQ(s.index_range_seek("L", "p", IndexBound::excluded(F(0.0)), IndexBound::included(I(1))),
            (IdList{a, b}));
  EXPECT_EQ(s.index_range_seek("L", "p", IndexBound::included(F(-0.0)), IndexBound::excluded(I(1))),
            (IdList{z, nz, pz}));
  EXPECT_EQ(s.index_range_seek("L", "p", IndexBound::excluded(F(INFINITY)), IndexBound{}),
            (IdList{n}));
  EXPECT_EQ(s.index_range_seek("L", "p", IndexBound::included(F(INFINITY)), IndexBound{}),
            (IdList{inf, n}));
}

TEST(property_index, RangesAndMissingNames) {
  GraphStore s;
  const auto five = node(s, {"L"}, {{"p", PropertyValue(5)}});
  const auto str = node(s, {"L"}, {{"p", PropertyValue("x")}});
  const auto t = node(s, {"L"}, {{"p", PropertyValue(true)}});
  node(s, {"L"}, {{"p", PropertyValue(PropertyValue::List{})}});
  node(s, {"M"}, {{"p", PropertyValue(5)}});
  s.create_index("i", "L", "p");
  EXPECT_EQ(s.index_range_seek("L", "p", IndexBound::included(I(5)), IndexBound{}),
            (IdList{five, str}));
  EXPECT_EQ(s.index_range_seek("L", "p", IndexBound::excluded(I(5)), IndexBound::excluded(I(5))),
            IdList{});
  EXPECT_EQ(s.index_range_seek("L", "p", IndexBound{}, IndexBound::excluded(I(5))), (IdList{t}));
  EXPECT_EQ(s.index_seek("L", "p", I(6)), IdList{});
  EXPECT_EQ(s.index_seek("Nope", "p", I(5)), std::nullopt);
  EXPECT_EQ(s.index_seek("M", "p", I(5)), std::nullopt);  // names known, no index
  EXPECT_FALSE(s.interner().lookup("Nope"));
}

TEST(property_index, MessagesAndFailedCreationsChangeNothing) {
  GraphStore s;
  s.create_index("i", "L", "p");
  const auto gen = s.schema_generation();
  EXPECT_EQ(error_text([&] { s.create_index("i", "M", "q"); }),
            "index error: index 'i' already exists");
  EXPECT_EQ(error_text([&] { s.create_index("j", "L", "p"); }),
            "index error: an index already exists for that label/property combination");
  EXPECT_EQ(error_text([&] { s.drop_index("zz"); }), "index error: index 'zz' not found");
  EXPECT_EQ(s.schema_generation(), gen);
  EXPECT_EQ(s.indexes()->size(), 1u);
  EXPECT_TRUE(s.interner().lookup("M"));  // interned before the checks
  EXPECT_TRUE(s.interner().lookup("q"));
  EXPECT_TRUE(s.property_key_ids().empty());  // creation registers no property key
  s.drop_index("i");
  EXPECT_EQ(s.index_seek("L", "p", I(1)), std::nullopt);
  s.create_index("j", "L", "p");
}

TEST(property_index, MaintainedByEveryWrite) {
  GraphStore s;
  s.create_index("i", "L", "p");
  s.create_index("k", "K", "p");
  const auto a = node(s, {"L"}, {{"p", PropertyValue(1)}});
  const auto b = node(s, {"L", "K"}, {{"p", PropertyValue(1)}});
  EXPECT_EQ(s.index_seek("L", "p", I(1)), (IdList{a, b}));
  EXPECT_EQ(s.index_seek("K", "p", I(1)), (IdList{b}));

  s.set_node_properties(a, {{"p", PropertyValue(2)}});
  EXPECT_EQ(s.index_seek("L", "p", I(1)), (IdList{b}));
  EXPECT_EQ(s.index_seek("L", "p", I(2)), (IdList{a}));

  s.remove_label(b, "K");
  EXPECT_EQ(s.index_seek("K", "p", I(1)), IdList{});
  s.add_label(a, "K");
  EXPECT_EQ(s.index_seek("K", "p", I(2)), (IdList{a}));

  // The single-property hooks around an in-place change.
  s.unindex_node_property(a, "p");
  s.node_mut(a).properties.insert(*s.interner().lookup("p"), PropertyValue(3));
  s.index_node_property(a, "p");
  EXPECT_EQ(s.index_seek("L", "p", I(2)), IdList{});
  EXPECT_EQ(s.index_seek("L", "p", I(3)), (IdList{a}));
  EXPECT_EQ(s.index_seek("K", "p", I(3)), (IdList{a}));

  s.delete_node(a);
  EXPECT_EQ(s.index_seek("L", "p", I(3)), IdList{});
  EXPECT_EQ(s.index_seek("K", "p", I(3)), IdList{});
  s.unindex_node(999);  // absent ids change nothing
  s.index_node(999);
  EXPECT_EQ(
      s.indexes()->find(*s.interner().lookup("L"), *s.interner().lookup("p"))->tree.entry_count(),
      1u);
}

// Undo puts records back through the restore primitives; each must leave exactly one entry.
TEST(property_index, RestorePrimitivesKeepEntriesExact) {
  GraphStore s;
  s.create_index("i", "L", "p");
  s.create_edge_index("e", "R", std::string_view("w"));
  const auto a = node(s, {"L"}, {{"p", PropertyValue(1)}});
  const auto b = node(s, {"L"}, {{"p", PropertyValue(2)}});
  const auto r = s.create_edge(a, b, "R", {{"w", PropertyValue(3)}});
  const NodeRecord saved = *s.find_node(a);
  const EdgeRecord saved_edge = *s.find_full_edge(r);
  s.delete_edge(r);
  s.delete_node(a);
  EXPECT_EQ(s.index_seek("L", "p", I(1)), IdList{});
  s.restore_node(saved);
  s.restore_node(saved);  // replacing an existing record cleans it up first
  EXPECT_EQ(s.index_seek("L", "p", I(1)), (IdList{a}));
  s.restore_edge(saved_edge, false);
  EXPECT_EQ(s.edge_index_seek("R", "w", I(3)), (IdList{r}));
  s.set_node_properties(b, {{"p", PropertyValue(9)}});
  s.restore_node_state(b, s.find_node(b)->labels, saved.properties);
  EXPECT_EQ(s.index_seek("L", "p", I(9)), IdList{});
  EXPECT_EQ(s.index_seek("L", "p", I(1)), (IdList{a, b}));
  s.restore_edge_properties(r, CompactProps{}, true);
  EXPECT_EQ(s.edge_index_seek("R", "w", I(3)), IdList{});
  s.erase_edge(r);
  s.erase_node(b);
  EXPECT_EQ(s.index_seek("L", "p", I(1)), (IdList{a}));
}

TEST(property_index, StoreCopiesOwnTheirTrees) {
  GraphStore s;
  s.create_index("i", "L", "p");
  node(s, {"L"}, {{"p", PropertyValue(1)}});
  GraphStore copy(s);
  node(copy, {"L"}, {{"p", PropertyValue(1)}});
  EXPECT_EQ(s.index_seek("L", "p", I(1))->size(), 1u);
  EXPECT_EQ(copy.index_seek("L", "p", I(1))->size(), 2u);
}

TEST(property_index, ReaderKeepsTheRegistryItHolds) {
  GraphStore s;
  s.create_index("i", "L", "p");
  auto held = s.indexes();
  s.drop_index("i");
  s.create_index("j", "L", "q");
  EXPECT_EQ(held->size(), 1u);
  EXPECT_TRUE(held->find_name("i"));
  EXPECT_FALSE(s.indexes()->find_name("i"));
}

TEST(edge_index, PropertyAndTypeOnlyIndexes) {
  GraphStore s;
  const auto a = node(s, {"N"});
  const auto b = node(s, {"N"});
  const auto e1 = s.create_edge(a, b, "R", {{"w", PropertyValue(1)}});
  const auto bare = s.create_edge(a, b, "R", {});
  s.create_edge_index("i", "R", std::string_view("w"));
  s.create_edge_index("t", "R", std::nullopt);
  s.create_index("i", "N", "w");  // node and relationship names live apart
  EXPECT_EQ(s.edge_index_seek("R", "w", I(1)), (IdList{e1}));
  EXPECT_EQ(s.edge_index_seek("R", "zz", I(1)), std::nullopt);
  // A property-less relationship gains the property later.
  s.set_edge_properties(bare, {{"w", PropertyValue(1.0)}});
  EXPECT_EQ(s.edge_index_seek("R", "w", I(1)), (IdList{e1, bare}));
  s.delete_edge(e1);
  EXPECT_EQ(s.edge_index_seek("R", "w", I(1)), (IdList{bare}));
  s.unindex_edge_property(bare, "w");
  s.edge_mut(bare).properties.insert(*s.interner().lookup("w"), PropertyValue(7));
  s.index_edge_property(bare, "w");
  EXPECT_EQ(s.edge_index_seek("R", "w", I(7)), (IdList{bare}));

  const std::uint32_t r = *s.interner().lookup("R");
  EXPECT_EQ(s.list_edge_indexes(), (std::vector<EdgeIndexInfo>{{"i", *s.interner().lookup("w"), r},
                                                               {"t", std::nullopt, r}}));
  EXPECT_EQ(error_text([&] { s.create_edge_index("i", "Q", std::nullopt); }),
            "index error: edge index 'i' already exists");
  EXPECT_EQ(error_text([&] { s.create_edge_index("j", "R", std::string_view("w")); }),
            "index error: an edge index already exists for that type/property combination");
  EXPECT_EQ(error_text([&] { s.create_edge_index("j", "R", std::nullopt); }),
            "index error: an edge type-only index already exists for that type");
  EXPECT_EQ(error_text([&] { s.drop_edge_index("zz"); }), "index error: edge index 'zz' not found");
  s.drop_edge_index("t");
  s.drop_edge_index("i");
  EXPECT_EQ(s.edge_index_seek("R", "w", I(7)), std::nullopt);
  EXPECT_TRUE(s.list_edge_indexes().empty());
}

}  // namespace
}  // namespace lumivale::core
