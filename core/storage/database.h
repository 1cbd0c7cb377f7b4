// Database: the handle of one open database file. It holds the file's lock for its whole life,
// the shared graph loaded from the file, the file's page image and where every record lies, so
// that a checkpoint rewrites only what changed, through the page journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/id_map.h"
#include "core/storage/page_file.h"
#include "core/storage/record_placement.h"
#include "core/tx/shared_graph.h"
#include "platform/file_lock.h"

namespace lumivale::core {

class RedoLog;

// What take_loaded_graph hands over: the graph, and the file's lock, still held, which the new
// owner keeps while it serves the database and releases (deleting the lock file) at the end.
struct LoadedDatabase {
  GraphStore graph;
  std::filesystem::path path;
  std::vector<std::uint8_t> user_catalog;
  std::uint64_t log_watermark = 0;
  platform::FileLock lock;
  // The redo-log writer attached in per-commit mode, to attach to the serving SharedGraph.
  std::shared_ptr<RedoLog> redo_log;
};

// True (per-commit durability) exactly when LUMIVALE_DURABILITY is "1", "full", "true", "wal" or
// "WAL", compared byte for byte; unset, "snapshot" and anything else give false. Read anew on
// every call.
bool durability_wal_from_env();

class Database;
// Opens a database file for serving: Database::open with the durability mode.
std::unique_ptr<Database> open_database_file(const std::filesystem::path& path, bool per_commit);

class Database {
 public:
  // Opens the database file at `path`, creating nothing on disk: takes the lock (DatabaseLocked
  // when anyone holds it, in this process or another), deletes a left-over temporary file,
  // replays or discards the page journal, and loads the file, or starts an empty graph when the
  // file is missing or empty; then replays the redo log above the file's checkpoint and, with
  // `per_commit`, attaches its writer. A failure releases the lock; the files are as they were.
  static std::unique_ptr<Database> open(const std::filesystem::path& path, bool per_commit = false);

  // Checkpoints when the graph has changes not yet in the file (a failure is reported on
  // standard error), then releases the lock and deletes the lock file.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Brings the file up to date with the graph as of the end of its redo log. Without a page image
  // the whole file is written under the graph's writer lock. With one, only changed records and
  // the meta page are rewritten, through the page journal; the writer lock is held just while
  // the changes are taken, and commits go on while the records are read at a snapshot and the
  // file is written (they land in the log above the file's checkpoint). On failure the page image
  // is dropped, so the next checkpoint writes the whole file; the file itself is unchanged or has
  // a complete journal. One checkpoint, catalogue write or move at a time.
  void checkpoint();

  // How many bytes of redo log lie above the file's checkpoint: what the next open replays and
  // what a checkpoint lets go. None without a log (snapshot mode), or when the writer lock stayed
  // taken until `deadline`.
  std::optional<std::uint64_t> log_bytes_above_checkpoint(WriterLock::Clock::time_point deadline);

  // Replaces the user catalogue and stores it in the file now, through the page journal, beside
  // commits and open write transactions (or with the whole file, under the graph's writer lock,
  // when there is no page image). On failure the page image is dropped as for a failed
  // checkpoint.
  void write_user_catalogue(std::vector<std::uint8_t> catalogue);
  // The same, waiting for the writer lock until `deadline` at most: false, with nothing changed,
  // when the lock stayed taken.
  bool write_user_catalogue_until(std::vector<std::uint8_t> catalogue,
                                  WriterLock::Clock::time_point deadline);

  // Moves the open database to the file `to` (in the same file system): under the writer lock the
  // file is brought up to date and the redo log of the old name deleted, then the file is renamed,
  // the lock moves to the new name and the log starts again under it. A crash at any point leaves
  // one complete file, under the old name or the new one. Throws GraphError: DatabaseLocked when
  // the new name's lock is held, Io (EEXIST when a file is at `to`) when the rename fails; the
  // database is then open and whole at its old path.
  void move_file(const std::filesystem::path& to);

  // Test hooks of the next checkpoints that write changed records: `unlocked` runs once the
  // writer lock is let go, before any record is read; `flush` at each point of the file's flush.
  void set_checkpoint_hooks_for_testing(std::function<void()> unlocked,
                                        std::function<void(FlushPoint, std::size_t)> flush) {
    unlocked_hook_ = std::move(unlocked);
    flush_hook_ = std::move(flush);
  }

  // Consumes the handle without a checkpoint: the graph, the catalogue and the held lock move out.
  static LoadedDatabase take_loaded_graph(std::unique_ptr<Database> db);

  const std::filesystem::path& path() const { return path_; }
  // Whether commits are to be made durable one by one through the redo log.
  bool per_commit() const { return per_commit_; }
  SharedGraph& shared() { return *shared_; }
  const std::vector<std::uint8_t>& user_catalog() const { return user_catalog_; }
  // Definitions found in the file that could not be re-created at open (one line each, also
  // written to standard error as a warning when the file is opened).
  const std::vector<std::string>& skipped_definitions() const { return skipped_; }
  // What opening cut from the end of the redo log (a torn, uncommitted or damaged tail), as also
  // written to standard error; empty when nothing was cut. Front ends put it in their log.
  const std::string& log_cut() const { return log_cut_; }
  // "rlog: the log ends early: commits after LSN N may be lost (...)" when opening found signs
  // that the log once reached further than it does (a short or damaged last segment, a missing
  // one), as also written to standard error; empty otherwise. Front ends log it as an error.
  const std::string& log_loss() const { return log_loss_; }
  // The page image, or nullptr when the next checkpoint writes the whole file.
  const PageFile* page_file() const { return page_file_ ? &*page_file_ : nullptr; }
  const RecordLocationMap& node_locations() const { return node_locations_; }
  const RecordLocationMap& edge_locations() const { return edge_locations_; }

 private:
  Database(std::filesystem::path path, platform::FileLock lock);
  void full_checkpoint(std::uint64_t lsn);
  void store_user_catalogue();
  // Replaces the catalogue and stores it; the caller holds the file mutex, and the writer lock
  // when there is no page image.
  void store_user_catalogue_locked(std::vector<std::uint8_t> catalogue);
  // A read transaction for the checkpoint; none when every reader slot is taken.
  std::optional<ReadTx> begin_checkpoint_read();
  // Writes the records `changes` names into `pf` as `at_lsn` sees them; without it the caller
  // holds the writer lock and the store's records are written.
  void place_changed_records(PageFile& pf, const GraphStore::ChangeSets& changes,
                             const ReadTx* at_lsn);

  std::filesystem::path path_;
  platform::FileLock lock_;
  std::shared_ptr<SharedGraph> shared_;
  std::optional<PageFile> page_file_;
  RecordLocationMap node_locations_;
  RecordLocationMap edge_locations_;
  std::optional<std::uint64_t> node_hint_;
  std::optional<std::uint64_t> edge_hint_;
  std::vector<std::uint8_t> user_catalog_;
  std::vector<std::string> skipped_;
  std::string log_cut_;
  std::string log_loss_;
  bool per_commit_ = false;
  // The log position the file holds everything below; read under the writer lock while a
  // checkpoint writes it without.
  std::atomic<std::uint64_t> checkpoint_lsn_{0};
  // Held by whoever writes the file or its page image (checkpoint, catalogue, move), which may go
  // on after the writer lock is let go. Taken before the writer lock.
  std::timed_mutex file_mutex_;
  std::function<void()> unlocked_hook_;
  std::function<void(FlushPoint, std::size_t)> flush_hook_;

  friend std::unique_ptr<Database> open_database_file(const std::filesystem::path&, bool);
};

}  // namespace lumivale::core
