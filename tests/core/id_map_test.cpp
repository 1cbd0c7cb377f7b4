// The open-addressing id tables against a reference map under a long random mix of inserts,
// overwrites and erases (backward-shift deletion must never lose an entry of a probe run).
#include "core/graph/id_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace lumivale::core {
namespace {

TEST(graph_writes_reads_id_map, MatchesAReferenceMapUnderRandomChanges) {
  IdMap<std::uint64_t> map;
  std::unordered_map<std::uint64_t, std::uint64_t> ref;
  std::mt19937_64 rng(42);
  for (int step = 0; step < 200000; ++step) {
    // A small key range forces long probe runs and many erases inside them.
    const std::uint64_t key = rng() % 2000 * 4096;
    const int op = static_cast<int>(rng() % 3);
    if (op == 0) {
      EXPECT_EQ(map.insert_or_assign(key, step), ref.insert_or_assign(key, step).second);
    } else if (op == 1) {
      EXPECT_EQ(map.erase(key), ref.erase(key) == 1);
    } else {
      const std::uint64_t* v = map.find(key);
      auto it = ref.find(key);
      ASSERT_EQ(v != nullptr, it != ref.end());
      if (v) {
        EXPECT_EQ(*v, it->second);
      }
    }
  }
  EXPECT_EQ(map.size(), ref.size());
  std::size_t seen = 0;
  for (const auto& [k, v] : map) {
    EXPECT_EQ(ref.at(k), v);
    ++seen;
  }
  EXPECT_EQ(seen, ref.size());
  EXPECT_THROW(map.insert_or_assign(~std::uint64_t{0}, 1), std::invalid_argument);
}

// The dense table against a reference map for several id patterns: ids handed out in order (all
// in the identity-mapped range), ids far apart (all in the hash table), and mixtures where the
// range grows over ids that went to the hash table earlier. Erasing moves the last record into the
// gap, so positions must follow.
TEST(graph_writes_reads_id_map, DenseTableFindsEveryIdWhereverItsPositionLives) {
  struct Case {
    const char* name;
    std::uint64_t (*id)(std::mt19937_64&, int);
    bool expect_direct;
    bool expect_spilled;
  };
  const Case cases[] = {
      {"in order", [](std::mt19937_64&, int i) -> std::uint64_t { return std::uint64_t(i); }, true, false},
      {"far apart",
       [](std::mt19937_64&, int i) -> std::uint64_t { return std::uint64_t(i) * 1000003 + (1ull << 40); }, false,
       true},
      {"far first, then the range grows over it",
       [](std::mt19937_64&, int i) -> std::uint64_t { return i < 50 ? std::uint64_t(5000 + i * 7) : std::uint64_t(i); },
       true, true},
      {"random in a wide range", [](std::mt19937_64& rng, int) -> std::uint64_t { return rng() % 100000; }, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    DenseIdMap<std::uint64_t> map;
    std::unordered_map<std::uint64_t, std::uint64_t> ref;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 20000; ++i) ids.push_back(c.id(rng, i));
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t key = ids[i];
      EXPECT_EQ(map.insert_or_assign(key, i), ref.insert_or_assign(key, i).second);
      if (i % 3 == 2) {  // erase an earlier id, often one in the middle of the table
        const std::uint64_t gone = ids[rng() % (i + 1)];
        EXPECT_EQ(map.erase(gone), ref.erase(gone) == 1);
      }
    }
    EXPECT_EQ(map.size(), ref.size());
    EXPECT_EQ(map.positions().direct_range() > 0, c.expect_direct);
    EXPECT_EQ(map.positions().spilled() > 0, c.expect_spilled);
    for (const auto& [k, v] : ref) {
      const std::uint64_t* found = map.find(k);
      ASSERT_NE(found, nullptr) << k;
      EXPECT_EQ(*found, v);
      const auto pos = map.position(k);
      ASSERT_TRUE(pos);
      EXPECT_EQ(map.entries()[*pos].first, k);
    }
    for (std::uint64_t probe : {std::uint64_t{0}, std::uint64_t{4999}, std::uint64_t{123456789},
                                std::uint64_t{1} << 41}) {
      EXPECT_EQ(map.contains(probe), ref.count(probe) == 1) << probe;
    }
    std::size_t seen = 0;
    for (const auto& [k, v] : map) {
      EXPECT_EQ(ref.at(k), v);
      ++seen;
    }
    EXPECT_EQ(seen, ref.size());
    bool inserted = true;
    if (!ref.empty()) {
      map.try_emplace(ref.begin()->first, &inserted);
      EXPECT_FALSE(inserted);
    }
  }
  DenseIdMap<int> map;
  EXPECT_THROW(map.try_emplace(~std::uint64_t{0}), std::invalid_argument);
  EXPECT_EQ(map.size(), 0u);
}

// On ids handed out in order the index costs 4 bytes an id, not a hash slot.
TEST(graph_writes_reads_id_map, DenseIdsTakeFourBytesEach) {
  DenseIdMap<std::uint64_t> map;
  constexpr std::uint64_t kIds = 100000;
  map.reserve_more(kIds);
  for (std::uint64_t i = 1; i <= kIds; ++i) map.insert_or_assign(i, i);
  const std::size_t records = map.entries().size() * sizeof(DenseIdMap<std::uint64_t>::Slot);
  EXPECT_LE(map.heap_bytes() - records, (kIds + 2048) * 4);
  EXPECT_EQ(map.positions().spilled(), 0u);
}

// The change count moves with every way of changing the table and never with a read, even a
// read through a table the caller may change: data derived from the table is stamped with it.
TEST(graph_writes_reads_id_map, ChangeCountFollowsChangesNotReads) {
  DenseIdMap<std::uint64_t> map;
  for (std::uint64_t i = 1; i <= 100; ++i) map.insert_or_assign(i, i);
  struct Step {
    const char* name;
    void (*run)(DenseIdMap<std::uint64_t>&);
    bool changes;
  };
  const Step steps[] = {
      {"find", [](DenseIdMap<std::uint64_t>& m) { EXPECT_NE(m.find(5), nullptr); }, false},
      {"find absent", [](DenseIdMap<std::uint64_t>& m) { EXPECT_EQ(m.find(500), nullptr); }, false},
      {"at", [](DenseIdMap<std::uint64_t>& m) { EXPECT_EQ(m.at(6), 6u); }, false},
      {"at absent", [](DenseIdMap<std::uint64_t>& m) { EXPECT_THROW(m.at(500), std::out_of_range); },
       false},
      {"contains, position, prefetch",
       [](DenseIdMap<std::uint64_t>& m) {
         EXPECT_TRUE(m.contains(7));
         EXPECT_TRUE(m.position(7));
         m.prefetch(8);
       },
       false},
      {"iteration",
       [](DenseIdMap<std::uint64_t>& m) {
         std::uint64_t sum = 0;
         for (const auto& [k, v] : m) sum += v;
         for (const auto& e : m.entries()) sum += e.second;
         EXPECT_GT(sum, 0u);
       },
       false},
      {"erase absent", [](DenseIdMap<std::uint64_t>& m) { EXPECT_FALSE(m.erase(500)); }, false},
      {"reserve", [](DenseIdMap<std::uint64_t>& m) { m.reserve_more(1000); }, false},
      {"insert", [](DenseIdMap<std::uint64_t>& m) { m.insert_or_assign(101, 1); }, true},
      {"assign", [](DenseIdMap<std::uint64_t>& m) { m.insert_or_assign(101, 2); }, true},
      {"try_emplace present", [](DenseIdMap<std::uint64_t>& m) { m.try_emplace(9) = 90; }, true},
      {"find_for_change", [](DenseIdMap<std::uint64_t>& m) { *m.find_for_change(10) = 100; }, true},
      {"at_for_change", [](DenseIdMap<std::uint64_t>& m) { m.at_for_change(11) = 110; }, true},
      {"entries_for_change",
       [](DenseIdMap<std::uint64_t>& m) { m.entries_for_change()[0].second = 1000; }, true},
      {"erase", [](DenseIdMap<std::uint64_t>& m) { EXPECT_TRUE(m.erase(12)); }, true},
      {"copy assigned", [](DenseIdMap<std::uint64_t>& m) { m = DenseIdMap<std::uint64_t>(m); }, true},
      {"clear", [](DenseIdMap<std::uint64_t>& m) { m.clear(); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::uint64_t before = map.changes();
    step.run(map);
    if (step.changes) {
      EXPECT_GT(map.changes(), before);
    } else {
      EXPECT_EQ(map.changes(), before);
    }
  }
  // A table given another's contents matches neither count, whichever was ahead.
  for (const bool ahead : {false, true}) {
    DenseIdMap<std::uint64_t> a;
    DenseIdMap<std::uint64_t> b;
    for (int i = 0; i < (ahead ? 10 : 3); ++i) a.insert_or_assign(1, i);
    for (int i = 0; i < 5; ++i) b.insert_or_assign(1, 100 + i);
    const std::uint64_t was_a = a.changes();
    const std::uint64_t was_b = b.changes();
    a = std::move(b);
    EXPECT_GT(a.changes(), std::max(was_a, was_b));
    EXPECT_EQ(a.at(1), 104u);
    EXPECT_GT(b.changes(), was_b);
  }
}

TEST(graph_writes_reads_id_map, SetsCompareByMembers) {
  IdSet a{1, 2, 3};
  IdSet b{3, 2, 1};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.insert(2));
  EXPECT_TRUE(a.erase(2));
  EXPECT_FALSE(a.erase(2));
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.size(), 2u);
}

}  // namespace
}  // namespace lumivale::core
