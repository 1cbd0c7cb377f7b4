#include "core/storage/database.h"

#include <iostream>
#include <system_error>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/storage/database_file.h"
#include "core/storage/database_lock.h"
#include "core/storage/memory_limit.h"
#include "core/storage/page_journal.h"
#include "core/storage/record_codec.h"
#include "core/storage/rlog/log_attach.h"
#include "core/storage/rlog/redo_log.h"
#include "core/storage/snapshot_records.h"
#include "platform/file.h"
#include "platform/process.h"

namespace lumivale::core {
namespace {

bool has_changes(const GraphStore& g) {
  return !g.dirty_nodes().empty() || !g.dirty_edges().empty() || !g.deleted_nodes().empty() ||
         !g.deleted_edges().empty() || g.schema_dirty();
}

std::shared_ptr<SharedGraph> share(GraphStore graph) {
  const std::uint64_t limit = memory_limit();
  return std::make_shared<SharedGraph>(std::move(graph),
                                       limit == 0 ? std::nullopt : std::optional(limit));
}

}  // namespace

Database::Database(std::filesystem::path path, platform::FileLock lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

std::unique_ptr<Database> Database::open(const std::filesystem::path& path, bool per_commit) {
  std::unique_ptr<Database> db(new Database(path, lock_database_file(path)));
  std::error_code ec;
  platform::remove_file(database_temp_path(path), ec);
  const bool exists = std::filesystem::exists(path, ec);
  const bool empty = !exists || std::filesystem::file_size(path, ec) == 0;
  if (!empty) replay_page_journal(path);
  platform::remove_file(page_journal_path(path), ec);
  std::uint64_t checkpoint_lsn = 0;
  if (empty) {
    db->shared_ = share(GraphStore());
  } else {
    LoadedFile loaded = load_database_file(path);
    db->shared_ = share(std::move(loaded.graph));
    db->page_file_.emplace(std::move(loaded.page_file));
    db->node_locations_ = std::move(loaded.node_locations);
    db->edge_locations_ = std::move(loaded.edge_locations);
    db->user_catalog_ = std::move(loaded.user_catalog);
    db->skipped_ = std::move(loaded.skipped_definitions);
    // A definition left out now is gone for good at the next save: say so, one line each.
    for (const std::string& line : db->skipped_) {
      std::cerr << "warning: " << path.string() << ": definition not re-created (the next save "
                << "drops it): " << line << "\n";
    }
    checkpoint_lsn = db->page_file_->checkpoint_lsn();
  }
  db->per_commit_ = per_commit;
  db->checkpoint_lsn_ = checkpoint_lsn;
  try {
    attach_redo_log(path, *db->shared_, checkpoint_lsn, per_commit, &db->log_cut_, &db->log_loss_);
  } catch (...) {
    db->shared_.reset();  // a half-replayed graph must not be checkpointed on the way out
    throw;
  }
  return db;
}

Database::~Database() {
  if (!shared_) return;
  if (has_changes(shared_->graph())) {
    try {
      checkpoint();
    } catch (const std::exception& e) {
      std::cerr << "failed to flush database on drop: " << e.what() << "\n";
    }
  }
}

void Database::checkpoint() {
  std::lock_guard files(file_mutex_);
  WriterLockHolder writer = shared_->lock_settled();
  // Under the writer lock no commit runs: the graph holds exactly the log up to its end.
  const std::uint64_t lsn = sync_rlog_before_snapshot(*shared_);
  const std::shared_ptr<RedoLog> log = attached_redo_log(*shared_);
  if (!page_file_) {
    full_checkpoint(lsn);
    cut_back_redo_log(path_, log, *shared_, lsn);
    return;
  }
  GraphStore& g = shared_->graph();
  if (!has_changes(g)) return;
  // The change sets and the page image move out first: whatever happens below, the graph's are
  // empty, and a failure leaves no page image, so the next checkpoint writes everything.
  PageFile pf = std::move(*page_file_);
  page_file_.reset();
  const GraphStore::ChangeSets changes = g.take_changes();
  const auto meta = encode_meta_sections(g);
  // The records are read at a snapshot of this moment rather than under the writer lock, so that
  // commits go on while they are encoded and the file is written: those land in the log above
  // `lsn` and in the next change sets. Without a free reader slot the writer lock stays.
  std::optional<ReadTx> at_lsn = begin_checkpoint_read();
  if (at_lsn) {
    writer.release();
    if (unlocked_hook_) unlocked_hook_();
  }
  place_changed_records(pf, changes, at_lsn ? &*at_lsn : nullptr);
  at_lsn.reset();
  // The meta page keeps its id: the page just freed is the next one allocated.
  pf.free_page(pf.meta_page());
  write_meta_page(pf, meta);
  pf.set_checkpoint_lsn(lsn);
  if (flush_hook_) pf.set_flush_hook(flush_hook_);
  pf.flush();
  pf.set_flush_hook({});
  page_file_.emplace(std::move(pf));
  checkpoint_lsn_ = lsn;
  cut_back_redo_log(path_, log, *shared_, lsn);
}

std::optional<ReadTx> Database::begin_checkpoint_read() {
  try {
    return shared_->begin_read();
  } catch (const GraphError& e) {
    if (e.kind() != GraphErrorKind::TooManyReaders) throw;
    return std::nullopt;
  }
}

void Database::place_changed_records(PageFile& pf, const GraphStore::ChangeSets& changes,
                                     const ReadTx* at_lsn) {
  // Without a snapshot the caller holds the writer lock and the store is the state to write.
  const GraphStore& g = shared_->graph();
  const auto node_at = [&](std::uint64_t id) -> std::optional<NodeRecord> {
    if (at_lsn != nullptr) return at_lsn->node_record(id);
    const NodeRecord* node = g.find_node(id);
    return node ? std::optional<NodeRecord>(*node) : std::nullopt;
  };
  const auto edge_at = [&](std::uint64_t id) -> std::optional<EdgeRecord> {
    if (at_lsn != nullptr) return at_lsn->edge_record(id);
    return g.has_edge(id) ? std::optional<EdgeRecord>(g.get_edge(id).to_owned()) : std::nullopt;
  };
  auto retire = [&](RecordLocationMap& locations, std::uint64_t id) {
    if (const std::optional<RecordLocation> loc = locations.find(id)) {
      const RecordLocation old = *loc;
      locations.erase(id);
      retire_location(pf, old, node_hint_, edge_hint_);
    }
  };
  for (std::uint64_t id : changes.deleted_nodes) retire(node_locations_, id);
  for (std::uint64_t id : changes.deleted_edges) retire(edge_locations_, id);

  std::vector<std::uint8_t> record;
  // A changed record goes where there is room, its old place retired.
  auto store = [&](RecordLocationMap& locations, std::uint64_t id,
                   const std::vector<std::uint8_t>& archive, PageKind kind,
                   std::optional<std::uint64_t>& hint) {
    encode_record_into(archive, record);
    check_record_size(record);
    retire(locations, id);
    locations.insert_or_assign(id, place_record(pf, record, kind, hint));
  };
  for (std::uint64_t id : changes.dirty_nodes) {
    if (const std::optional<NodeRecord> node = node_at(id)) {
      store(node_locations_, id,
            encode_snapshot_node(id, std::span(node->labels.data(), node->labels.size()),
                                 node->properties.bytes(), node->properties.count()),
            PageKind::kNodeRecords, node_hint_);
    }
  }
  for (std::uint64_t id : changes.dirty_edges) {
    if (const std::optional<EdgeRecord> e = edge_at(id)) {
      store(edge_locations_, id,
            encode_snapshot_edge(id, e->type_id, e->source, e->target, e->properties.bytes(),
                                 e->properties.count()),
            PageKind::kEdgeRecords, edge_hint_);
    }
  }
}

std::optional<std::uint64_t> Database::log_bytes_above_checkpoint(
    WriterLock::Clock::time_point deadline) {
  WriterLockHolder writer = shared_->writer_lock().acquire_until(deadline);
  if (!writer.holds()) return std::nullopt;
  const std::shared_ptr<RedoLog> log = attached_redo_log(*shared_);
  if (!log) return std::nullopt;
  const std::uint64_t end = log->next_position();
  const std::uint64_t saved = checkpoint_lsn_.load();
  return end > saved ? end - saved : 0;
}

void Database::move_file(const std::filesystem::path& to) {
  std::lock_guard files(file_mutex_);
  WriterLockHolder writer = shared_->lock_settled();
  platform::FileLock to_lock = lock_database_file(to);
  std::error_code ec;
  if (std::filesystem::exists(to, ec) || ec) {
    throw GraphError(GraphError::Io{ec ? ec : std::make_error_code(std::errc::file_exists)});
  }
  // The whole file, so that the log holds nothing the file lacks and its segments can go: a crash
  // from here on finds one complete file, under the old name or the new one, and no log to replay.
  const std::uint64_t lsn = sync_rlog_before_snapshot(*shared_);
  page_file_.reset();
  full_checkpoint(lsn);
  shared_->attach_commit_sink(nullptr);
  remove_redo_log(path_);
  try {
    std::shared_ptr<RedoLog> log = per_commit_ ? open_rlog_writer(to, lsn) : nullptr;
    platform::rename_file_no_replace(path_, to);
    platform::sync_directory(to.has_parent_path() ? to.parent_path() : ".");
    shared_->attach_commit_sink(std::move(log));
  } catch (const std::exception& e) {
    // Still whole under the old name: serve on there, with a log again.
    remove_redo_log(to);
    if (per_commit_) shared_->attach_commit_sink(open_rlog_writer(path_, lsn));
    if (const auto* io = dynamic_cast<const std::system_error*>(&e)) {
      throw GraphError(GraphError::Io{io->code()});
    }
    throw;
  }
  // The page image names the old path; the next checkpoint writes the whole file again.
  page_file_.reset();
  path_ = to;
  std::swap(lock_, to_lock);  // the old name's lock (and its lock file) goes with to_lock
}

void Database::write_user_catalogue(std::vector<std::uint8_t> catalogue) {
  std::lock_guard files(file_mutex_);
  // With a page image only the catalogue page and the header are written, which no commit
  // touches: a write transaction left open does not hold the change up. The whole file is written
  // from the graph, under the writer lock.
  std::optional<WriterLockHolder> writer;
  if (!page_file_) writer.emplace(shared_->writer_lock().acquire());
  store_user_catalogue_locked(std::move(catalogue));
}

bool Database::write_user_catalogue_until(std::vector<std::uint8_t> catalogue,
                                          WriterLock::Clock::time_point deadline) {
  std::unique_lock files(file_mutex_, deadline);
  if (!files.owns_lock()) return false;
  std::optional<WriterLockHolder> writer;
  if (!page_file_) {
    writer.emplace(shared_->writer_lock().acquire_until(deadline));
    if (!writer->holds()) return false;
  }
  store_user_catalogue_locked(std::move(catalogue));
  return true;
}

void Database::store_user_catalogue_locked(std::vector<std::uint8_t> catalogue) {
  // A catalogue that cannot be stored must not stay behind to fail every later checkpoint.
  std::vector<std::uint8_t> previous = std::exchange(user_catalog_, std::move(catalogue));
  try {
    store_user_catalogue();
  } catch (...) {
    user_catalog_ = std::move(previous);
    throw;
  }
}

void Database::store_user_catalogue() {
  if (!page_file_) {
    full_checkpoint(sync_rlog_before_snapshot(*shared_));
    return;
  }
  PageFile pf = std::move(*page_file_);
  page_file_.reset();
  // The old catalogue page is freed and, being the last freed, taken again for the new one.
  if (pf.catalog_page() != 0 && pf.catalog_page() < pf.page_count() &&
      page_kind(pf.page(pf.catalog_page())) == static_cast<std::uint8_t>(PageKind::kUserCatalog)) {
    pf.free_page(pf.catalog_page());
  }
  pf.set_catalog_page(0);
  if (!user_catalog_.empty()) write_catalog_page(pf, user_catalog_);
  pf.flush();
  page_file_.emplace(std::move(pf));
}

void Database::full_checkpoint(std::uint64_t lsn) {
  GraphStore& g = shared_->graph();
  WrittenLocations written;
  write_database_file(path_, g, user_catalog_, lsn, &lock_, &written);
  page_file_.emplace(PageFile::open(path_));
  node_locations_ = std::move(written.nodes);
  edge_locations_ = std::move(written.edges);
  node_hint_ = written.node_hint;
  edge_hint_ = written.edge_hint;
  g.clear_dirty();
  checkpoint_lsn_ = lsn;
}

bool durability_wal_from_env() {
  const std::optional<std::string> value = platform::environment_variable("LUMIVALE_DURABILITY");
  if (!value) return false;
  for (const char* on : {"1", "full", "true", "wal", "WAL"}) {
    if (*value == on) return true;
  }
  return false;
}

std::unique_ptr<Database> open_database_file(const std::filesystem::path& path, bool per_commit) {
  return Database::open(path, per_commit);
}

LoadedDatabase Database::take_loaded_graph(std::unique_ptr<Database> db) {
  std::shared_ptr<RedoLog> log;
  GraphStore graph;
  std::lock_guard files(db->file_mutex_);
  {
    WriterLockHolder writer = db->shared_->lock_settled();
    log = attached_redo_log(*db->shared_);
    std::swap(graph, db->shared_->graph());
  }
  LoadedDatabase out{std::move(graph),
                     db->path_,
                     std::move(db->user_catalog_),
                     db->shared_->log_watermark(),
                     std::move(db->lock_),
                     std::move(log)};
  db->page_file_.reset();
  db->shared_.reset();  // nothing left to checkpoint
  return out;
}

}  // namespace lumivale::core
