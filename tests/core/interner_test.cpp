#include "core/interner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

TEST(Interner, IdsAreDenseExactAndStable) {
  Interner in;
  EXPECT_EQ(in.intern("Person"), 0u);
  EXPECT_EQ(in.intern("person"), 1u);  // case matters
  EXPECT_EQ(in.intern(""), 2u);        // the empty name is a name
  EXPECT_EQ(in.intern("Person"), 0u);  // same text, same id, no growth
  EXPECT_EQ(in.size(), 3u);
  EXPECT_EQ(in.intern("名前"), 3u);
  EXPECT_EQ(in.name(3), "名前");
  EXPECT_EQ(in.name(2), "");
  EXPECT_EQ(in.lookup("person"), 1u);
  EXPECT_EQ(in.lookup(""), 2u);
}

TEST(Interner, LookupNeverCreatesAndBadIdsAreCaught) {
  Interner in;
  in.intern("a");
  EXPECT_EQ(in.lookup("unknown"), std::nullopt);
  EXPECT_EQ(in.size(), 1u);
  EXPECT_EQ(in.intern("b"), 1u);  // the failed lookup consumed no id
  EXPECT_EQ(in.try_name(2), std::nullopt);
  EXPECT_EQ(in.try_name(1), "b");
  EXPECT_THROW((void)in.name(2), std::out_of_range);
  EXPECT_THROW((void)in.name(0xFFFFFFFFu), std::out_of_range);
}

TEST(Interner, ManyNamesAcrossSegmentsAndTableGrowth) {
  Interner in;
  constexpr std::uint32_t kCount = 100000;
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(in.intern("n" + std::to_string(i)), i);
  for (std::uint32_t i = 0; i < kCount; i += 7) {
    ASSERT_EQ(in.lookup("n" + std::to_string(i)), i);
    ASSERT_EQ(in.name(i), "n" + std::to_string(i));
  }
  EXPECT_EQ(in.lookup("n" + std::to_string(kCount)), std::nullopt);
}

TEST(Interner, CopyAndReloadKeepIds) {
  Interner in;
  for (const char* n : {"Person", "KNOWS", "name", ""}) in.intern(n);
  Interner copy = in;
  EXPECT_EQ(copy.intern("age"), 4u);
  EXPECT_EQ(in.size(), 4u);  // the original is untouched
  EXPECT_EQ(copy.lookup("KNOWS"), 1u);

  std::vector<std::string> saved;
  for (std::uint32_t i = 0; i < copy.size(); ++i) saved.emplace_back(copy.name(i));
  Interner reloaded = Interner::from_names(saved);
  for (std::uint32_t i = 0; i < copy.size(); ++i) EXPECT_EQ(reloaded.lookup(saved[i]), i);
  EXPECT_EQ(reloaded.intern("new"), 5u);

  Interner moved = std::move(reloaded);
  EXPECT_EQ(moved.lookup("age"), 4u);
}

// Lookups remember recent names per thread: the memory must never answer for another interner,
// for names an interner no longer holds after a move, or for another name sharing its place.
TEST(Interner, RecentNamesNeverAnswerForOtherNames) {
  Interner a;
  Interner b;
  for (const char* n : {"x", "y"}) a.intern(n);
  for (const char* n : {"y", "x"}) b.intern(n);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(a.lookup("x"), 0u);
    EXPECT_EQ(b.lookup("x"), 1u);
    EXPECT_EQ(b.intern("y"), 0u);
    EXPECT_EQ(a.intern("y"), 1u);
  }

  // Same length, first and last byte: one remembered place for all three.
  Interner c;
  for (const char* n : {"a1b", "a2b", "a3b"}) c.intern(n);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(c.lookup("a3b"), 2u);
    EXPECT_EQ(c.lookup("a1b"), 0u);
    EXPECT_EQ(c.lookup("a4b"), std::nullopt);
    EXPECT_EQ(c.intern("a2b"), 1u);
  }

  // Replaced names: what c remembered of its old names (ids past the new ones too) must not
  // answer.
  for (int i = 0; i < 100; ++i) c.intern("n" + std::to_string(i));
  EXPECT_EQ(c.lookup("n99"), 102u);
  c = Interner::from_names(std::vector<std::string>{"q", "a1b"});
  EXPECT_EQ(c.lookup("n99"), std::nullopt);
  EXPECT_EQ(c.lookup("a1b"), 1u);
  EXPECT_EQ(c.lookup("a3b"), std::nullopt);
  Interner d = std::move(c);
  EXPECT_EQ(c.lookup("a1b"), std::nullopt);  // NOLINT(bugprone-use-after-move): left empty
  EXPECT_EQ(d.lookup("a1b"), 1u);
  c = d;
  EXPECT_EQ(c.intern("a1b"), 1u);
  EXPECT_EQ(c.intern("fresh"), 2u);
  EXPECT_EQ(d.lookup("fresh"), std::nullopt);
}

TEST(Interner, ReloadRefusesRepeatedName) {
  const std::vector<std::string> saved = {"a", "b", "a"};
  try {
    (void)Interner::from_names(saved);
    FAIL() << "expected InvalidFormat";
  } catch (const GraphError& e) {
    EXPECT_EQ(e.kind(), GraphErrorKind::InvalidFormat);
  }
}

// Readers on other threads keep resolving earlier names and ids while the writer interns and the
// storage and table grow underneath them.
TEST(Interner, ReadersAreSafeAgainstOneAppender) {
  Interner in;
  constexpr std::uint32_t kCount = 200000;
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> interned{0};  // names whose intern() has returned
  std::atomic<std::uint64_t> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      std::uint32_t probe = 0;
      while (!done.load(std::memory_order_acquire)) {
        const std::uint32_t n = interned.load(std::memory_order_acquire);
        if (n == 0) continue;
        probe = (probe * 2654435761u + 1) % n;
        const std::string expected = "k" + std::to_string(probe);
        auto name = in.try_name(probe);
        auto id = in.lookup(expected);
        if (!name || *name != expected || id != probe) failures.fetch_add(1);
      }
    });
  }
  for (std::uint32_t i = 0; i < kCount; ++i) {
    in.intern("k" + std::to_string(i));
    interned.store(i + 1, std::memory_order_release);
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(in.size(), kCount);
}

// Names taken back are gone for lookups and for the remembered answers of earlier lookups, and
// their ids go to the next new names; the names kept answer as before, across table growth and
// names longer than the room their slot had.
TEST(Interner, TruncateTakesBackTheNewestNames) {
  for (const std::uint32_t kept : {0u, 1u, 5u, 40u, 200u}) {
    SCOPED_TRACE(kept);
    Interner in;
    for (std::uint32_t i = 0; i < kept; ++i) in.intern("k" + std::to_string(i));
    const std::uint64_t serial = in.serial();
    for (std::uint32_t i = 0; i < 300; ++i) {
      ASSERT_EQ(in.intern("gone" + std::to_string(i)), kept + i);
      ASSERT_EQ(in.lookup("gone" + std::to_string(i)), kept + i);  // remembered by this thread
    }
    in.truncate(kept);
    EXPECT_NE(in.serial(), serial);
    EXPECT_EQ(in.size(), kept);
    for (std::uint32_t i = 0; i < 300; ++i) {
      EXPECT_FALSE(in.lookup("gone" + std::to_string(i)).has_value()) << i;
    }
    for (std::uint32_t i = 0; i < kept; ++i) EXPECT_EQ(in.lookup("k" + std::to_string(i)), i);
    // The ids again, for other names, some far longer than the ones they replace.
    for (std::uint32_t i = 0; i < 300; ++i) {
      const std::string name = (i % 3 == 0 ? std::string(100, 'x') : "new") + std::to_string(i);
      ASSERT_EQ(in.intern(name), kept + i);
      EXPECT_EQ(in.name(kept + i), name);
    }
    for (std::uint32_t i = 0; i < 300; ++i) {
      EXPECT_FALSE(in.lookup("gone" + std::to_string(i)).has_value()) << i;
    }
    const Interner copy(in);
    EXPECT_EQ(copy.size(), kept + 300);
    EXPECT_EQ(copy.lookup("new1"), kept + 1);
    in.truncate(kept + 300);  // nothing newer: no change
    EXPECT_EQ(in.size(), kept + 300);
  }
}

// Readers on other threads keep finding every kept name under its id while the writer interns
// and takes back newer names again and again (the table grows and slots are reused meanwhile).
TEST(Interner, ReadersKeepTheKeptNamesWhileNewerOnesComeAndGo) {
  Interner in;
  constexpr std::uint32_t kKept = 100;
  for (std::uint32_t i = 0; i < kKept; ++i) in.intern("kept" + std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      std::uint32_t probe = static_cast<std::uint32_t>(t);
      while (!done.load(std::memory_order_acquire)) {
        probe = (probe * 2654435761u + 1) % kKept;
        const std::string name = "kept" + std::to_string(probe);
        if (in.lookup(name) != probe || in.name(probe) != name) failures.fetch_add(1);
      }
    });
  }
  for (std::uint32_t round = 0; round < 300; ++round) {
    const std::uint32_t extra = 1 + (round * 37) % 200;
    for (std::uint32_t i = 0; i < extra; ++i) {
      const std::string name = (round % 2 ? std::string(40, 'n') : "n") + std::to_string(i);
      if (in.intern(name) != kKept + i) failures.fetch_add(1);
    }
    in.truncate(kKept);
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(in.size(), kKept);
}

}  // namespace
}  // namespace lumivale::core
