// The database file lock: exclusive across processes and within one, released with its lock file
// removed, and never held by two openers at the same moment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/graph/graph_error.h"
#include "core/storage/database_lock.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

namespace fs = std::filesystem;

TEST(lmvb_lock, CompanionFileNames) {
  EXPECT_EQ(database_lock_path("/d/graph.lmvb"), fs::path("/d/graph.lmvb.lock"));
  EXPECT_EQ(database_temp_path("/d/graph.lmvb"), fs::path("/d/graph.lmvb.tmp"));
  EXPECT_EQ(database_lock_path("/d/graph"), fs::path("/d/graph.lmvb.lock"));
  EXPECT_EQ(database_temp_path("/d/graph.db"), fs::path("/d/graph.lmvb.tmp"));
}

TEST(lmvb_lock, HeldByAnotherProcessAndInTheSameOne) {
  TempDir dir;
  const fs::path db = dir.path() / "g.lmvb";
  const int rc = with_child_holding(
      [&](const std::function<void()>& hold) {
        platform::FileLock lock = lock_database_file(db);
        // A second lock in the holder's own process is refused too.
        try {
          lock_database_file(db);
          return 3;
        } catch (const GraphError&) {
        }
        hold();
        return 0;
      },
      [&] {
        EXPECT_EQ(expect_graph_error([&] { lock_database_file(db); }),
                  "database is locked: " + db.string());
        EXPECT_TRUE(fs::exists(database_lock_path(db)));
      });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(fs::exists(database_lock_path(db)));
  {
    platform::FileLock lock = lock_database_file(db);
    EXPECT_EQ(expect_graph_error([&] { lock_database_file(db); }),
              "database is locked: " + db.string());
  }
  EXPECT_FALSE(fs::exists(database_lock_path(db)));
}

TEST(lmvb_lock, TwoProcessesNeverHoldItTogether) {
  TempDir dir;
  const fs::path db = dir.path() / "g.lmvb";
  const fs::path marker = dir.path() / "holder";
  auto worker = [&]() -> int {
    for (int i = 0; i < 1000; ++i) {
      std::optional<platform::FileLock> lock;
      try {
        lock.emplace(lock_database_file(db));
      } catch (const GraphError&) {
        continue;
      }
      // Creating the marker fails if the other process holds the lock at this moment.
      try {
        platform::File::open(marker, platform::OpenMode::kCreateNew);
      } catch (const std::system_error&) {
        return 1;
      }
      fs::remove(marker);
    }
    return 0;
  };
  pid_t a = ::fork();
  if (a == 0) ::_exit(worker());
  pid_t b = ::fork();
  if (b == 0) ::_exit(worker());
  for (pid_t pid : {a, b}) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(fs::exists(database_lock_path(db)));
}

}  // namespace
}  // namespace lumivale::core
