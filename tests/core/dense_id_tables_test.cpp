// The bit sets and the source table of relationships without properties against reference
// containers under random changes, over dense ids, page edges and ids near the largest one.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/graph/compact_edges.h"
#include "core/graph/id_bits.h"

namespace lumivale::core {
namespace {

// Ids around page boundaries and at the top of the 32-bit range, where sparse pages matter.
std::uint64_t pick_id(std::mt19937_64& rng) {
  static constexpr std::uint64_t kBases[] = {0, 16383, 16384, 3 * 16384 - 7, 0xFFFFFFFFull - 40};
  return kBases[rng() % std::size(kBases)] + rng() % 48;
}

TEST(dense_id_tables, BitsMatchAReferenceSetInOrder) {
  IdBits bits;
  std::set<std::uint64_t> ref;
  std::mt19937_64 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t id = pick_id(rng);
    if (rng() % 3 == 0) {
      EXPECT_EQ(bits.erase(id), ref.erase(id) == 1) << id;
    } else {
      EXPECT_EQ(bits.insert(id), ref.insert(id).second) << id;
    }
    if (step % 997 == 0) {
      // Ascending iteration, every page visited, empty pages given back.
      EXPECT_TRUE(std::equal(bits.begin(), bits.end(), ref.begin(), ref.end()));
      std::vector<std::uint64_t> listed{42};  // appended after what is there
      bits.append_to(listed);
      EXPECT_EQ(listed.front(), 42u);
      EXPECT_TRUE(std::equal(listed.begin() + 1, listed.end(), ref.begin(), ref.end()));
      const IdBits copy = bits;
      EXPECT_EQ(copy, bits);
    }
  }
  EXPECT_EQ(bits.size(), ref.size());
  for (std::uint64_t id : ref) EXPECT_TRUE(bits.contains(id));
  for (std::uint64_t id : std::set<std::uint64_t>(ref)) bits.erase(id);
  EXPECT_TRUE(bits.empty());
  EXPECT_EQ(bits.begin(), bits.end());
  EXPECT_EQ(bits.heap_bytes(), 0u);
}

TEST(dense_id_tables, CompactSourcesMatchAReferenceMap) {
  CompactEdgeSources sources;
  std::map<std::uint64_t, std::uint32_t> ref;
  std::mt19937_64 rng(11);
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t id = pick_id(rng);
    // Node 0xFFFFFFFF is a valid source: presence must not hide in the value.
    const std::uint32_t source = rng() % 4 == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rng());
    if (rng() % 3 == 0) {
      EXPECT_EQ(sources.erase(id), ref.erase(id) == 1) << id;
    } else {
      const bool fresh = !ref.contains(id);
      ref[id] = source;
      EXPECT_EQ(sources.insert_or_assign(id, source), fresh) << id;
    }
  }
  ASSERT_EQ(sources.size(), ref.size());
  auto it = ref.begin();
  for (auto id = sources.next_from(0); id; id = sources.next_from(*id + 1), ++it) {
    ASSERT_NE(it, ref.end());
    EXPECT_EQ(*id, it->first);
    EXPECT_EQ(sources.source(*id), it->second);
  }
  EXPECT_EQ(it, ref.end());
  EXPECT_FALSE(sources.contains(5 * 16384));
}

// Relationships made node by node share a source over runs of ids: pages keep runs, a few bytes
// per node, and stay exact through later changes in the middle of a run, erasures and the turn
// to a source per id when runs stop paying.
TEST(dense_id_tables, CompactSourcesKeepRunsOfASource) {
  CompactEdgeSources sources;
  std::map<std::uint64_t, std::uint32_t> ref;
  std::mt19937_64 rng(5);
  std::uint64_t id = 0;
  for (std::uint32_t node = 0; id < 3 * 16384 + 100; ++node) {
    const std::uint64_t degree = rng() % 40;
    for (std::uint64_t i = 0; i < degree; ++i, ++id) {
      ASSERT_TRUE(sources.insert_or_assign(id, node));
      ref[id] = node;
    }
  }
  // Ascending runs of about 20 ids: well under a byte per id (4 bytes per id as plain values).
  EXPECT_LT(sources.heap_bytes(), id);
  const auto check = [&](const char* when) {
    ASSERT_EQ(sources.size(), ref.size()) << when;
    for (const auto& [key, source] : ref) ASSERT_EQ(sources.source(key), source) << when << key;
  };
  check("after the load");
  // Changes in the middle of runs, at their edges, of page ends, and erasures.
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{16383},
                                 std::uint64_t{16384}, std::uint64_t{20000}, id - 1}) {
    EXPECT_FALSE(sources.insert_or_assign(at, 0xFFFFFFFFu));
    ref[at] = 0xFFFFFFFFu;
  }
  check("after changes");
  for (int step = 0; step < 300; ++step) {
    const std::uint64_t at = rng() % id;
    if (step % 3 == 0) {
      EXPECT_EQ(sources.erase(at), ref.erase(at) == 1);
    } else {
      const auto source = static_cast<std::uint32_t>(rng() % 3);
      EXPECT_EQ(sources.insert_or_assign(at, source), !ref.contains(at));
      ref[at] = source;
    }
  }
  check("after random changes");
  // Every id of the first page its own source: the page turns to one value per id.
  for (std::uint64_t at = 0; at < 16384; ++at) {
    sources.insert_or_assign(at, static_cast<std::uint32_t>(at * 7 + 1));
    ref[at] = static_cast<std::uint32_t>(at * 7 + 1);
  }
  check("after the turn to plain values");
}

}  // namespace
}  // namespace lumivale::core
