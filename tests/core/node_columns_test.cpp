// The integer columns a store keeps for scans of a node property: once a scan has read a whole
// table's worth of rows, later scans answer from the column, and every answer must be the one the
// records themselves give (get_ints) through every kind of write, the undo of a transaction and
// the snapshots of readers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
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

}  // namespace
}  // namespace lumivale::core
