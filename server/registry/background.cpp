#include "server/registry/background.h"

#include <system_error>

namespace lumivale::server::registry {

void run_background_unload(std::shared_ptr<DatabaseRegistry> registry, std::string name,
                           std::string current, std::uint64_t task_id,
                           std::shared_ptr<TaskReport> tasks, std::shared_ptr<void> permit) {
  try {
    registry->unload_database(name, current);
    tasks->complete(task_id, R"({"ok":true})");
  } catch (const std::exception& e) {
    tasks->fail(task_id, e.what());
  }
  permit.reset();
}

HandlePtr load_uploaded_database(DatabaseRegistry& registry, std::string_view name,
                                 const std::filesystem::path& path, std::shared_ptr<void> permit) {
  struct RemoveUpload {
    const std::filesystem::path& path;
    ~RemoveUpload() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_upload{path};
  HandlePtr handle = registry.load_database_in_memory(name, path);
  permit.reset();
  return handle;
}

}  // namespace lumivale::server::registry
