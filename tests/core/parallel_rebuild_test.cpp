// The rebuild a load runs: a random graph rebuilt in arenas of one and four threads equals the same
// records inserted one by one, down to each node's adjacency order; damaged records are refused.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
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
      const std::optional<CompactEdgeRecord> c = f.reference.find_compact_edge(id);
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
    const auto other = b.find(id);  // a pointer or an optional record
    ASSERT_TRUE(static_cast<bool>(other)) << id;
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

// The property-less relationships of `edges` in the compact form, the rest kept; locations stay
// with their records.
RebuildInput with_bare_edges(RebuildInput input) {
  std::vector<SnapshotEdge> full;
  for (SnapshotEdge& e : input.edges) {
    if (e.property_less && e.record.id % 3 != 0) {
      const EdgeRecord& r = e.record;
      input.bare_edges.push_back({static_cast<std::uint32_t>(r.id),
                                  static_cast<std::uint32_t>(r.source),
                                  static_cast<std::uint32_t>(r.target), r.type_id});
      input.bare_locations.push_back(e.location);
    } else {
      full.push_back(std::move(e));
    }
  }
  input.edges = std::move(full);
  return input;
}

TEST(parallel_rebuild, AnyThreadCountAndEitherFormEqualOneByOneInsertion) {
  const Fixture f = random_graph(10000, 50000);
  const GraphStore& ref = f.reference;
  // The compacted form groups a node's list by type: the rebuilt lists equal the reference's
  // once those are compacted too.
  GraphStore ref_compacted(ref);
  ref_compacted.compact_adjacency();
  std::optional<std::uint64_t> estimate;
  for (const auto& [threads, bare_form] : std::vector<std::pair<int, bool>>{
           {1, false}, {4, false}, {16, false}, {1, true}, {4, true}, {16, true}}) {
    const bool bare = bare_form;  // a lambda below takes it: clang captures no structured binding
    SCOPED_TRACE(std::to_string(threads) + (bare ? " threads, compact form" : " threads"));
    tbb::task_arena arena(threads);
    RebuiltStore out;
    arena.execute([&] {
      RebuildInput input{
          f.nodes, f.edges, ref.interner(), ref.next_node_id(), ref.next_edge_id(), nullptr};
      out = rebuild_store(bare ? with_bare_edges(std::move(input)) : std::move(input));
    });
    const GraphStore& rebuilt = out.graph;
    const LocationMaps& locations = out.locations;
    expect_same_table(rebuilt.nodes(), ref.nodes());
    expect_same_table(rebuilt.edges(), ref.edges());
    expect_same_table(rebuilt.compact_edges(), ref.compact_edges());
    EXPECT_GT(ref.compact_edges().size(), 0u);
    expect_same_sets(rebuilt.label_nodes(), ref.label_nodes());
    expect_same_sets(rebuilt.type_edges(), ref.type_edges());
    EXPECT_EQ(rebuilt.property_key_ids(), ref.property_key_ids());
    EXPECT_TRUE(rebuilt.property_key_ids().contains(*ref.interner().lookup("x")));
    for (std::uint64_t n = 0; n < ref.next_node_id(); ++n) {
      const auto out_a = rebuilt.outgoing().slice(n), out_b = ref_compacted.outgoing().slice(n);
      const auto in_a = rebuilt.incoming().slice(n), in_b = ref_compacted.incoming().slice(n);
      ASSERT_TRUE(std::equal(out_a.begin(), out_a.end(), out_b.begin(), out_b.end())) << n;
      ASSERT_TRUE(std::equal(in_a.begin(), in_a.end(), in_b.begin(), in_b.end())) << n;
    }
    EXPECT_FALSE(rebuilt.outgoing().has_overlay());
    EXPECT_EQ(locations.nodes.size(), f.nodes.size());
    EXPECT_EQ(locations.edges.size(), f.edges.size());
    EXPECT_EQ(*locations.nodes.find(17), (RecordLocation{1, 7}));
    for (std::uint64_t id : {0, 1, 2, 3, 49999}) {
      EXPECT_EQ(*locations.edges.find(id), (RecordLocation{id, 1})) << id;
    }
    EXPECT_EQ(rebuilt.next_edge_id(), ref.next_edge_id());
    if (!estimate) estimate = rebuilt.memory_estimate();
    EXPECT_EQ(rebuilt.memory_estimate(), *estimate);
    // Indexes rebuilt over the loaded tables answer like the reference.
    out.graph.create_index("i", "A", "x");
    GraphStore ref_copy(ref);
    ref_copy.create_index("i", "A", "x");
    for (std::int64_t v = 0; v < 100; v += 7) {
      auto a = *out.graph.index_seek("A", "x", I(v));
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

std::vector<std::uint32_t> edge_ids(AdjList s) {
  std::vector<std::uint32_t> v;
  for (const AdjEntry& e : s) v.push_back(e.edge_id);
  return v;
}

// A bulk import's shape: hundreds of thousands of bare relationships, one node the target of many
// of them, some property-less full ones in the same id pages. Whether the bare ids come ascending
// (and are taken in pieces) or shuffled, and whatever the thread count, the store equals the
// one-thread rebuild of the same list: sources, both directions in id order, type sets, the
// estimate.
TEST(parallel_rebuild, ManyBareRelationshipsInPiecesEqualOneThread) {
  constexpr std::uint32_t kNodes = 3000;
  constexpr std::uint32_t kEdges = 400000;
  Interner names;
  const std::uint32_t types[2] = {names.intern("R"), names.intern("S")};
  std::vector<SnapshotNode> nodes(kNodes);
  for (std::uint32_t n = 0; n < kNodes; ++n) nodes[n].record.id = n;
  std::mt19937_64 rng(11);
  std::vector<SnapshotEdge> full;
  std::vector<SnapshotBareEdge> bare;
  std::uint32_t source = 0;
  for (std::uint32_t id = 0; id < kEdges; ++id) {
    // Runs of one source, as a file sorted by source gives them; node 1 is the target of a fifth.
    if (rng() % 8 == 0) source = static_cast<std::uint32_t>(rng() % kNodes);
    const auto target = static_cast<std::uint32_t>(rng() % 5 == 0 ? 1 : rng() % kNodes);
    const std::uint32_t type = types[rng() % 7 == 0 ? 1 : 0];
    if (id % 1000 == 999) {
      full.push_back(edge(id, source, target));
      full.back().record.type_id = type;
    } else {
      bare.push_back({id, source, target, type});
    }
  }
  auto rebuild = [&](int threads, bool shuffled) {
    RebuildInput input{nodes, full, names, kNodes, kEdges, nullptr};
    input.with_locations = false;
    input.bare_edges = bare;
    std::mt19937_64 order(5);
    if (shuffled) std::shuffle(input.bare_edges.begin(), input.bare_edges.end(), order);
    tbb::task_arena arena(threads);
    RebuiltStore out;
    arena.execute([&] { out = rebuild_store(std::move(input)); });
    return std::move(out.graph);
  };
  const GraphStore ascending = rebuild(1, false);
  const GraphStore shuffled_one = rebuild(1, true);
  ASSERT_EQ(ascending.compact_edges().size(), kEdges);
  for (const auto& [threads, shuffled] :
       std::vector<std::pair<int, bool>>{{4, false}, {16, false}, {16, true}}) {
    SCOPED_TRACE(std::to_string(threads) + (shuffled ? " threads, shuffled" : " threads"));
    const GraphStore got = rebuild(threads, shuffled);
    const GraphStore& want = shuffled ? shuffled_one : ascending;
    expect_same_table(got.compact_edges(), ascending.compact_edges());
    expect_same_table(got.compact_edges(), want.compact_edges());
    expect_same_sets(got.type_edges(), want.type_edges());
    EXPECT_EQ(got.memory_estimate(), want.memory_estimate());
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      const auto out_a = got.outgoing().slice(n), out_b = want.outgoing().slice(n);
      const auto in_a = got.incoming().slice(n), in_b = want.incoming().slice(n);
      ASSERT_TRUE(std::equal(out_a.begin(), out_a.end(), out_b.begin(), out_b.end())) << n;
      ASSERT_TRUE(std::equal(in_a.begin(), in_a.end(), in_b.begin(), in_b.end())) << n;
    }
  }
  // The hub's list spans every piece of the work.
  EXPECT_GT(ascending.incoming().slice(1).size(), 50000u);
}

TEST(parallel_rebuild, AdjacencyBoundsAndOrder) {
  // Node 0 has r5, r2, r9 in that vector order; r7 starts beyond the bound of 3. Each list comes
  // out in id order, compacted or not.
  std::vector<SnapshotEdge> edges{edge(5, 0, 1), edge(2, 0, 2), edge(7, 10, 1), edge(9, 0, 0)};
  for (bool compacted : {true, false}) {
    SCOPED_TRACE(compacted);
    auto [out, in] = rebuild_adjacency(edges, 3, compacted);
    EXPECT_EQ(edge_ids(out.slice(0)), (std::vector<std::uint32_t>{2, 5, 9}));
    EXPECT_EQ(edge_ids(in.slice(1)), (std::vector<std::uint32_t>{5, 7}));
    EXPECT_EQ(edge_ids(in.slice(0)), (std::vector<std::uint32_t>{9}));
    EXPECT_TRUE(out.slice(10).empty());
    EXPECT_EQ(out.has_overlay(), !compacted);
  }
  auto [out, in] = rebuild_adjacency(edges, 3);
  EXPECT_EQ(out.offsets().size(), 3u);
  EXPECT_EQ(out.entries().size(), 3u);
  auto [out0, in0] = rebuild_adjacency(edges, 0);
  EXPECT_TRUE(out0.offsets().empty() && out0.entries().empty() && in0.entries().empty());
  auto [none_out, none_in] = rebuild_adjacency({}, 4);
  EXPECT_EQ(none_out.offsets().size(), 4u);
  EXPECT_TRUE(none_in.entries().empty());
  EXPECT_NE(error_text([&] { rebuild_adjacency({}, (std::uint64_t{1} << 32) + 1); }), "no error");
}

SnapshotNode node(std::uint64_t id, std::vector<std::uint32_t> labels = {},
                  CompactProps props = {}) {
  SnapshotNode n;
  n.record = NodeRecord{std::move(props), id, {labels.begin(), labels.end()}};
  return n;
}

TEST(parallel_rebuild, KeysFormsAndLargestIds) {
  Interner names;
  const std::uint32_t l1 = names.intern("L1"), k1 = names.intern("k1"), k2 = names.intern("k2"),
                      inner = names.intern("inner");
  auto intern = [&](std::string_view n) { return names.intern(n); };
  std::vector<SnapshotNode> nodes{
      node(4, {l1}, CompactProps::from_map({{"k1", PropertyValue(1)}}, intern)),
      node(kMaxAdjacencyId, {},
           CompactProps::from_map(
               {{"k2", PropertyValue(PropertyValue::Map{{"inner", PropertyValue(1)}})}}, intern))};
  // The largest id makes the ids sparse: the lists then live per node.
  std::vector<SnapshotEdge> edges{edge(1, 4, kMaxAdjacencyId, false),
                                  edge(kMaxAdjacencyId, kMaxAdjacencyId, 4)};
  RebuiltStore out = rebuild_store({nodes, edges, names, 0, 0, nullptr});
  const GraphStore& g = out.graph;
  EXPECT_EQ(g.nodes().size(), 2u);
  EXPECT_TRUE(g.label_nodes().find(l1)->contains(4));
  EXPECT_TRUE(g.property_key_ids().contains(k1));
  EXPECT_TRUE(g.property_key_ids().contains(k2));
  EXPECT_FALSE(g.property_key_ids().contains(inner));
  EXPECT_EQ(g.edges().size(), 1u);  // full form without properties stays full
  EXPECT_EQ(g.compact_edges().size(), 1u);
  EXPECT_EQ(edge_ids(g.outgoing().slice(kMaxAdjacencyId)),
            (std::vector<std::uint32_t>{static_cast<std::uint32_t>(kMaxAdjacencyId)}));
  EXPECT_EQ(edge_ids(g.incoming().slice(kMaxAdjacencyId)), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(g.next_node_id(), kMaxAdjacencyId + 1);
  EXPECT_EQ(out.locations.nodes.size(), 2u);
}

// Records that contradict each other, or ids the store cannot hold (the largest 64-bit id is also
// the id maps' reserved key), are refused before anything is inserted.
TEST(parallel_rebuild, ContradictionsAndOversizedIdsAreRefused) {
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
  Interner names;
  names.intern("A");
  names.intern("k");
  const CompactProps bad_key =
      CompactProps::from_map({{"z", PropertyValue(1)}}, [](std::string_view) { return 7u; });
  struct Case {
    const char* what;
    std::vector<SnapshotNode> nodes;
    std::vector<SnapshotEdge> edges;
    std::string error;
    std::vector<SnapshotBareEdge> bare = {};
  };
  const std::string too_large = " exceeds the largest supported id 4294967295";
  const std::vector<Case> cases{
      {"reserved node id",
       {node(kTop)},
       {},
       "invalid format: node id 18446744073709551615" + too_large},
      {"node id 2^32", {node(1), node(k32)}, {}, "invalid format: node id 4294967296" + too_large},
      {"reserved relationship id",
       {node(1)},
       {edge(kTop, 1, 1)},
       "invalid format: relationship id 18446744073709551615" + too_large},
      {"relationship id 2^32",
       {node(1)},
       {edge(k32, 1, 1)},
       "invalid format: relationship id 4294967296" + too_large},
      {"reserved endpoint",
       {node(1)},
       {edge(1, 1, kTop)},
       "invalid format: relationship 1 connects a node that is not stored"},
      {"missing endpoint",
       {node(1)},
       {edge(1, 2, 1)},
       "invalid format: relationship 1 connects a node that is not stored"},
      {"missing sparse endpoint",
       {node(1), node(90'000'000)},
       {edge(1, 1, 5)},
       "invalid format: relationship 1 connects a node that is not stored"},
      {"repeated node", {node(2), node(2)}, {}, "invalid format: node id 2 is stored twice"},
      {"repeated relationship",
       {node(1)},
       {edge(3, 1, 1), edge(3, 1, 1, false)},
       "invalid format: relationship id 3 is stored twice"},
      {"repeated sparse relationship",
       {node(1)},
       {edge(80'000'000, 1, 1), edge(80'000'000, 1, 1)},
       "invalid format: relationship id 80000000 is stored twice"},
      {"label beyond the names",
       {node(2, {9})},
       {},
       "invalid format: node 2 refers to name id 9 beyond the 2 stored names"},
      {"node key beyond the names",
       {node(2, {}, bad_key)},
       {},
       "invalid format: node 2 refers to name id 7 beyond the 2 stored names"},
      {"type beyond the names",
       {node(1)},
       {[] {
         auto e = edge(4, 1, 1);
         e.record.type_id = 2;
         return e;
       }()},
       "invalid format: relationship 4 refers to name id 2 beyond the 2 stored names"},
      {"relationship key beyond the names",
       {node(1)},
       {[&] {
         auto e = edge(4, 1, 1, false);
         e.record.properties = bad_key;
         return e;
       }()},
       "invalid format: relationship 4 refers to name id 7 beyond the 2 stored names"},
      {"compact form: missing endpoint",
       {node(1)},
       {},
       "invalid format: relationship 6 connects a node that is not stored",
       {{5, 1, 1, 0}, {6, 1, 3, 0}, {7, 4, 1, 0}}},
      {"compact form repeats a full relationship",
       {node(1)},
       {edge(3, 1, 1, false)},
       "invalid format: relationship id 3 is stored twice",
       {{2, 1, 1, 0}, {3, 1, 1, 0}}},
      {"compact form: type beyond the names",
       {node(1)},
       {},
       "invalid format: relationship 9 refers to name id 5 beyond the 2 stored names",
       {{8, 1, 1, 0}, {9, 1, 1, 5}}},
      {"full form reported before the compact one",
       {node(1)},
       {edge(k32, 1, 1)},
       "invalid format: relationship id 4294967296" + too_large,
       {{9, 1, 1, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_text([&] {
                RebuildInput input{c.nodes, c.edges, names, 0, 0, nullptr};
                input.bare_edges = c.bare;
                rebuild_store(std::move(input));
              }),
              c.error);
  }
}

}  // namespace
}  // namespace lumivale::core
