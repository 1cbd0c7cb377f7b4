#include "server/registry/database_registry.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"

namespace lumivale::server::registry {

std::shared_ptr<DatabaseRegistry> DatabaseRegistry::with_file(
    std::string default_name, std::unique_ptr<core::Database> database) {
  // The parent is taken lexically: a bare file name stands in the working directory.
  std::optional<std::filesystem::path> data_dir;
  const std::filesystem::path path = database->path();
  if (path.has_filename() && path != path.root_path()) data_dir = path.parent_path();
  DatabaseMap databases;
  databases.emplace(default_name,
                    std::make_shared<DatabaseHandle>(std::move(database), false, true));
  return std::make_shared<DatabaseRegistry>(std::move(default_name), std::move(data_dir),
                                            std::nullopt, std::move(databases), AliasMap{});
}

std::shared_ptr<DatabaseRegistry> DatabaseRegistry::in_memory(
    std::string default_name, std::shared_ptr<core::SharedGraph> graph) {
  DatabaseMap databases;
  databases.emplace(default_name, std::make_shared<DatabaseHandle>(std::move(graph), true));
  return std::make_shared<DatabaseRegistry>(std::move(default_name), std::nullopt, std::nullopt,
                                            std::move(databases), AliasMap{});
}

DatabaseRegistry::DatabaseRegistry(std::string default_name,
                                   std::optional<std::filesystem::path> data_dir,
                                   std::optional<std::uint64_t> memory_limit, DatabaseMap databases,
                                   AliasMap aliases)
    : default_name_(std::move(default_name)),
      data_dir_(std::move(data_dir)),
      memory_limit_(memory_limit),
      databases_(std::move(databases)),
      aliases_(std::move(aliases)) {
  if (!databases_.contains(default_name_)) {
    throw std::logic_error("registry built without its default database '" + default_name_ + "'");
  }
}

std::string DatabaseRegistry::resolve_alias(std::string_view name) const {
  std::shared_lock lock(aliases_mutex_);
  auto it = aliases_.find(name);
  return it == aliases_.end() ? std::string(name) : it->second;
}

HandlePtr DatabaseRegistry::get(std::string_view name) const {
  // Two separate lookups, each under its own lock: a change between them gives the old target
  // or none, never a mix.
  const std::string resolved = resolve_alias(name);
  std::shared_lock lock(databases_mutex_);
  auto it = databases_.find(resolved);
  return it == databases_.end() ? nullptr : it->second;
}

HandlePtr DatabaseRegistry::default_database() const {
  std::shared_lock lock(databases_mutex_);
  return databases_.find(default_name_)->second;
}

std::vector<DatabaseListEntry> DatabaseRegistry::list_databases() const {
  std::vector<DatabaseListEntry> out;
  {
    std::shared_lock databases(databases_mutex_);
    std::shared_lock aliases(aliases_mutex_);
    out.reserve(databases_.size());
    for (const auto& [name, handle] : databases_) {
      DatabaseListEntry entry{name, {}, name == default_name_, handle->read_only()};
      for (const auto& [alias, target] : aliases_) {
        if (target == name) entry.aliases.push_back(alias);
      }
      out.push_back(std::move(entry));
    }
  }
  std::sort(out.begin(), out.end(),
            [](const DatabaseListEntry& a, const DatabaseListEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace lumivale::server::registry
