// Posting lists and the ordered index map: insertion order, duplicates, removal, and the range
// rules (empty ranges, unbounded sides running into neighbouring kinds).
#include "core/graph/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tests/core/schema_test_util.h"

namespace lumivale::core {
namespace {

using namespace lumivale::core::testing;

IdList ids(const PostingList* list) {
  return list == nullptr ? IdList{} : IdList(list->begin(), list->end());
}

IndexBound inc(const IndexKey& k) { return IndexBound::included(k); }
IndexBound exc(const IndexKey& k) { return IndexBound::excluded(k); }
IndexBound unb() { return IndexBound::unbounded(); }

TEST(index_tree, EqualNumbersShareTheFirstInsertedKey) {
  IndexTree tree;
  tree.insert(I(1), 10);
  tree.insert(F(1.0), 11);
  EXPECT_EQ(ids(tree.find(F(1.0))), (IdList{10, 11}));
  EXPECT_EQ(ids(tree.find(I(1))), (IdList{10, 11}));
  ASSERT_EQ(tree.key_count(), 1u);
  std::size_t kind = 9;
  tree.for_each([&](const IndexKey& k, const PostingList&) { kind = k.data().index(); });
  EXPECT_EQ(kind, 1u);  // the Int stayed
}

TEST(index_tree, DuplicatesKeptAndRemovedTogether) {
  IndexTree tree;
  tree.insert(I(5), 1);
  tree.insert(I(5), 2);
  tree.insert(I(5), 1);
  EXPECT_EQ(ids(tree.find(I(5))), (IdList{1, 2, 1}));
  tree.remove(I(5), 1);
  EXPECT_EQ(ids(tree.find(I(5))), (IdList{2}));
  tree.remove(I(5), 99);
  tree.remove(I(6), 2);
  EXPECT_EQ(ids(tree.find(I(5))), (IdList{2}));
  tree.remove(I(5), 2);
  EXPECT_EQ(tree.find(I(5)), nullptr);
  EXPECT_TRUE(tree.empty());
}

TEST(index_tree, ZerosAndNaNs) {
  IndexTree tree;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  tree.insert(F(-0.0), 1);
  tree.insert(I(0), 2);
  tree.insert(F(0.0), 3);
  tree.insert(F(std::copysign(nan, 1.0)), 4);
  tree.insert(F(INFINITY), 5);
  tree.insert(F(std::copysign(nan, -1.0)), 6);
  tree.insert(F(-INFINITY), 7);
  // -0.0, 0 and 0.0 are one key, filed under the first inserted.
  EXPECT_EQ(tree.key_count(), 5u);
  EXPECT_EQ(ids(tree.find(I(0))), (IdList{1, 2, 3}));
  EXPECT_EQ(ids(tree.find(F(-0.0))), (IdList{1, 2, 3}));
  EXPECT_EQ(tree.range(unb(), unb()), (IdList{6, 7, 1, 2, 3, 5, 4}));
}

TEST(index_tree, Ranges) {
  IndexTree tree;
  tree.insert(B(false), 1);
  tree.insert(B(true), 2);
  tree.insert(I(3), 3);
  tree.insert(I(5), 5);
  tree.insert(F(5.0), 50);
  tree.insert(F(7.5), 7);
  tree.insert(S("a"), 100);
  tree.insert(S("b"), 101);
  const IndexKey five = I(5), five_f = F(5.0), three = I(3), seven = I(7), a = S("a");
  struct Case {
    const char* what;
    IndexBound lo, hi;
    IdList expected;
  } cases[] = {
      {"5.. runs into strings", inc(five), unb(), {5, 50, 7, 100, 101}},
      {"(5..5) empty", exc(five), exc(five), {}},
      {"[5..5) empty", inc(five), exc(five_f), {}},
      {"[5..5]", inc(five), inc(five_f), {5, 50}},
      {"lower above upper", inc(seven), inc(three), {}},
      {"(3..7]", exc(three), inc(seven), {5, 50}},
      {"..5) runs into booleans", unb(), exc(five), {1, 2, 3}},
      {"everything", unb(), unb(), {1, 2, 3, 5, 50, 7, 100, 101}},
      {"[a..", inc(a), unb(), {100, 101}},
      {"(a..", exc(a), unb(), {101}},
  };
  for (const Case& c : cases) EXPECT_EQ(tree.range(c.lo, c.hi), c.expected) << c.what;
  EXPECT_EQ(IndexTree().range(unb(), unb()), IdList{});
}

// Long lists keep a table of places and leave holes on removal: the ids, their order, the size,
// the first id and the smallest must always be those of a plain vector doing the same, whatever
// mix of appends, repeats and removals (front, back, middle, absent) the list sees. The last pool
// never wraps and has no repeats: its ids stay ascending through every removal.
TEST(index_tree, PostingListMatchesAPlainListThroughEveryChange) {
  std::mt19937_64 random(11);
  constexpr std::uint64_t kAscending = std::uint64_t{1} << 40;
  for (const std::uint64_t pool :
       {std::uint64_t{40}, std::uint64_t{400}, std::uint64_t{4000}, kAscending}) {
    PostingList list;
    IdList model;
    std::uint64_t next = 0;
    for (int step = 0; step < 6000; ++step) {
      const auto roll = random() % 100;
      if (roll < 55) {
        // Mostly fresh ids; now and then one already present (a repeat).
        const bool repeat = roll < 5 && !model.empty() && pool != kAscending;
        const std::uint64_t id = repeat ? model[random() % model.size()] : (next++ % pool) * 3 + 1;
        list.push_back(id);
        model.push_back(id);
      } else {
        std::uint64_t id;
        if (roll < 70 && !model.empty()) {
          id = model.front();
        } else if (roll < 85 && !model.empty()) {
          id = model.back();
        } else if (roll < 97 && !model.empty()) {
          id = model[random() % model.size()];
        } else {
          id = 2;  // never filed
        }
        const auto kept = std::remove(model.begin(), model.end(), id);
        const auto removed = static_cast<std::size_t>(model.end() - kept);
        model.erase(kept, model.end());
        ASSERT_EQ(list.remove(id), removed) << "pool " << pool << " step " << step;
      }
      ASSERT_EQ(list.size(), model.size());
      ASSERT_EQ(list.empty(), model.empty());
      if (!model.empty()) {
        ASSERT_EQ(list.front(), model.front());
        ASSERT_EQ(list.min_id(), *std::min_element(model.begin(), model.end()))
            << "pool " << pool << " step " << step;
      }
      if (step % 97 == 0) {
        ASSERT_EQ(IdList(list.begin(), list.end()), model) << "pool " << pool << " step " << step;
        const PostingList copy(list);
        ASSERT_EQ(IdList(copy.begin(), copy.end()), model);
        if (!model.empty()) {
          ASSERT_EQ(copy.min_id(), list.min_id());
        }
      }
    }
    ASSERT_EQ(IdList(list.begin(), list.end()), model);
  }
}

// Emptying one heavily shared key oldest first and newest first: the tree ends empty, and the
// ids left at each checkpoint are the untouched ones in their order.
TEST(index_tree, ALongListEmptiesInEitherOrder) {
  for (const bool newest_first : {false, true}) {
    IndexTree tree;
    const IndexKey key(std::string("active"));
    const std::uint64_t n = 5000;
    for (std::uint64_t id = 0; id < n; ++id) tree.insert(IndexKey(std::string("active")), id);
    for (std::uint64_t i = 0; i < n; ++i) {
      tree.remove(key, newest_first ? n - 1 - i : i);
      if (i == n / 2) {
        IdList want;
        for (std::uint64_t id = 0; id < n; ++id) {
          if (newest_first ? id < n - 1 - i : id > i) want.push_back(id);
        }
        ASSERT_EQ(ids(tree.find(key)), want);
        ASSERT_EQ(tree.id_count(), want.size());
      }
    }
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.find(key), nullptr);
    EXPECT_EQ(tree.id_count(), 0u);
  }
}

TEST(index_tree, PostingListKeepsOneIdInline) {
  PostingList one{7};
  EXPECT_EQ(one.capacity(), 1u);
  // The single id sits inside the list object itself.
  const auto* begin = reinterpret_cast<const char*>(&one);
  const auto* data = reinterpret_cast<const char*>(one.data());
  EXPECT_TRUE(data >= begin && data < begin + sizeof(one));
}

// A list keeps its ids in order as it grows from one inline id to a heap list and shrinks back,
// and copies and moves leave the source as it should be.
TEST(index_tree, PostingListGrowsAndShrinksThroughTheInlineId) {
  PostingList list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.remove(3), 0u);
  list.push_back(3);
  list.push_back(4);
  list.push_back(3);
  EXPECT_EQ(IdList(list.begin(), list.end()), (IdList{3, 4, 3}));
  EXPECT_EQ(list.remove(3), 2u);
  EXPECT_EQ(IdList(list.begin(), list.end()), IdList{4});
  EXPECT_EQ(list.heap_bytes(), 0u);  // back inline
  const PostingList copy(list);
  PostingList moved(std::move(list));
  EXPECT_TRUE(list.empty());  // NOLINT: a moved-from list is empty
  EXPECT_EQ(IdList(moved.begin(), moved.end()), IdList{4});
  EXPECT_EQ(IdList(copy.begin(), copy.end()), IdList{4});
  EXPECT_EQ(moved.remove(4), 1u);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.begin(), moved.end());
}

// The table of point keys starts with narrow slots and widens at the first key or id that does
// not fit them: every seek answers the same before and after, whichever key widened it.
TEST(index_tree, PointKeysAnswerAcrossTheWideningOfTheirTable) {
  const std::int64_t lo = std::int64_t{INT32_MIN};
  const std::int64_t hi = std::int64_t{INT32_MAX};
  struct Case {
    IndexKey key;
    std::uint64_t id;
  };
  const std::vector<Case> cases = {
      {I(hi), 5},      {I(hi + 1), 5},         {I(lo + 4), 5},          {I(lo + 3), 5},
      {I(lo), 5},      {F(1.5), 5},            {F(-2.0e9), 5},          {F(3.0e9), 5},
      {B(true), 5},    {B(false), 5},          {I(700), 0xFFFFFFFEull}, {I(700), 0xFFFFFFFFull},
      {I(1), 5},       {I(-700), 1ull << 40}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    IndexTree tree;
    for (std::int64_t k = -500; k < 500; ++k) {
      tree.insert(I(k), static_cast<std::uint64_t>(k + 1000));
    }
    tree.insert(I(12), 77);  // a key with two ids
    tree.insert(c.key, c.id);
    const std::string name = "case " + std::to_string(i);
    const bool shared = c.key == I(1);
    EXPECT_EQ(tree.ids(c.key), shared ? (IdList{1001, c.id}) : IdList{c.id}) << name;
    for (std::int64_t k = -500; k < 500; ++k) {
      if (I(k) == c.key) continue;
      IdList want{static_cast<std::uint64_t>(k + 1000)};
      if (k == 12) want.push_back(77);
      ASSERT_EQ(tree.ids(I(k)), want) << name << " key " << k;
      ASSERT_EQ(ids(tree.find(F(static_cast<double>(k)))), want) << name << " key " << k;
    }
    EXPECT_EQ(tree.ids(I(600)), IdList{}) << name;
    EXPECT_EQ(tree.ids(F(0.5)), IdList{}) << name;
    tree.remove(c.key, c.id);
    EXPECT_EQ(tree.ids(c.key), shared ? IdList{1001} : IdList{}) << name;
    tree.remove(I(12), 1012);
    EXPECT_EQ(tree.ids(I(12)), IdList{77}) << name;
  }
}

// A batch of seeks answers key by key what the single seek answers: keys the probe table holds
// (one id, several ids), keys it would hold but lacks, keys beyond it (numbers from 2^53,
// strings), before and after the table widens, and in a table large enough that the batch loads
// slots ahead of reading them.
TEST(index_tree, IdsManyAnswersAsEachSeek) {
  constexpr std::int64_t kEdge = std::int64_t{1} << 53;
  const std::vector<IndexKey> probes = {
      I(0),         I(1),         F(1.0),        I(-3),        F(-0.0),       F(0.5),
      I(12),        F(12.0),      I(99999),      I(100000),    I(-100001),    I(1),
      I(kEdge),     I(kEdge + 1), F(static_cast<double>(kEdge)), I(-kEdge - 1),
      I(std::int64_t{INT32_MAX} + 7), I(std::int64_t{INT32_MIN}), B(true),    B(false),
      S("k7"),      S("absent"),  F(std::nan("")), I(5)};
  for (const std::int64_t size : {std::int64_t{40}, std::int64_t{150000}}) {
    for (const bool wide : {false, true}) {
      IndexTree tree;
      for (std::int64_t k = -size / 4; k < size; ++k) {
        tree.insert(I(k), static_cast<std::uint64_t>(k + size));
      }
      tree.insert(I(12), 3);  // several ids under one key
      tree.insert(F(12.0), 4);
      tree.insert(I(kEdge), 5);
      tree.insert(I(kEdge + 1), 6);
      tree.insert(I(kEdge + 1), 7);
      tree.insert(I(-kEdge - 1), 8);
      tree.insert(B(true), 9);
      tree.insert(S("k7"), 10);
      if (wide) tree.insert(I(-100001), std::uint64_t{1} << 40);
      ASSERT_EQ(tree.point_keys_narrow(), !wide);
      // Every probe twice and in both orders, so neighbouring probes differ in kind.
      std::vector<IndexKey> keys = probes;
      keys.insert(keys.end(), probes.rbegin(), probes.rend());
      std::vector<std::uint64_t> got{42};  // appended to, never cleared
      std::vector<std::size_t> ends{1};
      tree.ids_many(keys, got, ends);
      ASSERT_EQ(ends.size(), keys.size() + 1);
      const std::string name = "size " + std::to_string(size) + (wide ? " wide" : " narrow");
      EXPECT_EQ(got.front(), 42u);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const SeekIds seek = tree.ids(keys[i]);
        const IdList want(seek.begin(), seek.end());
        const IdList found(got.begin() + static_cast<std::ptrdiff_t>(ends[i]),
                           got.begin() + static_cast<std::ptrdiff_t>(ends[i + 1]));
        EXPECT_EQ(found, want) << name << ", probe " << i;
      }
      // A long batch of present keys, slots loaded ahead.
      std::vector<IndexKey> many;
      for (std::int64_t k = size - 1; k >= 0; k -= 3) many.push_back(I(k));
      got.clear();
      ends.clear();
      tree.ids_many(many, got, ends);
      ASSERT_EQ(ends.size(), many.size());
      for (std::size_t i = 0; i < many.size(); ++i) {
        const SeekIds seek = tree.ids(many[i]);
        const IdList want(seek.begin(), seek.end());
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        ASSERT_EQ(IdList(got.begin() + static_cast<std::ptrdiff_t>(begin),
                         got.begin() + static_cast<std::ptrdiff_t>(ends[i])),
                  want)
            << name << ", key " << i;
      }
    }
  }
}

}  // namespace
}  // namespace lumivale::core

#include <map>
#include <random>

namespace lumivale::core {
namespace {

// Random inserts and removals against an ordered-map model: splits, unlinked leaves and collapsed
// roots must keep every seek, range and walk right.
// Keys arriving in ascending order (an index filled from a scan) fill their leaves instead of
// leaving each half empty, and every key stays found in order.
TEST(index_tree, AscendingKeysFillTheirLeaves) {
  constexpr std::int64_t kKeys = 20000;
  std::vector<std::int64_t> shuffled(kKeys);
  for (std::int64_t k = 0; k < kKeys; ++k) shuffled[static_cast<std::size_t>(k)] = k;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(5));
  // Numbers from 2^53 up live in the tree alone (smaller ones also get a probe table of the same
  // size in both trees, which would blur the comparison of their leaves).
  const auto key = [](std::int64_t k) {
    return IndexKey(IndexKey::Data((std::int64_t{1} << 53) + k));
  };
  IndexTree ascending, random_order;
  for (std::int64_t k = 0; k < kKeys; ++k) {
    ascending.insert(key(k), static_cast<std::uint64_t>(k));
  }
  for (std::int64_t k : shuffled) {
    random_order.insert(key(k), static_cast<std::uint64_t>(k));
  }
  EXPECT_LT(ascending.heap_bytes() * 4, random_order.heap_bytes() * 3);
  ASSERT_EQ(ascending.key_count(), static_cast<std::size_t>(kKeys));
  for (std::int64_t k = 0; k < kKeys; k += 97) {
    EXPECT_EQ(ids(ascending.find(key(k))), IdList{static_cast<std::uint64_t>(k)});
  }
  const IdList tail = ascending.range(inc(key(kKeys - 70)), unb());
  ASSERT_EQ(tail.size(), 70u);
  EXPECT_EQ(tail.front(), static_cast<std::uint64_t>(kKeys - 70));
  EXPECT_EQ(tail.back(), static_cast<std::uint64_t>(kKeys - 1));
}

TEST(index_tree, AgreesWithAnOrderedModelUnderChurn) {
  std::mt19937_64 rng(11);
  IndexTree tree;
  std::map<IndexKey, std::vector<std::uint64_t>> model;
  // Equal Ints and Floats, both zeros, Bools, and numbers on both sides of 2^53, where Ints stop
  // being exact doubles, besides plain Ints and Strings.
  auto random_key = [&] {
    const auto v = static_cast<std::int64_t>(rng() % 3000);
    constexpr std::int64_t kEdge = std::int64_t{1} << 53;
    switch (rng() % 8) {
      case 0:
        return IndexKey(IndexKey::Data(static_cast<double>(v) / 2));
      case 1:
        return IndexKey(IndexKey::Data("k" + std::to_string(v)));
      case 2:
        return IndexKey(IndexKey::Data(v % 2 == 0));
      case 3:
        return IndexKey(IndexKey::Data(v % 2 == 0 ? 0.0 : -0.0));
      case 4:
        return IndexKey(IndexKey::Data((v % 2 == 0 ? 1 : -1) * (kEdge - 2 + v % 5)));
      case 5:
        return IndexKey(IndexKey::Data((v % 2 == 0 ? 1.0 : -1.0) *
                                       static_cast<double>(kEdge - 2 + 2 * (v % 3))));
      default:
        return IndexKey(IndexKey::Data(v));
    }
  };
  for (int round = 0; round < 60000; ++round) {
    IndexKey key = random_key();
    const std::uint64_t id = rng() % 4;
    // Removal-heavy phases empty whole leaves.
    const bool removing = (round / 10000) % 2 == 1 ? rng() % 10 < 8 : rng() % 10 < 2;
    if (removing) {
      tree.remove(key, id);
      auto it = model.find(key);
      if (it != model.end()) {
        std::erase(it->second, id);
        if (it->second.empty()) model.erase(it);
      }
    } else {
      tree.insert(key, id);
      model[key].push_back(id);
    }
    if (round % 5000 == 4999) {
      ASSERT_EQ(tree.key_count(), model.size());
      std::vector<std::uint64_t> walked, expected;
      tree.for_each([&](const IndexKey&, const PostingList& ids) {
        walked.insert(walked.end(), ids.begin(), ids.end());
      });
      for (const auto& [k, ids] : model) expected.insert(expected.end(), ids.begin(), ids.end());
      ASSERT_EQ(walked, expected);
      for (int probe = 0; probe < 200; ++probe) {
        IndexKey a = random_key(), b = random_key();
        const PostingList* got = tree.find(a);
        auto want = model.find(a);
        ASSERT_EQ(got == nullptr, want == model.end());
        if (got != nullptr) {
          ASSERT_EQ(IdList(got->begin(), got->end()), want->second);
        }
        ASSERT_EQ(tree.ids(a), want == model.end() ? IdList{} : want->second);
        if (b < a) std::swap(a, b);
        IdList range_want;
        for (auto it = model.upper_bound(a); it != model.end() && it->first <= b; ++it) {
          range_want.insert(range_want.end(), it->second.begin(), it->second.end());
        }
        ASSERT_EQ(tree.range(IndexBound::excluded(a), IndexBound::included(b)), range_want);
      }
      IndexTree copy(tree);
      std::size_t copied = 0;
      copy.for_each([&](const IndexKey&, const PostingList& ids) { copied += ids.size(); });
      ASSERT_EQ(copied, expected.size());
      for (const auto& [k, ids] : model) ASSERT_EQ(copy.ids(k), ids);
    }
  }
}

}  // namespace
}  // namespace lumivale::core
