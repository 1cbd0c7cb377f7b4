// Writes and reads of the in-memory graph store: adjacency order and direction rules, check order
// of failing writes, id counters, property replacement, batch reads and the memory estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const GraphError& e) {
    return e.what();
  }
  return "no error";
}

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// a→b twice (r0 with a property, r1 without), a self-loop on a (r2), b→c without properties (r3).
class graph_writes_reads_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    a = store.create_node({"Person"}, {{"name", "a"}});
    b = store.create_node({"Person"}, {{"name", "b"}});
    c = store.create_node({}, {});
    r0 = store.create_edge(a, b, "KNOWS", {{"since", 2020}});
    r1 = store.create_edge(a, b, "KNOWS", {});
    loop = store.create_edge(a, a, "SELF", {});
    r3 = store.create_edge(b, c, "LIKES", {});
  }
  GraphStore store;
  std::uint64_t a = 0, b = 0, c = 0, r0 = 0, r1 = 0, loop = 0, r3 = 0;
};

TEST_F(graph_writes_reads_fixture, NeighbourhoodListsFollowListOrderAndDirectionRules) {
  using Ids = std::vector<std::uint64_t>;
  EXPECT_EQ(store.degree(a, kBoth), 4u);  // r0, r1, loop out; loop in
  EXPECT_EQ(store.degree(a, kOutgoing), 3u);
  EXPECT_EQ(store.degree(a, 7), 4u);
  EXPECT_EQ(store.edges_between(a, a, kBoth, nullptr), (Ids{loop, loop}));
  EXPECT_EQ(store.neighbor_ids(a, kOutgoing, std::nullopt), (Ids{b, b, a}));
  // Direction byte 7 reads both lists, outgoing first.
  EXPECT_EQ(store.incident_edge_ids(a, 7, std::nullopt), (Ids{r0, r1, loop, loop}));
  EXPECT_EQ(store.incident_edge_ids(a, kIncoming, std::nullopt), (Ids{loop}));
  EXPECT_TRUE(store.edges_between(a, b, kIncoming, nullptr).empty());
  EXPECT_EQ(store.edges_between(b, a, kIncoming, nullptr), (Ids{r0, r1}));
  EXPECT_EQ(store.edges_between(a, b, kBoth, nullptr), (Ids{r0, r1}));
  EXPECT_TRUE(store.edges_between(a, 999, kBoth, nullptr).empty());
  EXPECT_EQ(error_of([&] { store.edges_between(999, a, kBoth, nullptr); }),
            "node node#999 not found");

  auto pairs = store.adjacent_pairs(b, kIncoming, std::nullopt);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (AdjacentEdge{r0, a, a, b, pairs[0].type_id}));
  auto out_pairs = store.adjacent_pairs(b, kOutgoing, "LIKES");
  ASSERT_EQ(out_pairs.size(), 1u);
  EXPECT_EQ(out_pairs[0].source_id, b);
  EXPECT_EQ(out_pairs[0].target_id, c);

  NodeIdSet frontier;
  const std::vector<std::uint64_t> ids{a, 12345, a};
  store.expand_frontier(ids, kBoth, nullptr, frontier);
  EXPECT_EQ(frontier, (NodeIdSet{a, b}));
}

TEST_F(graph_writes_reads_fixture, TypeFiltersByNameAndBySet) {
  EXPECT_EQ(store.neighbor_ids(a, kBoth, "SELF"), (std::vector<std::uint64_t>{a, a}));
  EXPECT_TRUE(store.neighbor_ids(a, kBoth, "NEVER_SEEN").empty());
  EXPECT_EQ(error_of([&] { store.neighbor_ids(999, kBoth, "NEVER_SEEN"); }),
            "node node#999 not found");
  EXPECT_EQ(store.interner().lookup("NEVER_SEEN"), std::nullopt);  // reads never intern

  const std::uint32_t knows = *store.interner().lookup("KNOWS");
  const TypeIdSet only_knows{knows};
  const TypeIdSet none;
  EXPECT_EQ(store.neighbor_ids_filtered(a, kBoth, &only_knows).size(), 2u);
  EXPECT_EQ(store.neighbor_ids_filtered(a, kBoth, nullptr).size(), 4u);
  EXPECT_TRUE(store.neighbor_ids_filtered(a, kBoth, &none).empty());
  EXPECT_TRUE(store.adjacent_pairs_filtered(a, kBoth, &none).empty());
  int calls = 0;
  store.for_each_neighbor(a, kBoth, &none, [&](std::uint64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  store.for_each_neighbor(a, kBoth, &only_knows, [&](std::uint64_t n) {
    EXPECT_EQ(n, b);
    ++calls;
  });
  EXPECT_EQ(calls, 2);
  NodeIdSet frontier;
  const std::vector<std::uint64_t> ids{a};
  store.expand_frontier(ids, kBoth, &none, frontier);
  EXPECT_TRUE(frontier.empty());
}

TEST_F(graph_writes_reads_fixture, FailedWritesReportExactErrorsAndChangeNothing) {
  const std::uint64_t nodes = store.node_count(), edges = store.edge_count();
  const std::uint64_t next_edge = store.next_edge_id();
  const auto names = store.interner().size();
  EXPECT_EQ(error_of([&] { store.delete_node(a); }), "node node#0 still has edges attached");
  // Source is checked before target, and a failed insert keeps the counter.
  EXPECT_EQ(error_of([&] { store.create_edge(77, 78, "NEW_TYPE", {}); }),
            "source node node#77 not found");
  EXPECT_EQ(error_of([&] { store.create_edge(a, 78, "NEW_TYPE", {}); }),
            "target node node#78 not found");
  EXPECT_EQ(error_of([&] { store.delete_edge(555); }), "edge edge#555 not found");
  EXPECT_EQ(error_of([&] {
              store.set_node_properties(555, {{"k", 1}});
            }),
            "node node#555 not found");
  EXPECT_EQ(error_of([&] {
              store.set_edge_properties(555, {{"k", 1}});
            }),
            "edge edge#555 not found");
  EXPECT_EQ(error_of([&] { store.node_mut(555); }), "node node#555 not found");
  EXPECT_EQ(error_of([&] { store.edge_mut(555); }), "edge edge#555 not found");
  EXPECT_EQ(error_of([&] { store.remove_label(555, "NeverUsed"); }),
            "node node#555 does not have label \"NeverUsed\"");
  EXPECT_EQ(store.node_count(), nodes);
  EXPECT_EQ(store.edge_count(), edges);
  EXPECT_EQ(store.next_edge_id(), next_edge);
  EXPECT_EQ(store.interner().size(), names);
  EXPECT_EQ(store.degree(a, kBoth), 4u);

  // add_label interns the name before it checks the node, and takes it back when refused.
  EXPECT_EQ(error_of([&] { store.add_label(555, "Fresh"); }), "node node#555 not found");
  EXPECT_FALSE(store.interner().lookup("Fresh").has_value());
  EXPECT_EQ(store.interner().size(), names);
  EXPECT_EQ(error_of([&] { store.add_label(a, "Person"); }),
            "node node#0 already has label \"Person\"");
  EXPECT_EQ(store.get_node(a)->labels.size(), 1u);
  EXPECT_EQ(error_of([&] { store.remove_label(c, "Person"); }),
            "node node#2 does not have label \"Person\"");
}

TEST_F(graph_writes_reads_fixture, DetachDeleteRemovesASelfLoopOnceThenTheNode) {
  store.detach_delete_node(a);
  EXPECT_FALSE(store.has_node(a));
  EXPECT_EQ(store.edge_count(), 1u);
  EXPECT_FALSE(store.has_edge(loop));
  EXPECT_EQ(store.degree(b, kBoth), 1u);
  EXPECT_EQ(store.nodes_with_label("Person"), (std::vector<std::uint64_t>{b}));
  EXPECT_EQ(store.relationship_types(), (std::vector<std::string>{"LIKES"}));
}

TEST(graph_writes_reads, IdCountersOnlyGrow) {
  GraphStore store;
  EXPECT_EQ(store.next_node_id(), 0u);
  store.create_node_with_id(1000, {}, {});
  EXPECT_EQ(store.create_node({}, {}), 1001u);
  store.create_node_with_id(5, {}, {});
  EXPECT_EQ(store.next_node_id(), 1002u);
  store.delete_node(1001);
  EXPECT_EQ(store.create_node({}, {}), 1002u);
  store.create_edge_with_id(40, 5, 1000, "T", {});
  EXPECT_EQ(store.create_edge(5, 1000, "T", {}), 41u);
}

TEST(graph_writes_reads, IdsBeyondAdjacencyRangeAreRefusedBeforeAnyChange) {
  GraphStore store;
  const std::uint64_t n = store.create_node({}, {});
  const std::uint64_t big = std::uint64_t{1} << 32;
  EXPECT_EQ(error_of([&] {
              store.create_node_with_id(big, {"L"}, {{"k", 1}});
            }),
            "invalid format: node id 4294967296 exceeds the largest supported id 4294967295");
  EXPECT_EQ(error_of([&] { store.create_edge_with_id(big, n, n, "T", {}); }),
            "invalid format: relationship id 4294967296 exceeds the largest supported id "
            "4294967295");
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_EQ(store.next_node_id(), 1u);
  EXPECT_EQ(store.interner().size(), 0u);
  // The largest id that fits is accepted; the counter then refuses the next creation.
  store.create_node_with_id(kMaxAdjacencyId, {}, {});
  EXPECT_THROW(store.create_node({}, {}), GraphError);
  EXPECT_EQ(store.node_count(), 2u);
}

TEST(graph_writes_reads, InsertUnderAnExistingIdCleansUpTheOldRecord) {
  GraphStore store;
  store.create_node_with_id(1, {"Old"}, {});
  store.create_node_with_id(2, {}, {});
  store.create_node_with_id(3, {}, {});
  store.create_node_with_id(1, {"New"}, {});
  EXPECT_TRUE(store.nodes_with_label("Old").empty());
  EXPECT_EQ(store.labels(), (std::vector<std::string>{"New"}));
  EXPECT_EQ(store.node_count(), 3u);

  store.create_edge_with_id(9, 1, 2, "A", {});
  store.create_edge_with_id(9, 2, 3, "B", {{"w", 1}});
  EXPECT_EQ(store.edge_count(), 1u);
  EXPECT_EQ(store.degree(1, kBoth), 0u);
  EXPECT_EQ(store.incident_edge_ids(2, kBoth, std::nullopt), (std::vector<std::uint64_t>{9}));
  EXPECT_TRUE(store.edges_with_type("A").empty());
  EXPECT_EQ(store.relationship_types(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(store.get_edge(9)->target, 3u);
  store.delete_node(1);  // no dangling entry keeps node 1 attached
}

TEST(graph_writes_reads, RepeatedLabelsCountOnce) {
  GraphStore store;
  const std::uint64_t n = store.create_node({"A", "B", "A"}, {});
  EXPECT_EQ(store.get_node(n)->labels.size(), 2u);
  store.remove_label(n, "A");
  EXPECT_TRUE(store.nodes_with_label("A").empty());
  EXPECT_EQ(store.labels(), (std::vector<std::string>{"B"}));
}

TEST_F(graph_writes_reads_fixture, PropertiesAreReplacedWholeAndNullIsStored) {
  store.set_node_properties(a, {{"age", 3}, {"gone", PropertyValue()}});
  EXPECT_EQ(store.node_property(a, "name"), std::nullopt);
  ASSERT_TRUE(store.node_property(a, "gone").has_value());
  EXPECT_TRUE(store.node_property(a, "gone")->is_null());
  EXPECT_EQ(store.node_property(a, "age"), PropertyValue(3));
  EXPECT_EQ(store.node_property(a, "never_seen"), std::nullopt);
  const std::uint32_t age = *store.interner().lookup("age");
  EXPECT_EQ(store.node_property_by_key(a, age), PropertyValue(3));
  EXPECT_EQ(error_of([&] { store.node_property(999, "age"); }), "node node#999 not found");
}

TEST_F(graph_writes_reads_fixture, CompactRelationshipsStayCompactUntilTheyGainProperties) {
  // A property-less relationship is listed and found, as an owned record.
  EXPECT_TRUE(store.compact_edges().contains(r1));
  EdgeRef ref = store.get_edge(r1);
  EXPECT_FALSE(ref.is_borrowed());
  EXPECT_EQ(ref->properties.count(), 0u);
  EXPECT_EQ(ref->source, a);
  // Without a record of their own, target and type come from the source's list, which also holds
  // r0 between the same nodes and a self-loop.
  for (auto [id, source, target, type] :
       {std::tuple{r1, a, b, "KNOWS"}, {loop, a, a, "SELF"}, {r3, b, c, "LIKES"}}) {
    const std::optional<CompactEdgeRecord> found = store.find_compact_edge(id);
    ASSERT_TRUE(found.has_value()) << id;
    EXPECT_EQ(found->source, source);
    EXPECT_EQ(found->target, target);
    EXPECT_EQ(store.interner().name(found->type_id), type);
  }
  EXPECT_FALSE(store.find_compact_edge(r0).has_value());
  EXPECT_TRUE(store.get_edge(r0).is_borrowed());
  EXPECT_EQ(store.edge_property(r1, "never_interned"), std::nullopt);
  EXPECT_EQ(error_of([&] { store.edge_property(999, "since"); }), "edge edge#999 not found");
  auto all = store.all_edge_ids();
  EXPECT_EQ(sorted(all), (std::vector<std::uint64_t>{r0, r1, loop, r3}));

  store.set_edge_properties(r1, {});
  EXPECT_TRUE(store.compact_edges().contains(r1));
  store.set_edge_properties(r1, {{"w", 1.5}});
  EXPECT_FALSE(store.compact_edges().contains(r1));
  EXPECT_EQ(store.edge_property(r1, "w"), PropertyValue(1.5));
  const std::uint32_t w = *store.interner().lookup("w");
  EXPECT_EQ(store.edge_property_by_key(r1, w), PropertyValue(1.5));
  EXPECT_EQ(store.edge_property_by_key(r3, w), std::nullopt);  // compact
  EXPECT_EQ(error_of([&] { store.edge_property_by_key(999, w); }), "edge edge#999 not found");
  store.set_edge_properties(r1, {});
  EXPECT_TRUE(store.edges().contains(r1));
  EXPECT_EQ(store.edge_property(r1, "w"), std::nullopt);
  EXPECT_EQ(store.edge_property_by_key(r1, w), std::nullopt);

  // Opening a compact relationship for change promotes it.
  EdgeRecord& rec = store.edge_mut(r3);
  EXPECT_EQ(rec.id, r3);
  EXPECT_TRUE(store.edges().contains(r3));
  EXPECT_FALSE(store.compact_edges().contains(r3));
  EXPECT_EQ(store.edge_count(), 4u);
}

TEST_F(graph_writes_reads_fixture, NamesInUseFollowMembership) {
  store.create_node({}, {{"Zeta", 1}, {"alpha", 1}, {"ab", 1}, {"abc", 1}});
  EXPECT_EQ(store.property_keys(),
            (std::vector<std::string>{"Zeta", "ab", "abc", "alpha", "name", "since"}));
  store.remove_label(a, "Person");
  store.remove_label(b, "Person");
  EXPECT_TRUE(store.labels().empty());
  EXPECT_TRUE(store.interner().lookup("Person").has_value());
  EXPECT_FALSE(store.has_label(a, *store.interner().lookup("Person")));
  EXPECT_TRUE(store.nodes_with_label("Person").empty());
  EXPECT_TRUE(store.nodes_with_label("Unknown").empty());
  store.add_label(a, "Person");
  EXPECT_TRUE(store.has_label(a, *store.interner().lookup("Person")));
  EXPECT_FALSE(store.has_label(999, *store.interner().lookup("Person")));
  EXPECT_EQ(store.labels(), (std::vector<std::string>{"Person"}));
}

TEST(graph_writes_reads, BatchReadsFillRowsAndCheckTheirArea) {
  GraphStore store;
  const std::uint64_t n5 = 5, n7 = 7;
  store.create_node_with_id(n5, {}, {{"i", 10}, {"f", 2.5}});
  store.create_node_with_id(n7, {}, {{"i", 20}});
  const std::uint32_t i = *store.interner().lookup("i");
  const std::uint32_t f = *store.interner().lookup("f");

  const std::vector<std::uint64_t> nodes{n5, 999, n7};
  const std::vector<std::uint32_t> keys{i, f, i};
  std::vector<std::optional<PropertyValue>> cells(9, PropertyValue("stale"));
  store.node_properties_batch(nodes, keys, cells);
  EXPECT_EQ(cells[0], PropertyValue(10));
  EXPECT_EQ(cells[1], PropertyValue(2.5));
  EXPECT_EQ(cells[2], std::nullopt);  // a repeated key fills only its first position
  EXPECT_EQ(cells[3], std::nullopt);
  EXPECT_EQ(cells[5], std::nullopt);
  EXPECT_EQ(cells[6], PropertyValue(20));
  EXPECT_EQ(cells[7], std::nullopt);

  std::vector<std::optional<PropertyValue>> short_area(8, PropertyValue("untouched"));
  EXPECT_THROW(store.node_properties_batch(nodes, keys, short_area), std::out_of_range);
  EXPECT_EQ(short_area[0], PropertyValue("untouched"));

  const std::vector<std::uint64_t> col_nodes{n5, n5, n7, 999};
  const std::vector<std::uint32_t> col_keys{i, f};
  std::vector<std::int64_t> ints(8, -1);
  std::vector<std::uint8_t> present(8, 9);
  store.node_property_columns(col_nodes, col_keys, ints, present);
  EXPECT_EQ(ints, (std::vector<std::int64_t>{10, -1, 10, -1, 20, -1, -1, -1}));
  EXPECT_EQ(present, (std::vector<std::uint8_t>{1, 2, 1, 2, 1, 0, 0, 0}));
  std::vector<std::int64_t> short_ints(7, -1);
  EXPECT_THROW(store.node_property_columns(col_nodes, col_keys, short_ints, present),
               std::out_of_range);
  EXPECT_EQ(short_ints, std::vector<std::int64_t>(7, -1));
  store.node_property_columns({}, col_keys, short_ints, present);  // zero rows: nothing
}

// Bulk reads walk records in storage order where the ids follow it (one after another or a few
// apart) and look the rest up: every order, with gaps from deletions (which move records),
// repeats and unknown ids, reads what single reads give.
TEST(graph_writes_reads, BatchReadsAgreeWithSingleReadsInEveryIdOrder) {
  GraphStore store;
  std::vector<std::uint64_t> created;
  for (int v = 0; v < 300; ++v) created.push_back(store.create_node({}, {{"v", v}}));
  for (int k = 0; k < 300; k += 37) store.delete_node(created[k]);  // the last record moves in
  const std::uint32_t key = *store.interner().lookup("v");

  std::vector<std::uint64_t> storage_order;
  for (const auto& entry : store.nodes()) storage_order.push_back(entry.first);
  std::vector<std::uint64_t> scattered;
  for (std::size_t i = 0; i < created.size(); ++i) scattered.push_back(created[(i * 89) % 300]);
  std::vector<std::uint64_t> mixed = storage_order;
  mixed.insert(mixed.begin() + 100, {created[0], 999999, mixed[100], mixed[100]});
  mixed.insert(mixed.end(), scattered.begin(), scattered.begin() + 50);
  // What a filter keeps of a scan: every 7th record, and gaps growing past the walk's look-ahead.
  std::vector<std::uint64_t> sevenths;
  for (std::size_t i = 0; i < storage_order.size(); i += 7) sevenths.push_back(storage_order[i]);
  std::vector<std::uint64_t> widening;
  for (std::size_t i = 0, gap = 1; i < storage_order.size(); i += gap++) {
    widening.push_back(storage_order[i]);
  }
  const std::vector<std::vector<std::uint64_t>> orders{created, storage_order, scattered,
                                                       mixed,   sevenths,      widening};

  const std::vector<std::uint32_t> keys{key};
  for (const auto& ids : orders) {
    std::vector<std::optional<PropertyValue>> cells(ids.size());
    std::vector<std::int64_t> ints(ids.size(), -1);
    std::vector<std::uint8_t> present(ids.size(), 9);
    store.node_properties_batch(ids, keys, cells);
    store.node_property_columns(ids, keys, ints, present);
    for (std::size_t r = 0; r < ids.size(); ++r) {
      SCOPED_TRACE(ids[r]);
      std::optional<PropertyValue> single;
      if (store.has_node(ids[r])) single = store.node_property_by_key(ids[r], key);
      EXPECT_EQ(cells[r], single);
      EXPECT_EQ(present[r], single ? 1 : 0);
      if (single) {
        EXPECT_EQ(PropertyValue(ints[r]), *single);
      }
    }
  }
}

TEST(graph_writes_reads, MemoryEstimateFollowsTheTableAndStopsAtZero) {
  GraphStore store;
  // A node: 128 bytes, 4 per label, its property bytes nothing while they fit in the record
  // (32 bytes), else the heap buffer in 8-byte steps; a relationship without properties: 18.
  const std::uint64_t n = store.create_node({"A", "B"}, {{"k", 1}});  // 3-byte entry
  EXPECT_EQ(store.memory_estimate(), 128u + 8u);
  const std::uint64_t m = store.create_node({}, {});
  store.create_edge(n, m, "T", {});
  EXPECT_EQ(store.memory_estimate(), 136u + 128u + 18u);
  store.add_label(m, "C");
  EXPECT_EQ(store.memory_estimate(), 136u + 128u + 18u + 4u);
  store.remove_label(m, "C");
  store.set_node_properties(n, {{"k", 1}, {"s", "abcd"}});  // 3 + 10 bytes: still inline
  EXPECT_EQ(store.memory_estimate(), 136u + 128u + 18u);
  store.set_node_properties(n, {{"k", 1}, {"s", std::string(40, 'x')}});  // 3 + 46 bytes
  EXPECT_EQ(store.memory_estimate(), 136u + 56u + 128u + 18u);
  store.set_node_properties(n, {{"k", 1}});
  EXPECT_EQ(store.memory_estimate(), 136u + 128u + 18u);
  // A relationship holding properties has a record of its own.
  const std::uint64_t r = store.create_edge(m, n, "T", {{"k", 1}});
  EXPECT_EQ(store.memory_estimate(), 136u + 128u + 18u + 18u + 100u);
  store.delete_edge(r);
  store.detach_delete_node(n);
  EXPECT_EQ(store.memory_estimate(), 128u);
  store.delete_node(m);
  EXPECT_EQ(store.memory_estimate(), 0u);
}

// The estimate against the bytes the structures really hold, on a loaded graph: relationships
// without properties, one property index, lists compacted as after a bulk commit.
TEST(graph_writes_reads, MemoryEstimateTracksWhatTheStructuresHold) {
  GraphStore store;
  constexpr std::int64_t kNodes = 20000;
  for (std::int64_t i = 0; i < kNodes; ++i) {
    store.create_node({"User"}, {{"id", i}, {"name", "user number " + std::to_string(i)}});
  }
  const std::uint64_t without_index = store.memory_estimate();
  store.create_index("by_id", "User", "id");
  EXPECT_GT(store.memory_estimate(), without_index + kNodes * 50);
  std::mt19937_64 rng(1);
  for (int i = 0; i < 10 * kNodes; ++i) {
    store.create_edge(rng() % kNodes, rng() % kNodes, "Friend", {});
  }
  store.compact_adjacency();
  std::uint64_t held = 0;
  for (const GraphStore::MemoryPart& part : store.memory_breakdown()) held += part.bytes;
  EXPECT_GT(store.memory_estimate(), held * 8 / 10);
  EXPECT_LT(store.memory_estimate(), held * 12 / 10);
  const std::uint64_t with_index = store.memory_estimate();
  store.drop_index("by_id");
  EXPECT_LT(store.memory_estimate(), with_index - kNodes * 50);
}

TEST(graph_writes_reads, RecordIterationCopiesEveryRecord) {
  GraphStore store;
  const std::uint64_t n = store.create_node({"A"}, {{"k", 1}});
  store.create_edge(n, n, "T", {});
  store.create_edge(n, n, "T", {{"w", 2}});
  std::vector<NodeRecord> nodes;
  store.iter_node_records([&](NodeRecord r) { nodes.push_back(std::move(r)); });
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].labels.size(), 1u);
  std::vector<EdgeRecord> edges;
  store.iter_edge_records([&](EdgeRecord r) { edges.push_back(std::move(r)); });
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].properties.count(), 1u);  // the full table comes first
  EXPECT_EQ(edges[1].properties.count(), 0u);
}

TEST(graph_writes_reads, StoreCopiesAreIndependent) {
  GraphStore store;
  const std::uint64_t n = store.create_node({"A"}, {{"k", 1}});
  store.create_edge(n, n, "T", {});
  GraphStore copy = store;
  copy.detach_delete_node(n);
  copy.create_node({"B"}, {});
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.degree(n, kBoth), 2u);
  EXPECT_EQ(store.interner().lookup("B"), std::nullopt);
  EXPECT_EQ(copy.interner().lookup("A"), store.interner().lookup("A"));
}

TEST(graph_writes_reads, NewStoreIsEmpty) {
  GraphStore store;
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_EQ(store.statistics(), nullptr);
  EXPECT_TRUE(store.out_adjacency(3).empty());
  EXPECT_FALSE(store.has_versions());
  EXPECT_EQ(store.base_access(), &store);
}

}  // namespace
}  // namespace lumivale::core

namespace lumivale::core {
namespace {

using Entries = std::vector<AdjEntry>;

Entries list(const Adjacency& adj, std::uint64_t node) {
  auto s = adj.slice(node);
  return Entries(s.begin(), s.end());
}

TEST(graph_writes_reads, CompactedListsChangeOnlyThroughTheOverlay) {
  // Node 0 holds two compacted entries, node 1 none, node 2 one; node 9 lies beyond the offsets.
  Adjacency adj({{0, 2}, {2, 0}, {2, 1}}, {{0, 1, 7}, {1, 2, 7}, {2, 0, 7}});
  const Entries node0{{0, 1, 7}, {1, 2, 7}};
  EXPECT_EQ(list(adj, 0), node0);
  EXPECT_TRUE(list(adj, 9).empty());
  EXPECT_FALSE(adj.has_overlay());

  Adjacency before = adj;
  adj.push(0, {5, 3, 7});
  EXPECT_EQ(list(adj, 0), (Entries{{0, 1, 7}, {1, 2, 7}, {5, 3, 7}}));
  EXPECT_EQ(adj.count(0), 3u);
  EXPECT_EQ(list(before, 0), node0);  // copies are independent
  adj.remove_edge(0, 5);
  EXPECT_EQ(list(adj, 0), node0);
  adj.remove_edge(0, 0);
  EXPECT_EQ(list(adj, 0), (Entries{{1, 2, 7}}));

  adj.clear_node(2);  // an empty overlay array hides the compacted slice
  EXPECT_TRUE(list(adj, 2).empty());
  EXPECT_EQ(adj.count(2), 0u);
  EXPECT_EQ(adj.entries().size(), 3u);
  adj.push(9, {8, 0, 1});
  EXPECT_EQ(adj.count(9), 1u);
  adj.clear_node(9);
  EXPECT_EQ(adj.count(9), 0u);

  EXPECT_THROW(Adjacency({{1, 5}}, {{0, 0, 0}}), std::invalid_argument);
}

TEST(graph_writes_reads, CompactionKeepsEveryListInOrder) {
  Adjacency adj({{0, 2}, {2, 0}, {2, 1}}, {{0, 1, 7}, {1, 2, 7}, {2, 0, 7}});
  std::vector<Entries> ref{{{0, 1, 7}, {1, 2, 7}}, {}, {{2, 0, 7}}};
  std::mt19937_64 rng(3);
  std::uint32_t next_edge = 3;
  for (int step = 0; step < 3000; ++step) {
    const std::uint64_t node = rng() % 40;
    if (node >= ref.size()) ref.resize(node + 1);
    Entries& want = ref[node];
    switch (rng() % 5) {
      case 0:
      case 1: {
        const AdjEntry e{next_edge++, static_cast<std::uint32_t>(rng() % 40), 7};
        const std::size_t at = rng() % (want.size() + 2);
        adj.insert(node, at, e);
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(std::min(at, want.size())), e);
        break;
      }
      case 2:
        if (!want.empty()) {
          const std::uint32_t edge = want[rng() % want.size()].edge_id;
          adj.remove_edge(node, edge);
          std::erase_if(want, [&](const AdjEntry& e) { return e.edge_id == edge; });
        }
        break;
      case 3:
        adj.clear_node(node);
        want.clear();
        break;
      default:
        adj.compact();
        EXPECT_FALSE(adj.has_overlay());
        EXPECT_EQ(adj.overlay_entries(), 0u);
        EXPECT_EQ(adj.entries().capacity(), adj.entries().size());
    }
    if (step % 100 == 0) {
      std::size_t total = 0;
      for (std::uint64_t n = 0; n < ref.size(); ++n) {
        ASSERT_EQ(list(adj, n), ref[n]) << n << " at step " << step;
        total += ref[n].size();
      }
      // The overlay's count never exceeds what its arrays could hold.
      EXPECT_LE(adj.overlay_entries(), total);
    }
  }
  adj.compact();
  std::size_t total = 0;
  for (std::uint64_t n = 0; n < ref.size(); ++n) {
    EXPECT_EQ(list(adj, n), ref[n]) << n;
    total += ref[n].size();
  }
  EXPECT_EQ(adj.entries().size(), total);
}

// Folding appends the changed lists and leaves the replaced slices unused: every list keeps its
// order through any mix of changes, folds and compactions, the unused entries never outnumber the
// used ones, and a compaction gives the dense arrays back.
TEST(graph_writes_reads, FoldingKeepsEveryListInOrderAndTheUnusedEntriesBounded) {
  Adjacency adj({{0, 2}, {2, 0}, {2, 1}}, {{0, 1, 7}, {1, 2, 7}, {2, 0, 7}});
  std::vector<Entries> ref{{{0, 1, 7}, {1, 2, 7}}, {}, {{2, 0, 7}}};
  std::mt19937_64 rng(5);
  std::uint32_t next_edge = 3;
  std::size_t folds = 0;
  for (int step = 0; step < 6000; ++step) {
    // Node 0 is a hub that most steps touch, so its slice is replaced at nearly every fold.
    const std::uint64_t node = rng() % 3 == 0 ? 0 : rng() % 60;
    if (node >= ref.size()) ref.resize(node + 1);
    Entries& want = ref[node];
    const std::uint64_t op = rng() % 16;
    if (op < 9) {
      const AdjEntry e{next_edge++, static_cast<std::uint32_t>(rng() % 60), 7};
      if (op < 6) {
        adj.push(node, e);
        want.push_back(e);
      } else {
        const std::size_t at = rng() % (want.size() + 2);
        adj.insert(node, at, e);
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(std::min(at, want.size())), e);
      }
    } else if (op < 11) {
      if (!want.empty()) {
        const std::uint32_t edge = want[rng() % want.size()].edge_id;
        adj.remove_edge(node, edge);
        std::erase_if(want, [&](const AdjEntry& e) { return e.edge_id == edge; });
      }
    } else if (op == 11) {
      adj.clear_node(node);
      want.clear();
    } else if (op < 15) {
      adj.fold_overlay();
      ++folds;
      EXPECT_FALSE(adj.has_overlay());
      EXPECT_EQ(adj.overlay_entries(), 0u);
    } else if (rng() % 8 == 0) {
      adj.compact();
      EXPECT_EQ(adj.unused_entries(), 0u);
    }
    if (step % 50 == 0 || !adj.has_overlay()) {
      std::size_t used = 0;
      for (std::uint64_t n = 0; n < ref.size(); ++n) {
        ASSERT_EQ(list(adj, n), ref[n]) << n << " at step " << step;
        used += ref[n].size();
      }
      if (!adj.has_overlay()) {
        EXPECT_EQ(adj.entries().size(), used + adj.unused_entries() + adj.spare_entries()) << step;
        EXPECT_LE(adj.unused_entries(), used) << step;
      }
    }
  }
  EXPECT_GT(folds, 1000u);
  adj.fold_overlay();
  adj.compact();
  std::size_t used = 0;
  for (std::uint64_t n = 0; n < ref.size(); ++n) {
    EXPECT_EQ(list(adj, n), ref[n]) << n;
    used += ref[n].size();
  }
  EXPECT_EQ(adj.entries().size(), used);
  EXPECT_EQ(adj.unused_entries(), 0u);
}

// A list as the compacted form keeps it: grouped by type, the types in the order they first
// appear, each type's entries in list order.
Entries grouped(const Entries& in) {
  std::vector<std::uint32_t> types;
  for (const AdjEntry& e : in) {
    if (std::find(types.begin(), types.end(), e.type_id) == types.end()) types.push_back(e.type_id);
  }
  Entries out;
  for (std::uint32_t t : types) {
    for (const AdjEntry& e : in) {
      if (e.type_id == t) out.push_back(e);
    }
  }
  return out;
}

// Lists of several types: the compacted form groups them and keeps the type once per run; the
// view yields the same entries by iteration, by index, by type and by run, and a changed list
// copied out of the compacted form keeps the grouped order.
TEST(graph_writes_reads, CompactedListsOfSeveralTypesAreGroupedByType) {
  const std::vector<Entries> cases{
      {},
      {{1, 2, 3}},
      {{1, 2, 3}, {4, 5, 3}, {6, 7, 3}},
      {{1, 2, 3}, {4, 5, 9}},
      {{1, 2, 9}, {4, 5, 3}, {6, 7, 9}, {8, 0, 0}, {10, 11, 3}},
      {{1, 1, 5}, {2, 1, 5}, {3, 1, 6}, {4, 1, 6}},  // already grouped
      {{1, 2, 0}, {2, 2, kMaxAdjTypeId}, {3, 2, 0}},
  };
  std::vector<Adjacency::Offset> offsets;
  Entries flat;
  for (const Entries& c : cases) {
    offsets.push_back({static_cast<std::uint32_t>(flat.size()), static_cast<std::uint32_t>(c.size())});
    flat.insert(flat.end(), c.begin(), c.end());
  }
  Adjacency adj(offsets, flat);
  std::size_t places = 0;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Entries want = grouped(cases[n]);
    const AdjList view = adj.slice(n);
    EXPECT_EQ(list(adj, n), want) << n;
    EXPECT_EQ(adj.count(n), want.size()) << n;
    ASSERT_EQ(view.size(), want.size()) << n;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(view[i], want[i]) << n << " at " << i;
    std::vector<std::uint32_t> run_types;
    Entries by_runs;
    view.for_each_run([&](std::uint32_t type, AdjList run) {
      run_types.push_back(type);
      for (const AdjEntry& e : run) {
        EXPECT_EQ(e.type_id, type) << n;
        by_runs.push_back(e);
      }
    });
    EXPECT_EQ(by_runs, want) << n;
    EXPECT_EQ(view.runs(), run_types.size()) << n;
    for (std::uint32_t type : {0u, 3u, 5u, 9u, 42u, kMaxAdjTypeId}) {
      Entries of_type;
      for (const AdjEntry& e : view.of_type(type)) of_type.push_back(e);
      Entries expected;
      for (const AdjEntry& e : want) {
        if (e.type_id == type) expected.push_back(e);
      }
      EXPECT_EQ(of_type, expected) << n << " type " << type;
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(adj.position(n, want[i].edge_id), i) << n;
    }
    places += want.size() + (run_types.size() > 1 ? run_types.size() : 0);
  }
  EXPECT_EQ(adj.entries().size(), places);

  // A change copies the grouped list; the fold keeps the copy's order within each type.
  adj.push(4, {20, 1, 0});
  adj.insert(4, 0, {21, 1, 3});
  const Entries changed{{21, 1, 3}, {1, 2, 9}, {6, 7, 9}, {4, 5, 3}, {10, 11, 3}, {8, 0, 0},
                        {20, 1, 0}};
  EXPECT_EQ(list(adj, 4), changed);
  EXPECT_FALSE(adj.slice(4).is_compacted());
  adj.fold_overlay();
  EXPECT_EQ(list(adj, 4), grouped(changed));
  EXPECT_TRUE(adj.slice(4).is_compacted());
  adj.compact();
  EXPECT_EQ(list(adj, 4), grouped(changed));
  for (std::size_t n = 0; n < cases.size(); ++n) {
    if (n != 4) {
      EXPECT_EQ(list(adj, n), grouped(cases[n])) << n;
    }
  }

  // A changed list of one type stays compacted in the overlay until an entry of another type
  // comes; removals and insertions keep either form in order.
  adj.push(1, {40, 3, 3});
  EXPECT_TRUE(adj.has_overlay());
  EXPECT_TRUE(adj.slice(1).is_compacted());
  EXPECT_EQ(list(adj, 1), (Entries{{1, 2, 3}, {40, 3, 3}}));
  adj.insert(1, 1, {41, 3, 3});
  adj.remove_edge(1, 1);
  EXPECT_EQ(list(adj, 1), (Entries{{41, 3, 3}, {40, 3, 3}}));
  EXPECT_TRUE(adj.slice(1).is_compacted());
  adj.insert(1, 1, {42, 3, 8});
  EXPECT_FALSE(adj.slice(1).is_compacted());
  EXPECT_EQ(list(adj, 1), (Entries{{41, 3, 3}, {42, 3, 8}, {40, 3, 3}}));
  for (std::uint32_t e = 50; e < 90; ++e) adj.push(1, {e, e, e % 2 ? 8u : 3u});
  adj.remove_edge(1, 42);
  Entries long_list{{41, 3, 3}, {40, 3, 3}};
  for (std::uint32_t e = 50; e < 90; ++e) long_list.push_back({e, e, e % 2 ? 8u : 3u});
  EXPECT_EQ(list(adj, 1), long_list);
  const Adjacency copy = adj;
  adj.clear_node(1);
  EXPECT_TRUE(list(adj, 1).empty());
  EXPECT_EQ(list(copy, 1), long_list);
  adj.push(1, {91, 0, 5});
  EXPECT_TRUE(adj.slice(1).is_compacted());
  EXPECT_EQ(list(adj, 1), (Entries{{91, 0, 5}}));

  EXPECT_THROW(adj.push(0, {30, 0, kMaxAdjTypeId + 1}), std::invalid_argument);
  EXPECT_THROW(Adjacency({{0, 1}}, {{0, 0, kMaxAdjTypeId + 1}}), std::invalid_argument);
}

// Changes, folds and compactions over lists of mixed types keep every entry; a folded list is its
// changed list grouped by type.
TEST(graph_writes_reads, FoldingListsOfMixedTypesKeepsEveryEntry) {
  Adjacency adj;
  std::vector<Entries> ref(50);
  std::mt19937_64 rng(11);
  std::uint32_t next_edge = 0;
  for (int step = 0; step < 5000; ++step) {
    const std::uint64_t node = rng() % 4 == 0 ? 0 : rng() % ref.size();
    Entries& want = ref[node];
    const std::uint64_t op = rng() % 16;
    if (op < 9) {
      const AdjEntry e{next_edge++, static_cast<std::uint32_t>(rng() % 50),
                       static_cast<std::uint32_t>(rng() % (node % 3 == 0 ? 1 : 4))};
      if (op < 6) {
        adj.push(node, e);
        want.push_back(e);
      } else {
        const std::size_t at = rng() % (want.size() + 2);
        adj.insert(node, at, e);
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(std::min(at, want.size())), e);
      }
    } else if (op < 11) {
      if (!want.empty()) {
        const std::uint32_t edge = want[rng() % want.size()].edge_id;
        adj.remove_edge(node, edge);
        std::erase_if(want, [&](const AdjEntry& e) { return e.edge_id == edge; });
      }
    } else if (op == 11) {
      adj.clear_node(node);
      want.clear();
    } else {
      if (op < 15) {
        adj.fold_overlay();
      } else {
        adj.compact();
        EXPECT_EQ(adj.unused_entries(), 0u);
      }
      for (Entries& r : ref) r = grouped(r);
      std::size_t places = 0;
      for (std::uint64_t n = 0; n < ref.size(); ++n) {
        ASSERT_EQ(list(adj, n), ref[n]) << n << " at step " << step;
        ASSERT_TRUE(adj.slice(n).is_compacted() || ref[n].empty()) << n;
        std::vector<std::uint32_t> types;
        for (const AdjEntry& e : ref[n]) {
          if (std::find(types.begin(), types.end(), e.type_id) == types.end()) types.push_back(e.type_id);
        }
        places += ref[n].size() + (types.size() > 1 ? types.size() : 0);
      }
      EXPECT_EQ(adj.entries().size(), places + adj.unused_entries() + adj.spare_entries()) << step;
    }
    if (step % 97 == 0) {
      for (std::uint64_t n = 0; n < ref.size(); ++n) {
        ASSERT_EQ(list(adj, n), ref[n]) << n << " at step " << step;
      }
    }
  }
}

// A list appended to by commit after commit: folded in again it gets spare room, later appends
// of its last type go in place (no overlay), and it moves to a larger place only when the room
// is full, so a hub of d entries moves O(log d) times however many folds it goes through.
TEST(graph_writes_reads, AppendsAcrossManyFoldsGoInPlace) {
  Adjacency adj;
  std::vector<Entries> ref(30);
  std::uint32_t next_edge = 0;
  std::set<const void*> places_of_hub;
  std::size_t in_place = 0;
  for (int commit = 0; commit < 400; ++commit) {
    // The hub gets three entries a commit; a few other nodes one each.
    for (int k = 0; k < 3; ++k) {
      const AdjEntry e{next_edge++, static_cast<std::uint32_t>(k), 7};
      const bool had_overlay = adj.has_overlay();
      adj.push(0, e);
      ref[0].push_back(e);
      if (!had_overlay && !adj.has_overlay()) ++in_place;
    }
    const std::uint64_t other = 1 + commit % 29;
    const AdjEntry e{next_edge++, 0, 7};
    adj.push(other, e);
    ref[other].push_back(e);
    adj.fold_overlay();
    EXPECT_FALSE(adj.has_overlay());
    places_of_hub.insert(adj.slice(0).data());
    EXPECT_LE(adj.unused_entries(), adj.entries().size() / 2) << commit;
    if (commit % 37 == 0) {
      for (std::uint64_t n = 0; n < ref.size(); ++n) ASSERT_EQ(list(adj, n), ref[n]) << commit;
    }
  }
  // 1,200 entries: 3, 4+ room, then half as much again each move, plus the compactions.
  EXPECT_LE(places_of_hub.size(), 30u);
  EXPECT_GT(in_place, 1000u);
  for (std::uint64_t n = 0; n < ref.size(); ++n) EXPECT_EQ(list(adj, n), ref[n]) << n;
  // A compaction gives the exact arrays back.
  adj.compact();
  EXPECT_EQ(adj.spare_entries(), 0u);
  EXPECT_EQ(adj.unused_entries(), 0u);
  for (std::uint64_t n = 0; n < ref.size(); ++n) EXPECT_EQ(list(adj, n), ref[n]) << n;
}

// Changes of a list with an appended part: the last entry comes off in place (an undone
// creation); any other removal, an insertion, or an entry of another type than the last run's
// copies the list into the overlay, in the order the list has; mixed-type lists append in place
// to their last run only.
TEST(graph_writes_reads, ChangesOfListsWithAppendedEntries) {
  struct Case {
    const char* name;
    Entries before;                 // folded twice, so it has spare room
    std::vector<AdjEntry> appends;  // then these
    int change;                     // 0 none, 1 remove the last, 2 remove the first, 3 insert at 0
    bool overlay_after;             // whether the list ends in the overlay
  };
  const std::vector<Case> cases{
      {"one type, appends", {{1, 1, 4}, {2, 2, 4}}, {{10, 3, 4}, {11, 4, 4}}, 0, false},
      {"one type, undo the last", {{1, 1, 4}}, {{10, 3, 4}, {11, 4, 4}}, 1, false},
      {"one type, remove the first", {{1, 1, 4}}, {{10, 3, 4}}, 2, true},
      {"one type, insert in front", {{1, 1, 4}}, {{10, 3, 4}}, 3, true},
      {"another type", {{1, 1, 4}}, {{10, 3, 4}, {11, 4, 5}}, 0, true},
      {"runs, last run's type", {{1, 1, 4}, {2, 2, 5}}, {{10, 3, 5}, {11, 4, 5}}, 1, false},
      {"runs, an earlier run's type", {{1, 1, 4}, {2, 2, 5}}, {{10, 3, 4}}, 0, true},
      {"runs, undo empties the last run", {{1, 1, 4}, {2, 2, 5}}, {}, 1, true},
  };
  for (const Case& c : cases) {
    Adjacency adj;
    Entries want;
    // Folded in once exactly, then again with room.
    adj.push(0, c.before.front());
    adj.fold_overlay();
    for (std::size_t i = 1; i < c.before.size(); ++i) adj.push(0, c.before[i]);
    adj.push(1, {99, 0, 4});
    adj.fold_overlay();
    if (c.before.size() == 1) {
      // A list of one entry is folded again through an insertion in front and a removal.
      adj.insert(0, 0, {98, 0, 4});
      adj.remove_edge(0, 98);
      adj.fold_overlay();
    }
    want = grouped(c.before);
    ASSERT_GT(adj.spare_entries(), 0u) << c.name;
    ASSERT_EQ(list(adj, 0), want) << c.name;
    for (const AdjEntry& e : c.appends) {
      adj.push(0, e);
      want.push_back(e);
    }
    switch (c.change) {
      case 1:
        adj.remove_edge(0, want.back().edge_id);
        want.pop_back();
        break;
      case 2:
        adj.remove_edge(0, want.front().edge_id);
        want.erase(want.begin());
        break;
      case 3:
        adj.insert(0, 0, {50, 9, 4});
        want.insert(want.begin(), AdjEntry{50, 9, 4});
        break;
      default:
        break;
    }
    EXPECT_EQ(adj.has_overlay(), c.overlay_after) << c.name;
    EXPECT_EQ(list(adj, 0), want) << c.name;
    EXPECT_EQ(adj.count(0), want.size()) << c.name;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(adj.position(0, want[i].edge_id), i) << c.name;
    }
    for (std::uint32_t type : {4u, 5u}) {
      Entries of_type;
      for (const AdjEntry& e : adj.slice(0).of_type(type)) {
        if (e.type_id == type) of_type.push_back(e);
      }
      Entries expected;
      for (const AdjEntry& e : want) {
        if (e.type_id == type) expected.push_back(e);
      }
      EXPECT_EQ(of_type, expected) << c.name << " type " << type;
    }
    EXPECT_EQ(list(adj, 1), (Entries{{99, 0, 4}})) << c.name;
    // Folded and compacted, the list is the changed one grouped by type.
    adj.fold_overlay();
    EXPECT_EQ(list(adj, 0), grouped(want)) << c.name;
    adj.compact();
    EXPECT_EQ(list(adj, 0), grouped(want)) << c.name;
    EXPECT_EQ(adj.entries().size(), want.size() + 1 + (adj.slice(0).runs() > 1 ? adj.slice(0).runs() : 0))
        << c.name;
  }
}

// A list with spare room that moves into the overlay (an insertion, a removal other than the
// last, clearing, an entry of another type) leaves its room behind: later appends go to the
// overlay list readers see, never into the old room, and the room left behind counts as unused
// until a fold gives the list a new place.
TEST(graph_writes_reads, AppendsAfterAListLeftItsRoomGoToTheOverlay) {
  struct Case {
    const char* name;
    int change;  // 0 insert in front, 1 remove the first, 2 clear, 3 push another type
  };
  const std::vector<Case> cases{
      {"insert in front", 0}, {"remove the first", 1}, {"clear", 2}, {"another type", 3}};
  for (const Case& c : cases) {
    Adjacency adj;
    adj.push(0, {1, 1, 4});
    adj.push(1, {2, 0, 4});
    adj.fold_overlay();
    adj.push(0, {3, 2, 4});
    adj.fold_overlay();  // node 0 now has room behind its two entries
    Entries want{{1, 1, 4}, {3, 2, 4}};
    ASSERT_GT(adj.spare_entries(), 0u) << c.name;
    const std::size_t spare_before = adj.spare_entries();
    switch (c.change) {
      case 0:
        adj.insert(0, 0, {10, 9, 4});
        want.insert(want.begin(), AdjEntry{10, 9, 4});
        break;
      case 1:
        adj.remove_edge(0, 1);
        want.erase(want.begin());
        break;
      case 2:
        adj.clear_node(0);
        want.clear();
        break;
      default:
        adj.push(0, {10, 9, 5});
        want.push_back({10, 9, 5});
        break;
    }
    ASSERT_TRUE(adj.has_overlay()) << c.name;
    EXPECT_LT(adj.spare_entries(), spare_before) << c.name;
    for (std::uint32_t e = 20; e < 26; ++e) {
      adj.push(0, {e, e, 4});
      want.push_back({e, e, 4});
      ASSERT_EQ(list(adj, 0), want) << c.name << " after " << e;
    }
    EXPECT_EQ(adj.count(0), want.size()) << c.name;
    EXPECT_EQ(list(adj, 1), (Entries{{2, 0, 4}})) << c.name;
    adj.fold_overlay();
    EXPECT_EQ(list(adj, 0), grouped(want)) << c.name;
    EXPECT_EQ(adj.entries().size(),
              want.size() + 1 + (adj.slice(0).runs() > 1 ? adj.slice(0).runs() : 0) +
                  adj.unused_entries() + adj.spare_entries())
        << c.name;
    // Room again: appends go in place.
    adj.push(0, {30, 0, want.empty() ? 4u : grouped(want).back().type_id});
    EXPECT_FALSE(adj.has_overlay()) << c.name;
    adj.compact();
    EXPECT_EQ(adj.unused_entries(), 0u) << c.name;
    EXPECT_EQ(adj.spare_entries(), 0u) << c.name;
  }
}

// Lists that folds appended lie in the order the folds met them; a compaction lays them out in
// node order even where no place is unused and no list has room, and only then is the layout
// not worth redoing. Refolded lists (room, unused places) make it worth redoing as well.
TEST(graph_writes_reads, CompactionLaysListsFoldsAppendedOutInNodeOrder) {
  Adjacency adj;
  std::uint32_t edge = 0;
  for (const std::uint64_t node : {5u, 3u, 1u}) {
    for (int k = 0; k < 3; ++k) adj.push(node, {edge++, 7, 4});
    adj.fold_overlay();
  }
  EXPECT_EQ(adj.unused_entries(), 0u);
  EXPECT_EQ(adj.spare_entries(), 0u);
  EXPECT_EQ(adj.appended_entries(), 9u);
  EXPECT_TRUE(adj.worth_tidying());
  EXPECT_GT(adj.offsets()[1].start, adj.offsets()[3].start);
  adj.compact();
  EXPECT_FALSE(adj.worth_tidying());
  EXPECT_EQ(adj.appended_entries(), 0u);
  EXPECT_EQ(adj.offsets()[1].start, 0u);
  EXPECT_EQ(adj.offsets()[3].start, 3u);
  EXPECT_EQ(adj.offsets()[5].start, 6u);
  EXPECT_EQ(list(adj, 3), (Entries{{3, 7, 4}, {4, 7, 4}, {5, 7, 4}}));
  // One list folded again: its old places, its room and its new place count.
  adj.push(3, {edge++, 8, 4});
  adj.fold_overlay();
  EXPECT_GT(adj.spare_entries(), 0u);
  EXPECT_TRUE(adj.worth_tidying());
  adj.compact();
  EXPECT_FALSE(adj.worth_tidying());
  EXPECT_EQ(adj.entries().size(), 10u);
  EXPECT_EQ(list(adj, 3), (Entries{{3, 7, 4}, {4, 7, 4}, {5, 7, 4}, {9, 8, 4}}));
}

// A list that outgrows its room leaves its places to the next fold's list that needs a room of
// that size: the arrays do not grow for it, the taken places hold the new list with its room,
// appends go there in place, an undone append comes off in place, and every list keeps its
// entries. Places of another size, and lists of several types, are appended as before.
TEST(graph_writes_reads, PlacesAListOutgrewGoToTheNextListOfThatRoom) {
  Adjacency adj;
  std::uint32_t edge = 0;
  std::vector<Entries> ref(300);
  const auto push = [&](std::uint64_t node, std::uint32_t type = 4) {
    const AdjEntry e{edge++, static_cast<std::uint32_t>(node), type};
    adj.push(node, e);
    ref[node].push_back(e);
  };
  const auto check = [&](const char* step) {
    std::size_t places = 0;
    for (std::uint64_t n = 0; n < ref.size(); ++n) {
      ASSERT_EQ(list(adj, n), grouped(ref[n])) << step << " node " << n;
      places += ref[n].size() + (adj.slice(n).runs() > 1 ? adj.slice(n).runs() : 0);
    }
    if (!adj.has_overlay()) {
      EXPECT_EQ(adj.entries().size(), places + adj.unused_entries() + adj.spare_entries()) << step;
    }
  };
  // Lists that never change make the arrays large enough that no fold compacts.
  for (std::uint64_t n = 100; n < 300; ++n) {
    for (int k = 0; k < 8; ++k) push(n);
  }
  for (std::uint64_t n = 0; n < 4; ++n) push(n);
  adj.fold_overlay();  // one entry each, no room
  push(0);
  push(3, 5);
  adj.fold_overlay();  // node 0 gets a room of 6, node 3 (two types) a place of its own
  ASSERT_EQ(adj.offsets()[0].room, 6u);
  check("room");
  const std::uint32_t room_of_0 = adj.offsets()[0].start;
  for (int k = 0; k < 4; ++k) push(0);  // in place: 6 of 6
  EXPECT_FALSE(adj.has_overlay());
  push(0);  // the seventh moves node 0 to the overlay; its 6 places are free
  push(1);  // node 1 needs a room of 6
  EXPECT_EQ(adj.free_places(), 6u);
  const std::size_t size_before = adj.entries().size();
  adj.fold_overlay();
  check("reused");
  EXPECT_EQ(adj.offsets()[1].start, room_of_0);
  EXPECT_EQ(adj.offsets()[1].room, 6u);
  EXPECT_EQ(adj.free_places(), 0u);
  // Only node 0's new place (a room of 12) was appended.
  EXPECT_EQ(adj.offsets()[0].room, 12u);
  EXPECT_EQ(adj.entries().size(), size_before + 12);
  // The taken places take appends in place; an undone append comes off in place.
  push(1);
  push(1);
  EXPECT_FALSE(adj.has_overlay());
  adj.remove_edge(1, ref[1].back().edge_id);
  ref[1].pop_back();
  EXPECT_FALSE(adj.has_overlay());
  check("appends in the taken places");
  // Node 3's list of two types (a room of 6 behind a run table of 2) moves with an entry of its
  // first run's type: its 8 places are free, but a list of two types never takes free places.
  push(3, 4);
  push(2);  // node 2 needs a room of 6: none is free
  adj.fold_overlay();
  check("several types");
  EXPECT_EQ(adj.offsets()[3].room, 8u);
  EXPECT_EQ(adj.free_places(), 8u);
  // Node 2 outgrows its room while node 1 moves (an entry of another type): two free places of
  // 6, which neither list's next room (12, and 8 for two types) takes.
  for (int k = 0; k < 5; ++k) push(2);
  push(1, 7);
  EXPECT_EQ(adj.free_places(), 20u);
  adj.fold_overlay();
  check("other sizes");
  EXPECT_EQ(adj.free_places(), 20u);
  // The next lists that need a room of 6 take them.
  push(0, 9);
  adj.fold_overlay();
  check("a list of node 0 of two types");
  push(4);
  push(5);
  adj.fold_overlay();
  push(4);
  push(5);
  adj.fold_overlay();
  check("new lists take the free places");
  EXPECT_EQ(adj.free_places(), 8u + 12u);
  // A compaction forgets the free places with the rest of the old layout.
  adj.compact();
  EXPECT_EQ(adj.free_places(), 0u);
  EXPECT_EQ(adj.unused_entries(), 0u);
  check("compacted");
}

// A load's pattern: every commit appends a few entries to many random lists. Folds keep every
// list, the places lists outgrow are taken again, so the arrays stay near what the lists and
// their room need and compactions stay rare; the last compaction gives the dense arrays.
TEST(graph_writes_reads, ALoadOfManyFoldsReusesThePlacesListsOutgrow) {
  constexpr std::uint64_t kNodes = 3000;
  Adjacency adj;
  std::vector<Entries> ref(kNodes);
  std::mt19937_64 rng(17);
  std::uint32_t edge = 0;
  int compactions = 0;
  std::uint64_t copied = 0;
  for (int commit = 0; commit < 300; ++commit) {
    for (int k = 0; k < 400; ++k) {
      // Skewed as real graphs are: a few lists grow fast, most slowly.
      const double u = static_cast<double>(rng() % 1000000) / 1e6;
      const auto node = static_cast<std::uint64_t>(kNodes * u * u * u);
      const AdjEntry e{edge++, static_cast<std::uint32_t>(k), 4};
      adj.push(node, e);
      ref[node].push_back(e);
    }
    adj.fold_overlay();
    if (adj.appended_entries() == 0) {  // a fold that compacted
      ++compactions;
      copied += adj.entries().size();
    }
    const std::uint64_t used = edge;
    EXPECT_EQ(adj.entries().size(), used + adj.unused_entries() + adj.spare_entries()) << commit;
    EXPECT_LE(4 * adj.unused_entries(), used) << commit;
    if (commit % 50 == 0) {
      for (std::uint64_t n = 0; n < kNodes; ++n) ASSERT_EQ(list(adj, n), ref[n]) << commit;
    }
  }
  // 120,000 entries: without reuse the folds compact some twenty times, copying about nine times
  // what the lists end with.
  EXPECT_LE(compactions, 8);
  EXPECT_LE(copied, 3u * edge);
  for (std::uint64_t n = 0; n < kNodes; ++n) ASSERT_EQ(list(adj, n), ref[n]) << n;
  adj.compact();
  EXPECT_EQ(adj.entries().size(), edge);
  for (std::uint64_t n = 0; n < kNodes; ++n) ASSERT_EQ(list(adj, n), ref[n]) << n;
}

// Folding both directions in one pass gives the lists folding each on its own gives, whether a
// direction appends its changed lists or has to compact, and leaves no overlay.
TEST(graph_writes_reads, FoldingBothDirectionsAtOnceEqualsFoldingEach) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 20; ++round) {
    Adjacency out, in;
    std::uint32_t edge = 0;
    // Compacted lists first, then changes: a round with many removals makes a direction compact.
    for (int i = 0; i < 400; ++i) {
      const std::uint32_t s = rng() % 70, t = rng() % 70, type = rng() % (round % 2 ? 1 : 3);
      out.push(s, {edge, t, type});
      in.push(t, {edge, s, type});
      ++edge;
    }
    out.compact();
    in.compact();
    for (int i = 0; i < 300; ++i) {
      const std::uint32_t s = rng() % 90, t = rng() % 90, type = rng() % 3;
      if (round % 4 == 3 && i % 2 == 0) {
        out.remove_edge(s, rng() % edge);
        in.clear_node(t);
        continue;
      }
      out.push(s, {edge, t, type});
      in.insert(t, rng() % 4, {edge, s, type});
      ++edge;
    }
    Adjacency out_each = out, in_each = in;
    out_each.fold_overlay();
    in_each.fold_overlay();
    Adjacency::fold_overlays(out, in);
    EXPECT_FALSE(out.has_overlay());
    EXPECT_FALSE(in.has_overlay());
    EXPECT_EQ(out.unused_entries(), out_each.unused_entries()) << round;
    EXPECT_EQ(in.unused_entries(), in_each.unused_entries()) << round;
    for (std::uint64_t n = 0; n < 100; ++n) {
      ASSERT_EQ(list(out, n), list(out_each, n)) << round << " node " << n;
      ASSERT_EQ(list(in, n), list(in_each, n)) << round << " node " << n;
    }
  }
}

// Each node's lists as a bulk walk hands them over: "position:out|in;" with entries as
// relationship>neighbour.
std::string bulk_lists(const GraphAccess& g, const std::vector<std::uint64_t>& nodes, Direction dir,
                       bool general) {
  std::string out;
  const auto visit = [&](std::size_t i, AdjList o, AdjList in) {
    out += std::to_string(i) + ":";
    for (const AdjEntry& e : o)
      out += std::to_string(e.edge_id) + ">" + std::to_string(e.neighbor_id) + " ";
    out += "|";
    for (const AdjEntry& e : in)
      out += std::to_string(e.edge_id) + ">" + std::to_string(e.neighbor_id) + " ";
    out += ";";
  };
  try {
    if (general) {
      g.GraphAccess::visit_adjacent(nodes, dir, visit);
    } else {
      g.visit_adjacent(nodes, dir, visit);
    }
  } catch (const GraphError& e) {
    out += e.what();
  }
  return out;
}

// The store hands over its lists in place, overlay or folded, as the node-by-node walk every view
// falls back on gives them; a missing node stops the walk after the nodes before it.
TEST_F(graph_writes_reads_fixture, BulkWalksHandOverEveryNodesListsInOrder) {
  const std::uint64_t gone = store.create_node({}, {});
  store.delete_node(gone);
  const std::string r0s = std::to_string(r0), r1s = std::to_string(r1), ls = std::to_string(loop),
                    r3s = std::to_string(r3), as = std::to_string(a), bs = std::to_string(b),
                    cs = std::to_string(c);
  struct Case {
    Direction dir;
    std::string expected;
  };
  const Case cases[] = {
      {kOutgoing, "0:" + r0s + ">" + bs + " " + r1s + ">" + bs + " " + ls + ">" + as +
                      " |;1:" + r3s + ">" + cs + " |;2:|;"},
      {kIncoming, "0:|" + ls + ">" + as + " ;1:|" + r0s + ">" + as + " " + r1s + ">" + as +
                      " ;2:|" + r3s + ">" + bs + " ;"},
      {kBoth, "0:" + r0s + ">" + bs + " " + r1s + ">" + bs + " " + ls + ">" + as + " |" + ls + ">" +
                  as + " ;1:" + r3s + ">" + cs + " |" + r0s + ">" + as + " " + r1s + ">" + as +
                  " ;2:|" + r3s + ">" + bs + " ;"},
  };
  const std::string missing = "node node#" + std::to_string(gone) + " not found";
  for (const bool folded : {false, true}) {
    if (folded) store.compact_adjacency();
    for (const Case& k : cases) {
      for (const bool general : {false, true}) {
        EXPECT_EQ(bulk_lists(store, {a, b, c}, k.dir, general), k.expected)
            << int(k.dir) << folded << general;
        EXPECT_EQ(bulk_lists(store, {a, gone, b}, k.dir, general),
                  k.expected.substr(0, k.expected.find(";1:") + 1) + missing)
            << int(k.dir) << folded << general;
      }
    }
  }
}

TEST(graph_writes_reads, WalksReadCompactedAndOverlayListsAlike) {
  GraphStore store;
  for (int i = 0; i < 3; ++i) store.create_node({}, {});
  // 0 -> 1 (edge 10) and 0 -> 0 (edge 11), as a rebuild lays them down.
  store.install_adjacency(Adjacency({{0, 2}}, {{10, 1, 4}, {11, 0, 4}}),
                          Adjacency({{0, 1}, {1, 1}}, {{11, 0, 4}, {10, 0, 4}}));
  EXPECT_EQ(store.degree(0, kBoth), 3u);
  EXPECT_EQ(store.degree(1, kIncoming), 1u);
  EXPECT_EQ(store.neighbor_ids(0, kBoth, std::nullopt), (std::vector<std::uint64_t>{1, 0, 0}));
  EXPECT_EQ(store.out_adjacency(0).size(), 2u);
  EXPECT_EQ(error_of([&] { store.delete_node(0); }), "node node#0 still has edges attached");
  const std::uint64_t e = store.create_edge(0, 2, "T", {});
  EXPECT_EQ(store.incident_edge_ids(0, kOutgoing, std::nullopt),
            (std::vector<std::uint64_t>{10, 11, e}));
  store.delete_edge(e);
  EXPECT_EQ(store.incident_edge_ids(0, kOutgoing, std::nullopt),
            (std::vector<std::uint64_t>{10, 11}));
}

}  // namespace
}  // namespace lumivale::core

namespace lumivale::core {
namespace {

TEST(graph_writes_reads, AssembledStoresAnswerLikeBuiltOnes) {
  GraphStoreParts parts;
  const std::uint32_t label = parts.interner.intern("Person");
  const std::uint32_t type = parts.interner.intern("KNOWS");
  const std::uint32_t key = parts.interner.intern("age");
  CompactProps props;
  props.insert(key, PropertyValue(41));
  parts.nodes.insert_or_assign(0, NodeRecord{props, 0, {label}});
  parts.nodes.insert_or_assign(7, NodeRecord{{}, 7, {}});
  parts.compact_edges.insert_or_assign(3, CompactEdgeRecord{0, 7, type});
  parts.label_nodes[label].insert(0);
  parts.type_edges[type].insert(3);
  parts.property_key_ids.insert(key);
  std::vector<Adjacency::Offset> out(8), in(8);
  out[0] = {0, 1};
  in[7] = {0, 1};
  parts.outgoing = Adjacency(out, {{3, 7, type}});
  parts.incoming = Adjacency(in, {{3, 0, type}});
  parts.next_node_id = 2;  // below an id present: raised past it

  GraphStore store = GraphStore::assemble(std::move(parts));
  EXPECT_EQ(store.next_node_id(), 8u);
  EXPECT_EQ(store.next_edge_id(), 4u);
  EXPECT_EQ(store.memory_estimate(), 128u + 4u + 128u + 18u);
  EXPECT_EQ(store.node_property(0, "age"), PropertyValue(41));
  EXPECT_EQ(store.nodes_with_label("Person"), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(store.adjacent_pairs(7, kIncoming, "KNOWS").at(0).source_id, 0u);
  EXPECT_TRUE(store.find_edge(3).has_value());
  EXPECT_FALSE(store.find_edge(4).has_value());
  EXPECT_TRUE(store.dirty_nodes().empty());
  store.detach_delete_node(0);
  EXPECT_EQ(store.degree(7, kBoth), 0u);
  EXPECT_EQ(store.create_node({}, {}), 8u);
}

}  // namespace
}  // namespace lumivale::core

namespace lumivale::core {
namespace {

TEST(graph_writes_reads, InPlaceChangesBracketedByHooksReachTheMemoryEstimate) {
  GraphStore store;
  const std::uint64_t n = store.create_node({}, {{"k", 1}});  // 3-byte entry
  const std::uint64_t e = store.create_edge(n, n, "T", {});
  const std::uint64_t base = store.memory_estimate();
  const std::uint32_t s = store.intern_property_key("s");

  store.unindex_node(n);
  store.node_mut(n).properties.insert(s, PropertyValue(std::string(40, 'x')));  // 46 bytes
  store.index_node(n);
  EXPECT_EQ(store.memory_estimate(), base + 56);  // 3 inline to 49 bytes on the heap

  store.unindex_node_property(n, "k");
  store.node_mut(n).properties.remove(*store.interner().lookup("k"));
  store.index_node_property(n, "k");
  EXPECT_EQ(store.memory_estimate(), base + 48);  // 46 bytes

  store.unindex_node(n);
  store.node_mut(n).properties.insert(s, PropertyValue("abcd"));  // 10 bytes: inline again
  store.index_node(n);
  EXPECT_EQ(store.memory_estimate(), base);

  // A compact relationship promoted between the hooks counts its record (its 3 bytes inline).
  store.unindex_edge(e);
  store.edge_mut(e).properties.insert(s, PropertyValue(1));
  store.index_edge(e);
  EXPECT_EQ(store.memory_estimate(), base + 100);
}

}  // namespace
}  // namespace lumivale::core
