// Index upkeep on writes: a long seeded run of write transactions (commits and rollbacks) over
// nodes covered by property, composite, vector, full-text, point and text indexes, checking after
// each one that every index holds exactly what one built afresh from the current nodes would;
// plus the schema changes of the four secondary kinds inside transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_store.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/secondary_indexes.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "tests/core/graph_compare.h"

namespace lumivale::core {
namespace {

using KeyMap = std::map<IndexKey, IdList>;
using testing::entries_of;
using testing::sorted_ids;

bool has_label_id(const NodeRecord& node, std::uint32_t label) {
  return std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
}

// Property and composite indexes against the keys the current nodes call for.
void expect_property_indexes_fresh(const GraphStore& g) {
  for (const auto& [pair, index] : g.indexes()->by_key()) {
    SCOPED_TRACE("index " + index->name);
    KeyMap want;
    // Members whose value is no INTEGER, keyed or not: what the index says about its kinds.
    std::set<std::uint64_t> want_other;
    for (const auto& [id, node] : g.nodes()) {
      if (!has_label_id(node, index->label_id)) continue;
      if (!index->composite) {
        const auto value = node.properties.get(index->key_id);
        if (value && !value->is_null() && value->kind() != PropertyKind::Int) {
          want_other.insert(id);
        }
      }
      if (index->composite) {
        const std::uint32_t label = index->label_id;
        for (auto& [l, key_id, key] :
             g.composite_index_keys(std::span<const std::uint32_t>(&label, 1), node.properties)) {
          if (key_id == index->key_id) want[key].push_back(id);
        }
      } else if (auto value = node.properties.get(index->key_id)) {
        if (auto key = IndexKey::from_property_value(*value)) want[*key].push_back(id);
      }
    }
    for (auto& [key, ids] : want) ids = sorted_ids(ids);
    KeyMap got;
    for (auto& [key, ids] : entries_of(index->tree)) got[key] = ids;
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::set<std::uint64_t>(index->other_kinds.begin(), index->other_kinds.end()),
              want_other);
  }
}

std::vector<std::uint64_t> covered_nodes(const GraphStore& g,
                                         std::span<const std::uint32_t> labels) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, node] : g.nodes()) {
    if (std::any_of(labels.begin(), labels.end(),
                    [&](std::uint32_t l) { return has_label_id(node, l); })) {
      out.push_back(id);
    }
  }
  return out;
}

void expect_vector_index_fresh(const GraphStore& g, const VectorIndex& index) {
  const std::uint32_t label = index.label();
  std::map<std::uint64_t, std::vector<float>> want;
  for (std::uint64_t id : covered_nodes(g, std::span(&label, 1))) {
    auto v = node_vector_property(g, id, index.property());
    if (v && v->size() == index.dimension()) want[id] = *v;
  }
  std::map<std::uint64_t, std::vector<float>> got;
  for (const auto& [node, slot] : index.node_slots()) {
    EXPECT_FALSE(index.graph().is_tombstoned(slot));
    EXPECT_EQ(index.slot_nodes()[slot], node);
    auto v = index.graph().vector_of(slot);
    got[node] = std::vector<float>(v.begin(), v.end());
  }
  EXPECT_EQ(got, want);
}

void expect_fulltext_index_fresh(const GraphStore& g, const FullTextIndex& index) {
  FullTextIndex fresh(index.name(), index.labels(), index.properties(), index.analyzer());
  for (std::uint64_t id : covered_nodes(g, index.labels())) {
    auto texts = collect_node_texts(g, id, index.properties());
    if (!texts.empty()) fresh.add_node(id, texts);
  }
  ASSERT_EQ(index.size(), fresh.size());
  EXPECT_EQ(index.total_tokens(), fresh.total_tokens());
  for (std::uint64_t id : covered_nodes(g, index.labels())) {
    ASSERT_EQ(index.contains(id), fresh.contains(id)) << id;
    for (const std::string& text : collect_node_texts(g, id, index.properties())) {
      for (const AnalyzedToken& token : analyze(index.analyzer(), text)) {
        EXPECT_EQ(index.positions(token.term, id), fresh.positions(token.term, id)) << token.term;
      }
    }
  }
}

void expect_point_index_fresh(const GraphStore& g, const PointIndex& index) {
  const std::uint32_t label = index.label();
  std::unordered_map<std::uint64_t, IndexedPoint> want;
  for (std::uint64_t id : covered_nodes(g, std::span(&label, 1))) {
    if (auto p = point_of(g, id, index.property())) want[id] = *p;
  }
  EXPECT_EQ(index.points(), want);
  std::uint64_t in_trees = 0;
  for (const auto& [srid, tree] : index.trees()) in_trees += tree.count();
  EXPECT_EQ(in_trees, want.size());
  for (const auto& [id, p] : want) {
    const IdList found = index.within_bbox({p.x, p.y, p.z}, {p.x, p.y, p.z}, p.srid);
    EXPECT_EQ(std::count(found.begin(), found.end(), id), 1) << id;
  }
}

void expect_text_index_fresh(const GraphStore& g, const TextIndex& index) {
  const std::uint32_t label = index.label();
  std::size_t want = 0;
  for (std::uint64_t id : covered_nodes(g, std::span(&label, 1))) {
    auto text = node_text_property(g, id, index.property());
    EXPECT_EQ(index.contains(id), text.has_value()) << id;
    if (!text) continue;
    ++want;
    for (const std::string& trigram : text_trigrams(pad_for_trigrams(*text))) {
      const auto& list = index.postings_of(trigram);
      EXPECT_EQ(std::count(list.begin(), list.end(), id), 1) << id;
    }
  }
  EXPECT_EQ(index.size(), want);
}

void expect_indexes_fresh(const GraphStore& g) {
  expect_property_indexes_fresh(g);
  for (const auto& info : g.vector_indexes()) {
    expect_vector_index_fresh(g, *g.vector_index_map_get(info.name));
  }
  for (const auto& info : g.fulltext_indexes()) {
    expect_fulltext_index_fresh(g, *g.fulltext_index_map_get(info.name));
  }
  for (const auto& info : g.point_indexes()) {
    expect_point_index_fresh(g, *g.point_index_map_get(info.name));
  }
  for (const auto& info : g.text_indexes()) {
    expect_text_index_fresh(g, *g.text_index_map_get(info.name));
  }
}

HnswConfig small_graph(bool quantized) {
  HnswConfig c;
  c.m = 4;
  c.ef_construction = 16;
  c.quantization = quantized;
  return c;
}

void create_every_index(GraphStore& g) {
  g.create_index("by_title", "Doc", "title");
  const std::vector<std::string> tk = {"title", "k"};
  g.create_composite_index("by_title_k", "Doc", tk, false);
  g.create_vector_index("vec", "Doc", "emb", 4, VectorSimilarity::Euclidean, small_graph(false));
  g.create_vector_index("vec_q", "Item", "emb", 4, VectorSimilarity::Cosine, small_graph(true));
  g.create_fulltext_index("ft", {"Doc", "Item"}, {"title", "body"}, Analyzer::English);
  g.create_point_index("pt", "Doc", "at");
  g.create_text_index("tx", "Item", "title");
}

// Values of every kind the indexes must take or refuse.
class Values {
 public:
  explicit Values(std::uint64_t seed) : rng_(seed) {}
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  PropertyValue title() {
    static const char* const words[] = {"the running dogs", "apple pie", "Apple",   "quick fox",
                                        "данные",           "",          "abc abd", "xabc-bcdy"};
    switch (below(7)) {
      case 0:
        return PropertyValue(static_cast<std::int64_t>(below(3)));  // string <-> integer
      case 1:
        return PropertyValue(PropertyValue::List{words[below(8)], words[below(8)]});
      case 2:
        return PropertyValue(1.0);  // one key with the integer 1
      case 3:
        return PropertyValue();
      default:
        return PropertyValue(words[below(8)]);
    }
  }
  PropertyValue emb() {
    switch (below(6)) {
      case 0:
        return PropertyValue(PropertyValue::List{1.0, 2.0, 3.0});  // wrong length
      case 1:
        return PropertyValue(PropertyValue::List{1.0, "x", 2.0, 3.0});
      case 2:
        return PropertyValue(PropertyValue::Vector{1, 2, 3, 4});
      default: {
        PropertyValue::List list;
        for (int i = 0; i < 4; ++i) list.emplace_back(static_cast<std::int64_t>(below(4)) - 1);
        return PropertyValue(std::move(list));
      }
    }
  }
  PropertyValue at() {
    switch (below(4)) {
      case 0:
        return PropertyValue(Point2D{double(below(20)), double(below(20)), 7203});
      case 1:
        return PropertyValue(Point2D{double(below(360)) - 180, double(below(180)) - 90, 4326});
      case 2:
        return PropertyValue(
            PropertyMap{{"x", PropertyValue(std::int64_t(below(9)))}, {"y", PropertyValue(1.5)}});
      default:
        return PropertyValue("nowhere");
    }
  }
  PropertyMap properties() {
    PropertyMap m;
    if (chance(0.8)) m.emplace("title", title());
    if (chance(0.7)) m.emplace("emb", emb());
    if (chance(0.6)) m.emplace("at", at());
    if (chance(0.5)) m.emplace("body", PropertyValue(chance(0.5) ? "fox and dogs" : "pie"));
    if (chance(0.5)) m.emplace("k", PropertyValue(std::int64_t(below(3))));
    return m;
  }
  std::string label() {
    static const char* const labels[] = {"Doc", "Item", "Other"};
    return labels[below(3)];
  }
  std::string key() {
    static const char* const keys[] = {"title", "emb", "at", "body", "k"};
    return keys[below(5)];
  }
  PropertyValue value_for(const std::string& key) {
    if (key == "title") return title();
    if (key == "emb") return emb();
    if (key == "at") return at();
    if (key == "body") return PropertyValue("brown fox");
    return PropertyValue(std::int64_t(below(3)));
  }

 private:
  std::mt19937_64 rng_;
};

// One random write on a random node (a creation when there is none).
void random_write(WriteTx& w, Values& r) {
  const IdList nodes = w.all_node_ids();
  // Creations are weighted so that the graph grows while everything else keeps happening.
  const std::size_t draw = nodes.empty() ? 0 : r.below(12);
  const std::size_t op = draw < 3 ? 0 : draw - 3;
  const std::uint64_t node = nodes.empty() ? 0 : nodes[r.below(nodes.size())];
  switch (op) {
    case 0: {
      std::vector<std::string> labels{r.label()};
      if (r.chance(0.4)) {
        const std::string second = r.label();
        if (second != labels[0]) labels.push_back(second);
      }
      w.create_node(labels, r.properties());
      break;
    }
    case 1:
      w.set_node_properties(node, r.properties());
      break;
    case 2: {  // one property in place, bracketed by the property hooks
      const std::string key = r.key();
      const std::uint32_t key_id = w.intern_property_key(key);
      w.unindex_node_property(node, key);
      w.node_mut(node).properties.insert(key_id, r.value_for(key));
      w.index_node_property(node, key);
      break;
    }
    case 3: {  // the whole node in place
      w.unindex_node(node);
      w.node_mut(node).properties.insert(w.intern_property_key("emb"), r.emb());
      w.index_node(node);
      break;
    }
    case 4:
      if (w.degree(node, kBoth) == 0) {
        w.delete_node(node);
      } else {
        w.detach_delete_node(node);
      }
      break;
    case 5: {
      const std::string label = r.label();
      if (!w.has_label(node, *w.interner().lookup(label))) w.add_label(node, label);
      break;
    }
    case 6: {
      const NodeRef record = w.get_node(node);
      if (!record->labels.empty()) {
        const std::uint32_t label = record->labels[r.below(record->labels.size())];
        w.remove_label(node, std::string(w.interner().name(label)));
      }
      break;
    }
    case 7:
      w.create_edge(node, nodes[r.below(nodes.size())], "R", {});
      break;
    default:
      w.detach_delete_node(node);
      break;
  }
}

TEST(index_maintenance, SeededWritesKeepEveryIndexEqualToAFreshBuild) {
  GraphStore start;
  // Interned up front so that every random label lookup succeeds.
  for (const char* label : {"Doc", "Item", "Other"}) start.create_node({label}, {});
  create_every_index(start);
  SharedGraph shared(std::move(start));
  Values r(20261217);
  int writes = 0, commits = 0, rollbacks = 0;
  while (writes < 10000) {
    WriteTx w = shared.begin_write();
    const std::size_t count = 1 + r.below(8);
    for (std::size_t i = 0; i < count; ++i, ++writes) random_write(w, r);
    if (r.chance(0.25)) {
      w.rollback();
      ++rollbacks;
    } else {
      w.commit();
      ++commits;
    }
    expect_indexes_fresh(shared.graph());
    if (::testing::Test::HasFailure()) {
      FAIL() << "after " << writes << " writes";
    }
  }
  EXPECT_GT(commits, 0);
  EXPECT_GT(rollbacks, 0);
  EXPECT_GT(shared.graph().node_count(), 10u);
}

TEST(index_maintenance, SecondarySchemaChangesRollBackAndCommittedOnesAdvanceTheGeneration) {
  GraphStore start;
  const std::uint64_t a =
      start.create_node({"Doc", "Item"}, {{"title", "apple"},
                                          {"emb", PropertyValue(PropertyValue::List{1, 0, 0, 0})},
                                          {"at", PropertyValue(Point2D{1, 1, 7203})}});
  create_every_index(start);
  SharedGraph shared(std::move(start));
  auto names = [&](const GraphStore& g) {
    std::set<std::string> out;
    for (const auto& i : g.vector_indexes()) out.insert("v:" + i.name);
    for (const auto& i : g.fulltext_indexes()) out.insert("f:" + i.name);
    for (const auto& i : g.point_indexes()) out.insert("p:" + i.name);
    for (const auto& i : g.text_indexes()) out.insert("t:" + i.name);
    return out;
  };
  const std::set<std::string> before = names(shared.graph());
  const std::uint64_t generation = shared.graph().schema_generation();
  {
    WriteTx w = shared.begin_write();
    w.drop_vector_index("vec");
    w.drop_fulltext_index("ft");
    w.drop_point_index("pt");
    w.drop_text_index("tx");
    w.create_vector_index("vec2", "Doc", "emb", 4, VectorSimilarity::Cosine, small_graph(true));
    w.create_fulltext_index("ft2", {"Doc"}, {"title"}, Analyzer::Keyword);
    w.create_point_index("pt2", "Doc", "at");
    w.create_text_index("tx2", "Doc", "title");
    // Data changes after the drops are undone before the dropped indexes come back.
    w.set_node_properties(a, {{"title", "banana"}});
    w.rollback();
  }
  EXPECT_EQ(names(shared.graph()), before);
  expect_indexes_fresh(shared.graph());
  EXPECT_EQ(shared.graph().fulltext_search("ft", "apple", 5)->size(), 1u);
  const std::uint64_t after_rollback = shared.graph().schema_generation();
  EXPECT_GE(after_rollback, generation);
  std::uint64_t last = after_rollback;
  const std::vector<std::function<void(WriteTx&)>> changes = {
      [](WriteTx& w) { w.drop_vector_index("vec"); },
      [](WriteTx& w) { w.create_fulltext_index("ft3", {"Doc"}, {"body"}, Analyzer::Simple); },
      [](WriteTx& w) { w.drop_point_index("pt"); },
      [](WriteTx& w) { w.create_text_index("tx3", "Doc", "body"); },
  };
  for (const auto& change : changes) {
    WriteTx w = shared.begin_write();
    change(w);
    w.commit();
    EXPECT_GT(shared.graph().schema_generation(), last);
    last = shared.graph().schema_generation();
  }
  expect_indexes_fresh(shared.graph());
}

TEST(index_maintenance, WrongLengthVectorsKeepOrLoseTheEntryAsTheWriteSays) {
  GraphStore g;
  const std::uint64_t n =
      g.create_node({"Doc"}, {{"emb", PropertyValue(PropertyValue::List{1, 2, 3, 4})}});
  g.create_vector_index("vec", "Doc", "emb", 4, VectorSimilarity::Euclidean, small_graph(false));
  // The index hook alone keeps the earlier vector.
  g.node_mut(n).properties.insert(*g.interner().lookup("emb"),
                                  PropertyValue(PropertyValue::List{1, 2, 3}));
  g.index_node(n);
  EXPECT_TRUE(g.vector_index_map_get("vec")->contains(n));
  // Replacing the properties takes the node out first.
  g.set_node_properties(n, {{"emb", PropertyValue(PropertyValue::List{1, 2, 3})}});
  EXPECT_FALSE(g.vector_index_map_get("vec")->contains(n));
  g.set_node_properties(n, {{"emb", PropertyValue(PropertyValue::List{1, 2, 3, 5})}});
  EXPECT_TRUE(g.vector_index_map_get("vec")->contains(n));
  g.set_node_properties(n, {{"emb", "text"}});
  EXPECT_FALSE(g.vector_index_map_get("vec")->contains(n));
}

TEST(index_maintenance, LabelChangesMoveNodesInAndOutOfSecondaryIndexes) {
  GraphStore g;
  const std::uint64_t n =
      g.create_node({"Other"}, {{"title", "apple"},
                                {"emb", PropertyValue(PropertyValue::List{1, 0, 0, 0})},
                                {"at", PropertyValue(Point2D{1, 1, 7203})}});
  create_every_index(g);
  EXPECT_EQ(g.fulltext_search("ft", "apple", 5), ScoredIds{});
  g.add_label(n, "Doc");
  g.add_label(n, "Item");
  expect_indexes_fresh(g);
  EXPECT_EQ(g.fulltext_search("ft", "apple", 5)->size(), 1u);  // once, through two labels
  EXPECT_EQ(g.text_index_search("Item", "title", TextMatchMode::Exact, "apple"), IdList{n});
  EXPECT_EQ(g.point_index_nearest("Doc", "at", {0, 0, 0}, 3, 7203)->size(), 1u);
  g.remove_label(n, "Doc");
  expect_indexes_fresh(g);
  EXPECT_EQ(g.fulltext_search("ft", "apple", 5)->size(), 1u);  // still an Item
  EXPECT_EQ(g.point_index_nearest("Doc", "at", {0, 0, 0}, 3, 7203), ScoredIds{});
  EXPECT_FALSE(g.vector_index_map_get("vec")->contains(n));
  EXPECT_TRUE(g.vector_index_map_get("vec_q")->contains(n));
  g.remove_label(n, "Item");
  expect_indexes_fresh(g);
  EXPECT_EQ(g.fulltext_search("ft", "apple", 5), ScoredIds{});
  // Re-entering an unchanged vector does not grow the index.
  g.add_label(n, "Item");
  const std::uint32_t slots = g.vector_index_map_get("vec_q")->graph().slot_count();
  g.remove_label(n, "Item");
  for (int i = 0; i < 50; ++i) {
    g.add_label(n, "Item");
    g.remove_label(n, "Item");
  }
  g.add_label(n, "Item");
  EXPECT_EQ(g.vector_index_map_get("vec_q")->graph().slot_count(), slots);
}

}  // namespace
}  // namespace lumivale::core
