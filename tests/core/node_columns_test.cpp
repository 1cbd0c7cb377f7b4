// The integer columns a store keeps for scans of a node property: once a scan has read a whole
// table's worth of rows, later scans answer from the column, and every answer must be the one the
// records themselves give (get_ints) through every kind of write, the undo of a transaction and
// the snapshots of readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/node_column_cache.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

struct Cells {
  std::vector<std::int64_t> ints;
  std::vector<std::uint8_t> present;
  bool operator==(const Cells& o) const {
    if (present != o.present) return false;
    for (std::size_t i = 0; i < present.size(); ++i) {
      if (present[i] == kPresentInt && ints[i] != o.ints[i]) return false;
    }
    return true;
  }
};

// What the records answer, node by node.
Cells from_records(const GraphStore& g, const std::vector<std::uint64_t>& ids,
                   const std::vector<std::uint32_t>& keys) {
  Cells out{std::vector<std::int64_t>(ids.size() * keys.size()),
            std::vector<std::uint8_t>(ids.size() * keys.size())};
  for (std::size_t r = 0; r < ids.size(); ++r) {
    if (const NodeRecord* rec = g.find_node(ids[r])) {
      rec->properties.get_ints(keys, std::span(out.ints).subspan(r * keys.size(), keys.size()),
                               std::span(out.present).subspan(r * keys.size(), keys.size()));
    }
  }
  return out;
}

template <class Access>
Cells columns(const Access& g, const std::vector<std::uint64_t>& ids,
              const std::vector<std::uint32_t>& keys) {
  Cells out{std::vector<std::int64_t>(ids.size() * keys.size(), -77),
            std::vector<std::uint8_t>(ids.size() * keys.size(), 9)};
  g.node_property_columns(ids, keys, out.ints, out.present);
  return out;
}

std::uint64_t column_bytes(const GraphStore& g) {
  for (const auto& part : g.memory_breakdown()) {
    if (part.name == "node_columns") return part.bytes;
  }
  ADD_FAILURE() << "no node_columns part";
  return 0;
}

// Nodes whose "v" is an integer of every width, a float, a text, absent, or behind a list.
GraphStore mixed_graph(int n) {
  GraphStore g;
  for (int i = 0; i < n; ++i) {
    PropertyMap props;
    switch (i % 7) {
      case 0: props = {{"v", i}}; break;
      case 1: props = {{"v", std::int64_t{1} << 40 | i}, {"w", -i}}; break;
      case 2: props = {{"v", 1.5}}; break;
      case 3: props = {{"v", "text"}, {"w", i}}; break;
      case 4: props = {{"a", PropertyValue(std::vector<PropertyValue>{1, 2})}, {"v", -i}}; break;
      case 5: props = {{"w", 3}}; break;
      default: props = {{"v", std::string(40, 'x')}, {"w", 300 + i}}; break;
    }
    g.create_node({"N"}, props);
  }
  return g;
}

TEST(node_columns, ScansAgreeWithTheRecordsThroughEveryWrite) {
  GraphStore g = mixed_graph(3000);
  const std::uint32_t v = *g.interner().lookup("v");
  const std::uint32_t w = *g.interner().lookup("w");
  // Every key set a scan asks for: one key, two, a key asked twice, an unknown key.
  const std::vector<std::vector<std::uint32_t>> key_sets = {{v}, {v, w}, {w, v, w}, {v, 999}};
  struct Write {
    const char* name;
    void (*apply)(GraphStore&, std::uint32_t v);
  };
  const Write writes[] = {
      {"none", [](GraphStore&, std::uint32_t) {}},
      {"set an integer", [](GraphStore& g, std::uint32_t) { g.set_node_properties(5, {{"v", 123456}}); }},
      {"integer to text", [](GraphStore& g, std::uint32_t) { g.set_node_properties(7, {{"v", "t"}, {"w", 1}}); }},
      {"remove", [](GraphStore& g, std::uint32_t) { g.set_node_properties(14, {{"w", 2}}); }},
      {"in place through node_mut",
       [](GraphStore& g, std::uint32_t v) { g.node_mut(21).properties.set(v, PropertyValue(-5)); }},
      {"create", [](GraphStore& g, std::uint32_t) { g.create_node({}, {{"v", 42}}); }},
      {"delete (the last record moves)", [](GraphStore& g, std::uint32_t) { g.delete_node(28); }},
      {"label only", [](GraphStore& g, std::uint32_t) { g.add_label(35, "M"); }},
  };
  std::vector<std::uint64_t> ids = g.all_node_ids();
  ids.push_back(1u << 30);  // an id no node has
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    write.apply(g, v);
    if (std::string(write.name) == "create") ids.push_back(g.next_node_id() - 1);
    // A whole-table column counts the cells holding a value of any kind.
    for (const std::uint32_t key : {v, w}) {
      const Cells cells = from_records(g, g.all_node_ids(), {key});
      const auto held = std::count_if(cells.present.begin(), cells.present.end(),
                                      [](std::uint8_t p) { return p != 0; });
      const auto column = g.node_int_column(key);
      ASSERT_TRUE(column);
      EXPECT_EQ(column->held, static_cast<std::uint64_t>(held)) << key;
    }
    for (const auto& keys : key_sets) {
      const Cells expected = from_records(g, ids, keys);
      // The first scan after a change reads the records and builds; the next reads columns.
      for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(columns(g, ids, keys) == expected) << pass;
      // In batches, and over scattered and repeated ids.
      std::vector<std::uint64_t> scattered;
      for (std::size_t i = 0; i < ids.size(); i += 3) scattered.push_back(ids[(i * 7) % ids.size()]);
      scattered.push_back(scattered.front());
      EXPECT_TRUE(columns(g, scattered, keys) == from_records(g, scattered, keys));
    }
  }
  EXPECT_GT(column_bytes(g), 0u);
}

// Reads far smaller than the table between writes never build a column.
TEST(node_columns, SmallReadsBetweenWritesBuildNothing) {
  GraphStore g = mixed_graph(5000);
  const std::uint32_t v = *g.interner().lookup("v");
  const std::vector<std::uint64_t> some{1, 2, 3, 4000};
  for (int i = 0; i < 200; ++i) {
    g.set_node_properties(10, {{"v", i}});
    EXPECT_TRUE(columns(g, some, {v}) == from_records(g, some, {v}));
  }
  EXPECT_EQ(column_bytes(g), 0u);
  // A whole scan builds one; a write makes the next read drop it.
  const std::vector<std::uint64_t> all = g.all_node_ids();
  columns(g, all, {v});
  EXPECT_GE(column_bytes(g), 5000u * 9);
  g.set_node_properties(10, {{"v", -1}});
  EXPECT_TRUE(columns(g, some, {v}) == from_records(g, some, {v}));
  EXPECT_EQ(column_bytes(g), 0u);
}

// Through transactions: a writer's reads see its own changes, its rollback brings the old values
// back, and a reader that began before a commit keeps its snapshot while later ones see the new.
TEST(node_columns, TransactionsSeeTheirOwnState) {
  GraphStore g = mixed_graph(2000);
  const std::uint32_t v = *g.interner().lookup("v");
  const std::vector<std::uint64_t> ids = g.all_node_ids();
  const Cells original = from_records(g, ids, {v});
  SharedGraph shared(std::move(g));
  {
    ReadTx r = shared.begin_read();
    for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(columns(r, ids, {v}) == original);
  }
  Cells changed = original;
  changed.present[0] = kPresentInt;
  changed.ints[0] = 777;
  changed.present[3] = 0;
  {
    WriteTx w = shared.begin_write();
    w.set_node_properties(0, {{"v", PropertyValue(777)}});
    w.set_node_properties(3, {});
    for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(columns(w, ids, {v}) == changed);
    ReadTx during = shared.begin_read();
    EXPECT_TRUE(columns(during, ids, {v}) == original);
    w.rollback();
  }
  {
    ReadTx after_rollback = shared.begin_read();
    for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(columns(after_rollback, ids, {v}) == original);
  }
  ReadTx old_reader = shared.begin_read();
  {
    WriteTx w = shared.begin_write();
    w.set_node_properties(0, {{"v", PropertyValue(777)}});
    w.set_node_properties(3, {});
    w.commit();
  }
  ReadTx new_reader = shared.begin_read();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(columns(old_reader, ids, {v}) == original);
    EXPECT_TRUE(columns(new_reader, ids, {v}) == changed);
  }
}

// Many readers building and reading the same columns at once.
TEST(node_columns, ConcurrentScansAgree) {
  GraphStore g = mixed_graph(20000);
  const std::uint32_t v = *g.interner().lookup("v");
  const std::uint32_t w = *g.interner().lookup("w");
  const std::vector<std::uint64_t> ids = g.all_node_ids();
  const Cells ev = from_records(g, ids, {v});
  const Cells ew = from_records(g, ids, {w});
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        const bool use_v = (t + i) % 2 == 0;
        if (!(columns(g, ids, {use_v ? v : w}) == (use_v ? ev : ew))) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

// Builds the column of `key` with a whole scan; true when it is still there afterwards. A small
// read drops a column the table has changed since, and builds none.
bool column_survives(GraphStore& g, std::uint32_t key, const std::function<void(GraphStore&)>& step) {
  const std::vector<std::uint64_t> all = g.all_node_ids();
  const std::vector<std::uint64_t> some{all[0], all[1]};
  columns(g, all, {key});
  if (column_bytes(g) == 0) ADD_FAILURE() << "no column built";
  step(g);
  columns(g, some, {key});
  return column_bytes(g) > 0;
}

// A column stays through reads of every kind, also through a store the caller may change, and
// through writes that touch only relationships; it goes at any node write.
TEST(node_columns, ColumnSurvivesReadsAndRelationshipWrites) {
  GraphStore g = mixed_graph(3000);
  const std::uint32_t v = *g.interner().lookup("v");
  const std::uint64_t e1 = g.create_edge(1, 2, "R", {});
  const std::uint64_t e2 = g.create_edge(2, 3, "R", {{"p", 1}});
  g.create_edge(3, 4, "S", {});
  struct Step {
    const char* name;
    std::function<void(GraphStore&)> run;
    bool keeps;
  };
  const std::vector<Step> steps = {
      {"record reads",
       [](GraphStore& s) {
         EXPECT_NE(s.find_node(5), nullptr);
         EXPECT_TRUE(s.has_node(5));
         s.get_node(6);
         s.node_property(7, "v");
         std::size_t n = 0;
         s.iter_node_records([&](NodeRecord) { ++n; });
         for (const auto& entry : s.nodes()) n += entry.first > 0;
         EXPECT_GT(n, 0u);
       },
       true},
      {"lists and counts",
       [](GraphStore& s) {
         EXPECT_EQ(s.all_node_ids().size(), s.node_count());
         EXPECT_EQ(s.nodes_with_label("N").size(), 3000u);
         s.neighbor_ids(2, kBoth, std::nullopt);
         s.labels();
         s.property_keys();
         s.memory_breakdown();
       },
       true},
      {"batches",
       [&](GraphStore& s) {
         const std::vector<std::uint64_t> ids{1, 2, 3};
         std::vector<std::optional<PropertyValue>> out(3);
         s.node_properties_batch(ids, std::vector<std::uint32_t>{v}, out);
         columns(s, ids, {v, 999});
       },
       true},
      {"create relationships", [](GraphStore& s) { s.create_edge(5, 6, "R", {{"q", 2}}); }, true},
      {"relationship properties",
       [=](GraphStore& s) {
         s.set_edge_properties(e2, {{"p", 5}});
         s.set_edge_properties(e1, {{"p", 6}});  // promotes a compact one
       },
       true},
      {"relationship in place", [=](GraphStore& s) { s.edge_mut(e2).properties.set(v, 7); }, true},
      {"delete a relationship", [=](GraphStore& s) { s.delete_edge(e1); }, true},
      {"node property", [](GraphStore& s) { s.set_node_properties(8, {{"v", 1}}); }, false},
      {"node in place", [=](GraphStore& s) { s.node_mut(9).properties.set(v, 2); }, false},
      {"label", [](GraphStore& s) { s.add_label(10, "M"); }, false},
      {"create a node", [](GraphStore& s) { s.create_node({}, {}); }, false},
      {"delete a node", [](GraphStore& s) { s.delete_node(11); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(column_survives(g, v, step.run), step.keeps);
    const std::vector<std::uint64_t> all = g.all_node_ids();
    EXPECT_TRUE(columns(g, all, {v}) == from_records(g, all, {v}));
  }
}

// The same through transactions: readers, a writer's own reads, relationship-only commits, their
// version collection and a rolled-back relationship write keep the column; a committed or
// rolled-back node write never leaves a stale one.
TEST(node_columns, TransactionsKeepColumnsOnlyWhileNodesStay) {
  SharedGraph shared(mixed_graph(3000));
  const std::uint32_t v = *shared.graph().interner().lookup("v");
  const std::vector<std::uint64_t> all = shared.graph().all_node_ids();
  const std::vector<std::uint64_t> some{all[0], all[1]};
  const auto build = [&] {
    ReadTx r = shared.begin_read();
    columns(r, all, {v});
    EXPECT_GT(column_bytes(shared.graph()), 0u);
  };
  // After the step, a small read through a new reader.
  const auto kept = [&] {
    columns(shared.graph(), some, {v});
    const bool there = column_bytes(shared.graph()) > 0;
    ReadTx r = shared.begin_read();
    EXPECT_TRUE(columns(r, all, {v}) == from_records(shared.graph(), all, {v}));
    return there;
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    bool keeps;
  };
  const std::vector<Step> steps = {
      {"readers", [&] { ReadTx r = shared.begin_read(); r.all_node_ids(); r.get_node(3); }, true},
      {"a writer's reads",
       [&] {
         WriteTx w = shared.begin_write();
         columns(w, all, {v});
         w.get_node(3);
         w.commit();
       },
       true},
      {"relationship commit",
       [&] {
         WriteTx w = shared.begin_write();
         const std::uint64_t e = w.create_edge(1, 2, "R", {{"p", 1}});
         w.set_edge_properties(e, {{"p", 2}});
         w.commit();
         shared.collect_old_versions();
       },
       true},
      {"relationship rollback",
       [&] {
         WriteTx w = shared.begin_write();
         w.create_edge(3, 4, "R", {});
         w.rollback();
       },
       true},
      {"node rollback",
       [&] {
         WriteTx w = shared.begin_write();
         w.set_node_properties(0, {{"v", 31}});
         columns(w, all, {v});  // builds the column of the changed table
         w.rollback();
       },
       false},
      {"node commit",
       [&] {
         WriteTx w = shared.begin_write();
         w.node_mut(7).properties.set(v, PropertyValue(-9));
         w.commit();
       },
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    build();
    step.run();
    EXPECT_EQ(kept(), step.keeps);
  }
}

// A store replaced as a whole, by assignment or under a shared graph, with a table that went
// through the same number of changes, never answers from the old store's column.
TEST(node_columns, ReplacedGraphNeverSeesTheOldColumn) {
  const auto graph_with = [](std::int64_t value) {
    GraphStore g;
    for (int i = 0; i < 2000; ++i) g.create_node({"N"}, {{"v", value + i}});
    return g;
  };
  GraphStore g = graph_with(0);
  const std::uint32_t v = *g.interner().lookup("v");
  const std::vector<std::uint64_t> all = g.all_node_ids();
  columns(g, all, {v});
  columns(g, all, {v});
  g = graph_with(100);
  EXPECT_TRUE(columns(g, all, {v}) == from_records(g, all, {v}));
  EXPECT_EQ(columns(g, all, {v}).ints[0], 100);

  SharedGraph shared(graph_with(0));
  {
    ReadTx r = shared.begin_read();
    columns(r, all, {v});
    columns(r, all, {v});
  }
  shared.replace_graph(graph_with(500));
  ReadTx r = shared.begin_read();
  EXPECT_EQ(columns(r, all, {v}).ints[0], 500);
  EXPECT_TRUE(columns(r, all, {v}) == from_records(shared.graph(), all, {v}));
}

// Readers scanning while a writer commits: each commit sets two nodes to the same new value, so a
// reader must see them equal and never going back, whatever column it is answered from.
TEST(node_columns, ReadersDuringCommitsSeeWholeCommitsInOrder) {
  SharedGraph shared(mixed_graph(20000));
  const std::uint32_t v = *shared.graph().interner().lookup("v");
  const std::vector<std::uint64_t> all = shared.graph().all_node_ids();
  const std::size_t first = 0;
  const std::size_t last = all.size() - 1;
  constexpr int kCommits = 60;
  std::atomic<bool> done{false};
  std::vector<int> bad(4, 0);
  std::vector<int> scans(4, 0);
  const auto commit = [&](std::int64_t k) {
    WriteTx w = shared.begin_write();
    w.set_node_properties(all[first], {{"v", PropertyValue(k)}});
    w.set_node_properties(all[last], {{"v", PropertyValue(k)}});
    w.commit();
  };
  commit(0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::int64_t seen = -1;
      // At least a few scans each, then until the writer is through.
      for (int i = 0; i < 5 || !done.load(); ++i) {
        ReadTx r = shared.begin_read();
        const Cells c = columns(r, all, {v});
        ++scans[t];
        if (c.present[first] != kPresentInt || c.present[last] != kPresentInt ||
            c.ints[first] != c.ints[last] || c.ints[first] < seen) {
          ++bad[t];
          continue;
        }
        seen = c.ints[first];
      }
    });
  }
  for (int k = 1; k <= kCommits; ++k) commit(k);
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
  ReadTx r = shared.begin_read();
  for (int pass = 0; pass < 2; ++pass) {
    const Cells c = columns(r, all, {v});
    EXPECT_EQ(c.ints[first], kCommits);
    EXPECT_TRUE(c == from_records(shared.graph(), all, {v}));
  }
}

// A column is built outside the cache's lock: while one caller builds, another finds a column
// already built and, for the key being built, gets none at once (it reads the records meanwhile)
// instead of waiting; the built column then serves both.
TEST(node_columns, BuildingLeavesTheCacheToOtherReaders) {
  NodeColumnCache cache;
  const auto fill = [](NodeIntColumn& col, std::int64_t base) {
    for (std::size_t i = 0; i < col.values.size(); ++i) {
      col.values[i] = base + static_cast<std::int64_t>(i);
      col.present[i] = kPresentInt;
    }
  };
  const auto built = cache.find_or_build(1, 5, 10, 10, [&](NodeIntColumn& c) { fill(c, 100); });
  ASSERT_TRUE(built);
  std::thread other;
  std::promise<std::pair<bool, bool>> answers;
  auto answered = answers.get_future();
  bool in_time = false;
  const auto column = cache.find_or_build(2, 5, 10, 10, [&](NodeIntColumn& c) {
    other = std::thread([&] {
      const auto one = cache.find_or_build(1, 5, 10, 10, [&](NodeIntColumn&) { ADD_FAILURE(); });
      const auto two = cache.find_or_build(2, 5, 10, 10, [&](NodeIntColumn&) { ADD_FAILURE(); });
      answers.set_value({one == built, two == nullptr});
    });
    in_time = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    fill(c, 200);
  });
  other.join();
  EXPECT_TRUE(in_time) << "a reader waited for the build";
  EXPECT_EQ(answered.get(), std::pair(true, true));
  ASSERT_TRUE(column);
  EXPECT_EQ(column->values[3], 203);
  EXPECT_EQ(cache.find_or_build(2, 5, 1, 10, [&](NodeIntColumn&) { ADD_FAILURE(); }), column);
  EXPECT_EQ(cache.find_or_build(1, 5, 1, 10, [&](NodeIntColumn&) { ADD_FAILURE(); }), built);
  // A change of the table retires both; the least recently used goes first once full.
  EXPECT_EQ(cache.find_or_build(1, 6, 1, 10, [&](NodeIntColumn&) { ADD_FAILURE(); }), nullptr);
  EXPECT_EQ(cache.heap_bytes(), 0u);
  for (std::uint32_t key = 1; key <= NodeColumnCache::kMaxColumns; ++key) {
    ASSERT_TRUE(cache.find_or_build(key, 6, 10, 10, [&](NodeIntColumn& c) { fill(c, key); }));
  }
  ASSERT_TRUE(cache.find_or_build(1, 6, 1, 10, [&](NodeIntColumn&) { ADD_FAILURE(); }));
  ASSERT_TRUE(cache.find_or_build(9, 6, 10, 10, [&](NodeIntColumn& c) { fill(c, 9); }));
  EXPECT_TRUE(cache.find_or_build(1, 6, 1, 10, [&](NodeIntColumn&) { ADD_FAILURE(); }));
  EXPECT_EQ(cache.find_or_build(2, 6, 1, 10, [&](NodeIntColumn&) {}), nullptr);
}

// Several readers scan two keys, alone and together, building and reading the columns while a
// writer commits changes to both: each scan sees one whole commit, in order, and the columns
// serve the scans once the writer is through.
TEST(node_columns, ReadersBuildAndReadWhileAWriterCommits) {
  SharedGraph shared(mixed_graph(20000));
  const std::uint32_t v = *shared.graph().interner().lookup("v");
  const std::uint32_t w = *shared.graph().interner().lookup("w");
  const std::vector<std::uint64_t> all = shared.graph().all_node_ids();
  const std::size_t last = all.size() - 1;
  constexpr int kCommits = 40;
  constexpr int kReaders = 6;
  std::atomic<bool> done{false};
  std::vector<int> bad(kReaders, 0);
  const auto commit = [&](std::int64_t k) {
    WriteTx tx = shared.begin_write();
    tx.set_node_properties(all[0], {{"v", PropertyValue(k)}, {"w", PropertyValue(-k)}});
    tx.set_node_properties(all[last], {{"v", PropertyValue(k)}, {"w", PropertyValue(-k)}});
    tx.commit();
  };
  commit(0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::int64_t seen = -1;
      for (int i = 0; i < 4 || !done.load(); ++i) {
        ReadTx r = shared.begin_read();
        // Alone, the other alone, both together, in turn.
        const int form = (t + i) % 3;
        std::vector<std::uint32_t> keys =
            form == 0 ? std::vector{v} : form == 1 ? std::vector{w} : std::vector{v, w};
        const Cells c = columns(r, all, keys);
        const std::size_t n = keys.size();
        for (std::size_t k = 0; k < n; ++k) {
          const std::size_t a = k, b = last * n + k;
          if (c.present[a] != kPresentInt || c.present[b] != kPresentInt ||
              c.ints[a] != c.ints[b]) {
            ++bad[t];
          }
        }
        const std::int64_t k = keys[0] == v ? c.ints[0] : -c.ints[0];
        if (n == 2 && c.ints[1] != -c.ints[0]) ++bad[t];
        if (k < seen) ++bad[t];
        seen = k;
      }
    });
  }
  for (int k = 1; k <= kCommits; ++k) commit(k);
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad, std::vector<int>(kReaders, 0));
  // The last commits' versions stay until collected when readers were still open at the time; a
  // reader of a graph with versions reads the records, not the columns.
  shared.collect_old_versions();
  ReadTx r = shared.begin_read();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(columns(r, all, {v, w}) == from_records(shared.graph(), all, {v, w}));
  }
  EXPECT_GT(column_bytes(shared.graph()), 0u);
}

}  // namespace
}  // namespace lumivale::core
