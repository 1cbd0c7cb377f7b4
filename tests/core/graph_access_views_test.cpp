// Every one of the 99 GraphAccess operations on the read-only base that the read views derive
// from: changes throw "read-only transaction" (composite index creation its own IndexError), the
// hooks do nothing, reads reach the view's own answers, and the graph behind it never changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/read_only_access.h"
#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

// A minimal read view over a store: reads forward, records and lists are copied.
class StoreReadView final : public ReadOnlyGraphAccess {
 public:
  explicit StoreReadView(const GraphStore& store) : s_(store) {}
  GraphAccess* base_access() override { return nullptr; }
  NodeRef get_node(std::uint64_t id) const override {
    return NodeRef::owned(s_.get_node(id).to_owned());
  }
  EdgeRef get_edge(std::uint64_t id) const override {
    return EdgeRef::owned(s_.get_edge(id).to_owned());
  }
  bool has_label(std::uint64_t n, std::uint32_t l) const override { return s_.has_label(n, l); }
  std::uint64_t node_count() const override { return s_.node_count(); }
  std::uint64_t edge_count() const override { return s_.edge_count(); }
  IdList all_node_ids() const override { return s_.all_node_ids(); }
  IdList all_edge_ids() const override { return s_.all_edge_ids(); }
  IdList nodes_with_label(std::string_view l) const override { return s_.nodes_with_label(l); }
  IdList edges_with_type(std::string_view t) const override { return s_.edges_with_type(t); }
  std::vector<std::string> labels() const override { return s_.labels(); }
  std::vector<std::string> relationship_types() const override { return s_.relationship_types(); }
  std::vector<std::string> property_keys() const override { return s_.property_keys(); }
  IdList neighbor_ids(std::uint64_t n, Direction d,
                      std::optional<std::string_view> t) const override {
    return s_.neighbor_ids(n, d, t);
  }
  IdList incident_edge_ids(std::uint64_t n, Direction d,
                           std::optional<std::string_view> t) const override {
    return s_.incident_edge_ids(n, d, t);
  }
  std::optional<PropertyValue> node_property(std::uint64_t n, std::string_view k) const override {
    return s_.node_property(n, k);
  }
  std::optional<PropertyValue> node_property_by_key(std::uint64_t n,
                                                    std::uint32_t k) const override {
    return s_.node_property_by_key(n, k);
  }
  std::optional<PropertyValue> edge_property(std::uint64_t e, std::string_view k) const override {
    return s_.edge_property(e, k);
  }
  std::optional<PropertyValue> edge_property_by_key(std::uint64_t e,
                                                    std::uint32_t k) const override {
    return s_.edge_property_by_key(e, k);
  }
  void node_properties_batch(std::span<const std::uint64_t> n, std::span<const std::uint32_t> k,
                             std::span<std::optional<PropertyValue>> out) const override {
    s_.node_properties_batch(n, k, out);
  }
  void node_property_columns(std::span<const std::uint64_t> n, std::span<const std::uint32_t> k,
                             std::span<std::int64_t> i, std::span<std::uint8_t> p) const override {
    s_.node_property_columns(n, k, i, p);
  }
  AdjacencyRef out_adjacency(std::uint64_t n) const override {
    auto s = s_.outgoing().slice(n);
    return AdjacencyRef::owned({s.begin(), s.end()});
  }
  AdjacencyRef in_adjacency(std::uint64_t n) const override {
    auto s = s_.incoming().slice(n);
    return AdjacencyRef::owned({s.begin(), s.end()});
  }
  bool has_versions() const override { return s_.has_versions(); }
  std::uint64_t next_node_id() const override { return s_.next_node_id(); }
  std::uint64_t next_edge_id() const override { return s_.next_edge_id(); }
  std::vector<AdjacentEdge> adjacent_pairs(std::uint64_t n, Direction d,
                                           std::optional<std::string_view> t) const override {
    return s_.adjacent_pairs(n, d, t);
  }
  IdList neighbor_ids_filtered(std::uint64_t n, Direction d, const TypeIdSet* t) const override {
    return s_.neighbor_ids_filtered(n, d, t);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> adjacent_pairs_filtered(
      std::uint64_t n, Direction d, const TypeIdSet* t) const override {
    return s_.adjacent_pairs_filtered(n, d, t);
  }
  IdList edges_between(std::uint64_t a, std::uint64_t b, Direction d,
                       const TypeIdSet* t) const override {
    return s_.edges_between(a, b, d, t);
  }
  void for_each_neighbor(std::uint64_t n, Direction d, const TypeIdSet* t,
                         FunctionRef<void(std::uint64_t)> v) const override {
    s_.for_each_neighbor(n, d, t, v);
  }
  void expand_frontier(std::span<const std::uint64_t> n, Direction d, const TypeIdSet* t,
                       NodeIdSet& out) const override {
    for (std::uint64_t id : n)
      s_.for_each_neighbor(id, d, t, [&](std::uint64_t x) { out.insert(x); });
  }
  std::uint64_t degree(std::uint64_t n, Direction d) const override { return s_.degree(n, d); }
  const Interner& interner() const override { return s_.interner(); }
  std::shared_ptr<const GraphStatistics> statistics() const override { return s_.statistics(); }
  std::optional<SeekIds> index_seek(std::string_view l, std::string_view p,
                                    const IndexKey& v) const override {
    return s_.index_seek(l, p, v);
  }
  std::optional<IdList> index_range_seek(std::string_view l, std::string_view p, IndexBound lo,
                                         IndexBound hi) const override {
    return s_.index_range_seek(l, p, lo, hi);
  }
  std::shared_ptr<const NodeIndexRegistry> indexes() const override { return s_.indexes(); }
  bool has_vector_index(std::string_view n) const override { return s_.has_vector_index(n); }
  std::optional<ScoredIds> vector_search(std::string_view n, std::span<const float> q,
                                         std::uint64_t k,
                                         std::optional<std::uint64_t> ef) const override {
    return s_.vector_search(n, q, k, ef);
  }
  std::vector<VectorIndexInfo> vector_indexes() const override { return s_.vector_indexes(); }
  bool has_fulltext_index(std::string_view n) const override { return s_.has_fulltext_index(n); }
  std::optional<ScoredIds> fulltext_search(std::string_view n, std::string_view q,
                                           std::size_t l) const override {
    return s_.fulltext_search(n, q, l);
  }
  std::vector<FulltextIndexInfo> fulltext_indexes() const override { return s_.fulltext_indexes(); }
  bool has_point_index(std::string_view n) const override { return s_.has_point_index(n); }
  bool has_point_index_on(std::string_view l, std::string_view p) const override {
    return s_.has_point_index_on(l, p);
  }
  std::optional<IdList> point_index_within_bbox(std::string_view l, std::string_view p, Coord3 lo,
                                                Coord3 hi) const override {
    return s_.point_index_within_bbox(l, p, lo, hi);
  }
  std::optional<ScoredIds> point_index_within_distance(std::string_view l, std::string_view p,
                                                       Coord3 c, double d,
                                                       std::uint64_t srid) const override {
    return s_.point_index_within_distance(l, p, c, d, srid);
  }
  std::optional<ScoredIds> point_index_nearest(std::string_view l, std::string_view p, Coord3 c,
                                               std::uint64_t k, std::uint64_t srid) const override {
    return s_.point_index_nearest(l, p, c, k, srid);
  }
  std::vector<PointIndexInfo> point_indexes() const override { return s_.point_indexes(); }
  bool has_text_index(std::string_view n) const override { return s_.has_text_index(n); }
  bool has_text_index_on(std::string_view l, std::string_view p) const override {
    return s_.has_text_index_on(l, p);
  }
  std::optional<IdList> text_index_search(std::string_view l, std::string_view p, TextMatchMode m,
                                          std::string_view t) const override {
    return s_.text_index_search(l, p, m, t);
  }
  std::vector<TextIndexInfo> text_indexes() const override { return s_.text_indexes(); }
  std::shared_ptr<const ConstraintRegistry> constraints() const override {
    return s_.constraints();
  }
  std::optional<IdList> edge_index_seek(std::string_view t, std::string_view p,
                                        const IndexKey& v) const override {
    return s_.edge_index_seek(t, p, v);
  }
  std::shared_ptr<const EdgeIndexRegistry> edge_indexes() const override {
    return s_.edge_indexes();
  }

 private:
  const GraphStore& s_;
};

// The constraint kind belongs to the constraint code, which is not built yet: the read-only base
// only passes it by reference and never reads it, so zeroed storage stands in until it exists.
template <class T>
const T& opaque_argument() {
  alignas(std::max_align_t) static const unsigned char storage[256] = {};
  return *reinterpret_cast<const T*>(storage);
}

enum class Answer { ReadOnly, CompositeIndexError, NoOp, Read };

struct Case {
  const char* operation;
  Answer answer;
  std::function<void(GraphAccess&)> call;
};

// The graph's observable state, to prove that nothing changed.
struct Fingerprint {
  std::uint64_t nodes, edges, names, next_node, estimate;
  std::vector<std::string> labels, keys;
  std::optional<PropertyValue> k;
  std::size_t out_degree;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint(const GraphStore& s) {
  return {s.node_count(),    s.edge_count(),          s.interner().size(),
          s.next_node_id(),  s.memory_estimate(),     s.labels(),
          s.property_keys(), s.node_property(0, "k"), s.outgoing().slice(0).size()};
}

std::vector<Case> all_operations() {
  const std::vector<std::string> names{"p", "q"};
  const std::vector<std::uint64_t> ids{0, 1};
  const std::vector<std::uint32_t> keys{0};
  const IndexKey key(std::int64_t{1});
  const auto& ck = opaque_argument<ConstraintKind>();
  const HnswConfig hnsw;
  const auto sim = VectorSimilarity::Cosine;
  const auto mode = static_cast<TextMatchMode>(0);
  const std::vector<float> q{1.0f};
  using A = Answer;
  return {
      {"base_access", A::Read, [](GraphAccess& g) { g.base_access(); }},
      {"get_node", A::Read, [](GraphAccess& g) { g.get_node(0); }},
      {"get_edge", A::Read, [](GraphAccess& g) { g.get_edge(0); }},
      {"has_label", A::Read, [](GraphAccess& g) { g.has_label(0, 0); }},
      {"node_count", A::Read, [](GraphAccess& g) { g.node_count(); }},
      {"edge_count", A::Read, [](GraphAccess& g) { g.edge_count(); }},
      {"all_node_ids", A::Read, [](GraphAccess& g) { g.all_node_ids(); }},
      {"all_edge_ids", A::Read, [](GraphAccess& g) { g.all_edge_ids(); }},
      {"nodes_with_label", A::Read, [](GraphAccess& g) { g.nodes_with_label("L"); }},
      {"edges_with_type", A::Read, [](GraphAccess& g) { g.edges_with_type("T"); }},
      {"node_count_with_label", A::Read, [](GraphAccess& g) { g.node_count_with_label("L"); }},
      {"find_node_with_label", A::Read,
       [](GraphAccess& g) { g.find_node_with_label("L", [](std::uint64_t) { return true; }); }},
      {"edge_count_with_type", A::Read, [](GraphAccess& g) { g.edge_count_with_type("T"); }},
      {"append_adjacent_pairs", A::Read,
       [](GraphAccess& g) {
         std::vector<AdjacentEdge> out;
         g.append_adjacent_pairs(0, kBoth, std::nullopt, out);
       }},
      {"labels", A::Read, [](GraphAccess& g) { g.labels(); }},
      {"relationship_types", A::Read, [](GraphAccess& g) { g.relationship_types(); }},
      {"property_keys", A::Read, [](GraphAccess& g) { g.property_keys(); }},
      {"neighbor_ids", A::Read, [](GraphAccess& g) { g.neighbor_ids(0, kBoth, "T"); }},
      {"incident_edge_ids", A::Read,
       [](GraphAccess& g) { g.incident_edge_ids(0, kBoth, std::nullopt); }},
      {"node_property", A::Read, [](GraphAccess& g) { g.node_property(0, "k"); }},
      {"node_property_by_key", A::Read, [](GraphAccess& g) { g.node_property_by_key(0, 0); }},
      {"edge_property", A::Read, [](GraphAccess& g) { g.edge_property(0, "k"); }},
      {"edge_property_by_key", A::Read, [](GraphAccess& g) { g.edge_property_by_key(0, 0); }},
      {"edge_property_batch", A::Read,
       [](GraphAccess& g) {
         const std::uint64_t edges[] = {0};
         std::vector<std::optional<PropertyValue>> out(1);
         std::vector<std::uint8_t> found(1);
         g.edge_property_batch(edges, "k", out, found);
       }},
      {"edge_number_batch", A::Read,
       [](GraphAccess& g) {
         const std::uint32_t edges[] = {0};
         std::vector<double> out(1);
         g.edge_number_batch(edges, 0, 1.0, out);
       }},
      {"node_properties_batch", A::Read,
       [ids, keys](GraphAccess& g) {
         std::vector<std::optional<PropertyValue>> out(2);
         g.node_properties_batch(ids, keys, out);
       }},
      {"node_property_columns", A::Read,
       [ids, keys](GraphAccess& g) {
         std::vector<std::int64_t> i(2);
         std::vector<std::uint8_t> p(2);
         g.node_property_columns(ids, keys, i, p);
       }},
      {"out_adjacency", A::Read, [](GraphAccess& g) { g.out_adjacency(0); }},
      {"in_adjacency", A::Read, [](GraphAccess& g) { g.in_adjacency(0); }},
      {"has_versions", A::Read, [](GraphAccess& g) { g.has_versions(); }},
      {"next_node_id", A::Read, [](GraphAccess& g) { g.next_node_id(); }},
      {"next_edge_id", A::Read, [](GraphAccess& g) { g.next_edge_id(); }},
      {"adjacent_pairs", A::Read, [](GraphAccess& g) { g.adjacent_pairs(0, kBoth, std::nullopt); }},
      {"neighbor_ids_filtered", A::Read,
       [](GraphAccess& g) { g.neighbor_ids_filtered(0, kBoth, nullptr); }},
      {"adjacent_pairs_filtered", A::Read,
       [](GraphAccess& g) { g.adjacent_pairs_filtered(0, kBoth, nullptr); }},
      {"edges_between", A::Read, [](GraphAccess& g) { g.edges_between(0, 1, kBoth, nullptr); }},
      {"for_each_neighbor", A::Read,
       [](GraphAccess& g) { g.for_each_neighbor(0, kBoth, nullptr, [](std::uint64_t) {}); }},
      {"expand_frontier", A::Read,
       [ids](GraphAccess& g) {
         NodeIdSet out;
         g.expand_frontier(ids, kBoth, nullptr, out);
       }},
      {"degree", A::Read, [](GraphAccess& g) { g.degree(0, kBoth); }},
      {"interner", A::Read, [](GraphAccess& g) { g.interner(); }},
      {"statistics", A::Read, [](GraphAccess& g) { g.statistics(); }},

      {"create_node", A::ReadOnly,
       [names](GraphAccess& g) {
         g.create_node(names, {{"k", 5}});
       }},
      {"create_edge", A::ReadOnly,
       [](GraphAccess& g) {
         g.create_edge(0, 1, "T", {{"k", 5}});
       }},
      {"create_node_with_id", A::ReadOnly,
       [names](GraphAccess& g) { g.create_node_with_id(9, names, {}); }},
      {"create_edge_with_id", A::ReadOnly,
       [](GraphAccess& g) { g.create_edge_with_id(9, 0, 1, "NEW", {}); }},
      {"set_node_properties", A::ReadOnly,
       [](GraphAccess& g) {
         g.set_node_properties(0, {{"new", 1}});
       }},
      {"set_edge_properties", A::ReadOnly,
       [](GraphAccess& g) {
         g.set_edge_properties(0, {{"new", 1}});
       }},
      {"delete_node", A::ReadOnly, [](GraphAccess& g) { g.delete_node(1); }},
      {"detach_delete_node", A::ReadOnly, [](GraphAccess& g) { g.detach_delete_node(0); }},
      {"delete_edge", A::ReadOnly, [](GraphAccess& g) { g.delete_edge(0); }},
      {"add_label", A::ReadOnly, [](GraphAccess& g) { g.add_label(0, "Brand"); }},
      {"remove_label", A::ReadOnly, [](GraphAccess& g) { g.remove_label(0, "L"); }},
      {"node_mut", A::ReadOnly, [](GraphAccess& g) { g.node_mut(0); }},
      {"edge_mut", A::ReadOnly, [](GraphAccess& g) { g.edge_mut(0); }},

      {"create_index", A::ReadOnly, [](GraphAccess& g) { g.create_index("i", "L", "k"); }},
      {"create_composite_index", A::CompositeIndexError,
       [names](GraphAccess& g) { g.create_composite_index("c", "L", names, false); }},
      {"drop_index", A::ReadOnly, [](GraphAccess& g) { g.drop_index("i"); }},
      {"index_seek", A::Read, [key](GraphAccess& g) { g.index_seek("L", "k", key); }},
      {"index_range_seek", A::Read,
       [](GraphAccess& g) {
         g.index_range_seek("L", "k", IndexBound::included(IndexKey(std::int64_t{1})), {});
       }},
      {"indexes", A::Read, [](GraphAccess& g) { g.indexes(); }},
      {"create_vector_index", A::ReadOnly,
       [hnsw, sim](GraphAccess& g) { g.create_vector_index("v", "L", "k", 3, sim, hnsw); }},
      {"drop_vector_index", A::ReadOnly, [](GraphAccess& g) { g.drop_vector_index("v"); }},
      {"has_vector_index", A::Read, [](GraphAccess& g) { g.has_vector_index("v"); }},
      {"vector_search", A::Read, [q](GraphAccess& g) { g.vector_search("v", q, 3, std::nullopt); }},
      {"vector_indexes", A::Read, [](GraphAccess& g) { g.vector_indexes(); }},
      {"create_fulltext_index", A::ReadOnly,
       [names](GraphAccess& g) { g.create_fulltext_index("f", names, names, Analyzer::Standard); }},
      {"drop_fulltext_index", A::ReadOnly, [](GraphAccess& g) { g.drop_fulltext_index("f"); }},
      {"has_fulltext_index", A::Read, [](GraphAccess& g) { g.has_fulltext_index("f"); }},
      {"fulltext_search", A::Read, [](GraphAccess& g) { g.fulltext_search("f", "text", 10); }},
      {"fulltext_indexes", A::Read, [](GraphAccess& g) { g.fulltext_indexes(); }},
      {"create_point_index", A::ReadOnly,
       [](GraphAccess& g) { g.create_point_index("p", "L", "k"); }},
      {"drop_point_index", A::ReadOnly, [](GraphAccess& g) { g.drop_point_index("p"); }},
      {"has_point_index", A::Read, [](GraphAccess& g) { g.has_point_index("p"); }},
      {"has_point_index_on", A::Read, [](GraphAccess& g) { g.has_point_index_on("L", "k"); }},
      {"point_index_within_bbox", A::Read,
       [](GraphAccess& g) {
         g.point_index_within_bbox("L", "k", {}, {1, 1, 1});
       }},
      {"point_index_within_distance", A::Read,
       [](GraphAccess& g) { g.point_index_within_distance("L", "k", {}, 1.0, 7203); }},
      {"point_index_nearest", A::Read,
       [](GraphAccess& g) { g.point_index_nearest("L", "k", {}, 3, 7203); }},
      {"point_indexes", A::Read, [](GraphAccess& g) { g.point_indexes(); }},
      {"create_text_index", A::ReadOnly,
       [](GraphAccess& g) { g.create_text_index("t", "L", "k"); }},
      {"drop_text_index", A::ReadOnly, [](GraphAccess& g) { g.drop_text_index("t"); }},
      {"has_text_index", A::Read, [](GraphAccess& g) { g.has_text_index("t"); }},
      {"has_text_index_on", A::Read, [](GraphAccess& g) { g.has_text_index_on("L", "k"); }},
      {"text_index_search", A::Read,
       [mode](GraphAccess& g) { g.text_index_search("L", "k", mode, "x"); }},
      {"text_indexes", A::Read, [](GraphAccess& g) { g.text_indexes(); }},

      {"unindex_node", A::NoOp, [](GraphAccess& g) { g.unindex_node(0); }},
      {"index_node", A::NoOp, [](GraphAccess& g) { g.index_node(0); }},
      {"unindex_node_property", A::NoOp, [](GraphAccess& g) { g.unindex_node_property(0, "k"); }},
      {"index_node_property", A::NoOp, [](GraphAccess& g) { g.index_node_property(0, "k"); }},
      {"unindex_edge_property", A::NoOp, [](GraphAccess& g) { g.unindex_edge_property(0, "k"); }},
      {"index_edge_property", A::NoOp, [](GraphAccess& g) { g.index_edge_property(0, "k"); }},
      {"unindex_edge", A::NoOp, [](GraphAccess& g) { g.unindex_edge(0); }},
      {"index_edge", A::NoOp, [](GraphAccess& g) { g.index_edge(0); }},

      {"create_composite_constraint", A::ReadOnly,
       [names, &ck](GraphAccess& g) { g.create_composite_constraint("c", "L", names, ck, false); }},
      {"intern_property_key", A::ReadOnly,
       [](GraphAccess& g) { g.intern_property_key("brand_new"); }},
      {"analyze_statistics", A::ReadOnly, [](GraphAccess& g) { g.analyze_statistics({}); }},
      {"create_node_constraint", A::ReadOnly,
       [&ck](GraphAccess& g) { g.create_node_constraint("c", "L", "k", ck); }},
      {"create_edge_constraint", A::ReadOnly,
       [&ck](GraphAccess& g) { g.create_edge_constraint("c", "T", "k", ck); }},
      {"drop_constraint", A::ReadOnly, [](GraphAccess& g) { g.drop_constraint("c"); }},
      {"constraints", A::Read, [](GraphAccess& g) { g.constraints(); }},
      {"create_edge_index", A::ReadOnly,
       [](GraphAccess& g) { g.create_edge_index("e", "T", std::nullopt); }},
      {"drop_edge_index", A::ReadOnly, [](GraphAccess& g) { g.drop_edge_index("e"); }},
      {"edge_index_seek", A::Read, [key](GraphAccess& g) { g.edge_index_seek("T", "k", key); }},
      {"edge_indexes", A::Read, [](GraphAccess& g) { g.edge_indexes(); }},
  };
}

// Walks the whole table on `view`: each operation gives its expected answer and the graph behind
// the view keeps its fingerprint.
void expect_every_answer(GraphAccess& view, const GraphStore& graph, const Fingerprint& before) {
  const std::vector<Case> cases = all_operations();
  ASSERT_EQ(cases.size(), 103u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    std::string error;
    try {
      c.call(view);
    } catch (const GraphError& e) {
      error = e.what();
    }
    switch (c.answer) {
      case Answer::ReadOnly:
        EXPECT_EQ(error, "read-only transaction");
        break;
      case Answer::CompositeIndexError:
        EXPECT_EQ(error, "index error: composite indexes are not supported by this graph view");
        break;
      case Answer::NoOp:
      case Answer::Read:
        EXPECT_EQ(error, "");
        break;
    }
    EXPECT_EQ(fingerprint(graph), before);
  }
}

TEST(graph_access_views, ReadOnlyBaseAnswersEveryOperation) {
  GraphStore store;
  store.create_node({"L"}, {{"k", 1}});
  store.create_node({}, {});
  store.create_edge(0, 1, "T", {{"k", 2}});
  const Fingerprint before = fingerprint(store);
  StoreReadView view(store);

  expect_every_answer(view, store, before);
}

TEST(graph_access_views, ReadsThroughTheViewMatchTheStore) {
  GraphStore store;
  store.create_node({"L"}, {{"k", 1}});
  store.create_node({}, {});
  store.create_edge(0, 1, "T", {});
  StoreReadView view(store);
  GraphAccess& g = view;
  EXPECT_EQ(g.get_node(0)->labels.size(), 1u);
  EXPECT_FALSE(g.get_node(0).is_borrowed());
  EXPECT_EQ(g.base_access(), nullptr);
  EXPECT_EQ(g.neighbor_ids(0, kOutgoing, "T"), (IdList{1}));
  EXPECT_EQ(g.out_adjacency(0).size(), 1u);
  // The store answers index reads as for an absent index.
  EXPECT_EQ(g.has_text_index("t"), false);
  EXPECT_EQ(g.fulltext_search("f", "x", 3), std::nullopt);
  EXPECT_TRUE(g.vector_indexes().empty());
}

// The batch read answers as single reads do, through the store's own form and the default one:
// values in order, none for an unset key or an unknown name, a missing relationship flagged.
TEST(graph_access_views, EdgePropertyBatchAnswersAsSingleReads) {
  GraphStore store;
  store.create_node({}, {});
  store.create_node({}, {});
  for (int i = 0; i < 150; ++i) {
    PropertyMap props;
    if (i % 3 != 0) props.emplace("w", PropertyValue(static_cast<std::int64_t>(i)));
    store.create_edge(i % 2, 1 - i % 2, "T", std::move(props));
  }
  store.delete_edge(7);
  std::vector<std::uint64_t> edges;
  for (std::uint64_t e = 150; e-- > 0;) edges.push_back(e);  // far apart and out of order
  StoreReadView view(store);
  for (const GraphAccess* g :
       {static_cast<const GraphAccess*>(&store), static_cast<const GraphAccess*>(&view)}) {
    for (const char* key : {"w", "nope"}) {
      std::vector<std::optional<PropertyValue>> out(edges.size(), PropertyValue(-1));
      std::vector<std::uint8_t> found(edges.size(), 2);
      g->edge_property_batch(edges, key, out, found);
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (edges[i] == 7) {
          EXPECT_EQ(found[i], 0);
          EXPECT_FALSE(out[i]);
          continue;
        }
        EXPECT_EQ(found[i], 1) << edges[i];
        EXPECT_EQ(out[i], store.edge_property(edges[i], key)) << edges[i] << key;
      }
    }
    std::vector<std::optional<PropertyValue>> short_out(1);
    std::vector<std::uint8_t> found(edges.size());
    EXPECT_THROW(g->edge_property_batch(edges, "w", short_out, found), std::out_of_range);
  }
}

// The read of one key as numbers, through the store's own form and the default one: Integers
// widened, Floats as they are, the fallback for a relationship without properties, without the
// key, holding another kind of value, or not there.
TEST(graph_access_views, EdgeNumberBatchReadsNumbersOrTheFallback) {
  GraphStore store;
  store.create_node({}, {});
  store.create_node({}, {});
  for (int i = 0; i < 150; ++i) {
    PropertyMap props;
    if (i % 5 == 1) props.emplace("w", PropertyValue(static_cast<std::int64_t>(i)));
    if (i % 5 == 2) props.emplace("w", PropertyValue(i + 0.25));
    if (i % 5 == 3) props.emplace("w", PropertyValue(std::string("heavy")));
    if (i % 5 == 4) props.emplace("other", PropertyValue(1.5));
    store.create_edge(i % 2, 1 - i % 2, "T", std::move(props));
  }
  store.delete_edge(7);
  const std::uint32_t w = *store.interner().lookup("w");
  std::vector<std::uint32_t> edges;
  for (std::uint32_t e = 151; e-- > 0;) edges.push_back(e);  // out of order, 150 never made
  const auto expected = [](std::uint32_t e) {
    if (e == 7 || e >= 150) return -1.0;
    switch (e % 5) {
      case 1:
        return static_cast<double>(e);
      case 2:
        return e + 0.25;
      default:
        return -1.0;
    }
  };
  StoreReadView view(store);
  for (const GraphAccess* g :
       {static_cast<const GraphAccess*>(&store), static_cast<const GraphAccess*>(&view)}) {
    std::vector<double> out(edges.size(), 0.0);
    g->edge_number_batch(edges, w, -1.0, out);
    for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(out[i], expected(edges[i])) << edges[i];
    std::vector<double> short_out(1);
    EXPECT_THROW(g->edge_number_batch(edges, w, -1.0, short_out), std::out_of_range);
  }
  // A store whose relationships hold no properties at all answers the fallback for each.
  GraphStore bare;
  bare.create_node({}, {});
  for (int i = 0; i < 3; ++i) bare.create_edge(0, 0, "T", {});
  const std::uint32_t key = bare.intern_property_key("w");
  const std::vector<std::uint32_t> few = {2, 0, 9};
  std::vector<double> out(few.size(), 0.0);
  bare.edge_number_batch(few, key, 4.5, out);
  EXPECT_EQ(out, (std::vector<double>{4.5, 4.5, 4.5}));
}

TEST(graph_access_views, StoreIndexErrorsCarryTheirTexts) {
  GraphStore store;
  const std::vector<std::string> names{"a", "b"};
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const GraphError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  store.create_text_index("u", "L", "k");
  EXPECT_EQ(message([&] { store.create_text_index("u", "L", "k"); }),
            "index error: text index 'u' already exists");
  EXPECT_EQ(message([&] { store.drop_index("i"); }), "index error: index 'i' not found");
  EXPECT_EQ(message([&] { store.drop_fulltext_index("f"); }),
            "index error: no such fulltext index: f");
  EXPECT_EQ(message([&] { store.drop_point_index("p"); }), "index error: no such point index: p");
  EXPECT_EQ(message([&] { store.drop_text_index("t"); }), "index error: no such text index: t");
  EXPECT_EQ(message([&] { store.drop_edge_index("e"); }), "index error: edge index 'e' not found");
  EXPECT_EQ(message([&] { store.drop_constraint("c"); }),
            "constraint error: constraint 'c' not found");
  EXPECT_EQ(message([&] { store.create_composite_index("c", "L", names, false); }), "no error");
}

// The same table over the transaction layer's read views, with and without version chains: every
// read answers without error, every write is refused, nothing changes and no stripe stays taken.
TEST(read_only_views, TransactionViewsAnswerEveryOperation) {
  GraphStore store;
  store.create_node({"L"}, {{"k", 1}});
  store.create_node({}, {});
  store.create_edge(0, 1, "T", {{"k", 2}});
  SharedGraph shared(std::move(store));
  for (bool versioned : {false, true}) {
    SCOPED_TRACE(versioned);
    std::optional<ReadTx> older;
    if (versioned) {
      // A committed change that the older reader must undo.
      older.emplace(shared.begin_read());
      WriterLockHolder writer = shared.writer_lock().acquire();
      TxVersions tx;
      shared.versions().begin(tx);
      shared.versions().record(tx, shared.graph().node_versions(), 0,
                               VersionRecord::label(VersionKind::LabelAdded, 0));
      tx.stamp->mark_committing();
      tx.stamp->publish(shared.tick().packed());
      shared.versions().end(tx);
    }
    const Fingerprint before = fingerprint(shared.graph());
    ReadTx reader = shared.begin_read();
    UnregisteredReadView unregistered(shared);
    std::vector<std::pair<const char*, GraphAccess*>> views = {
        {"ReadTx", &reader}, {"UnregisteredReadView", &unregistered}};
    if (older) views.emplace_back("older ReadTx", &*older);
    for (const auto& [view_name, view] : views) {
      SCOPED_TRACE(view_name);
      expect_every_answer(*view, shared.graph(), before);
    }
    for (std::size_t s = 0; s < kStripeCount; ++s) EXPECT_EQ(shared.stripes().stripe_count(s), 0u);
  }
}

// The write transaction answers every read with the store's own answer, changing nothing; and on
// every transaction view a frontier expansion stops with NodeNotFound at the first id that is not
// a node, keeping what the ids before it found.
TEST(read_only_views, WriteTransactionReadsAndFrontierChecks) {
  GraphStore store;
  store.create_node({"L"}, {{"k", 1}});
  store.create_node({}, {});
  store.create_edge(0, 1, "T", {{"k", 2}});
  SharedGraph shared(std::move(store));
  {
    const Fingerprint before = fingerprint(shared.graph());
    WriteTx tx = shared.begin_write();
    for (const Case& c : all_operations()) {
      if (c.answer != Answer::Read) continue;
      SCOPED_TRACE(c.operation);
      EXPECT_NO_THROW(c.call(tx));
      EXPECT_EQ(fingerprint(shared.graph()), before);
    }
    EXPECT_EQ(tx.base_access(), &shared.graph());
    EXPECT_TRUE(tx.get_node(0).is_borrowed());
  }
  ReadTx reader = shared.begin_read();
  UnregisteredReadView unregistered(shared);
  WriteTx writer = shared.begin_write();
  const std::vector<std::uint64_t> ids{0, 77, 1};
  for (GraphAccess* view : std::vector<GraphAccess*>{&reader, &unregistered, &writer}) {
    NodeIdSet out;
    try {
      view->expand_frontier(ids, kOutgoing, nullptr, out);
      ADD_FAILURE() << "no error";
    } catch (const GraphError& e) {
      EXPECT_EQ(std::string(e.what()), GraphError(GraphError::NodeNotFound{77}).what());
    }
    EXPECT_EQ(out, (NodeIdSet{1}));
  }
}

// Every view offers each of the label's nodes at most once, stops at the first one taken, and
// offers only the nodes its own listing holds (a snapshot leaves out a node labelled later).
TEST(read_only_views, FindNodeWithLabelStopsAtTheFirstTaken) {
  GraphStore store;
  for (int i = 0; i < 10; ++i) {
    PropertyMap props;
    if (i == 4 || i == 7) props.emplace("k", i);
    store.create_node({i % 5 == 0 ? "M" : "L"}, std::move(props));
  }
  SharedGraph shared(std::move(store));
  ReadTx before_relabel = shared.begin_read();
  {
    WriteTx tx = shared.begin_write();
    tx.add_label(0, "L");
    tx.set_node_properties(0, {{"k", 0}});
    tx.commit();
  }
  ReadTx reader = shared.begin_read();
  WriteTx writer = shared.begin_write();
  StoreReadView listing(shared.graph());
  const std::vector<std::pair<const char*, const GraphAccess*>> views = {
      {"store", &shared.graph()},
      {"WriteTx", &writer},
      {"ReadTx", &reader},
      {"older ReadTx", &before_relabel},
      {"listing", &listing}};
  for (const auto& [name, listed] : views) {
    SCOPED_TRACE(name);
    const auto view = listed;  // a plain variable: the lambdas below capture it
    const bool older = view == &before_relabel;
    std::vector<std::uint64_t> offered;
    const auto has_k = [&](std::uint64_t node) {
      offered.push_back(node);
      return view->node_property(node, "k").has_value();
    };
    const std::optional<std::uint64_t> found = view->find_node_with_label("L", has_k);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(offered.back(), *found);
    EXPECT_EQ(std::count_if(offered.begin(), offered.end(),
                            [&](std::uint64_t n) { return view->node_property(n, "k"); }),
              1);
    if (older) {
      EXPECT_NE(*found, 0u);
    }

    offered.clear();
    EXPECT_EQ(view->find_node_with_label("L",
                                         [&](std::uint64_t n) {
                                           offered.push_back(n);
                                           return false;
                                         }),
              std::nullopt);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered,
              older ? IdList({1, 2, 3, 4, 6, 7, 8, 9}) : IdList({0, 1, 2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(view->find_node_with_label("Nothing", [](std::uint64_t) { return true; }),
              std::nullopt);
  }
}

}  // namespace
}  // namespace lumivale::core
