// The record size limit as writes see it: a node or relationship whose record would not fit an
// empty page is refused before it is stored; a large record that compresses below the limit is
// accepted, and the raw-size shortcut agrees with the real encoding at the boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/statistics.h"
#include "core/storage/database_file.h"
#include "core/storage/page.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_records.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(lmvb_record_limits, RandomPropertiesOverTheLimitAreRefused) {
  CompactProps p;
  std::mt19937 rng(7);
  std::string noise(20000, ' ');
  for (char& c : noise) c = static_cast<char>(rng());
  p.insert(1, PropertyValue(PropertyValue::Bytes(noise.begin(), noise.end())));
  const std::vector<std::uint32_t> labels{0};
  const std::string text =
      expect_graph_error([&] { check_node_record_fits(1, labels, p.bytes(), p.count()); });
  const std::size_t size =
      encode_record(encode_snapshot_node(1, labels, p.bytes(), p.count())).size();
  EXPECT_EQ(text, "record too large: " + std::to_string(size) +
                      " bytes exceeds page capacity of 16316 bytes");
  EXPECT_EQ(expect_graph_error([&] {
              check_edge_record_fits(1, 0, 1, 2, p.bytes(), p.count());
            }).rfind("record too large: ", 0),
            0u);
}

TEST(lmvb_record_limits, RefusalNamesTheElementAndItsLargestProperties) {
  GraphStore g;
  const std::uint64_t a = g.create_node({"A"}, {});
  const std::uint64_t b = g.create_node({"A"}, {});
  const std::uint64_t r = g.create_edge(a, b, "LINKS", {});
  // Incompressible bytes of 20,000 and 9,000, a text of one byte and a small integer: 20,006,
  // 9,006, 7 and 3 stored bytes with tag, key and length; the three largest are named.
  PropertyMap big;
  big["body"] = PropertyValue(PropertyValue::Bytes(random_bytes(20000, 3)));
  big["extra"] = PropertyValue(PropertyValue::Bytes(random_bytes(9000, 4)));
  big["n"] = PropertyValue(7);
  big["t"] = PropertyValue(std::string("x"));
  auto expect_named = [](const std::string& text, const std::string& element) {
    EXPECT_EQ(text.rfind("record too large: ", 0), 0u) << text;
    const std::string tail = " bytes exceeds page capacity of 16316 bytes (" + element + ")";
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  };
  const std::string sizes = "; largest properties: body 20006 bytes, extra 9006 bytes, t 7 bytes";
  expect_named(expect_graph_error([&] {
                 g.create_node({"Doc", "Text"}, big);
               }),
               "node 2 :Doc :Text" + sizes);
  expect_named(expect_graph_error([&] { g.set_node_properties(a, big); }), "node 0 :A" + sizes);
  expect_named(expect_graph_error([&] { g.create_edge(a, b, "LINKS", big); }),
               "relationship 1 :LINKS" + sizes);
  expect_named(expect_graph_error([&] { g.set_edge_properties(r, big); }),
               "relationship 0 :LINKS" + sizes);
}

TEST(lmvb_record_limits, CompressibleLargeRecordsFit) {
  CompactProps p;
  p.insert(1, PropertyValue(std::string(100000, 'a')));
  check_node_record_fits(1, {}, p.bytes(), p.count());
  check_edge_record_fits(1, 0, 1, 2, p.bytes(), p.count());
  EXPECT_LE(encode_record(encode_snapshot_node(1, {}, p.bytes(), p.count())).size(),
            kMaxRecordSize);
}

TEST(lmvb_record_limits, ShortcutAgreesWithTheEncodingAtTheBoundary) {
  // Incompressible property bytes around the limit: the check passes exactly when the record
  // really fits.
  for (std::size_t n = kMaxRecordSize - 80; n < kMaxRecordSize + 40; ++n) {
    const Bytes props = random_bytes(n, static_cast<unsigned>(n));
    const bool fits =
        encode_record(encode_snapshot_edge(1, 0, 1, 2, props, 1)).size() <= kMaxRecordSize;
    bool passed = true;
    try {
      check_edge_record_fits(1, 0, 1, 2, props, 1);
    } catch (const GraphError&) {
      passed = false;
    }
    ASSERT_EQ(passed, fits) << n;
  }
}

TEST(lmvb_record_limits, StoreRefusesWritesWhoseRecordCannotBeSaved) {
  TempDir dir;
  GraphStore g;
  const std::uint64_t a = g.create_node({"A"}, {});
  const std::uint64_t b = g.create_node({"A"}, {});
  const std::uint64_t r = g.create_edge(a, b, "R", {});
  const Bytes noise = random_bytes(20000, 11);
  PropertyMap big;
  big["blob"] = PropertyValue(PropertyValue::Bytes(noise));

  auto refused = [&](auto write) {
    const std::uint64_t nodes = g.node_count(), edges = g.edge_count(), next = g.next_node_id();
    const std::string text = expect_graph_error(write);
    EXPECT_EQ(text.rfind("record too large: ", 0), 0u) << text;
    EXPECT_NE(text.find(" bytes exceeds page capacity of 16316 bytes"), std::string::npos);
    EXPECT_EQ(g.node_count(), nodes);
    EXPECT_EQ(g.edge_count(), edges);
    EXPECT_EQ(g.next_node_id(), next);
  };
  refused([&] { g.create_node({"A"}, big); });
  refused([&] { g.create_edge(a, b, "R", big); });
  refused([&] { g.set_node_properties(a, big); });
  refused([&] { g.set_edge_properties(r, big); });
  EXPECT_TRUE(g.named_properties(g.get_node(a)->properties).empty());

  // A long but repetitive string compresses below the limit: accepted, saved and loaded back.
  PropertyMap repetitive;
  repetitive["text"] = PropertyValue(std::string(100000, 'r'));
  const std::uint64_t c = g.create_node({"A"}, repetitive);
  write_database_file(dir.path() / "g.lmvb", g, {}, 0);
  LoadedFile loaded = load_database_file(dir.path() / "g.lmvb");
  EXPECT_EQ(loaded.graph.node_property(c, "text"),
            std::optional<PropertyValue>(repetitive["text"]));
  // Saves keep succeeding after a refusal.
  g.create_node({"B"}, {});
  write_database_file(dir.path() / "g.lmvb", g, {}, 0);
  EXPECT_EQ(load_database_file(dir.path() / "g.lmvb").graph.node_count(), 4u);
}

TEST(lmvb_record_limits, NameTableMustFitItsPage) {
  TempDir dir;
  GraphStore g;
  std::mt19937 rng(5);
  auto random_name = [&] {
    std::string name(40, ' ');
    for (char& c : name) c = static_cast<char>('a' + rng() % 26);
    return name;
  };
  // Random 40-byte names take 48 archived bytes each: about 340 fit section 0.
  std::string refused;
  for (int i = 0; i < 1000 && refused.empty(); ++i) {
    const std::string name = random_name();
    try {
      g.create_node({name}, {});
    } catch (const GraphError& e) {
      refused = e.what();
      EXPECT_FALSE(g.interner().lookup(name).has_value());  // nothing interned
    }
  }
  EXPECT_EQ(refused.rfind("record too large: ", 0), 0u) << refused;
  // 32 bytes of the page kept for the id counters (see FullNameTablesSaveWithAnyCounters).
  EXPECT_NE(refused.find("exceeds page capacity of 16188 bytes"), std::string::npos) << refused;
  EXPECT_GT(g.interner().size(), 300u);
  // Known names still work, and the store still saves and loads.
  g.create_node({std::string(g.interner().name(0))}, {});
  write_database_file(dir.path() / "g.lmvb", g, {}, 0);
  EXPECT_EQ(load_database_file(dir.path() / "g.lmvb").graph.interner().size(), g.interner().size());
}

// A name table filled to the refusal saves whatever the id counters come to later: the table's
// record, compressed, takes more room beside large counters than beside the empty ones of a new
// store, and a table admitted to the last byte would leave the store unable to save at all.
TEST(lmvb_record_limits, FullNameTablesSaveWithAnyCounters) {
  TempDir dir;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GraphStore g;
    std::mt19937_64 rng(seed);
    // Names like those a client makes up: a letter and a random decimal number.
    auto random_name = [&] { return "L" + std::to_string(rng() >> 24); };
    bool refused = false;
    for (int i = 0; i < 4000 && !refused; ++i) {
      try {
        g.create_node({random_name()}, {});
      } catch (const GraphError& e) {
        refused = true;
        EXPECT_EQ(std::string(e.what()).rfind("record too large: ", 0), 0u) << e.what();
      }
    }
    ASSERT_TRUE(refused);
    const std::string known(g.interner().name(0));
    // Ids stay below 2^32.
    g.insert_node((rng() >> 34) | (1u << 29), {known}, {});
    g.insert_edge((rng() >> 34) | (1u << 29), 0, 1, known, {});
    const auto path = dir.path() / ("g" + std::to_string(seed) + ".lmvb");
    write_database_file(path, g, {}, 0);
    EXPECT_EQ(load_database_file(path).graph.interner().size(), g.interner().size());
  }
}

// One in-place change bracketed by the index hooks, as the write clauses make it: "blob" set to a
// value, over the whole map (which also drops "k") or as one property.
struct InPlaceCase {
  const char* name;
  bool node;
  std::uint64_t id;
  bool one_property;
};

std::vector<InPlaceCase> in_place_cases(std::uint64_t node, std::uint64_t rel,
                                        std::uint64_t compact_rel) {
  return {{"node map", true, node, false},
          {"node property", true, node, true},
          {"relationship map", false, rel, false},
          {"relationship property", false, rel, true},
          {"compact relationship", false, compact_rel, true}};
}

void change_in_place(GraphAccess& g, const InPlaceCase& c, const PropertyValue& value) {
  if (c.node) {
    c.one_property ? g.unindex_node_property(c.id, "blob") : g.unindex_node(c.id);
  } else {
    c.one_property ? g.unindex_edge_property(c.id, "blob") : g.unindex_edge(c.id);
  }
  const std::uint32_t key = g.intern_property_key("blob");
  CompactProps& props = c.node ? g.node_mut(c.id).properties : g.edge_mut(c.id).properties;
  props.insert(key, value);
  if (!c.one_property) {
    if (const auto k = g.interner().lookup("k")) props.remove(*k);
  }
  if (c.node) {
    c.one_property ? g.index_node_property(c.id, "blob") : g.index_node(c.id);
  } else {
    c.one_property ? g.index_edge_property(c.id, "blob") : g.index_edge(c.id);
  }
}

// In-place changes inside a transaction (a whole map or one property, node or relationship) are
// checked when the change completes at the index hook: an oversize record is put back before any
// reader sees it, nothing is logged, and the transaction and later saves carry on.
TEST(lmvb_record_limits, InPlaceChangesThatCannotBeSavedArePutBack) {
  TempDir dir;
  GraphStore start;
  const std::uint64_t a = start.create_node({"A"}, {{"k", PropertyValue(std::int64_t{1})}});
  const std::uint64_t b = start.create_node({"A"}, {});
  const std::uint64_t r = start.create_edge(a, b, "R", {{"k", PropertyValue(std::int64_t{2})}});
  const std::uint64_t bare = start.create_edge(b, a, "R", {});  // compact, no properties
  start.create_index("by_k", "A", "k");
  SharedGraph shared(std::move(start));
  const PropertyValue noise(PropertyValue::Bytes(random_bytes(20000, 13)));
  const IndexKey one(std::int64_t{1});

  for (const InPlaceCase& c : in_place_cases(a, r, bare)) {
    SCOPED_TRACE(c.name);
    WriteTx w = shared.begin_write();
    const std::size_t logged = w.op_log().size();
    const std::string text = expect_graph_error([&] { change_in_place(w, c, noise); });
    EXPECT_EQ(text.rfind("record too large: ", 0), 0u) << text;
    EXPECT_NE(text.find(" bytes exceeds page capacity of 16316 bytes"), std::string::npos);
    EXPECT_FALSE(shared.stripes().writer_active());
    EXPECT_EQ(w.op_log().size(), logged);
    if (c.node) {
      EXPECT_EQ(w.node_property(a, "k"), std::optional<PropertyValue>(std::int64_t{1}));
      EXPECT_EQ(w.node_property(a, "blob"), std::nullopt);
      EXPECT_EQ(w.index_seek("A", "k", one), (IdList{a}));
    } else {
      EXPECT_EQ(w.edge_property(c.id, "blob"), std::nullopt);
      if (c.id == r) {
        EXPECT_EQ(w.edge_property(r, "k"), std::optional<PropertyValue>(std::int64_t{2}));
      }
    }
    // The transaction carries on and commits what it did before and after.
    w.set_node_properties(b, {{"after", PropertyValue(true)}});
    w.commit();
  }
  EXPECT_EQ(shared.graph().node_property(b, "after"), std::optional<PropertyValue>(true));
  write_database_file(dir.path() / "g.lmvb", shared.graph(), {}, 0);
  const LoadedFile loaded = load_database_file(dir.path() / "g.lmvb");
  EXPECT_EQ(loaded.graph.node_property(a, "k"), std::optional<PropertyValue>(std::int64_t{1}));
  EXPECT_EQ(loaded.graph.edge_property(r, "k"), std::optional<PropertyValue>(std::int64_t{2}));
}

// The same in-place changes made on the store itself, without a transaction to put the record
// back: the store's own hooks refuse the change, leave the record, its indexes and its memory
// estimate as they were, and a compressible large value still goes through and saves.
TEST(lmvb_record_limits, StoreInPlaceChangesThatCannotBeSavedArePutBack) {
  TempDir dir;
  GraphStore g;
  const std::uint64_t a = g.create_node({"A"}, {{"k", PropertyValue(std::int64_t{1})}});
  const std::uint64_t b = g.create_node({"A"}, {});
  const std::uint64_t r = g.create_edge(a, b, "R", {{"k", PropertyValue(std::int64_t{2})}});
  const std::uint64_t bare = g.create_edge(b, a, "R", {});
  g.create_index("by_k", "A", "k");
  const PropertyValue noise(PropertyValue::Bytes(random_bytes(20000, 19)));
  const PropertyValue repetitive(std::string(100000, 'r'));
  const IndexKey one(std::int64_t{1});

  for (const InPlaceCase& c : in_place_cases(a, r, bare)) {
    SCOPED_TRACE(c.name);
    const std::uint64_t estimate = g.memory_estimate();
    const std::string text = expect_graph_error([&] { change_in_place(g, c, noise); });
    EXPECT_EQ(text.rfind("record too large: ", 0), 0u) << text;
    EXPECT_NE(text.find(" bytes exceeds page capacity of 16316 bytes"), std::string::npos);
    EXPECT_GT(std::stoull(text.substr(18)), 16316u);
    EXPECT_EQ(g.memory_estimate(), estimate);
    EXPECT_EQ(g.node_property(a, "k"), std::optional<PropertyValue>(std::int64_t{1}));
    EXPECT_EQ(g.node_property(a, "blob"), std::nullopt);
    EXPECT_EQ(g.edge_property(r, "k"), std::optional<PropertyValue>(std::int64_t{2}));
    EXPECT_EQ(g.edge_property(c.id, "blob"), std::nullopt);
    EXPECT_EQ(g.index_seek("A", "k", one), (IdList{a}));
    // The next save succeeds.
    write_database_file(dir.path() / "g.lmvb", g, {}, 0);
  }
  // Two changes open at once: each is settled against its own earlier record.
  const std::uint32_t blob = g.intern_property_key("blob");
  g.unindex_node(a);
  g.unindex_node(b);
  g.node_mut(a).properties.insert(blob, PropertyValue(std::int64_t{5}));
  g.node_mut(b).properties.insert(blob, noise);
  g.index_node(a);
  EXPECT_EQ(expect_graph_error([&] { g.index_node(b); }).rfind("record too large: ", 0), 0u);
  EXPECT_EQ(g.node_property(a, "blob"), std::optional<PropertyValue>(std::int64_t{5}));
  EXPECT_EQ(g.node_property(b, "blob"), std::nullopt);
  // A long value that compresses below the limit is kept, saved and loaded back.
  change_in_place(g, {"node", true, b, true}, repetitive);
  change_in_place(g, {"relationship", false, r, true}, repetitive);
  write_database_file(dir.path() / "g.lmvb", g, {}, 0);
  const LoadedFile loaded = load_database_file(dir.path() / "g.lmvb");
  EXPECT_EQ(loaded.graph.node_property(b, "blob"), std::optional<PropertyValue>(repetitive));
  EXPECT_EQ(loaded.graph.edge_property(r, "blob"), std::optional<PropertyValue>(repetitive));
  EXPECT_EQ(loaded.graph.node_property(a, "k"), std::optional<PropertyValue>(std::int64_t{1}));
}

// Index and constraint definitions share the meta page: a creation after which the meta records
// would not fit it is refused before any name is interned, whatever its kind.
TEST(lmvb_record_limits, SchemaCreationsMustLeaveTheMetaPageFitting) {
  TempDir dir;
  GraphStore g;
  g.create_node({"A"}, {});
  std::mt19937 rng(17);
  auto random_name = [&] {
    std::string name(300, ' ');
    for (char& c : name) c = static_cast<char>('a' + rng() % 26);
    return name;
  };
  auto expect_refused = [&](const std::string& text) {
    EXPECT_EQ(text.rfind("record too large: ", 0), 0u) << text;
    // The page less the room kept for the id counters.
    EXPECT_NE(text.find(" bytes exceeds page capacity of 16284 bytes"), std::string::npos);
    EXPECT_GT(std::stoull(text.substr(18)), 16284u);
  };
  // Fill the page with incompressible index definitions until one is refused.
  bool full = false;
  for (int i = 0; i < 200 && !full; ++i) {
    const std::string name = random_name(), property = random_name();
    try {
      g.create_index(name, "A", property);
    } catch (const GraphError& e) {
      expect_refused(e.what());
      EXPECT_FALSE(g.interner().lookup(property).has_value());
      full = true;
    }
  }
  ASSERT_TRUE(full);
  write_database_file(dir.path() / "g.lmvb", g, {}, 0);

  using Creation = std::function<void(const std::string&, const std::string&)>;
  const std::vector<std::pair<const char*, Creation>> creations = {
      {"property index", [&](auto& n, auto& p) { g.create_index(n, "A", p); }},
      {"composite index",
       [&](auto& n, auto& p) {
         const std::vector<std::string> ps{p, p + "2"};
         g.create_composite_index(n, "A", ps, false);
       }},
      {"relationship composite index",
       [&](auto& n, auto& p) {
         const std::vector<std::string> ps{p, p + "2"};
         g.create_composite_index(n, "R", ps, true);
       }},
      {"relationship index", [&](auto& n, auto& p) { g.create_edge_index(n, "R", p); }},
      {"relationship type index", [&](auto& n, auto& p) { g.create_edge_index(n, p, {}); }},
      {"unique constraint",
       [&](auto& n, auto& p) { g.create_node_constraint(n, "A", p, ConstraintKind::unique()); }},
      {"relationship constraint",
       [&](auto& n, auto& p) { g.create_edge_constraint(n, "R", p, ConstraintKind::exists()); }},
      {"composite constraint",
       [&](auto& n, auto& p) {
         const std::vector<std::string> ps{p, p + "2"};
         g.create_composite_constraint(n, "A", ps, ConstraintKind::key(), false);
       }},
      {"point index", [&](auto& n, auto& p) { g.create_point_index(n, "A", p); }},
      {"text index", [&](auto& n, auto& p) { g.create_text_index(n, "A", p); }},
      {"vector index",
       [&](auto& n, auto& p) {
         g.create_vector_index(n, "A", p, 3, VectorSimilarity::Cosine, HnswConfig{});
       }},
      {"fulltext index",
       [&](auto& n, auto& p) { g.create_fulltext_index(n, {"A"}, {p}, Analyzer::Standard); }},
  };
  const std::size_t names = g.interner().size();
  const std::size_t indexes = g.indexes()->by_key().size();
  for (const auto& creation : creations) {
    // A plain reference: clang does not let the lambda below capture a structured binding.
    const Creation& create = creation.second;
    SCOPED_TRACE(creation.first);
    const std::string name = random_name(), property = random_name();
    expect_refused(expect_graph_error([&] { create(name, property); }));
    EXPECT_EQ(g.interner().size(), names);
    EXPECT_EQ(g.indexes()->by_key().size(), indexes);
    EXPECT_TRUE(g.constraints()->constraints().empty());
    EXPECT_TRUE(g.list_edge_indexes().empty());
    EXPECT_TRUE(g.point_indexes().empty());
    EXPECT_TRUE(g.text_indexes().empty());
    EXPECT_TRUE(g.vector_index_definitions().empty());
    EXPECT_TRUE(g.fulltext_index_definitions().empty());
  }
  // Saves keep succeeding and load every definition back; the loaded store checks creations again.
  write_database_file(dir.path() / "g.lmvb", g, {}, 0);
  LoadedFile loaded = load_database_file(dir.path() / "g.lmvb");
  EXPECT_EQ(loaded.graph.indexes()->by_key().size(), indexes);
  EXPECT_FALSE(loaded.graph.loading_definitions());
  const std::shared_ptr<const NodeIndexRegistry> held = loaded.graph.indexes();
  expect_refused(
      expect_graph_error([&] { loaded.graph.create_index(random_name(), "A", random_name()); }));
  EXPECT_EQ(loaded.graph.indexes()->by_key().size(), indexes);
  EXPECT_EQ(held->by_key().size(), indexes);
}

// Random lowercase text: neither the archive nor the codec can shrink it much.
std::string random_text(std::mt19937& rng, std::size_t n) {
  std::string text(n, ' ');
  for (char& c : text) c = static_cast<char>('a' + rng() % 26);
  return text;
}

// `labels` labels (named by `label_length` random letters, or L0, L1, ...), `per_label` nodes
// each, every node with `keys` properties p0, p1, ... holding random text of `value_length`.
GraphStore statistics_graph(int labels, int label_length, int per_label, int keys,
                            std::size_t value_length) {
  std::mt19937 rng(23);
  GraphStore g;
  for (int l = 0; l < labels; ++l) {
    const std::string label =
        label_length > 0 ? random_text(rng, label_length) : "L" + std::to_string(l);
    for (int n = 0; n < per_label; ++n) {
      PropertyMap props;
      for (int k = 0; k < keys; ++k) {
        props["p" + std::to_string(k)] = PropertyValue(random_text(rng, value_length));
      }
      g.create_node({label}, std::move(props));
    }
  }
  return g;
}

// Statistics share the meta page with the definitions. An analysis keeps the first form of its
// statistics that fits the room left (all; without histograms; without per-property entries; the
// totals alone), so what the planner uses is what a save keeps and a reload gives back.
TEST(lmvb_record_limits, AnalysisTrimsStatisticsToTheMetaPage) {
  struct Case {
    const char* name;
    int labels, label_length, per_label, keys;
    std::size_t value_length;
    int step;  // the trimming step expected
  };
  const Case cases[] = {
      {"everything fits", 2, 0, 10, 2, 8, 0},
      {"without histograms", 8, 0, 80, 6, 24, 1},
      {"without property entries", 20, 0, 70, 20, 60, 2},
      {"totals alone", 300, 40, 1, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    GraphStore g = statistics_graph(c.labels, c.label_length, c.per_label, c.keys, c.value_length);
    const GraphStatistics full = GraphStatistics::compute(g, {}, nullptr);
    g.analyze_statistics({});
    ASSERT_NE(g.statistics(), nullptr);
    const GraphStatistics& kept = *g.statistics();
    EXPECT_EQ(kept.node_count, full.node_count);
    EXPECT_EQ(kept.generation, full.generation);
    EXPECT_EQ(kept.label_stats.size(), c.step < 3 ? full.label_stats.size() : 0u);
    EXPECT_EQ(kept.property_stats.size(), c.step < 2 ? full.property_stats.size() : 0u);
    bool histograms = false;
    for (const auto& [key, p] : kept.property_stats) {
      histograms = histograms || p.histogram.has_value();
      EXPECT_EQ(p.min, full.property_stats.at(key).min) << key;
    }
    EXPECT_EQ(histograms, c.step == 0);
    if (c.step == 0) {
      EXPECT_EQ(kept, full);
    }
    write_database_file(dir.path() / "g.lmvb", g, {}, 0);
    const LoadedFile loaded = load_database_file(dir.path() / "g.lmvb");
    ASSERT_NE(loaded.graph.statistics(), nullptr);
    EXPECT_EQ(*loaded.graph.statistics(), kept);
  }
}

// Definitions made after an analysis take the room they need from the statistics: as many are
// accepted as without statistics, and the save trims the statistics it writes instead of failing.
TEST(lmvb_record_limits, DefinitionsAfterAnalysisTakeRoomFromStatistics) {
  auto fill = [](GraphStore& g) {
    std::mt19937 rng(29);
    int created = 0;
    for (; created < 200; ++created) {
      try {
        g.create_index(random_text(rng, 300), "L0", random_text(rng, 300));
      } catch (const GraphError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("record too large: ", 0), 0u) << e.what();
        break;
      }
    }
    return created;
  };
  TempDir dir;
  GraphStore plain = statistics_graph(4, 0, 40, 4, 16);
  GraphStore analyzed = statistics_graph(4, 0, 40, 4, 16);
  analyzed.analyze_statistics({});
  ASSERT_NE(analyzed.statistics(), nullptr);
  ASSERT_FALSE(analyzed.statistics()->property_stats.empty());
  const int created = fill(analyzed);
  EXPECT_EQ(created, fill(plain));
  EXPECT_GT(created, 10);
  write_database_file(dir.path() / "g.lmvb", analyzed, {}, 0);
  const LoadedFile loaded = load_database_file(dir.path() / "g.lmvb");
  EXPECT_EQ(loaded.graph.indexes()->by_key().size(), static_cast<std::size_t>(created));
  // Whatever was kept is a trimmed form of the analysis: the totals always agree.
  if (loaded.graph.statistics() != nullptr) {
    EXPECT_EQ(loaded.graph.statistics()->node_count, analyzed.statistics()->node_count);
    EXPECT_TRUE(loaded.graph.statistics()->property_stats.empty());
  }
}

}  // namespace
}  // namespace lumivale::core
