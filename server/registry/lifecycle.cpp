// Creating, loading, dropping, unloading and saving the registry's databases.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "algorithms/catalog/graph_catalog.h"
#include "core/graph/graph_error.h"
#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "core/storage/page_journal.h"
#include "core/storage/rlog/redo_log.h"
#include "core/tx/shared_graph.h"
#include "platform/file.h"
#include "server/registry/aliases.h"
#include "server/registry/allocator.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::registry {
namespace {

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool has_dot_dot_component(std::string_view file) {
  std::size_t start = 0;
  while (start <= file.size()) {
    std::size_t end = file.find('/', start);
    if (end == std::string_view::npos) end = file.size();
    if (file.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Whether `inner` lies at or below `outer`, component by component.
bool within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Opens `path`, turning every failure into "failed to open '<shown>': <error>".
std::unique_ptr<core::Database> open_or_refuse(const std::filesystem::path& path,
                                               std::string_view shown, bool per_commit) {
  std::unique_ptr<core::Database> database;
  try {
    check_memory_to_open(file_size_or_zero(path));
    database = core::open_database_file(path, per_commit);
  } catch (const std::exception& e) {
    throw RegistryError("failed to open " + quoted(shown) + ": " + e.what());
  }
  if (!database->log_cut().empty()) spdlog::warn("{}: {}", quoted(shown), database->log_cut());
  if (!database->log_loss().empty()) spdlog::error("{}: {}", quoted(shown), database->log_loss());
  return database;
}

}  // namespace

HandlePtr DatabaseRegistry::create_database(std::string_view name) {
  if (std::optional<std::string> refusal = invalid_name_refusal("database", name)) {
    throw RegistryError(std::move(*refusal));
  }
  {
    std::shared_lock aliases(aliases_mutex_);
    if (aliases_.contains(name)) throw RegistryError(quoted(name) + " is already an alias");
  }
  std::unique_lock lock(databases_mutex_);
  if (databases_.contains(name))
    throw RegistryError("database " + quoted(name) + " already exists");
  HandlePtr handle;
  if (data_dir_) {
    const std::filesystem::path path = *data_dir_ / (std::string(name) + ".lmvb");
    std::error_code ec;
    // A file no registered database holds (skipped at start-up, or loaded under another name)
    // is never replaced by an empty one.
    if (std::filesystem::exists(path, ec)) {
      throw RegistryError("database file '" + path.string() + "' already exists");
    }
    try {
      // Opening the missing file starts an empty graph under the file's lock (with the redo
      // log's writer in per-commit mode); the checkpoint writes the file.
      std::unique_ptr<core::Database> database =
          core::open_database_file(path, core::durability_wal_from_env());
      database->checkpoint();
      handle = std::make_shared<DatabaseHandle>(std::move(database), false, false);
    } catch (const std::exception& e) {
      throw RegistryError(std::string("failed to persist new database: ") + e.what());
    }
    spdlog::info("persisted new database '{}' to {}", name, path.string());
  } else {
    handle = std::make_shared<DatabaseHandle>(
        std::make_shared<core::SharedGraph>(core::GraphStore(), memory_limit_), false);
  }
  databases_.insert_or_assign(std::string(name), handle);
  spdlog::info("created database '{}'", name);
  return handle;
}

HandlePtr DatabaseRegistry::load_database(std::string_view name, std::string_view file) {
  if (std::optional<std::string> refusal = invalid_name_refusal("database", name)) {
    throw RegistryError(std::move(*refusal));
  }
  if (!data_dir_) throw RegistryError("no data directory configured");
  if (file.starts_with('/')) throw RegistryError("absolute paths are not allowed");
  if (has_dot_dot_component(file)) throw RegistryError("path traversal ('..') is not allowed");
  const std::filesystem::path full = *data_dir_ / std::filesystem::path(file);
  std::error_code ec;
  const std::filesystem::path dir_resolved = std::filesystem::canonical(*data_dir_, ec);
  if (ec) throw RegistryError("cannot resolve data directory: " + ec.message());
  const std::filesystem::path file_resolved = std::filesystem::canonical(full, ec);
  if (ec) throw RegistryError("cannot resolve file " + quoted(file) + ": " + ec.message());
  if (!within(dir_resolved, file_resolved)) throw RegistryError("file path escapes data directory");
  {
    std::shared_lock aliases(aliases_mutex_);
    if (aliases_.contains(name)) throw RegistryError(quoted(name) + " is already an alias");
  }
  {
    std::shared_lock databases(databases_mutex_);
    if (databases_.contains(name)) {
      throw RegistryError("database " + quoted(name) + " already exists");
    }
  }
  spdlog::info("loading database '{}' from {}", name, full.string());
  // The file stays locked while it is registered: a file a registered database holds fails
  // here with "database is locked".
  auto handle = std::make_shared<DatabaseHandle>(
      open_or_refuse(full, file, core::durability_wal_from_env()), true, false);
  spdlog::info("loaded database '{}': {} nodes, {} edges (read-only)", name, handle->node_count(),
               handle->edge_count());
  {
    std::unique_lock lock(databases_mutex_);
    if (databases_.contains(name)) {
      throw RegistryError("database " + quoted(name) + " already exists");
    }
    databases_.emplace(std::string(name), handle);
  }
  purge_allocator_caches();
  return handle;
}

HandlePtr DatabaseRegistry::load_database_in_memory(std::string_view name,
                                                    const std::filesystem::path& path) {
  if (std::optional<std::string> refusal = invalid_name_refusal("database", name)) {
    throw RegistryError(std::move(*refusal));
  }
  {
    std::shared_lock aliases(aliases_mutex_);
    if (aliases_.contains(name)) throw RegistryError(quoted(name) + " is already an alias");
  }
  {
    std::shared_lock databases(databases_mutex_);
    if (databases_.contains(name)) {
      throw RegistryError("database " + quoted(name) + " already exists");
    }
  }
  spdlog::info("loading database '{}' from {} (in-memory only)", name, path.string());
  // No redo-log writer: the file goes right after the load, and a log beside it would be
  // orphaned. The lock is released once the graph is out.
  core::LoadedDatabase loaded =
      core::Database::take_loaded_graph(open_or_refuse(path, path.string(), false));
  loaded.lock.release();
  auto graph = std::make_shared<core::SharedGraph>(std::move(loaded.graph), memory_limit_);
  auto handle = std::make_shared<DatabaseHandle>(graph, false);
  spdlog::info("loaded database '{}': {} nodes, {} edges (in-memory)", name, handle->node_count(),
               handle->edge_count());
  {
    std::unique_lock lock(databases_mutex_);
    if (databases_.contains(name)) {
      throw RegistryError("database " + quoted(name) + " already exists");
    }
    databases_.emplace(std::string(name), handle);
  }
  purge_allocator_caches();
  return handle;
}

void DatabaseRegistry::check_removable(std::string_view name, std::string_view current,
                                       std::string_view verb) const {
  const std::string v(verb);
  if (name == current) {
    throw RegistryError("cannot " + v + " the currently active database " + quoted(name));
  }
  if (name == default_name_) {
    throw RegistryError("cannot " + v + " the default database " + quoted(name));
  }
  if (const std::vector<std::string> aliases = aliases_of(name); !aliases.empty()) {
    throw RegistryError("cannot " + v + " database " + quoted(name) +
                        ": referenced by alias(es): " + join_names(aliases));
  }
}

void DatabaseRegistry::drop_database(std::string_view name, std::string_view current) {
  check_removable(name, current, "drop");
  HandlePtr handle;
  {
    std::unique_lock lock(databases_mutex_);
    if (databases_.size() <= 1) throw RegistryError("cannot drop the last remaining database");
    auto it = databases_.find(name);
    if (it == databases_.end()) {
      throw RegistryError("database " + quoted(name) + " does not exist");
    }
    handle = std::move(it->second);
    databases_.erase(it);
    if (const auto& path = handle->path()) {
      // Requests still holding the handle go on in memory only: nothing of theirs reaches a
      // segment or the file again.
      handle->retire();
      std::error_code ec;
      if (std::filesystem::exists(*path, ec)) {
        if (std::filesystem::remove(*path, ec)) {
          spdlog::info("removed database file {}", path->string());
        } else {
          spdlog::info("warning: failed to remove {}: {}", path->string(), ec.message());
        }
      }
      std::filesystem::remove(*handle->studio_path(), ec);
      core::remove_redo_log(*path);
      std::filesystem::remove(core::page_journal_path(*path), ec);
    }
    spdlog::info("dropped database '{}'", name);
  }
  // Its in-memory graphs go with it, so a new database of the same name starts with none.
  algorithms::graph_catalog().drop_database(name);
  handle.reset();
  purge_allocator_caches();
}

void DatabaseRegistry::unload_database(std::string_view name, std::string_view current) {
  check_removable(name, current, "unload");
  HandlePtr handle;
  {
    std::unique_lock lock(databases_mutex_);
    if (databases_.size() < 2) throw RegistryError("cannot unload the last remaining database");
    auto it = databases_.find(name);
    if (it == databases_.end()) {
      throw RegistryError("database " + quoted(name) + " does not exist");
    }
    handle = std::move(it->second);
    databases_.erase(it);
    if (!handle->read_only() && handle->path()) {
      try {
        handle->save(std::nullopt);
      } catch (const std::exception& e) {
        databases_.emplace(std::string(name), handle);
        throw RegistryError(std::string("failed to persist before unload: ") + e.what());
      }
      spdlog::info("persisted database '{}' to {}", name, handle->path()->string());
    }
    spdlog::info("unloaded database '{}'", name);
  }
  handle.reset();
  purge_allocator_caches();
}

void DatabaseRegistry::rename_database(std::string_view name, std::string_view new_name) {
  if (std::optional<std::string> refusal = invalid_name_refusal("database", new_name)) {
    throw RegistryError(std::move(*refusal));
  }
  // The registry serves the default database under its name for as long as it runs.
  if (name == default_name_) {
    throw RegistryError("cannot rename the default database " + quoted(name));
  }
  if (const std::vector<std::string> aliases = aliases_of(name); !aliases.empty()) {
    throw RegistryError("cannot rename database " + quoted(name) +
                        ": referenced by alias(es): " + join_names(aliases));
  }
  {
    std::shared_lock aliases(aliases_mutex_);
    if (aliases_.contains(std::string(new_name))) {
      throw RegistryError(quoted(new_name) + " is already an alias");
    }
  }
  std::unique_lock lock(databases_mutex_);
  if (databases_.contains(std::string(new_name))) {
    throw RegistryError("database " + quoted(new_name) + " already exists");
  }
  auto it = databases_.find(name);
  if (it == databases_.end()) throw RegistryError("database " + quoted(name) + " does not exist");
  HandlePtr handle = std::move(it->second);
  databases_.erase(it);
  // Whatever refuses from here puts the database back under its name, unchanged.
  const auto put_back = [&] { databases_.emplace(std::string(name), handle); };
  if (const std::optional<std::filesystem::path> path = handle->path()) {
    const std::filesystem::path to = path->parent_path() / (std::string(new_name) + ".lmvb");
    const std::optional<std::filesystem::path> studio = handle->studio_path();
    const std::filesystem::path studio_to =
        path->parent_path() / (std::string(new_name) + ".studio.json");
    std::error_code ec;
    // Never over another database's file, nor over its Studio document.
    for (const std::filesystem::path& taken : {to, studio_to}) {
      if (std::filesystem::exists(taken, ec) || ec) {
        put_back();
        throw RegistryError("database file '" + taken.string() + "' already exists");
      }
    }
    try {
      handle->move_file(to);
    } catch (const core::GraphError& e) {
      put_back();
      const auto* io = e.get_if<core::GraphError::Io>();
      throw RegistryError("failed to rename file: " + (io ? io->error.message() : e.message()));
    }
    spdlog::info("renamed {} -> {}", path->string(), to.string());
    if (studio && std::filesystem::exists(*studio, ec)) {
      try {
        platform::rename_file_no_replace(*studio, studio_to);
      } catch (const std::system_error&) {
        // The Studio document keeps its old name; the database is renamed all the same.
      }
    }
  }
  handle->set_modified();
  databases_.emplace(std::string(new_name), std::move(handle));
  spdlog::info("renamed database {} -> {}", quoted(name), quoted(new_name));
}

void DatabaseRegistry::save_all(const std::optional<std::vector<std::uint8_t>>& catalogue) {
  std::shared_lock lock(databases_mutex_);
  std::vector<const DatabaseMap::value_type*> order;
  order.reserve(databases_.size());
  for (const auto& entry : databases_) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : order) {
    const std::string& name = entry->first;
    DatabaseHandle& handle = *entry->second;
    if (handle.read_only() || !handle.modified() || !handle.path()) continue;
    spdlog::info("saving database '{}' to {}", name, handle.path()->string());
    // Cleared before the write: a commit that lands meanwhile sets it again for the next pass.
    handle.set_modified(false);
    try {
      handle.save(name == default_name_ ? catalogue : std::nullopt);
    } catch (...) {
      handle.set_modified(true);
      throw;
    }
    spdlog::info("saved database '{}': {} nodes, {} edges", name, handle.node_count(),
                 handle.edge_count());
  }
}

}  // namespace lumivale::server::registry
