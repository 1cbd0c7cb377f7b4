// Crashes inside a checkpoint that commits go on around, outside any test framework so that no
// thread exists when it forks. For each point a child (this program again, as "child") opens a
// database in per-commit mode, commits nodes "n" 0..19, checkpoints (the whole file), commits
// 20..39 and changes node 5, then checkpoints again; once that checkpoint has let the writer lock
// go it commits 40..49 and changes node 5 to 500, and it is killed with SIGKILL at the point
// (before or after those commits, or at a point of the file's flush). The parent reopens the
// database and checks that every commit made before the kill is there exactly once, and nothing
// else; then it checkpoints, reopens again and checks the same.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/storage/database.h"
#include "core/storage/page_file.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace {

using namespace lumivale;

struct Point {
  const char* name;
  bool in_unlocked;   // killed in the checkpoint once the writer lock is let go
  bool after_commit;  // (in_unlocked) after the commits made there; else before them
  core::FlushPoint flush;
  std::size_t index;
};

const Point kPoints[] = {
    {"unlocked_before_commit", true, false, core::FlushPoint::kJournalWritten, 0},
    {"unlocked_after_commit", true, true, core::FlushPoint::kJournalWritten, 0},
    {"journal_written", false, false, core::FlushPoint::kJournalWritten, 0},
    {"journal_durable", false, false, core::FlushPoint::kJournalDurable, 0},
    {"first_page_written", false, false, core::FlushPoint::kPageWritten, 0},
    {"second_page_written", false, false, core::FlushPoint::kPageWritten, 1},
};

std::uint64_t commit_node(core::SharedGraph& shared, std::int64_t n) {
  core::WriteTx tx = shared.begin_write();
  const std::uint64_t id = tx.create_node({"N"}, {{"n", core::PropertyValue(n)}});
  tx.commit();
  return id;
}

void set_n(core::SharedGraph& shared, std::uint64_t id, std::int64_t n) {
  core::WriteTx tx = shared.begin_write();
  tx.set_node_properties(id, {{"n", core::PropertyValue(n)}, {"pad", core::PropertyValue("x")}});
  tx.commit();
}

int child(const std::filesystem::path& db_path, const Point& point) {
  core::set_rlog_segment_size_for_testing(core::kMinSegmentSize);
  auto db = core::Database::open(db_path, true);
  core::SharedGraph& shared = db->shared();
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(commit_node(shared, i));
  db->checkpoint();
  for (int i = 20; i < 40; ++i) ids.push_back(commit_node(shared, i));
  set_n(shared, ids[5], 5);
  db->set_checkpoint_hooks_for_testing(
      [&] {
        if (point.in_unlocked && !point.after_commit) ::raise(SIGKILL);
        for (int i = 40; i < 50; ++i) commit_node(shared, i);
        set_n(shared, ids[5], 500);
        if (point.in_unlocked) ::raise(SIGKILL);
      },
      [&](core::FlushPoint at, std::size_t index) {
        if (!point.in_unlocked && at == point.flush && index == point.index) ::raise(SIGKILL);
      });
  db->checkpoint();
  return 3;  // the point was never reached
}

std::map<std::int64_t, int> counts_in(const std::filesystem::path& db_path, bool checkpoint) {
  // The child's segment size: a shorter segment would read as a truncated one.
  core::set_rlog_segment_size_for_testing(core::kMinSegmentSize);
  auto db = core::Database::open(db_path, true);
  if (checkpoint) db->checkpoint();
  std::map<std::int64_t, int> out;
  const core::GraphStore& g = db->shared().graph();
  for (std::uint64_t id : g.all_node_ids()) {
    if (auto v = g.node_property(id, "n")) ++out[v->as_int()];
  }
  core::Database::take_loaded_graph(std::move(db));  // closed like a crash
  return out;
}

int parent(const char* self, const std::filesystem::path& dir) {
  int failures = 0;
  for (std::size_t p = 0; p < std::size(kPoints); ++p) {
    const Point& point = kPoints[p];
    const int failures_before = failures;
    const std::filesystem::path round = dir / point.name;
    std::filesystem::remove_all(round);
    std::filesystem::create_directories(round);
    const std::filesystem::path db_path = round / "g.lmvb";
    const std::string index = std::to_string(p);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(self, self, "child", db_path.c_str(), index.c_str(), static_cast<char*>(nullptr));
      std::_Exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      std::fprintf(stderr, "%s: the child was not killed (status %d)\n", point.name, status);
      ++failures;
      continue;
    }
    const bool during = !(point.in_unlocked && !point.after_commit);
    std::map<std::int64_t, int> expected;
    for (int i = 0; i < (during ? 50 : 40); ++i) expected[i == 5 && during ? 500 : i] = 1;
    for (bool checkpoint : {true, false}) {
      std::map<std::int64_t, int> found;
      try {
        found = counts_in(db_path, checkpoint);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: reopen failed: %s\n", point.name, e.what());
        ++failures;
        break;
      }
      if (found != expected) {
        std::fprintf(stderr, "%s: %zu distinct values after the reopen, %zu expected\n", point.name,
                     found.size(), expected.size());
        for (const auto& [n, count] : found) {
          if (expected.count(n) == 0 || expected[n] != count)
            std::fprintf(stderr, "  n=%lld found %d times\n", static_cast<long long>(n), count);
        }
        ++failures;
        break;
      }
    }
    std::printf("%s: %s\n", point.name, failures == failures_before ? "ok" : "failed");
  }
  if (failures == 0) std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "child") {
    const std::size_t p = static_cast<std::size_t>(std::atoi(argv[3]));
    if (p >= std::size(kPoints)) return 5;
    return child(argv[2], kPoints[p]);
  }
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() /
                     ("lumivale-checkpoint-crash-" + std::to_string(::getpid()));
  return parent(argv[0], dir);
}
