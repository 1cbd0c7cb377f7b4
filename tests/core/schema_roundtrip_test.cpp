// Index and constraint definitions survive a save and load: the loaded store rebuilds the trees
// from its records and answers the same seeks, and constraints are validated again.
#include <gtest/gtest.h>

#include <cmath>

#include "core/graph/composite_key.h"
#include "core/graph/statistics.h"
#include "core/storage/database_file.h"
#include "tests/core/schema_test_util.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

TEST(composite_index, SavedAndLoadedAnswersTheSameSeeks) {
  TempDir dir;
  const auto path = dir.path() / "schema.lmvb";
  GraphStore g;
  const auto a = node(g, {"L"}, {{"a", PropertyValue(1)}, {"b", PropertyValue("x")}});
  const auto b = node(g, {"L"}, {{"a", PropertyValue(2)}, {"b", PropertyValue("x")}});
  const auto e = g.create_edge(a, b, "R", {{"w", PropertyValue(5)}, {"v", PropertyValue(true)}});
  g.create_composite_index("c", "L", std::vector<std::string>{"a", "b"}, false);
  g.create_composite_index("rc", "R", std::vector<std::string>{"w", "v"}, true);
  g.create_index("p", "L", "a");
  g.create_edge_index("ri", "R", std::string_view("w"));
  g.create_edge_index("rt", "R", std::nullopt);
  g.create_node_constraint("u", "L", "b2", ConstraintKind::unique());
  g.create_composite_constraint("k", "L", std::vector<std::string>{"a", "b"}, ConstraintKind::key(),
                                false);
  g.create_edge_constraint("rk", "R", "w", ConstraintKind::of_type(PropertyType::Integer));
  write_database_file(path, g, {}, 0);

  LoadedFile loaded = load_database_file(path);
  GraphStore& l = loaded.graph;
  EXPECT_TRUE(loaded.skipped_definitions.empty());
  const IndexKey ck = S(encode_composite_key(std::vector<IndexKey>{I(1), S("x")}));
  EXPECT_EQ(l.index_seek("L",
                         "a\x1F"
                         "b",
                         ck),
            (IdList{a}));
  EXPECT_EQ(l.index_seek("L", "a", I(2)), (IdList{b}));
  const IndexKey rk = S(encode_composite_key(std::vector<IndexKey>{I(5), B(true)}));
  EXPECT_EQ(l.edge_index_seek("R", "w\x1Fv", rk), (IdList{e}));
  EXPECT_EQ(l.edge_index_seek("R", "w", I(5)), (IdList{e}));
  EXPECT_EQ(l.list_edge_indexes().size(), 3u);
  std::vector<std::string> names;
  for (const auto& c : l.constraints()->constraints()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"u", "k", "rk"}));
  // The backing index was saved as an index and is not created twice.
  EXPECT_TRUE(l.indexes()->find_name("__constraint_u"));
  EXPECT_EQ(l.indexes()->size(), 3u);
  l.drop_constraint("u");
  EXPECT_FALSE(l.indexes()->find_name("__constraint_u"));
}

// A relationship uniqueness constraint keeps its backing index across a save: the load finds it
// and neither makes a second one nor reports a skipped definition.
TEST(composite_index, RelationshipBackingIndexIsLoadedOnce) {
  TempDir dir;
  const auto path = dir.path() / "backing.lmvb";
  GraphStore g;
  const auto a = node(g, {"L"}, {});
  const auto e = g.create_edge(a, a, "R", {{"w", PropertyValue(5)}});
  g.create_edge_constraint("ru", "R", "w", ConstraintKind::unique());
  ASSERT_TRUE(g.edge_indexes()->find_name("__constraint_ru"));
  write_database_file(path, g, {}, 0);

  LoadedFile loaded = load_database_file(path);
  GraphStore& l = loaded.graph;
  EXPECT_TRUE(loaded.skipped_definitions.empty()) << loaded.skipped_definitions.front();
  EXPECT_EQ(l.list_edge_indexes().size(), 1u);
  EXPECT_EQ(l.edge_index_seek("R", "w", I(5)), (IdList{e}));
  l.drop_constraint("ru");
  EXPECT_FALSE(l.edge_indexes()->find_name("__constraint_ru"));
}

// The file keeps -0.0 as written; the rebuilt index files it under the key 0.
TEST(property_index, NegativeZeroReadsBackAndIsOneKeyWithZeroAfterLoad) {
  TempDir dir;
  const auto path = dir.path() / "zero.lmvb";
  GraphStore g;
  const auto nz = node(g, {"L"}, {{"p", PropertyValue(-0.0)}});
  const auto z = node(g, {"L"}, {{"p", PropertyValue(0)}});
  g.create_index("i", "L", "p");
  write_database_file(path, g, {}, 0);

  LoadedFile loaded = load_database_file(path);
  GraphStore& l = loaded.graph;
  const auto key = l.interner().lookup("p");
  ASSERT_TRUE(key);
  const std::optional<PropertyValue> stored = l.get_node(nz)->properties.get(*key);
  ASSERT_TRUE(stored && stored->kind() == PropertyKind::Float);
  EXPECT_TRUE(std::signbit(stored->as_float()));
  EXPECT_EQ(l.index_seek("L", "p", I(0)), (IdList{nz, z}));
  EXPECT_EQ(l.index_seek("L", "p", F(0.0)), (IdList{nz, z}));
  EXPECT_EQ(l.index_range_seek("L", "p", IndexBound::included(F(0.0)), IndexBound{}),
            (IdList{nz, z}));
}

TEST(constraints, ConstraintTheDataNoLongerMeetsIsSkippedOnLoad) {
  TempDir dir;
  const auto path = dir.path() / "c.lmvb";
  GraphStore g;
  node(g, {"L"}, {{"p", PropertyValue(1)}});
  g.create_node_constraint("x", "L", "p", ConstraintKind::exists());
  node(g, {"L"});  // writes are checked by the query engine, not the store
  write_database_file(path, g, {}, 0);
  LoadedFile loaded = load_database_file(path);
  EXPECT_TRUE(loaded.graph.constraints()->empty());
  ASSERT_EQ(loaded.skipped_definitions.size(), 1u);
}

TEST(statistics, SavedAndLoadedStatisticsAreTheSame) {
  TempDir dir;
  const auto path = dir.path() / "s.lmvb";
  GraphStore g;
  for (int i = 0; i < 100; ++i) {
    node(g, {"L"},
         {{"v", i % 3 == 0 ? PropertyValue(i) : PropertyValue(i * 0.5)},
          {"s", PropertyValue("t" + std::to_string(i))}});
  }
  g.create_edge(0, 1, "R", {});
  write_database_file(path, g, {}, 0);
  EXPECT_EQ(load_database_file(path).graph.statistics(), nullptr);
  g.analyze_statistics({});
  write_database_file(path, g, {}, 0);
  LoadedFile loaded = load_database_file(path);
  ASSERT_NE(loaded.graph.statistics(), nullptr);
  EXPECT_EQ(*loaded.graph.statistics(), *g.statistics());
  loaded.graph.analyze_statistics({"L"});
  EXPECT_EQ(loaded.graph.statistics()->generation, 2u);
}

}  // namespace
}  // namespace lumivale::core
