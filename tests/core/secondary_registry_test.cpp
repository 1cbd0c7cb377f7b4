// The store's vector, full-text, point and text registries: creation filled from existing nodes,
// the exact error texts of duplicates and unknown drops, lookups by name and by (label, property),
// searches through the store, listings, definitions and the schema generation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/secondary_indexes.h"
#include "tests/core/graph_compare.h"

namespace lumivale::core {
namespace {

using testing::error_text;

PropertyValue list_of(std::vector<double> values) {
  PropertyValue::List list;
  for (double v : values) list.emplace_back(v);
  return PropertyValue(std::move(list));
}

struct secondary_registry : ::testing::Test {
  void SetUp() override {
    a = g.create_node({"Doc"}, {{"title", "apple pie"},
                                {"emb", list_of({1, 0})},
                                {"at", PropertyValue(Point2D{1, 2, 7203})}});
    b = g.create_node({"Doc"}, {{"title", "banana"},
                                {"emb", list_of({0, 1})},
                                {"at", PropertyValue(Point2D{5, 5, 7203})}});
    c = g.create_node({"Other"}, {{"title", "apple"}});
  }
  void create_all() {
    g.create_vector_index("v", "Doc", "emb", 2, VectorSimilarity::Euclidean, HnswConfig{});
    g.create_fulltext_index("f", {"Doc", "Other"}, {"title"}, Analyzer::Standard);
    g.create_point_index("p", "Doc", "at");
    g.create_text_index("t", "Doc", "title");
  }
  GraphStore g;
  std::uint64_t a = 0, b = 0, c = 0;
};

TEST_F(secondary_registry, CreationFillsFromTheNodesAndSearchesAnswer) {
  create_all();
  auto v = g.vector_search("v", std::vector<float>{1, 0}, 2, std::nullopt);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0], (std::pair<std::uint64_t, double>{a, 1.0}));
  auto f = g.fulltext_search("f", "apple", 10);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->size(), 2u);  // a (Doc) and c (Other)
  EXPECT_EQ(g.point_index_nearest("Doc", "at", {0, 0, 0}, 1, 7203),
            std::optional<ScoredIds>(ScoredIds{{a, std::sqrt(5.0)}}));
  EXPECT_EQ(g.point_index_within_bbox("Doc", "at", {4, 4, 0}, {6, 6, 0}),
            std::optional<IdList>(IdList{b}));
  EXPECT_EQ(g.point_index_within_bbox("Doc", "at", {4, 4, 0}, {6, 6, 0}, 4326),
            std::optional<IdList>(IdList{}));
  EXPECT_EQ(g.text_index_search("Doc", "title", TextMatchMode::Exact, "banana"),
            std::optional<IdList>(IdList{b}));
  EXPECT_TRUE(g.has_point_index_on("Doc", "at"));
  EXPECT_TRUE(g.has_text_index_on("Doc", "title"));
  EXPECT_FALSE(g.has_text_index_on("Doc", "at"));
}

TEST_F(secondary_registry, DuplicatesAndUnknownDropsGiveTheirTexts) {
  create_all();
  const std::uint64_t generation = g.schema_generation();
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[&] { g.create_vector_index("v", "New1", "n1", 2, VectorSimilarity::Cosine, {}); },
       "index error: index 'v' already exists"},
      {[&] { g.create_fulltext_index("f", {"New2"}, {"n2"}, Analyzer::English); },
       "index error: fulltext index 'f' already exists"},
      {[&] { g.create_point_index("p", "New3", "n3"); },
       "index error: point index 'p' already exists"},
      {[&] { g.create_text_index("t", "New4", "n4"); },
       "index error: text index 't' already exists"},
      {[&] { g.drop_vector_index("x"); }, "index error: index 'x' not found"},
      {[&] { g.drop_fulltext_index("x"); }, "index error: no such fulltext index: x"},
      {[&] { g.drop_point_index("x"); }, "index error: no such point index: x"},
      {[&] { g.drop_text_index("x"); }, "index error: no such text index: x"},
      // Names are exact bytes: another case is another name.
      {[&] { g.drop_text_index("T"); }, "index error: no such text index: T"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.call), c.text);
  EXPECT_EQ(g.schema_generation(), generation);
  // The failed creations interned their names and left the registries as they were.
  for (const char* name : {"New1", "n1", "New2", "n2", "New3", "n3", "New4", "n4"}) {
    EXPECT_TRUE(g.interner().lookup(name).has_value()) << name;
  }
  EXPECT_EQ(g.vector_indexes().size(), 1u);
  EXPECT_EQ(g.vector_index_map_get("v")->label(), *g.interner().lookup("Doc"));
  EXPECT_EQ(g.fulltext_index_map_get("f")->analyzer(), Analyzer::Standard);
}

TEST_F(secondary_registry, CreationsAndDropsAdvanceTheGenerationAndMarkTheSchema) {
  std::uint64_t generation = g.schema_generation();
  const std::vector<std::pair<std::function<void()>, std::function<void()>>> steps = {
      {[&] { g.create_vector_index("s", "Doc", "emb", 2, VectorSimilarity::Cosine, {}); },
       [&] { g.drop_vector_index("s"); }},
      {[&] { g.create_fulltext_index("s", {"Doc"}, {"title"}, Analyzer::Simple); },
       [&] { g.drop_fulltext_index("s"); }},
      {[&] { g.create_point_index("s", "Doc", "at"); }, [&] { g.drop_point_index("s"); }},
      {[&] { g.create_text_index("s", "Doc", "title"); }, [&] { g.drop_text_index("s"); }},
  };
  for (const auto& [create, drop] : steps) {
    g.clear_dirty();
    create();
    EXPECT_GT(g.schema_generation(), generation);
    EXPECT_TRUE(g.schema_dirty());
    EXPECT_TRUE(g.has_secondary_indexes());
    generation = g.schema_generation();
    g.clear_dirty();
    drop();
    EXPECT_GT(g.schema_generation(), generation);
    EXPECT_TRUE(g.schema_dirty());
    EXPECT_FALSE(g.has_secondary_indexes());
    generation = g.schema_generation();
  }
  // One kind's name does not clash with another kind's.
  create_all();
  g.create_text_index("v", "Doc", "title");
  EXPECT_TRUE(g.has_text_index("v"));
}

TEST_F(secondary_registry, TheSmallestNameCoversAPairWhateverTheOrderOfCreation) {
  g.create_point_index("b", "Doc", "at");
  g.create_point_index("ab", "Doc", "at");
  g.create_point_index("a", "Doc", "at");
  g.create_text_index("zz", "Doc", "title");
  g.create_text_index("z", "Doc", "title");
  const std::uint32_t doc = *g.interner().lookup("Doc");
  EXPECT_EQ(g.point_index_for(doc, *g.interner().lookup("at"))->name(), "a");
  EXPECT_EQ(g.text_index_for(doc, *g.interner().lookup("title"))->name(), "z");
  g.drop_point_index("a");
  EXPECT_EQ(g.point_index_for(doc, *g.interner().lookup("at"))->name(), "ab");
  EXPECT_EQ(g.point_index_for(doc, doc), nullptr);
}

TEST_F(secondary_registry, UnknownNamesAnswerNoneAndInternNothing) {
  create_all();
  const std::uint32_t names = g.interner().size();
  const std::vector<float> q{1, 0};
  EXPECT_EQ(g.vector_search("V", q, 3, std::nullopt), std::nullopt);
  EXPECT_EQ(g.fulltext_search("nope", "apple", 3), std::nullopt);
  EXPECT_FALSE(g.has_point_index_on("Never", "at"));
  EXPECT_FALSE(g.has_text_index_on("Doc", "never"));
  EXPECT_EQ(g.point_index_within_bbox("Never", "at", {}, {1, 1, 1}), std::nullopt);
  EXPECT_EQ(g.point_index_within_distance("Doc", "never", {}, 1, 7203), std::nullopt);
  EXPECT_EQ(g.point_index_nearest("Never", "at", {}, 1, 7203), std::nullopt);
  EXPECT_EQ(g.text_index_search("Never", "title", TextMatchMode::Contains, "app"), std::nullopt);
  // Known names without an index are none too, never an empty list.
  EXPECT_EQ(g.text_index_search("Other", "title", TextMatchMode::Contains, "app"), std::nullopt);
  EXPECT_EQ(g.point_index_nearest("Doc", "title", {}, 1, 7203), std::nullopt);
  EXPECT_EQ(g.interner().size(), names);
  // Queries the index cannot answer are empty lists.
  EXPECT_EQ(g.vector_search("v", std::vector<float>{1, 0, 0}, 3, std::nullopt), ScoredIds{});
  EXPECT_EQ(g.vector_search("v", q, 0, std::nullopt), ScoredIds{});
  EXPECT_EQ(g.point_index_within_distance("Doc", "at", {}, -1, 7203), ScoredIds{});
}

TEST_F(secondary_registry, ListingsAndDefinitionsNameEveryIndex) {
  HnswConfig config;
  config.m = 8;
  config.quantization = false;
  g.create_vector_index("v", "Doc", "emb", 2, VectorSimilarity::Cosine, config);
  g.create_fulltext_index("f", {"Doc", "Other"}, {"title", "body"}, Analyzer::English);
  g.create_point_index("p", "Doc", "at");
  g.create_text_index("t", "Other", "title");
  EXPECT_EQ(g.vector_indexes(), (std::vector<VectorIndexInfo>{{"v", "Doc", "emb", 2, "cosine"}}));
  EXPECT_EQ(
      g.fulltext_indexes(),
      (std::vector<FulltextIndexInfo>{{"f", {"Doc", "Other"}, {"title", "body"}, "english"}}));
  EXPECT_EQ(g.point_indexes(), (std::vector<PointIndexInfo>{{"p", "Doc", "at"}}));
  EXPECT_EQ(g.text_indexes(), (std::vector<TextIndexInfo>{{"t", "Other", "title"}}));
  EXPECT_EQ(g.vector_index_definitions(),
            (std::vector<VectorIndexDefinition>{
                {"v", "Doc", "emb", 2, VectorSimilarity::Cosine, config}}));
  EXPECT_EQ(g.fulltext_index_definitions(),
            (std::vector<FulltextIndexDefinition>{
                {"f", {"Doc", "Other"}, {"title", "body"}, Analyzer::English}}));
}

TEST_F(secondary_registry, ACopyHoldsItsOwnIndexes) {
  create_all();
  GraphStore copy(g);
  copy.set_node_properties(a, {{"title", "cherry"}});
  EXPECT_EQ(g.text_index_search("Doc", "title", TextMatchMode::Exact, "cherry"), IdList{});
  EXPECT_EQ(copy.text_index_search("Doc", "title", TextMatchMode::Exact, "cherry"), IdList{a});
  EXPECT_EQ(copy.point_index_map_get("p")->points().size(), 1u);
  EXPECT_EQ(g.point_index_map_get("p")->points().size(), 2u);
}

TEST_F(secondary_registry, ADroppedIndexComesBackWhole) {
  create_all();
  auto detached = g.detach_secondary_index(SecondaryKind::Fulltext, "f");
  EXPECT_FALSE(g.has_fulltext_index("f"));
  const std::uint64_t generation = g.schema_generation();
  g.restore_secondary_index(std::move(*detached));
  EXPECT_GT(g.schema_generation(), generation);
  EXPECT_EQ(g.fulltext_search("f", "apple", 10)->size(), 2u);
}

TEST_F(secondary_registry, NonFiniteValuesAreTakenWithoutHarm) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const std::uint64_t odd =
      g.create_node({"Doc"}, {{"at", PropertyValue(Point2D{nan, inf, 4326})},
                              {"emb", PropertyValue(PropertyValue::List{nan, inf})}});
  create_all();
  EXPECT_EQ(g.point_index_map_get("p")->points().count(odd), 1u);
  EXPECT_EQ(g.point_index_nearest("Doc", "at", {0, 0, 0}, 10, 4326)->size(), 1u);
  EXPECT_TRUE(g.point_index_within_distance("Doc", "at", {179.9, 0, 0}, 1e6, 4326).has_value());
  EXPECT_LE(g.vector_search("v", std::vector<float>{1, 0}, 10, std::nullopt)->size(), 3u);
  g.set_node_properties(odd, {{"at", PropertyValue(Point2D{-inf, nan, 7203})}});
  EXPECT_EQ(g.point_index_nearest("Doc", "at", {0, 0, 0}, 10, 4326)->size(), 0u);
  g.delete_node(odd);
  EXPECT_EQ(g.point_index_map_get("p")->points().count(odd), 0u);
}

}  // namespace
}  // namespace lumivale::core
