#include "core/storage/database_lock.h"

#include <optional>
#include <system_error>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

std::filesystem::path with_extension(const std::filesystem::path& p, const char* ext) {
  std::filesystem::path out = p;
  if (out.has_extension()) {
    out.replace_extension(ext);
  } else {
    out += std::string(".") + ext;
  }
  return out;
}

}  // namespace

std::filesystem::path database_lock_path(const std::filesystem::path& db_path) {
  return with_extension(db_path, "lmvb.lock");
}

std::filesystem::path database_temp_path(const std::filesystem::path& db_path) {
  return with_extension(db_path, "lmvb.tmp");
}

platform::FileLock lock_database_file(const std::filesystem::path& db_path) {
  std::optional<platform::FileLock> lock;
  try {
    lock = platform::FileLock::try_acquire(database_lock_path(db_path));
  } catch (const std::system_error& e) {
    throw GraphError(GraphError::Io{e.code()});
  }
  if (!lock) throw GraphError(GraphError::DatabaseLocked{db_path});
  return std::move(*lock);
}

}  // namespace lumivale::core
