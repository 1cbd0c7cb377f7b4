// DatabaseHandle: one open database as the registry and every request hold it. A file-backed
// database keeps its opened core::Database, and with it the file's lock, until the last holder
// lets go; a database without a file is a bare SharedGraph that is never written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace lumivale::core {
class Database;
class SharedGraph;
}  // namespace lumivale::core

namespace lumivale::server::registry {

class DatabaseHandle {
 public:
  // Serves the opened file `database`.
  DatabaseHandle(std::unique_ptr<core::Database> database, bool read_only, bool modified);
  // A database without a file.
  DatabaseHandle(std::shared_ptr<core::SharedGraph> graph, bool modified);
  // A dropped or read-only database is taken apart without a checkpoint; any other file-backed
  // one checkpoints changes the file does not hold yet. The file's lock goes with it.
  ~DatabaseHandle();
  DatabaseHandle(const DatabaseHandle&) = delete;
  DatabaseHandle& operator=(const DatabaseHandle&) = delete;

  // The database file; none for a database that is never written. A copy: a rename may change it.
  std::optional<std::filesystem::path> path() const;
  core::SharedGraph& graph() const { return *graph_; }
  // The opened file, or nullptr for a database without one.
  core::Database* database() const { return database_.get(); }
  // Loaded read-only: the front ends refuse writes and the registry never writes its file.
  bool read_only() const { return read_only_; }

  // Committed writes the file does not hold yet; set by the front ends after each commit.
  bool modified() const { return modified_.load(std::memory_order_relaxed); }
  void set_modified(bool value = true) { modified_.store(value, std::memory_order_relaxed); }

  // Where the Studio document is kept beside the database file ("<stem>.studio.json"); none for
  // a database without a file.
  std::optional<std::filesystem::path> studio_path() const;

  // The Studio document (saved queries and styles) as JSON text; "null" until one is stored.
  std::string studio() const;
  void set_studio(std::string document);

  // Writes the graph's changes to the file (Database::checkpoint), the user catalogue first when
  // `catalogue` is given. Throws core::GraphError. Only for a handle with a file.
  void save(const std::optional<std::vector<std::uint8_t>>& catalogue);

  // Moves the database's file (with its lock and redo log) to `to` while it stays open; the
  // Studio document keeps its place. Throws core::GraphError; the handle is then unchanged.
  // Only for a handle with a file.
  void move_file(const std::filesystem::path& to);

  // Node and relationship counts, read between writers.
  std::uint64_t node_count() const;
  std::uint64_t edge_count() const;

  // What the automatic checkpoints last saw of the log: its unsaved bytes, and since when. Only
  // the checkpointing thread touches it.
  struct LogWatch {
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point since{};
  };
  LogWatch& log_watch() { return log_watch_; }

  // The database was dropped: its redo-log writer is detached (later commits stay in memory) and
  // the handle never writes its file again. Call before deleting the files.
  void retire();

 private:
  mutable std::mutex path_mutex_;
  std::optional<std::filesystem::path> path_;
  std::unique_ptr<core::Database> database_;
  core::SharedGraph* graph_ = nullptr;
  std::shared_ptr<core::SharedGraph> memory_graph_;  // a database without a file
  mutable std::shared_mutex studio_mutex_;
  std::string studio_ = "null";
  const bool read_only_;
  std::atomic<bool> modified_;
  std::atomic<bool> retired_{false};
  LogWatch log_watch_;
};

}  // namespace lumivale::server::registry
