// Vector, full-text, point and text index definitions survive a save and load, and the loaded
// indexes are filled from the loaded nodes.
#include <gtest/gtest.h>

#include "core/graph/secondary_indexes.h"
#include "core/storage/database_file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

TEST(secondary_persist, DefinitionsSurviveASaveAndTheIndexesRefill) {
  TempDir dir;
  const auto path = dir.path() / "secondary.lmvb";
  GraphStore g;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 40; ++i) {
    PropertyValue::List emb{double(i % 7), double(i % 5), 1.0};
    ids.push_back(
        g.create_node({"Doc"}, {{"title", PropertyValue("doc number " + std::to_string(i))},
                                {"emb", PropertyValue(std::move(emb))},
                                {"at", PropertyValue(Point2D{double(i), double(i % 3), 4326})}}));
  }
  HnswConfig config;
  config.m = 8;
  config.seed = 42;
  config.quantization = false;
  g.create_vector_index("v", "Doc", "emb", 3, VectorSimilarity::Euclidean, config);
  g.create_fulltext_index("f", {"Doc", "Note"}, {"title"}, Analyzer::English);
  g.create_point_index("p", "Doc", "at");
  g.create_text_index("t", "Doc", "title");
  write_database_file(path, g, {}, 0);

  LoadedFile loaded = load_database_file(path);
  const GraphStore& l = loaded.graph;
  EXPECT_TRUE(loaded.skipped_definitions.empty());
  EXPECT_EQ(l.vector_index_definitions(), g.vector_index_definitions());
  EXPECT_EQ(l.fulltext_index_definitions(), g.fulltext_index_definitions());
  EXPECT_EQ(l.point_indexes(), g.point_indexes());
  EXPECT_EQ(l.text_indexes(), g.text_indexes());
  const std::vector<float> q{3, 2, 1};
  // Filled in ascending node id either way, so both builds answer alike.
  EXPECT_EQ(l.vector_search("v", q, 5, std::nullopt), g.vector_search("v", q, 5, std::nullopt));
  EXPECT_EQ(l.fulltext_search("f", "number", 50)->size(), 40u);
  EXPECT_EQ(l.point_index_nearest("Doc", "at", {10, 1, 0}, 1, 4326),
            (std::optional<ScoredIds>(ScoredIds{{ids[10], 0.0}})));
  EXPECT_EQ(l.text_index_search("Doc", "title", TextMatchMode::Exact, "doc number 7"),
            (std::optional<IdList>(IdList{ids[7]})));
}

}  // namespace
}  // namespace lumivale::core
