// Automatic checkpoints under per-commit durability: a log grown past the policy's size, or left
// unsaved through a quiet interval, is checkpointed and cut back without anyone saving, and the
// first save of a new database cuts its log too.
#include <gtest/gtest.h>

#include "core/storage/database.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "registry_test_util.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::registry {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

class SmallSegments {
 public:
  SmallSegments() { core::set_rlog_segment_size_for_testing(core::kMinSegmentSize); }
  ~SmallSegments() { core::set_rlog_segment_size_for_testing(0); }
};

std::size_t segment_count(const std::filesystem::path& db) {
  return core::list_segments(db.parent_path(), db.filename().string()).size();
}

// Commits `n` nodes with 4 KB each: some 64 KiB segments per 16.
void commit_padded(core::SharedGraph& shared, int n) {
  for (int i = 0; i < n; ++i) {
    core::WriteTx tx = shared.begin_write();
    tx.create_node({"N"}, {{"pad", core::PropertyValue(std::string(4000, 'p'))}});
    tx.commit();
  }
}

TEST(registry_checkpoint, LogPastTheSizeOrQuietIsCheckpointedAndCut) {
  struct Row {
    const char* name;
    CheckpointPolicy policy;
    bool first_call_checkpoints;
  };
  const Row rows[] = {
      {"size", {100000, std::chrono::milliseconds(0)}, true},
      {"quiet interval", {0, std::chrono::milliseconds(50)}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SmallSegments small;
    TempDir dir;
    const std::filesystem::path path = dir.path() / "lumivale.lmvb";
    auto registry = DatabaseRegistry::with_file("lumivale", core::Database::open(path, true));
    HandlePtr handle = registry->default_database();
    handle->save(std::nullopt);
    commit_padded(handle->graph(), 60);
    ASSERT_GE(segment_count(path), 3u);
    const Clock::time_point t0 = Clock::now();
    registry->checkpoint_due(row.policy, t0);
    if (!row.first_call_checkpoints) {
      EXPECT_GE(segment_count(path), 3u);  // the quiet interval starts now
      registry->checkpoint_due(row.policy, t0 + std::chrono::milliseconds(10));
      EXPECT_GE(segment_count(path), 3u);
      registry->checkpoint_due(row.policy, t0 + std::chrono::milliseconds(60));
    }
    EXPECT_EQ(segment_count(path), 1u);
    const auto log_bytes = [&] {
      return handle->database()
          ->log_bytes_above_checkpoint(Clock::now() + std::chrono::seconds(5))
          .value_or(~std::uint64_t{0});
    };
    EXPECT_EQ(log_bytes(), 0u);
    // A log below the size and still growing is left alone.
    commit_padded(handle->graph(), 2);
    registry->checkpoint_due(row.policy, t0 + std::chrono::milliseconds(70));
    EXPECT_GT(log_bytes(), 0u);
    EXPECT_LT(log_bytes(), row.policy.log_size == 0 ? ~std::uint64_t{0} : row.policy.log_size);
    registry.reset();
    handle.reset();
    // Everything acknowledged is in the file and the log.
    auto reopened = core::Database::open(path, false);
    EXPECT_EQ(reopened->shared().graph().node_count(), 62u);
  }
}

TEST(registry_checkpoint, FirstSaveOfANewDatabaseCutsItsLog) {
  SmallSegments small;
  TempDir dir;
  const std::filesystem::path path = dir.path() / "new.lmvb";
  auto db = core::Database::open(path, true);
  commit_padded(db->shared(), 60);
  ASSERT_GE(segment_count(path), 3u);
  db->checkpoint();
  EXPECT_EQ(segment_count(path), 1u);
}

}  // namespace
}  // namespace lumivale::server::registry
