#include "core/tx/commit_stamp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/tx/hybrid_clock.h"

namespace lumivale::core {
namespace {

TEST(commit_stamp, ReaderWaitsOutCommittingMark) {
  CommitStamp stamp;
  EXPECT_EQ(stamp.settled(), CommitStamp::kUnset);
  EXPECT_TRUE(stamp.hidden_from(123));  // uncommitted records are undone by every reader
  stamp.mark_committing();
  std::atomic<std::uint64_t> seen{0};
  std::thread reader([&] { seen = stamp.settled(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seen.load(), 0u) << "a reader must not answer while the stamp is being taken";
  stamp.publish(500);
  reader.join();
  EXPECT_EQ(seen.load(), 500u);
  EXPECT_TRUE(stamp.hidden_from(499));
  EXPECT_FALSE(stamp.hidden_from(500));
}

// Commits run mark, tick, publish while readers take snapshots from the same clock; whatever a
// reader decides about a commit at its snapshot, it decides again later in its life.
TEST(commit_stamp, VisibilityOfACommitNeverChangesDuringAReadersLife) {
  HybridClock clock;
  constexpr int kCommits = 20000;
  std::vector<std::unique_ptr<CommitStamp>> stamps;
  for (int i = 0; i < kCommits; ++i) stamps.push_back(std::make_unique<CommitStamp>());
  std::atomic<int> committed{0};  // stamps[0 .. committed] may be in any state
  std::atomic<bool> stop{false};
  std::atomic<int> flips{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::uint64_t snapshot = clock.tick().packed();
        const int i = committed.load();
        const CommitStamp& stamp = *stamps[i];
        const bool hidden = stamp.hidden_from(snapshot);
        for (int k = 0; k < 50; ++k) cpu_relax();
        if (stamp.hidden_from(snapshot) != hidden) flips.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kCommits; ++i) {
    committed = i;
    stamps[i]->mark_committing();
    stamps[i]->publish(clock.tick().packed());
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(flips.load(), 0);
}

}  // namespace
}  // namespace lumivale::core
