// A graph saved to its database file and loaded back is the same graph: every node with its labels
// and properties, every relationship with its type, ends and properties, the id counters, the
// record locations and the user catalogue, with one worker and with all of them.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_store.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/property_value.h"
#include "core/graph/rebuild.h"
#include "core/graph/statistics.h"
#include "core/interner.h"
#include "core/storage/database_file.h"
#include "core/storage/database_lock.h"
#include "core/storage/page_file.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_file.h"
#include "core/storage/snapshot_records.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

namespace fs = std::filesystem;

// Every kind of property value.
PropertyMap all_kinds(std::uint64_t i) {
  PropertyMap m;
  m["int"] = PropertyValue(static_cast<std::int64_t>(i) - 50);
  m["float"] = PropertyValue(0.5 * static_cast<double>(i));
  m["bool"] = PropertyValue(i % 2 == 0);
  m["text"] = PropertyValue("node " + std::to_string(i));
  if (i % 3 == 0) {
    m["bytes"] = PropertyValue(PropertyValue::Bytes{1, 2, static_cast<std::uint8_t>(i)});
    m["list"] =
        PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1}), PropertyValue("x")});
    PropertyValue::Map inner;
    inner["k"] = PropertyValue(2.5);
    m["map"] = PropertyValue(inner);
    m["when"] = PropertyValue(DateTimeValue{static_cast<std::int64_t>(i) * 1000});
    m["for"] = PropertyValue(DurationValue{86400});
    m["at"] = PropertyValue(Point2D{1.5, -2.0, 7203});
    m["at3"] = PropertyValue(Point3D{1, 2, 3, 9157});
    m["vec"] = PropertyValue(PropertyValue::Vector{0.25f, -1.0f});
  }
  if (i % 7 == 0) m["long"] = PropertyValue(std::string(3000, 'z'));
  return m;
}

GraphStore sample_graph(std::uint64_t nodes) {
  GraphStore g;
  std::mt19937 rng(7);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    std::vector<std::string> labels;
    if (i % 2 == 0) labels.push_back("Person");
    if (i % 3 == 0) labels.push_back("Employee");
    g.create_node(labels, all_kinds(i));
  }
  for (std::uint64_t i = 0; i < 2 * nodes; ++i) {
    PropertyMap props;
    if (i % 2 == 0) props["since"] = PropertyValue(static_cast<std::int64_t>(1990 + i % 30));
    g.create_edge(rng() % nodes, rng() % nodes, i % 3 ? "KNOWS" : "WORKS_WITH", props);
  }
  // Gaps in the ids: deleted nodes and relationships must stay deleted.
  g.delete_edge(3);
  g.detach_delete_node(5);
  return g;
}

class lmvb_roundtrip : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path path_ = dir_.path() / "g.lmvb";
};

TEST_F(lmvb_roundtrip, SavedGraphLoadsBackTheSame) {
  const GraphStore g = sample_graph(400);
  write_database_file(path_, g, std::vector<std::uint8_t>{9, 9}, 42);
  EXPECT_FALSE(fs::exists(database_lock_path(path_)));
  for (std::size_t workers : {std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(workers);
    std::optional<tbb::global_control> limit;
    if (workers == 1) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
    LoadedFile loaded = load_database_file(path_);
    EXPECT_EQ(graph_dump(loaded.graph), graph_dump(g));
    EXPECT_EQ(loaded.user_catalog, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(loaded.page_file.checkpoint_lsn(), 42u);
    EXPECT_TRUE(loaded.skipped_definitions.empty());
    EXPECT_FALSE(loaded.graph.schema_dirty());
    EXPECT_TRUE(loaded.graph.dirty_nodes().empty());
    // Every location names the slot that holds that record.
    ASSERT_EQ(loaded.node_locations.size(), g.node_count());
    ASSERT_EQ(loaded.edge_locations.size(), g.edge_count());
    loaded.node_locations.for_each([&](std::uint64_t id, RecordLocation loc) {
      auto bytes = read_record(loaded.page_file.page(loc.page_id), loc.page_id, loc.slot);
      EXPECT_EQ(view_snapshot_node(decode_record(bytes)).id, id);
    });
    loaded.edge_locations.for_each([&](std::uint64_t id, RecordLocation loc) {
      auto bytes = read_record(loaded.page_file.page(loc.page_id), loc.page_id, loc.slot);
      EXPECT_EQ(view_snapshot_edge(decode_record(bytes)).id, id);
    });
    // A loaded graph saves to the same graph again.
    write_database_file(dir_.path() / "again.lmvb", loaded.graph, {}, 0);
    EXPECT_EQ(graph_dump(load_database_file(dir_.path() / "again.lmvb").graph), graph_dump(g));
  }
}

// A load reads the file in pieces of pages and takes property-less relationships in their bare
// form: the store and the record locations must be those of reading every record in full, with
// pieces of one page, of a few pages and of more than the file.
TEST_F(lmvb_roundtrip, LoadInPiecesEqualsReadingEveryRecordInFull) {
  // Half of the relationships have properties (the full form), half have none (the bare one).
  const GraphStore g = sample_graph(3000);
  write_database_file(path_, g, {}, 7);

  SnapshotContents full = read_snapshot_file(path_);
  ASSERT_TRUE(full.bare_edges.empty());
  RebuildInput input;
  input.nodes = std::move(full.nodes);
  input.edges = std::move(full.edges);
  input.interner = Interner::from_names(full.header.names);
  input.next_node_id = full.header.next_node_id;
  input.next_edge_id = full.header.next_edge_id;
  RebuiltStore reference = rebuild_store(std::move(input));
  const auto want = graph_dump(reference.graph);
  ASSERT_EQ(want, graph_dump(g));

  struct Reset {
    ~Reset() { set_snapshot_read_piece_for_testing(0); }
  } reset;
  for (std::uint64_t piece : {1, 3, 1000000}) {
    SCOPED_TRACE(piece);
    set_snapshot_read_piece_for_testing(piece);
    const SnapshotContents c = read_snapshot_file(path_, true);
    EXPECT_GT(c.bare_edges.size(), 0u);
    EXPECT_EQ(c.bare_edges.size(), c.edge_locations.size());
    const LoadedFile loaded = load_database_file(path_);
    EXPECT_EQ(graph_dump(loaded.graph), want);
    ASSERT_EQ(loaded.node_locations.size(), reference.locations.nodes.size());
    ASSERT_EQ(loaded.edge_locations.size(), reference.locations.edges.size());
    reference.locations.nodes.for_each([&](std::uint64_t id, RecordLocation loc) {
      EXPECT_EQ(loaded.node_locations.find(id), std::optional(loc)) << id;
    });
    reference.locations.edges.for_each([&](std::uint64_t id, RecordLocation loc) {
      EXPECT_EQ(loaded.edge_locations.find(id), std::optional(loc)) << id;
    });
  }
}

TEST_F(lmvb_roundtrip, EmptyGraphAndCounters) {
  GraphStore g;
  g.create_node({"A"}, {});
  g.detach_delete_node(0);  // the counter stays past the deleted id
  write_database_file(path_, g, {}, 0);
  LoadedFile loaded = load_database_file(path_);
  EXPECT_EQ(loaded.graph.node_count(), 0u);
  EXPECT_EQ(loaded.graph.next_node_id(), 1u);
  EXPECT_EQ(loaded.graph.interner().size(), 1u);
  EXPECT_EQ(PageFile::open(path_).page_count(), 1u);
}

TEST_F(lmvb_roundtrip, IndexesConstraintsAndStatisticsComeBack) {
  GraphStore g = sample_graph(200);
  g.create_index("by_int", "Person", "int");
  const std::vector<std::string> pair{"text", "bool"};
  g.create_composite_index("by_pair", "Person", pair, false);
  g.create_edge_index("since_idx", "KNOWS", std::string_view("since"));
  g.create_edge_index("works_idx", "WORKS_WITH", std::nullopt);
  g.create_node_constraint("unique_text", "Employee", "text", ConstraintKind::unique());
  g.create_node_constraint("has_int", "Person", "int", ConstraintKind::exists());
  g.create_node_constraint("int_type", "Person", "int",
                           ConstraintKind::of_type(PropertyType::Integer));
  g.create_edge_constraint("since_type", "KNOWS", "since",
                           ConstraintKind::of_type(PropertyType::Integer));
  const std::vector<std::string> key{"int", "text"};
  g.create_composite_constraint("person_key", "Person", key, ConstraintKind::key(), false);
  g.analyze_statistics({});
  ASSERT_NE(g.statistics(), nullptr);

  write_database_file(path_, g, {}, 0);
  LoadedFile loaded = load_database_file(path_);
  EXPECT_TRUE(loaded.skipped_definitions.empty())
      << ::testing::PrintToString(loaded.skipped_definitions);
  const GraphStore& back = loaded.graph;
  EXPECT_EQ(graph_dump(back), graph_dump(g));
  auto index_names = [](const GraphStore& s) {
    std::vector<std::string> out;
    for (const auto& [name, pair] : s.indexes()->by_name()) out.push_back(name);
    for (const EdgeIndexInfo& i : s.edge_indexes()->list()) out.push_back("rel " + i.name);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(index_names(back), index_names(g));
  EXPECT_EQ(back.constraints()->constraints(), g.constraints()->constraints());
  EXPECT_EQ(*back.statistics(), *g.statistics());
  // The indexes answer seeks over the loaded data.
  EXPECT_EQ(back.index_seek("Person", "int", IndexKey(IndexKey::Data(std::int64_t{-40}))),
            g.index_seek("Person", "int", IndexKey(IndexKey::Data(std::int64_t{-40}))));
  EXPECT_FALSE(back.schema_dirty());
}

TEST_F(lmvb_roundtrip, SparseIdsAndContradictions) {
  GraphStore g;
  g.create_node_with_id(3, {"A"}, {});
  g.create_node_with_id(50'000'000, {"B"}, {});
  g.create_edge_with_id(9, 3, 50'000'000, "R", {});
  g.create_edge_with_id(4, 50'000'000, 3, "R", {});
  write_database_file(path_, g, {}, 0);
  EXPECT_EQ(graph_dump(load_database_file(path_).graph), graph_dump(g));

  // Records that contradict each other fail the load instead of building a broken store.
  auto with_records = [&](auto add) {
    SnapshotFileWriter w(path_);
    add(w);
    std::array<std::vector<std::uint8_t>, kMetaSectionCount> sections;
    sections[0] = encode_snapshot_header({{"A", "R"}, 10, 10});
    for (std::size_t i : {1, 3, 4, 5, 6, 7, 8}) sections[i] = encode_index_defs({});
    w.commit(sections, {}, 0);
    return expect_graph_error([&] { load_database_file(path_); });
  };
  const std::vector<std::uint32_t> label{0};
  EXPECT_EQ(with_records([&](SnapshotFileWriter& w) { w.add_edge(1, 1, 0, 7, {}, 0); }),
            "invalid format: relationship 1 connects a node that is not stored");
  EXPECT_EQ(with_records([&](SnapshotFileWriter& w) {
              w.add_node(2, label, {}, 0);
              w.add_node(2, label, {}, 0);
            }),
            "invalid format: node id 2 is stored twice");
  const std::vector<std::uint32_t> bad_label{5};
  EXPECT_EQ(with_records([&](SnapshotFileWriter& w) { w.add_node(2, bad_label, {}, 0); }),
            "invalid format: node 2 refers to name id 5 beyond the 2 stored names");
  // Ids are checked before they reach any table: the largest 64-bit id is also the tables'
  // reserved key.
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  EXPECT_EQ(with_records([&](SnapshotFileWriter& w) {
              w.add_node(1, label, {}, 0);
              w.add_node(kTop, label, {}, 0);
            }),
            "invalid format: node id 18446744073709551615 exceeds the largest supported id "
            "4294967295");
  EXPECT_EQ(with_records([&](SnapshotFileWriter& w) {
              w.add_node(1, label, {}, 0);
              w.add_edge(kTop, 1, 1, 1, {}, 0);
            }),
            "invalid format: relationship id 18446744073709551615 exceeds the largest supported "
            "id 4294967295");
  EXPECT_EQ(with_records([&](SnapshotFileWriter& w) {
              w.add_node(1, label, {}, 0);
              w.add_edge(3, 1, 1, kTop, {}, 0);
            }),
            "invalid format: relationship 3 connects a node that is not stored");
  EXPECT_EQ(with_records([&](SnapshotFileWriter& w) {
              w.add_node(1, label, {}, 0);
              w.add_edge(3, 1, 1, 1, {}, 0);
              w.add_edge(3, 1, 1, 1, {}, 0);
            }),
            "invalid format: relationship id 3 is stored twice");
}

TEST_F(lmvb_roundtrip, LargestIdsSurviveASave) {
  GraphStore g;
  g.create_node_with_id(kMaxAdjacencyId, {"A"}, {});
  g.create_node_with_id(0, {"A"}, {});
  g.create_edge_with_id(kMaxAdjacencyId, kMaxAdjacencyId, 0, "R", {});
  g.create_edge_with_id(1, 0, kMaxAdjacencyId, "R", {{"w", PropertyValue(1)}});
  write_database_file(path_, g, {}, 0);
  EXPECT_EQ(graph_dump(load_database_file(path_).graph), graph_dump(g));
}

TEST_F(lmvb_roundtrip, SaveRespectsTheLock) {
  const GraphStore g = sample_graph(10);
  {
    platform::FileLock lock = lock_database_file(path_);
    EXPECT_EQ(expect_graph_error([&] { write_database_file(path_, g, {}, 0); }),
              "database is locked: " + path_.string());
    EXPECT_FALSE(fs::exists(path_));
    write_database_file(path_, g, {}, 0, &lock);  // the holder saves with its own lock
  }
  EXPECT_EQ(graph_dump(load_database_file(path_).graph), graph_dump(g));
}

}  // namespace
}  // namespace lumivale::core
