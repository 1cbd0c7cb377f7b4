// Helpers of the redo-log tests: a database directory with small segments, one-node commits,
// a crash-like close (no save), the nodes' (thread, seq) marks, a file-fault hook in scope and a
// fixture committing marked nodes into a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/database.h"
#include "core/storage/rlog/log_attach.h"
#include "core/storage/rlog/recovery.h"
#include "core/storage/rlog/redo_log.h"
#include "core/storage/rlog/segment.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "platform/file.h"
#include "storage_test_util.h"

namespace lumivale::core::testing {

// Every location formed while it lives uses `size`-byte segments.
class SmallSegments {
 public:
  explicit SmallSegments(std::uint64_t size = kMinSegmentSize) {
    set_rlog_segment_size_for_testing(size);
  }
  ~SmallSegments() { set_rlog_segment_size_for_testing(0); }
};

// Installs a file-fault hook for its life.
class FaultHook {
 public:
  explicit FaultHook(platform::FileFaultHook hook) {
    platform::set_file_fault_hook(std::move(hook));
  }
  ~FaultHook() { platform::set_file_fault_hook({}); }
};

inline std::uint64_t commit_node(SharedGraph& shared, PropertyMap props = {},
                                 std::vector<std::string> labels = {"N"}) {
  WriteTx tx = shared.begin_write();
  const std::uint64_t id = tx.create_node(labels, std::move(props));
  tx.commit();
  return id;
}

// Closes like a crash: no checkpoint, the lock released, the writer dropped.
inline void crash_close(std::unique_ptr<Database> db) {
  LoadedDatabase loaded = Database::take_loaded_graph(std::move(db));
  (void)loaded;
}

// How often each integer value of property `key` occurs among the nodes.
inline std::map<std::int64_t, int> value_counts(const GraphStore& g, const std::string& key) {
  std::map<std::int64_t, int> out;
  for (std::uint64_t id : g.all_node_ids()) {
    if (auto v = g.node_property(id, key); v && v->kind() == PropertyKind::Int) {
      ++out[v->as_int()];
    }
  }
  return out;
}

// Expects `expected` distinct values of "n", each on exactly one node.
inline void expect_each_once(const GraphStore& g, std::size_t expected) {
  const auto counts = value_counts(g, "n");
  EXPECT_EQ(counts.size(), expected);
  for (const auto& [v, n] : counts) EXPECT_EQ(n, 1) << v;
}

inline std::vector<std::string> segment_names(const std::filesystem::path& db) {
  std::vector<std::string> out;
  for (const auto& p : list_segments(db.parent_path(), db.filename().string())) {
    out.push_back(p.filename().string());
  }
  return out;
}

// Every file of `dir` with its bytes.
inline std::map<std::string, std::vector<std::uint8_t>> dir_bytes(
    const std::filesystem::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out[e.path().filename().string()] = file_bytes(e.path());
  }
  return out;
}

class RlogLogFixture : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "g.lmvb"; }
  std::filesystem::path segment(std::uint64_t seq) const {
    return rlog_location(path()).segment_path(seq);
  }
  // Commits `n` one-node transactions (two operations each) marked "n" = first.., crash-closes.
  void commit_nodes(int first, int n, std::size_t pad = 0) {
    auto db = Database::open(path(), true);
    for (int i = first; i < first + n; ++i) {
      WriteTx tx = db->shared().begin_write();
      PropertyMap props = {{"n", PropertyValue(i)}};
      if (pad) props["pad"] = PropertyValue(std::string(pad, char('a' + i % 26)));
      const std::uint64_t id = tx.create_node({"N"}, std::move(props));
      tx.add_label(id, "M");
      tx.commit();
    }
    crash_close(std::move(db));
  }
  std::map<std::int64_t, int> reopen_counts(bool wal = true) {
    auto db = Database::open(path(), wal);
    auto counts = value_counts(db->shared().graph(), "n");
    crash_close(std::move(db));
    return counts;
  }
  static std::map<std::int64_t, int> once(int from, int to) {
    std::map<std::int64_t, int> out;
    for (int i = from; i < to; ++i) out[i] = 1;
    return out;
  }

  TempDir dir_;
};

}  // namespace lumivale::core::testing
