#include "server/registry/database_handle.h"

#include <mutex>
#include <utility>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"

namespace lumivale::server::registry {

DatabaseHandle::DatabaseHandle(std::unique_ptr<core::Database> database, bool read_only,
                               bool modified)
    : path_(database->path()),
      database_(std::move(database)),
      graph_(&database_->shared()),
      read_only_(read_only),
      modified_(modified) {
  // A served graph loaded and then only read gets the dense layout a later commit would give it.
  graph_->set_idle_tidy_delay(core::SharedGraph::kIdleTidyDelay);
}

DatabaseHandle::DatabaseHandle(std::shared_ptr<core::SharedGraph> graph, bool modified)
    : graph_(graph.get()),
      memory_graph_(std::move(graph)),
      read_only_(false),
      modified_(modified) {
  graph_->set_idle_tidy_delay(core::SharedGraph::kIdleTidyDelay);
}

DatabaseHandle::~DatabaseHandle() {
  if (database_ && (read_only_ || retired_.load())) {
    // Consumed without a checkpoint: the held lock is released with what comes out.
    core::Database::take_loaded_graph(std::move(database_));
  }
}

std::optional<std::filesystem::path> DatabaseHandle::path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

std::optional<std::filesystem::path> DatabaseHandle::studio_path() const {
  const std::optional<std::filesystem::path> file = path();
  if (!file) return std::nullopt;
  return file->parent_path() / (file->stem().string() + ".studio.json");
}

void DatabaseHandle::move_file(const std::filesystem::path& to) {
  database_->move_file(to);
  std::lock_guard lock(path_mutex_);
  path_ = to;
}

std::string DatabaseHandle::studio() const {
  std::shared_lock lock(studio_mutex_);
  return studio_;
}

void DatabaseHandle::set_studio(std::string document) {
  std::unique_lock lock(studio_mutex_);
  studio_ = std::move(document);
}

void DatabaseHandle::save(const std::optional<std::vector<std::uint8_t>>& catalogue) {
  if (catalogue) database_->write_user_catalogue(*catalogue);
  database_->checkpoint();
}

std::uint64_t DatabaseHandle::node_count() const {
  core::WriterLockHolder writer = graph_->writer_lock().acquire();
  return graph_->graph().node_count();
}

std::uint64_t DatabaseHandle::edge_count() const {
  core::WriterLockHolder writer = graph_->writer_lock().acquire();
  return graph_->graph().edge_count();
}

void DatabaseHandle::retire() {
  {
    core::WriterLockHolder writer = graph_->writer_lock().acquire();
    graph_->attach_commit_sink(nullptr);
  }
  retired_.store(true);
}

}  // namespace lumivale::server::registry
