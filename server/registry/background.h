// The two registry bodies the HTTP front end runs on its blocking pool: a database unload run as
// a background task, and the load of an uploaded database file. The task table belongs to the
// HTTP front end; it is reached through TaskReport.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server/registry/database_registry.h"

namespace lumivale::server::registry {

// Where a background task reports how it ended.
class TaskReport {
 public:
  virtual ~TaskReport() = default;
  // The task finished with `result`, a JSON text.
  virtual void complete(std::uint64_t task_id, std::string_view result_json) = 0;
  virtual void fail(std::uint64_t task_id, std::string_view message) = 0;
};

// Unloads `name` and completes the task with {"ok":true}, or fails it with the refusal. `permit`
// (the front end's database-operation permit, any RAII object) is released once the outcome is
// reported.
void run_background_unload(std::shared_ptr<DatabaseRegistry> registry, std::string name,
                           std::string current, std::uint64_t task_id,
                           std::shared_ptr<TaskReport> tasks, std::shared_ptr<void> permit);

// Registers the uploaded file at `path` in memory under `name`, then deletes the file whatever
// the outcome (a failed deletion is ignored). Throws the load's RegistryError.
HandlePtr load_uploaded_database(DatabaseRegistry& registry, std::string_view name,
                                 const std::filesystem::path& path, std::shared_ptr<void> permit);

}  // namespace lumivale::server::registry
