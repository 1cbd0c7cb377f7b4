// The parallel rebuild: a random graph rebuilt in arenas of one and four threads equals the same
// records inserted one by one, down to each node's adjacency order.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <random>

#include "core/graph/rebuild.h"
#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

struct Fixture {
  GraphStore reference;
  std::vector<SnapshotNode> nodes;
  std::vector<SnapshotEdge> edges;
};

Fixture random_graph(std::size_t node_count, std::size_t edge_count) {
  Fixture f;
  std::mt19937_64 rng(7);
  const std::vector<std::string> labels{"A", "B", "C"};
  const std::vector<std::string> types{"R", "S"};
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < node_count; ++i) {
    std::vector<std::string> ls;
    for (const auto& l : labels) {
      if (rng() % 3 == 0) ls.push_back(l);
    }
    PropertyMap props;
    if (rng() % 2) props["x"] = PropertyValue(static_cast<std::int64_t>(rng() % 100));
    if (rng() % 4 == 0) props["name"] = PropertyValue("n" + std::to_string(i));
    if (rng() % 8 == 0) props["m"] = PropertyValue(PropertyValue::Map{{"inner", PropertyValue(1)}});
    ids.push_back(f.reference.create_node(ls, std::move(props)));
  }
  for (std::size_t i = 0; i < edge_count; ++i) {
    const std::uint64_t s = ids[rng() % ids.size()];
    const std::uint64_t t = rng() % 20 == 0 ? s : ids[rng() % ids.size()];
    PropertyMap props;
    if (rng() % 2) props["w"] = PropertyValue(static_cast<double>(rng() % 10));
    f.reference.create_edge(s, t, types[rng() % 2], std::move(props));
  }
  for (std::uint64_t id : ids) {
    f.nodes.push_back(
        {*f.reference.find_node(id), RecordLocation{id / 10, static_cast<std::uint16_t>(id % 10)}});
  }
  for (std::uint64_t id = 0; id < f.reference.next_edge_id(); ++id) {
    SnapshotEdge e;
    e.location = {id, 1};
    if (const EdgeRecord* full = f.reference.find_full_edge(id)) {
      e.record = *full;
    } else {
      const CompactEdgeRecord* c = f.reference.find_compact_edge(id);
      e.record = EdgeRecord{{}, id, c->source, c->target, c->type_id};
      e.property_less = true;
    }
    f.edges.push_back(std::move(e));
  }
  return f;
}

bool operator==(const NodeRecord& a, const NodeRecord& b) {
  return a.id == b.id && a.labels == b.labels && a.properties == b.properties;
}
bool operator==(const EdgeRecord& a, const EdgeRecord& b) {
  return a.id == b.id && a.source == b.source && a.target == b.target && a.type_id == b.type_id &&
         a.properties == b.properties;
}
bool operator==(const CompactEdgeRecord& a, const CompactEdgeRecord& b) {
  return a.source == b.source && a.target == b.target && a.type_id == b.type_id;
}

template <class Table>
void expect_same_table(const Table& a, const Table& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [id, record] : a) {
    const auto* other = b.find(id);
    ASSERT_NE(other, nullptr) << id;
    EXPECT_TRUE(record == *other) << id;
  }
}

void expect_same_sets(const GraphStore::MemberSets& a, const GraphStore::MemberSets& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [key, members] : a) {
    ASSERT_NE(b.find(key), nullptr);
    EXPECT_EQ(members, *b.find(key));
  }
}

TEST(parallel_rebuild, OneAndFourThreadsEqualOneByOneInsertion) {
  const Fixture f = random_graph(10000, 50000);
  const GraphStore& ref = f.reference;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    tbb::task_arena arena(threads);
    GraphStore rebuilt;
    LocationMaps locations;
    arena.execute([&] {
      locations = rebuild_location_maps(f.nodes, f.edges);
      rebuilt =
          rebuild_store(f.nodes, f.edges, ref.interner(), ref.next_node_id(), ref.next_edge_id());
    });
    expect_same_table(rebuilt.nodes(), ref.nodes());
    expect_same_table(rebuilt.edges(), ref.edges());
    expect_same_table(rebuilt.compact_edges(), ref.compact_edges());
    EXPECT_GT(ref.compact_edges().size(), 0u);
    expect_same_sets(rebuilt.label_nodes(), ref.label_nodes());
    expect_same_sets(rebuilt.type_edges(), ref.type_edges());
    EXPECT_EQ(rebuilt.property_key_ids(), ref.property_key_ids());
    EXPECT_TRUE(rebuilt.property_key_ids().contains(*ref.interner().lookup("x")));
    for (std::uint64_t n = 0; n < ref.next_node_id(); ++n) {
      const auto out_a = rebuilt.outgoing().slice(n), out_b = ref.outgoing().slice(n);
      const auto in_a = rebuilt.incoming().slice(n), in_b = ref.incoming().slice(n);
      ASSERT_TRUE(std::equal(out_a.begin(), out_a.end(), out_b.begin(), out_b.end())) << n;
      ASSERT_TRUE(std::equal(in_a.begin(), in_a.end(), in_b.begin(), in_b.end())) << n;
    }
    EXPECT_FALSE(rebuilt.outgoing().has_overlay());
    EXPECT_EQ(locations.nodes.size(), f.nodes.size());
    EXPECT_EQ(locations.edges.size(), f.edges.size());
    EXPECT_EQ(*locations.nodes.find(17), (RecordLocation{1, 7}));
    // Indexes rebuilt over the loaded tables answer like the reference.
    rebuilt.create_index("i", "A", "x");
    GraphStore ref_copy(ref);
    ref_copy.create_index("i", "A", "x");
    for (std::int64_t v = 0; v < 100; v += 7) {
      auto a = *rebuilt.index_seek("A", "x", I(v));
      auto b = *ref_copy.index_seek("A", "x", I(v));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    }
  }
}

SnapshotEdge edge(std::uint64_t id, std::uint64_t s, std::uint64_t t, bool bare = true) {
  SnapshotEdge e;
  e.record = EdgeRecord{{}, id, s, t, 0};
  e.property_less = bare;
  return e;
}

TEST(parallel_rebuild, BoundsOrderAndRepeatedIds) {
  // Node 0 has r5, r2, r9 in that vector order; r7 starts beyond the bound of 3.
  std::vector<SnapshotEdge> edges{edge(5, 0, 1), edge(2, 0, 2), edge(7, 10, 1), edge(9, 0, 0)};
  auto [out, in] = rebuild_adjacency(edges, 3);
  auto ids = [](std::span<const AdjEntry> s) {
    std::vector<std::uint32_t> v;
    for (const AdjEntry& e : s) v.push_back(e.edge_id);
    return v;
  };
  EXPECT_EQ(ids(out.slice(0)), (std::vector<std::uint32_t>{5, 2, 9}));
  EXPECT_EQ(ids(in.slice(1)), (std::vector<std::uint32_t>{5, 7}));
  EXPECT_EQ(ids(in.slice(0)), (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(out.offsets().size(), 3u);
  EXPECT_EQ(out.entries().size(), 3u);
  auto [out0, in0] = rebuild_adjacency(edges, 0);
  EXPECT_TRUE(out0.offsets().empty() && out0.entries().empty() && in0.entries().empty());
  auto [none_out, none_in] = rebuild_adjacency({}, 4);
  EXPECT_EQ(none_out.offsets().size(), 4u);
  EXPECT_TRUE(none_in.entries().empty());

  Interner names;
  const std::uint32_t l1 = names.intern("L1"), l2 = names.intern("L2"), k1 = names.intern("k1"),
                      k2 = names.intern("k2"), inner = names.intern("inner");
  auto intern = [&](std::string_view n) { return names.intern(n); };
  std::vector<SnapshotNode> nodes(2);
  nodes[0].record = NodeRecord{CompactProps::from_map({{"k1", PropertyValue(1)}}, intern), 4, {l1}};
  nodes[1].record = NodeRecord{
      CompactProps::from_map(
          {{"k2", PropertyValue(PropertyValue::Map{{"inner", PropertyValue(1)}})}}, intern),
      4,
      {l2}};
  std::vector<SnapshotEdge> full{edge(1, 4, 4, false)};
  RecordTables t = rebuild_record_tables(std::move(nodes), std::move(full));
  EXPECT_EQ(t.nodes.nodes.size(), 1u);
  EXPECT_EQ(t.nodes.nodes.find(4)->labels[0], l2);
  EXPECT_TRUE(t.nodes.label_nodes.find(l1)->contains(4));
  EXPECT_TRUE(t.nodes.property_keys.contains(k1));
  EXPECT_TRUE(t.nodes.property_keys.contains(k2));
  EXPECT_FALSE(t.nodes.property_keys.contains(inner));
  EXPECT_EQ(t.edges.edges.size(), 1u);  // full form without properties stays full
  EXPECT_TRUE(t.edges.compact_edges.empty());
}

TEST(parallel_rebuild, OversizedIdsAreRefused) {
  std::vector<SnapshotEdge> edges{edge(std::uint64_t{1} << 32, 0, 0)};
  EXPECT_EQ(error_text([&] { rebuild_adjacency(edges, 1); }).substr(0, 14), "invalid format");
  EXPECT_NE(error_text([&] { rebuild_record_tables({}, edges); }), "no error");
  EXPECT_NE(error_text([&] { rebuild_adjacency({}, (std::uint64_t{1} << 32) + 1); }), "no error");
}

}  // namespace
}  // namespace lumivale::core
