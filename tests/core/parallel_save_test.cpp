// The whole-file save on the worker pool: whatever the number of workers, the file's bytes are
// those of one writer appending every record in table order, and the locations it reports are
// where the records went; a failing save leaves the file as it was.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/rebuild.h"
#include "core/storage/database_file.h"
#include "core/storage/database_lock.h"
#include "core/storage/meta_sections.h"
#include "core/storage/snapshot_file.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The save as one writer appends it: nodes, full relationships, compact ones, in table order.
WrittenLocations serial_save(const fs::path& path, const GraphStore& g, const Bytes& catalogue,
                             std::uint64_t lsn) {
  WrittenLocations out;
  SnapshotFileWriter w(path);
  for (const auto& [id, node] : g.nodes()) {
    out.nodes.insert_or_assign(id, w.add_node(id, std::span(node.labels.data(), node.labels.size()),
                                              node.properties.bytes(), node.properties.count()));
  }
  for (const auto& [id, edge] : g.edges()) {
    out.edges.insert_or_assign(id, w.add_edge(id, edge.type_id, edge.source, edge.target,
                                              edge.properties.bytes(), edge.properties.count()));
  }
  for (const auto& [id, edge] : g.compact_edges()) {
    out.edges.insert_or_assign(id, w.add_edge(id, edge.type_id, edge.source, edge.target, {}, 0));
  }
  w.commit(encode_meta_sections(g), catalogue, lsn);
  out.node_hint = w.node_hint();
  out.edge_hint = w.edge_hint();
  return out;
}

// Nodes with one or two labels, small, large and compressible properties; relationships with and
// without properties, a promoted one; deletions leave gaps in the ids and move table entries.
GraphStore mixed_store(std::size_t nodes, std::size_t edges) {
  GraphStore g;
  std::mt19937_64 rng(11);
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < nodes; ++i) {
    PropertyMap props;
    props["i"] = PropertyValue(static_cast<std::int64_t>(i));
    if (rng() % 3 == 0) props["name"] = PropertyValue("user " + std::to_string(i));
    if (rng() % 50 == 0) props["bio"] = PropertyValue(std::string(3000 + rng() % 5000, 'x'));
    if (rng() % 200 == 0) {
      std::string noise(9000, ' ');
      for (char& c : noise) c = static_cast<char>('a' + rng() % 26);
      props["noise"] = PropertyValue(noise);
    }
    std::vector<std::string> labels{rng() % 2 ? "User" : "Admin"};
    if (rng() % 5 == 0) labels.push_back("Tagged");
    ids.push_back(g.create_node(labels, std::move(props)));
  }
  for (std::size_t i = 0; i < edges; ++i) {
    PropertyMap props;
    if (rng() % 4 == 0) props["w"] = PropertyValue(static_cast<double>(rng() % 100));
    g.create_edge(ids[rng() % ids.size()], ids[rng() % ids.size()], rng() % 3 ? "KNOWS" : "LIKES",
                  std::move(props));
  }
  for (std::uint64_t e = 0; e < edges; e += 97) g.delete_edge(e);
  for (std::uint64_t n = 5; n < nodes; n += 501) g.detach_delete_node(n);
  g.promote_edge(1);
  g.create_index("by_name", "User", "name");
  return g;
}

void expect_same_locations(const RecordLocationMap& a, const RecordLocationMap& b) {
  ASSERT_EQ(a.size(), b.size());
  a.for_each([&](std::uint64_t id, RecordLocation loc) {
    const std::optional<RecordLocation> other = b.find(id);
    ASSERT_TRUE(other.has_value()) << id;
    EXPECT_EQ(loc, *other) << id;
  });
}

TEST(parallel_save, FileBytesAndLocationsDoNotDependOnTheWorkers) {
  struct Case {
    const char* what;
    std::size_t nodes, edges;
    Bytes catalogue;
  };
  // The large case spans several stretches of pages written while the next is filled.
  const std::vector<Case> cases{
      {"empty store", 0, 0, {}},
      {"nodes only", 300, 0, {1, 2, 3}},
      {"mixed, with a catalogue", 3000, 20000, Bytes(700, 9)},
      {"several stretches", 20000, 400000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GraphStore g = mixed_store(c.nodes, c.edges);
    TempDir dir;
    const fs::path reference = dir.path() / "reference.lmvb";
    const WrittenLocations expected = serial_save(reference, g, c.catalogue, 42);
    const Bytes want = file_bytes(reference);
    // Through the system's cache, and past it from the first page on.
    for (std::optional<std::size_t> direct_from : {std::optional<std::size_t>(), {1}}) {
      SCOPED_TRACE(direct_from ? "past the cache" : "through the cache");
      set_direct_write_pages(direct_from);
      for (int workers : {1, 4, 16}) {
        SCOPED_TRACE(workers);
        const fs::path path = dir.path() / ("w" + std::to_string(workers) + ".lmvb");
        // Direct writes are for a caller that keeps no record locations (an import).
        WrittenLocations written;
        tbb::task_arena arena(workers);
        arena.execute([&] {
          write_database_file(path, g, c.catalogue, 42, nullptr, direct_from ? nullptr : &written);
        });
        EXPECT_TRUE(file_bytes(path) == want);
        EXPECT_FALSE(fs::exists(database_temp_path(path)));
        if (direct_from) continue;
        expect_same_locations(written.nodes, expected.nodes);
        expect_same_locations(written.edges, expected.edges);
        EXPECT_EQ(written.node_hint, expected.node_hint);
        EXPECT_EQ(written.edge_hint, expected.edge_hint);
      }
    }
    set_direct_write_pages(std::nullopt);
    // The file loads back into the same store.
    const LoadedFile loaded = load_database_file(dir.path() / "w16.lmvb");
    EXPECT_EQ(loaded.graph.nodes().size(), g.nodes().size());
    EXPECT_EQ(loaded.graph.edge_count(), g.edge_count());
    EXPECT_EQ(loaded.user_catalog, c.catalogue);
  }
}

// The save walks the relationships without properties range by range over the ids the store
// holds: a counter far past them (a file may carry any) and one such relationship at the top of
// the id space next to low ones cost neither a list as long as the counter nor a scan of every
// later page from each range.
TEST(parallel_save, RelationshipCounterFarPastTheIdsSaves) {
  GraphStore g;
  const std::uint64_t a = g.create_node({"A"}, {});
  const std::uint64_t b = g.create_node({"A"}, {});
  g.create_edge(a, b, "R", {});
  g.create_edge(b, a, "R", {});
  g.raise_counters(0, 4'000'000'000);
  const std::uint64_t high = g.create_edge(a, a, "R", {});
  ASSERT_EQ(high, 4'000'000'000u);
  ASSERT_EQ(g.compact_edges().size(), 3u);
  const std::uint64_t counter = std::uint64_t{1} << 62;
  g.raise_counters(0, counter);
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  write_database_file(path, g, {}, 0);
  const LoadedFile loaded = load_database_file(path);
  EXPECT_EQ(loaded.graph.next_edge_id(), counter);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, edge] : loaded.graph.compact_edges()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, high}));
}

TEST(parallel_save, RecordTooLargeLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  write_database_file(path, mixed_store(2000, 100), {}, 0);
  const Bytes before = file_bytes(path);
  // Among many small nodes, two records too large for a page (the store refuses such writes, a
  // damaged load need not): the one written first is named.
  auto incompressible = [](std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string text(n, ' ');
    for (char& ch : text) ch = static_cast<char>(' ' + rng() % 90);
    return text;
  };
  Interner names;
  auto intern = [&](std::string_view name) { return names.intern(name); };
  RebuildInput input;
  for (std::uint64_t id = 0; id < 50000; ++id) {
    SnapshotNode n;
    n.record.id = id;
    std::size_t size = id == 30000 ? 17000 : id == 40000 ? 20000 : 10;
    n.record.properties =
        CompactProps::from_map({{"blob", PropertyValue(incompressible(size, id))}}, intern);
    input.nodes.push_back(std::move(n));
  }
  input.interner = names;
  input.next_node_id = 50000;
  const GraphStore g = rebuild_store(std::move(input)).graph;
  for (int workers : {1, 16}) {
    SCOPED_TRACE(workers);
    tbb::task_arena arena(workers);
    const std::string error =
        expect_graph_error([&] { arena.execute([&] { write_database_file(path, g, {}, 0); }); });
    EXPECT_NE(error.find("record too large: 170"), std::string::npos) << error;
    EXPECT_TRUE(file_bytes(path) == before);
    EXPECT_FALSE(fs::exists(database_temp_path(path)));
  }
}

// Stretches of pages go out as pieces written side by side. Whichever of them fails, and however
// many workers write them, the save names the same error, leaves the file as it was and removes
// its temporary file; a save that fails nowhere writes as many pieces with any number of workers.
// The same holds for pieces written past the system's cache.
TEST(parallel_save, FailedPieceWriteLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  const fs::path temp = database_temp_path(path);
  write_database_file(path, mixed_store(300, 100), {}, 0);
  const Bytes before = file_bytes(path);
  const GraphStore g = mixed_store(20000, 400000);
  // The hook and the threshold go back to their defaults however the test ends.
  struct Restore {
    ~Restore() {
      set_direct_write_pages(std::nullopt);
      platform::set_file_fault_hook({});
    }
  } restore;
  std::atomic<int> writes{0};
  const fs::path counted = dir.path() / "counted.lmvb";
  platform::set_file_fault_hook([&](platform::FileFault fault, const fs::path& p) {
    if (fault == platform::FileFault::kWrite && p == database_temp_path(counted)) ++writes;
    return 0;
  });
  int total = 0;
  for (int workers : {1, 16}) {
    writes = 0;
    tbb::task_arena arena(workers);
    arena.execute([&] { write_database_file(counted, g, {}, 0); });
    if (workers == 1) total = writes;
    EXPECT_EQ(writes, total) << workers;
  }
  // The empty header, two stretches or more (the first in four pieces), the meta page, the
  // header.
  ASSERT_GE(total, 8);
  struct Case {
    const char* what;
    int first, last;  // the writes to the temporary file (1-based) that fail
  };
  // The first write is the empty header, the second the first piece of the first stretch.
  const std::vector<Case> cases{
      {"every piece", 2, 1 << 30},
      {"the first piece", 2, 2},
      {"one piece among the first stretch's", 4, 4},
      {"one piece of the last stretch", total - 2, total - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::set_file_fault_hook([&](platform::FileFault fault, const fs::path& p) {
      if (fault != platform::FileFault::kWrite || p != temp) return 0;
      const int n = ++writes;
      return n >= c.first && n <= c.last ? ENOSPC : 0;
    });
    std::string first_error;
    for (auto [workers, direct_from] : std::vector<std::pair<int, std::optional<std::size_t>>>{
             {1, std::nullopt}, {4, std::nullopt}, {16, std::nullopt}, {16, 1}}) {
      SCOPED_TRACE(workers);
      SCOPED_TRACE(direct_from ? "past the cache" : "through the cache");
      set_direct_write_pages(direct_from);
      writes = 0;
      tbb::task_arena arena(workers);
      const std::string error =
          expect_graph_error([&] { arena.execute([&] { write_database_file(path, g, {}, 0); }); });
      if (workers == 1) first_error = error;
      EXPECT_EQ(error, first_error);
      EXPECT_NE(error.find(std::generic_category().message(ENOSPC)), std::string::npos) << error;
      EXPECT_TRUE(file_bytes(path) == before);
      EXPECT_FALSE(fs::exists(temp));
    }
  }
}

}  // namespace
}  // namespace lumivale::core
